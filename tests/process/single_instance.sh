#!/bin/bash
# Headless runs take no part in the single-instance rule: two at once without XDG_RUNTIME_DIR both
# run their scripts, and so does one beside a copy in a window (under Xvfb); a second window copy
# says on stderr what it does and ends with 0.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
panel=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Nothing on stderr but the simulator's line that it was found.
silent() { ! grep -qv '^frontpanel: DSK1:=sim: found, variant 1$' "$1"; }

# NAME: a headless run in the background whose script writes NAME.png.
headless() {
    printf 'wait-shown 15000\nscreenshot %s.png\nquit\n' "$1" > "$1.txt"
    env -u XDG_RUNTIME_DIR timeout 60 "$binary" --headless --script "$1.txt" 2> "$1.err" &
}
headless one
first=$!
headless two
second=$!
wait "$first" && wait "$second" || { cat one.err two.err; exit 1; }
[[ -s one.png && -s two.png ]] && silent one.err && silent two.err || { cat one.err two.err; exit 1; }

# Pairs started at once on a fresh data folder: each finds the storage card whole, wallpaper and
# all, whichever of them makes it.
printf 'quit\n' > quit.txt
for pair in 1 2 3 4 5 6 7 8 9 10; do
    export XDG_DATA_HOME=$work/data-$pair
    env -u XDG_RUNTIME_DIR timeout 60 "$binary" --headless --script quit.txt 2> "a$pair.err" &
    a=$!
    env -u XDG_RUNTIME_DIR timeout 60 "$binary" --headless --script quit.txt 2> "b$pair.err" &
    wait "$a" && wait $! && silent "a$pair.err" && silent "b$pair.err" &&
        [[ $(ls -A "$XDG_DATA_HOME/frontpanel") == storage-card ]] ||
        { echo "pair $pair:"; cat "a$pair.err" "b$pair.err"; ls -A "$XDG_DATA_HOME/frontpanel"; exit 1; }
done
export XDG_DATA_HOME=$work/data

if ! command -v Xvfb > /dev/null || ! command -v xdotool > /dev/null; then
    echo "SKIP: Xvfb or xdotool is not installed (tools/install-deps.sh)"
    exit 77
fi
start_xvfb
timeout 120 "$binary" 2> window.err &
panel=$!
wait_until xdotool search --name '^VELDT_VER120$' > /dev/null 2>&1 || { cat window.err; exit 1; }

headless beside
wait $! || { cat beside.err; exit 1; }
[[ -s beside.png ]] && silent beside.err || { cat beside.err; exit 1; }

status=0
timeout 30 "$binary" 2> second.err || status=$?
cat second.err
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(wc -l < second.err) -eq 1 ]]
grep -q '^frontpanel: another copy is running in a window; .*the running copy was asked to come to the front' second.err
kill -TERM "$panel"
wait "$panel"
panel=""
