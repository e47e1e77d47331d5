#!/bin/bash
# No screen: the panel runs headless all the same, with one line on stderr that says so, whether
# no video driver SDL can start or SDL settles for its offscreen driver (DISPLAY unset, SDL's own
# choice); ended by a signal, it leaves its picture. That picture, which nobody asked for, decides
# nothing about the run; but a head unit's --fullscreen with no display fails, for its service.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
panel=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

printf 'wait-shown\nquit\n' > script.txt
status=0
SDL_VIDEODRIVER=nosuch timeout 60 "$binary" --script script.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(grep -vc ': DSK1:=sim: found, variant 1$' stderr.txt) -eq 1 ]] # and the device's own line
grep -q '^frontpanel: no display (.*); running headless' stderr.txt

unset SDL_VIDEODRIVER
# Emptied first: the run in the background may not have opened it yet when the wait below looks,
# and the run before's line would pass for its own.
: > stderr.txt
env -u DISPLAY -u WAYLAND_DISPLAY "$binary" --show-on-start 2> stderr.txt &
panel=$!
# The device is found after the panel came up (and, shown at start, was presented).
wait_until grep -q 'found, variant' stderr.txt || { echo "the device was not found"; cat stderr.txt; exit 1; }
kill -TERM "$panel"
status=0
wait "$panel" || status=$?
panel=""
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(grep -vc ': DSK1:=sim: found, variant 1$' stderr.txt) -eq 1 ]] # and the device's own line
grep -q '^frontpanel: no display (.*); running headless, frontpanel.png is written at exit' stderr.txt
[[ -s frontpanel.png ]]

# Without XDG_RUNTIME_DIR no Wayland server can be reached: trying one prints no line of its own.
printf 'quit\n' > quit.txt
env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR timeout 60 "$binary" --script quit.txt 2> stderr.txt
if grep -v '^frontpanel: ' stderr.txt; then echo "a line that is not the panel's own"; exit 1; fi

# The fallback's picture cannot be written (a folder stands there): said, but the run passed.
rm frontpanel.png && mkdir frontpanel.png
printf 'quit\n' > quit.txt
status=0
SDL_VIDEODRIVER=nosuch timeout 60 "$binary" --script quit.txt 2> stderr.txt || status=$?
[[ $status -eq 0 ]] || { echo "the unasked picture failed the run: $status"; cat stderr.txt; exit 1; }
grep -q 'frontpanel.png' stderr.txt || { echo "the unwritten picture was not told"; exit 1; }

status=0
SDL_VIDEODRIVER=nosuch timeout 60 "$binary" --fullscreen 2> stderr.txt || status=$?
[[ $status -eq 3 ]] || { echo "--fullscreen without a display: exit $status"; cat stderr.txt; exit 1; }
grep -q '^frontpanel: --fullscreen needs a display: ' stderr.txt ||
    { echo "--fullscreen without a display: no clear line"; cat stderr.txt; exit 1; }
