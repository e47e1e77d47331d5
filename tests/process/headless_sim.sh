#!/bin/bash
# Headless run against the built-in simulator: the MCU answers the start-up packets by showing the
# panel, a tap on preset 2 reaches it and changes its display, and the screenshots show the mirror
# where the display belongs.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/lib/sandbox.sh"

cat > script.txt <<'SCRIPT'
# no 'mcu S': the simulator shows the panel once the start-up packets arrived
wait-shown 15000
wait 1000
screenshot before.png
tap 250 320 150
wait 1500
screenshot after.png
quit
SCRIPT

status=0
timeout 60 "$binary" --headless --verbose --script script.txt --screenshot end.png \
    2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
grep -q "DSK1:=sim: found, variant 1" stderr.txt
grep -q "MCU event 0x53" stderr.txt
! grep -q "script line" stderr.txt
[[ -s end.png ]]
# The display area of the full view; the clock line at the bottom may change with the minute.
python3 "$here/png_compare.py" before.png after.png 93 61 614 210 430
# That frames which came while hidden are on the glass the moment the panel shows is the screen
# test's to check: here the simulator's first frame and its 'S' share one read, a race.

# The default storage card was made and seeded with the wallpaper.
[[ -s $XDG_DATA_HOME/frontpanel/storage-card/VELDTIMAGE.bmp ]]
