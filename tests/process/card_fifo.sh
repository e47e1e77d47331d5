#!/bin/bash
# FIFOs in place of the settings file and the wallpaper: the program opens neither for long,
# says why on stderr, shows the panel and ends normally; nothing on the card was replaced.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

mkdir card
mkfifo card/tzSET.DAT card/VELDTIMAGE.bmp
cat > script.txt <<'SCRIPT'
wait-shown 15000
screenshot shown.png
quit
SCRIPT

status=0
timeout 60 "$binary" --headless --storage-card card --script script.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
grep -q "settings file .*/tzSET.DAT not read: not a regular file" stderr.txt
grep -q "wallpaper .*/VELDTIMAGE.bmp: not a regular file" stderr.txt
[[ -s shown.png ]]
[[ -p card/tzSET.DAT && -p card/VELDTIMAGE.bmp ]]
