#!/bin/bash
# The display goes away under a running window, its X server ended or our client killed from
# outside: the program ends through its one ending, says so in one line, gives up its socket and
# exits with the status that has a service manager start it again.
set -euo pipefail
binary=$(realpath "$1")
for tool in Xvfb xdotool; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (apt-get install xvfb xdotool)"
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
exit_display_lost=3
shown() { window=$(xdotool search --onlyvisible --name '^VELDT_VER120$' 2> /dev/null | head -1) && [[ -n $window ]]; }
has_socket() { compgen -G "$XDG_RUNTIME_DIR/*.sock" > /dev/null; }

for way in "server ends" "client killed"; do
    start_xvfb
    timeout 60 "$binary" --device DSK1:=sim --show-on-start 2> stderr.txt &
    panel=$!
    window=""
    wait_until shown || { echo "$way: no panel window"; cat stderr.txt; exit 1; }
    wait_until has_socket || { echo "$way: no instance socket"; exit 1; }

    if [[ $way == "server ends" ]]; then kill "$xvfb"; else xdotool windowkill "$window"; fi
    status=0
    wait "$panel" || status=$?
    [[ $way == "server ends" ]] || kill "$xvfb"
    wait "$xvfb" 2> /dev/null || true
    xvfb=""
    [[ $status -eq $exit_display_lost ]] ||
        { echo "$way: exit status $status, want $exit_display_lost"; cat stderr.txt; exit 1; }
    grep -q '^frontpanel: the display went away; the panel ends$' stderr.txt ||
        { echo "$way: no line saying the display went away"; cat stderr.txt; exit 1; }
    ! grep -q terminate stderr.txt || { echo "$way: ended by terminate"; cat stderr.txt; exit 1; }
    ! has_socket ||
        { echo "$way: the instance socket was left behind"; exit 1; }
    echo "$way: ended cleanly with $status"
done
