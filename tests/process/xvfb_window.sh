#!/bin/bash
# The real SDL window under Xvfb, in the desktop entry's class: a mailbox in an image file shows
# the panel ('S' in the event byte), a click on preset 2 writes its key packet while the button is
# held and the release packet after (from the keyboard's 2 as well), F11 switches full screen,
# --verbose names the software renderer, and another process's window titled "Atlan" is found (the
# platform test does that part).
set -euo pipefail
binary=$(realpath "$1")
build=$(realpath "$2")
desktop_entry=$(realpath "$(dirname "$0")/../../packaging/frontpanel.desktop")
for tool in Xvfb xdotool xprop python3; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (apt-get install xvfb xdotool)"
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

mailbox() { # mailbox read OFFSET COUNT | mailbox write OFFSET HEXBYTES
    python3 - "$work/mailbox.img" "$@" << 'PY'
import sys
path, op, offset = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(offset)
    if op == "read":
        print(f.read(int(sys.argv[4])).hex(" "))
    else:
        f.write(bytes.fromhex(sys.argv[4]))
PY
}
truncate -s 1M mailbox.img
mailbox write $((597 * 512)) "$(printf DARVENT0001 | od -An -tx1 | tr -d ' \n')"

timeout 120 "$binary" --device "DSK1:=$work/mailbox.img" --verbose 2> stderr.txt &
panel=$!
found() { window=$(xdotool search "$@" --name '^VELDT_VER120$' 2> /dev/null | head -1) && [[ -n $window ]]; }
wait_until found || { echo "no panel window"; cat stderr.txt; exit 1; }

# The taskbar groups the window under the desktop entry: its class is the entry's StartupWMClass.
entry_class=$(sed -n 's/^StartupWMClass=//p' "$desktop_entry")
wm_class=$(xprop -id "$window" WM_CLASS)
[[ -n $entry_class && $wm_class == "WM_CLASS(STRING) = \"$entry_class\", \"$entry_class\"" ]] ||
    { echo "window class: $wm_class, the desktop entry's: $entry_class"; exit 1; }

# The MCU asks for the panel: event 'S' in byte 506 of the mailbox sector.
shown() { mailbox write $((629 * 512 + 506)) 53 && found --onlyvisible; }
wait_until shown || { echo "the panel was not shown"; cat stderr.txt; exit 1; }

packet_like() { [[ $(mailbox read $((629 * 512)) 12) == $1 ]]; }
await_packet() { # await_packet PATTERN: until the mailbox's packet matches
    wait_until packet_like "$1" || { echo "no packet like '$1': $(mailbox read $((629 * 512)) 12)"; exit 1; }
}
# Preset 2 at window pixel (250, 320): held, its key packet goes out (again every 270 ms, so
# whatever the start-up still sends is soon behind it); let go, the release.
# A press that comes before the new window takes pointer input is lost, so it is made again.
preset2_held() { packet_like "a5 e3 "??" 00 00 00 10 20 00 "*; }
press_preset2() {
    xdotool mousemove --window "$window" 250 320 mousedown 1
    local i
    for ((i = 0; i < 20; i++)); do preset2_held && return 0; sleep 0.1; done
    xdotool mouseup 1
    return 1
}
wait_until press_preset2 || { echo "no packet of preset 2: $(mailbox read $((629 * 512)) 12)"; exit 1; }
xdotool mouseup 1
await_packet "a5 e3 "??" 00 00 00 00 00 00 "*

# The keyboard's 2 is preset 2's key: held, the key packet goes out; let go, the release.
xdotool windowfocus --sync "$window" keydown 2
await_packet "a5 e3 "??" 00 00 00 10 20 00 "*
xdotool keyup 2
await_packet "a5 e3 "??" 00 00 00 00 00 00 "*

# F12 writes a screenshot into the current folder and says where.
xdotool windowfocus --sync "$window" key --window "$window" F12 2> /dev/null || true
wait_until grep -q "screenshot written" stderr.txt || true
shot=$(sed -n 's/^frontpanel: screenshot written: //p' stderr.txt)
[[ $shot == "$work"/frontpanel-*.png && -s $shot ]] || { echo "F12: '$shot'"; cat stderr.txt; exit 1; }

# F11 makes the window cover the screen (1024x600 here) and gives it back its panel size.
size() { xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p'; }
for expected in 1024x600 800x480; do
    xdotool windowfocus --sync "$window" key --window "$window" F11 2> /dev/null || true
    sized() { [[ $(size) == "$expected" ]]; }
    wait_until sized || { echo "F11: the window is $(size), not $expected"; exit 1; }
done

# SIGTERM ends the program as the window's close does: a clean stop, exit code 0.
kill -TERM "$panel"
status=0
wait "$panel" || status=$?
panel=""
[[ $status -eq 0 ]] || { echo "exit code $status"; cat stderr.txt; exit 1; }
grep -qF "DSK1:=$work/mailbox.img: found, variant 1" stderr.txt
# The frame is composed in memory: on Xvfb's GL, a software rasteriser, SDL only copies it.
grep -qF "display: SDL software renderer" stderr.txt || { echo "not the software path"; cat stderr.txt; exit 1; }

"$build/tests/test_platform" --gtest_filter='SdlForeignWindow.*:X11Lookups.*' --gtest_brief=1
