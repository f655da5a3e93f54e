#!/bin/sh
# Pictures of every configuration dialog and tab, taken on a virtual X display (real
# windows, not the offscreen platform): docs/screenshots/*.png. The connection test runs
# against private mail servers (scripts/mailservers.sh, needs root or sudo) when they can
# be started; otherwise its picture shows the dialog before a run. The paths shown are a
# demo user's (HOME=/home/demo); nothing is written there.
#   scripts/screenshots-config.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
cmake --build "$BUILD" -j2 --target pcn_config_screenshots
mkdir -p docs/screenshots

MS="$BUILD/screenshots/mailservers"
if scripts/mailservers.sh start "$MS" >/dev/null 2>&1; then
    trap 'scripts/mailservers.sh stop "$MS" >/dev/null 2>&1 || true' EXIT
    set -a
    . "$MS/env"
    set +a
else
    echo "mail servers not started: the connection test is shown before a run" >&2
fi

unset WAYLAND_DISPLAY
mkdir -p "$BUILD/screenshots/cache"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
    env HOME=/home/demo XDG_CACHE_HOME="$(realpath "$BUILD")/screenshots/cache" \
    "$BUILD/bin/pcn_config_screenshots" docs/screenshots
