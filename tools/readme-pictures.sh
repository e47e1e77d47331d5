#!/bin/bash
# Makes the README's pictures with the program itself, headless against the built-in simulator,
# with a fresh default storage card (the default wallpaper and settings), and the picture of a
# failing run's HTML report with the program and Debian's chromium:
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

# A failing run's HTML report as Debian's chromium shows it (tools/install-deps.sh installs it).
cat > "$work/story.txt" << 'SCRIPT'
wait-shown 15000
key PRESET2
expect-packet key PRESET2 1000
mcu 0x83                     # the MCU switches to the wallpaper view
expect-view wallpaper 1000
key FM                       # the wallpaper view takes a tap as its own
expect-packet key FM 500
quit
SCRIPT
(cd "$work" && "$binary" --headless --clock "2026-01-01 12:00" --script story.txt \
    --html-report story.html) || true
chromium --headless=new --no-sandbox --disable-gpu --hide-scrollbars --window-size=1400,1440 \
    --screenshot="$root/docs/html-report.png" "file://$work/story.html" 2> /dev/null
echo "docs/html-report.png made by $binary and chromium"
