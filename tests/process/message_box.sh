#!/bin/bash
# A box for a person (the wallpaper that cannot be read) never stands in the way of an ending: the
# panel ends at a signal while the box is up, no process of the box is left, nothing holds the
# single-instance lock afterwards; a run with a script says it on stderr and shows no box.
set -euo pipefail
binary=$(realpath "$1")
for tool in Xvfb xwininfo timeout; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (apt-get install xvfb x11-utils)"
        exit 77
    fi
done
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
start_xvfb
mkdir bare
box_up() { xwininfo -root -tree | grep -q '"Error": ()'; }
box_gone() { ! box_up; }

for ending in signal killed; do
    "$binary" --device DSK1:=sim --storage-card bare 2> stderr.txt &
    panel=$!
    wait_until box_up || { echo "$ending: no box"; cat stderr.txt; exit 1; }
    [[ $ending == signal ]] && kill -TERM "$panel" || kill -KILL "$panel"
    # The box waits for nobody: an ending it held up would be cut short at the signal's grace,
    # with exit code 1.
    status=0
    wait "$panel" || status=$?
    [[ $ending == killed || $status -eq 0 ]] || { echo "$ending: exit $status"; cat stderr.txt; exit 1; }
    # The box's window goes with its process, on this test's own display.
    wait_until box_gone || { echo "$ending: the box outlived the panel"; exit 1; }
    echo "$ending: the box ended with the panel"
done

# Nothing of the box holds the lock: a new start is the only copy.
printf 'quit\n' > quit.txt
timeout 60 "$binary" --device DSK1:=sim --storage-card bare --script quit.txt 2> stderr.txt ||
    { echo "the script run failed: $?"; cat stderr.txt; exit 1; }
! grep -q 'another copy' stderr.txt || { echo "the lock was still held"; cat stderr.txt; exit 1; }
grep -qx 'Error: Error in Load Bitmap 1 !' stderr.txt || { echo "no line for the box"; exit 1; }
! box_up || { echo "a script run showed a box"; exit 1; }
echo "a script run says it on stderr"
