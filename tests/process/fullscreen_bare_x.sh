#!/bin/bash
# --fullscreen under X without a window manager (a head unit on X): the window covers the whole
# 1024 x 600 screen, and a click lands on the panel key drawn under it, through the scaling.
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

start_xvfb

truncate -s 1M mailbox.img
printf DARVENT0001 | dd of=mailbox.img bs=1 seek=$((597 * 512)) conv=notrunc status=none
packet() { od -An -tx1 -j $((629 * 512)) -N 12 mailbox.img | xargs; }

timeout 120 "$binary" --fullscreen --show-on-start --device "DSK1:=$work/mailbox.img" 2> stderr.txt &
panel=$!
shown() { window=$(xdotool search --onlyvisible --name '^VELDT_VER120$' 2> /dev/null | head -1) && [[ -n $window ]]; }
wait_until shown || { echo "the panel was not shown"; cat stderr.txt; exit 1; }
whole_screen() {
    geometry=$(xdotool getwindowgeometry "$window")
    grep -q 'Position: 0,0' <<< "$geometry" && grep -q 'Geometry: 1024x600' <<< "$geometry"
}
wait_until whole_screen || { echo "not the whole screen: $geometry"; exit 1; }

# Scaled 1.25 times and centred: panel point (250, 320), preset 2, is screen point (324, 400);
# held, its packet goes out again every 270 ms.
xdotool mousemove 324 400 mousedown 1
held() { [[ $(packet) == "a5 e3 "??" 00 00 00 10 20 00 "* ]]; }
wait_until held || { echo "no preset 2 packet: $(packet)"; exit 1; }
xdotool mouseup 1
kill -TERM "$panel"
wait "$panel"
panel=""
