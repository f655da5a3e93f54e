#!/usr/bin/env bash
# Renders the application icon packaging/icons/parcelon.svg into the PNG sizes of the
# hicolor theme (packaging/icons/<n>x<n>/parcelon.png). The PNGs are kept in the tree, so
# building needs no renderer; run this after changing the SVG (needs rsvg-convert, Debian
# package librsvg2-bin).
set -euo pipefail
DIR=$(cd "$(dirname "$0")/../packaging/icons" && pwd)
for n in 16 22 24 32 48 64 128 256; do
    mkdir -p "$DIR/${n}x${n}"
    rsvg-convert -w "$n" -h "$n" "$DIR/parcelon.svg" -o "$DIR/${n}x${n}/parcelon.png"
done
