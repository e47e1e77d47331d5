#!/bin/bash
# On a 192 dpi screen the window opens twice the panel's size, and a tap reaches the key it shows
# there; --scale 1 keeps it at the panel's size.
set -euo pipefail
binary=$(realpath "$1")
for tool in Xvfb xdotool; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (tools/install-deps.sh)"
        exit 77
    fi
done
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
panel=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_xvfb 2000x1200x24 -dpi 192

window=""
shown() { window=$(xdotool search --onlyvisible --name '^VELDT_VER120$' 2> /dev/null | head -1) && [[ -n $window ]]; }
start() { # start ARGS...: the panel, shown by the built-in simulator, in $window
    timeout 120 "$binary" --verbose --packet-log packets.txt "$@" 2> stderr.txt &
    panel=$!
    window=""
    wait_until shown || { echo "no panel window"; cat stderr.txt; exit 1; }
}
stop() {
    kill -TERM "$panel"
    wait "$panel" || { echo "exit code $?"; cat stderr.txt; exit 1; }
    panel=""
}
size() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }

start
[[ $(size) == 1600x960 ]] || { echo "at 192 dpi the window is $(size), not 1600x960"; exit 1; }
# Preset 2, at panel pixel (250, 320), is at (500, 640) in the doubled window. Held, its packet
# goes out again every 270 ms until the panel, shown once the simulator's MCU asks, takes it;
# --verbose shows each packet as it goes, the log file is put in place at the end.
# A press that comes before the new window takes pointer input is lost, so it is made again.
pressed() { grep -q PRESET2 stderr.txt; }
held_tap() {
    xdotool mousemove --window "$window" 500 640 mousedown 1
    local i
    for ((i = 0; i < 20; i++)); do pressed && break; sleep 0.1; done
    xdotool mouseup 1
    pressed
}
wait_until held_tap || { echo "the tap did not reach preset 2"; cat stderr.txt; exit 1; }
stop
grep -q PRESET2 packets.txt || { echo "the packet log lacks preset 2"; exit 1; }

start --scale 1
[[ $(size) == 800x480 ]] || { echo "with --scale 1 the window is $(size), not 800x480"; exit 1; }
stop
