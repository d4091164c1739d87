#!/usr/bin/env bash
# Renders resources/src/<group>/<name>.svg to resources/images/<group>/<name>.png, and the program icon from
# resources/src/main/inno.svg: resources/fixwarden.ico (16, 24, 32, 48 and 256 pixels, for Windows) and
# resources/icons/<n>x<n>/fixwarden.png in the freedesktop icon theme's sizes (for the Linux desktop), each
# size drawn from the SVG. Run after changing an SVG; the PNGs are committed so builds need no renderer.
# Needs qtbase5-dev and libqt5svg5 (the SVG image plugin).
set -euo pipefail
cd "$(dirname "$0")/../.."
tool="$(mktemp -d)/svg2png"
g++ -std=c++17 -fPIC -O1 tools/artwork/svg2png.cpp -o "$tool" $(pkg-config --cflags --libs Qt5Gui)
export QT_QPA_PLATFORM=offscreen
for svg in resources/src/*/*.svg; do
    rel="${svg#resources/src/}"
    out="resources/images/${rel%.svg}.png"
    mkdir -p "$(dirname "$out")"
    "$tool" "$svg" "$out" 2> >(grep -v XDG_RUNTIME_DIR >&2)
done
"$tool" resources/src/main/inno.svg resources/fixwarden.ico 16,24,32,48,256 2> >(grep -v XDG_RUNTIME_DIR >&2)
for side in 16 24 32 48 64 128 256; do
    mkdir -p "resources/icons/${side}x${side}"
    "$tool" resources/src/main/inno.svg "resources/icons/${side}x${side}/fixwarden.png" "$side" \
        2> >(grep -v XDG_RUNTIME_DIR >&2)
done
rm -rf "$(dirname "$tool")"
echo "rendered $(ls resources/src/*/*.svg | wc -l) images"
