#!/bin/bash
# Headless run against the built-in simulator: the MCU answers the start-up packets by showing the
# panel, a tap on preset 2 reaches it and changes its display, and the screenshots show the mirror
# where the display belongs.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/lib/sandbox.sh"

# The display area of the full view; the clock line at the bottom may change with the minute.
compare() { python3 "$here/png_compare.py" "$1" "$2" 93 61 614 210 430; }
lit() {
    script_step "screenshot before.png" &&
        python3 "$here/png_compare.py" --lit before.png 93 61 614 210 > /dev/null 2>&1
}
changed() { script_step "screenshot after.png" && compare before.png after.png > /dev/null 2>&1; }

# Screenshots are taken until they show what is waited for. No 'mcu S': the simulator shows the
# panel once the start-up packets arrived, and its display is on the mirror with the frames that
# follow.
script_start --headless --verbose --screenshot end.png
script_step "wait-shown 30000"
wait_until lit || { python3 "$here/png_compare.py" --lit before.png 93 61 614 210; exit 1; }
script_step "tap 250 320 150"
script_step "expect-packet key PRESET2 30000"
wait_until changed || { compare before.png after.png; exit 1; }
status=0
script_end || status=$?
cat script.err
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
grep -q "DSK1:=sim: found, variant 1" script.err
grep -q "MCU event 0x53" script.err
! grep -q "script line" script.err
[[ -s end.png ]]
# That frames which came while hidden are on the glass the moment the panel shows is the screen
# test's to check: here the simulator's first frame and its 'S' share one read, a race.

# The default storage card was made and seeded with the wallpaper.
[[ -s $XDG_DATA_HOME/frontpanel/storage-card/VELDTIMAGE.bmp ]]
