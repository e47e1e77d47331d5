#!/bin/bash
# The SDL display is a module loaded when a window is asked for: a headless run maps neither SDL
# nor X11, and a program without its module says in one line which file is missing, then runs on
# headless as it does where there is no screen (--fullscreen, which needs one, ends instead).
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

printf 'wait-shown 15000\nwait 60000\nquit\n' > script.txt
"$binary" --headless --script script.txt 2> run.err &
pid=$!
wait_until grep -q "found, variant" run.err || { cat run.err; echo "FAIL no simulator"; exit 1; }
maps=$(cat "/proc/$pid/maps")
kill -TERM "$pid"
wait "$pid" || true
grep -q libpng <<< "$maps" || { echo "FAIL the run's maps were not read"; exit 1; }
if grep -E 'libSDL2|libX11|frontpanel-sdl' <<< "$maps"; then
    echo "FAIL a headless run maps the display stack"
    exit 1
fi

mkdir lone
cp "$binary" lone/frontpanel
printf 'wait-shown 15000\nquit\n' > quit.txt
missing="the display module frontpanel-sdl.so is not installed (looked for $work/lone/frontpanel-sdl.so,"
expect_exit 0 lone/frontpanel --script quit.txt
cat err.txt
[[ $(grep -c "running headless" err.txt) -eq 1 ]] && grep -qF "frontpanel: no display ($missing" err.txt ||
    { echo "FAIL no clear line for the missing module"; exit 1; }
expect_exit 3 lone/frontpanel --fullscreen --script quit.txt
grep -qF -- "--fullscreen needs a display: $missing" err.txt || { cat err.txt; echo "FAIL fullscreen"; exit 1; }
echo PASS
