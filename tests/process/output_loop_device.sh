#!/bin/bash
# An output pointed at a disk (a loop device over an image, as a fitter running as root might)
# is refused before the run starts, and not one byte of the disk changes. Attaching a loop device
# needs root and losetup, so without them the test is skipped.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
[[ $(id -u) -eq 0 ]] || { echo "skipped: attaching a loop device needs root"; exit 77; }
command -v losetup > /dev/null || { echo "skipped: losetup is missing"; exit 77; }
head -c 1048576 /dev/urandom > disk.img
cp disk.img before.img
loop=$(losetup -f --show disk.img 2> /dev/null) ||
    { echo "skipped: no loop device could be attached here"; exit 77; }
trap 'losetup -d "$loop"; rm -rf "$work"' EXIT
mkdir card
ln -s "$loop" disk

printf 'wait-shown 15000\nquit\n' > quit.txt
printf 'wait-shown 15000\nlcd-dump %s\nquit\n' "$loop" > dump.txt
for target in "$loop" disk; do
    for option in --report --packet-log --record --screenshot; do
        status=0
        timeout 60 "$binary" --headless --storage-card card --script quit.txt "$option" \
            "$target" 2> err.txt || status=$?
        [[ $status -eq 2 ]] || { cat err.txt; echo "$option $target: exit $status"; exit 1; }
        grep -qx "frontpanel: cannot write $target: it is a device" err.txt
    done
done
status=0
timeout 60 "$binary" --headless --storage-card card --script dump.txt 2> err.txt || status=$?
[[ $status -eq 1 ]] || { cat err.txt; echo "lcd-dump: exit $status"; exit 1; }
grep -qx "dump.txt:2: cannot write $loop: it is a device" err.txt
losetup -d "$loop"
trap 'rm -rf "$work"' EXIT
cmp disk.img before.img
