#!/bin/bash
# No screen: the panel runs headless all the same, with one line on stderr that says so, whether
# no video driver SDL can start or SDL settles for its offscreen driver (DISPLAY unset, SDL's own
# choice); ended by a signal, it leaves its picture.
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
env -u DISPLAY -u WAYLAND_DISPLAY "$binary" 2> stderr.txt &
panel=$!
for _ in $(seq 100); do [[ -s stderr.txt ]] && break; sleep 0.1; done
sleep 1
kill -TERM "$panel"
status=0
wait "$panel" || status=$?
panel=""
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(grep -vc ': DSK1:=sim: found, variant 1$' stderr.txt) -eq 1 ]] # and the device's own line
grep -q '^frontpanel: no display (.*); running headless, frontpanel.png is written at exit' stderr.txt
[[ -s frontpanel.png ]]
