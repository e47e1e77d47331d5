#!/bin/bash
# Hiding the panel under X: without a window manager (a head unit) the window is unmapped, as
# ever; with one (a desktop) it is minimised, and restoring it asks the built-in simulator to show
# it, as does a second copy. A real MCU that never asks leaves the panel minimised unless
# --show-on-start shows it.
set -euo pipefail
binary=$(realpath "$1")
for tool in Xvfb xdotool xprop openbox python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (tools/install-deps.sh)"
        exit 77
    fi
done
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
wm=""
panel=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    [[ -n $wm ]] && kill "$wm" 2> /dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_xvfb

window=""
start() {
    timeout 120 "$binary" --verbose "$@" 2> stderr.txt &
    panel=$!
    window=""
    wait_until found || { echo "no panel window"; cat stderr.txt; exit 1; }
}
found() { window=$(xdotool search --name '^VELDT_VER120$' 2> /dev/null | head -1) && [[ -n $window ]]; }
stop() {
    kill -TERM "$panel"
    wait "$panel" || { echo "exit code $?"; cat stderr.txt; exit 1; }
    panel=""
}
# in_state STATE: whether the window's WM_STATE is STATE (Normal, Iconic, or none: unmapped
# without a manager to set it), the one seen left in $seen.
seen=""
in_state() {
    seen=$(xprop -id "$window" WM_STATE 2> /dev/null | sed -n 's/.*window state: //p')
    [[ -z $seen ]] && xdotool search --onlyvisible --name '^VELDT_VER120$' > /dev/null 2>&1 && seen=mapped
    [[ ${seen:-none} == "$1" ]]
}
# STATE: waits until the window is in STATE, then checks that it stays so for a moment (the
# second is the test: a state that flips back does so within it).
expect() {
    wait_until in_state "$1" || { echo "window state ${seen:-none}, not $1"; cat stderr.txt; exit 1; }
    sleep 1
    in_state "$1" || { echo "window state ${seen:-none}, not $1, a moment later"; cat stderr.txt; exit 1; }
}
press() {
    xdotool windowfocus --sync "$window" 2> /dev/null || true
    xdotool key "$1"
}

# A head unit: shown by the simulator, then H unmaps it.
start
expect mapped
press h
expect none
stop

openbox > /dev/null 2>&1 &
wm=$!
wm_up() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_until wm_up || { echo "openbox did not start"; exit 1; }

# A desktop: hidden is minimised; restored by the user, the simulator shows it again.
start
expect Normal
press h
expect Iconic
xdotool windowactivate "$window" 2> /dev/null || true
expect Normal
[[ $(grep -c 'MCU event 0x53' stderr.txt) -eq 2 ]] || { cat stderr.txt; exit 1; }
# A second copy (the menu's launcher) brings the minimised panel back as a restore does.
press h
expect Iconic
timeout 30 "$binary" 2> second.txt || { cat second.txt; exit 1; }
expect Normal
[[ $(grep -c 'MCU event 0x53' stderr.txt) -eq 3 ]] || { cat stderr.txt; exit 1; }
stop

# A mailbox whose MCU never asks: minimised from the start, and restoring it changes nothing;
# --show-on-start shows it at once.
truncate -s 1M mailbox.img
printf DARVENT0001 | dd of=mailbox.img bs=1 seek=$((597 * 512)) conv=notrunc status=none
start --device "DSK1:=$work/mailbox.img"
expect Iconic
xdotool windowactivate "$window" 2> /dev/null || true
expect Iconic
stop
# Created shown, never minimised first: a window minimised and restored at once can stay minimised
# under a window manager that is busy.
start --device "DSK1:=$work/mailbox.img" --show-on-start
xprop -spy -id "$window" WM_STATE > states.txt 2> /dev/null &
spy=$!
expect Normal
kill "$spy"
if grep -q Iconic states.txt; then
    echo "--show-on-start: the window was minimised on its way to being shown:"
    cat states.txt
    exit 1
fi
stop
