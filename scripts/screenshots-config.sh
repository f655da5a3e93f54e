#!/bin/sh
# Pictures of every configuration dialog and tab, taken on a virtual X display (real
# windows, not the offscreen platform): docs/screenshots/*.png.
#   scripts/screenshots-config.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" -j2 --target pcn_config_screenshots
mkdir -p docs/screenshots
unset WAYLAND_DISPLAY
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$BUILD/bin/pcn_config_screenshots" docs/screenshots
