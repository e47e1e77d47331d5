#!/bin/bash
# SDL starts but cannot make the window (a stand-in for SDL_CreateWindow refuses it): the display
# falls back to headless with one line, and without --screenshot the panel is written to
# frontpanel.png at exit, as when no display starts at all.
set -euo pipefail
binary=$(realpath "$1")
if ! command -v cc > /dev/null; then
    echo "SKIP: no C compiler for the stand-in library"
    exit 77
fi
source "$(dirname "$0")/lib/sandbox.sh"
panel=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

cat > refuse.c <<'C'
int SDL_SetError(const char *format, ...);
void *SDL_CreateWindow(const char *title, int x, int y, int w, int h, unsigned flags) {
    (void)title, (void)x, (void)y, (void)w, (void)h, (void)flags;
    SDL_SetError("refused by the test");
    return 0;
}
C
cc -shared -fPIC -o refuse.so refuse.c
export SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software
# A sanitizer runtime would insist on coming before the stand-in.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0
line='^frontpanel: cannot open the window (refused by the test); running headless'

# With a script: it runs to its end, and the picture is there when the program has ended.
printf 'wait-shown\nquit\n' > script.txt
status=0
LD_PRELOAD=$work/refuse.so timeout 60 "$binary" --script script.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(grep -vc ': DSK1:=sim: found, variant 1$' stderr.txt) -eq 1 ]] # and the device's own line
grep -q "$line, frontpanel.png is written at exit (Ctrl+C)\$" stderr.txt
[[ -s frontpanel.png ]]
rm frontpanel.png

# Without one: ended by SIGTERM once the panel is shown, it leaves frontpanel.png.
LD_PRELOAD=$work/refuse.so timeout 60 "$binary" --verbose 2> stderr.txt &
panel=$!
wait_until grep -q "MCU event 0x53" stderr.txt || { echo "not shown"; cat stderr.txt; exit 1; }
kill -TERM "$panel"
status=0
wait "$panel" || status=$?
panel=""
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(grep -c "running headless" stderr.txt) -eq 1 ]]
grep -q "$line, frontpanel.png is written at exit (Ctrl+C)\$" stderr.txt
[[ -s frontpanel.png ]]
