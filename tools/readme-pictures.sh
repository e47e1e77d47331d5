#!/bin/bash
# Makes the README's pictures with the program itself, headless against the built-in simulator,
# with a fresh default storage card (the default wallpaper and settings):
#   tools/readme-pictures.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
binary=$(realpath "${1:-$root/build}/frontpanel")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Nobody's own config or running copy takes part.
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work
cat > "$work/pictures.txt" << SCRIPT
wait-shown 15000
wait 1500
screenshot $root/docs/panel-full.png
mcu 0x83
wait 1000
screenshot $root/docs/panel-wallpaper.png
quit
SCRIPT
"$binary" --headless --script "$work/pictures.txt"
echo "docs/panel-full.png and docs/panel-wallpaper.png made by $binary"
