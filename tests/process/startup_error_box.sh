#!/bin/bash
# Started from a desktop (a display there, stderr not a terminal), a fatal start-up error is shown
# in a box besides its line on stderr, and the program ends with 2 once the box is closed.
# Headless and scripted runs only write the line.
set -euo pipefail
binary=$(realpath "$1")
for tool in Xvfb xdotool xwininfo; do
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
printf 'quit\n' > quit.txt

for args in "--headless --device DSK9:=sim" "--script quit.txt --device DSK9:=sim"; do
    status=0
    # shellcheck disable=SC2086
    timeout 20 "$binary" $args 2> stderr.txt || status=$?
    [[ $status -eq 2 ]] || { echo "FAIL $args: exit $status"; cat stderr.txt; exit 1; }
done

"$binary" --device DSK9:=sim 2> stderr.txt &
panel=$!
box=""
# (xdotool does not match the box's UTF-8 name.)
box_up() { box=$(xwininfo -name 'Front Panel' 2> /dev/null | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p') && [[ -n $box ]]; }
wait_until box_up || { echo "FAIL: no message box"; cat stderr.txt; exit 1; }
grep -q "DSK1: to DSK5:" stderr.txt || { echo "FAIL: the line is not on stderr"; cat stderr.txt; exit 1; }
kill -0 "$panel" || { echo "FAIL: the program did not wait for the box"; exit 1; }
xdotool windowfocus --sync "$box" key Return
status=0
wait "$panel" || status=$?
panel=""
[[ $status -eq 2 ]] || { echo "FAIL: exit $status after the box"; exit 1; }
