#!/bin/bash
# A screenshot only ever replaces a regular file, and only once the new picture is complete: a
# folder, FIFO or device given as its file is refused and left as it was, and a write that fails
# (here: the file size limit) leaves the old picture whole.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
mkdir card folder
mkfifo fifo
# A device node of our own to aim at, where the sandbox may make one.
device=no
mknod full c 1 7 2> /dev/null && device=yes

# Each refused target is a failed step: the run ends there with exit code 1 and the one line.
refuse() { # TARGET KIND
    printf 'wait-shown 15000\nscreenshot %s\nquit\n' "$1" > refused.txt
    local status=0
    timeout 60 "$binary" --headless --storage-card card --script refused.txt 2> stderr.txt ||
        status=$?
    cat stderr.txt
    [[ $status -eq 1 ]] || { echo "exit code $status for $1"; exit 1; }
    grep -q "^refused.txt:2: cannot write $1: it is a $2" stderr.txt
}
refuse folder folder
refuse fifo FIFO
[[ -d folder && -p fifo ]]
if [[ $device == yes ]]; then
    refuse full device
    [[ -c full ]]
fi
printf 'wait-shown 15000\nscreenshot new.png\nquit\n' > fine.txt
timeout 60 "$binary" --headless --storage-card card --script fine.txt
[[ -s new.png ]]

# Writes past 1 KiB fail with EFBIG instead of a signal: the picture cannot be completed.
printf 'an older picture\n' > old.png
cp old.png expected.png
printf 'wait-shown 15000\nscreenshot old.png\nquit\n' > full.txt
status=0
(trap '' XFSZ; ulimit -S -f 1; exec timeout 60 "$binary" --headless --storage-card card \
    --script full.txt 2> stderr.txt) || status=$?
cat stderr.txt
[[ $status -eq 1 ]] || { echo "exit code $status"; exit 1; }
grep -q "^full.txt:2: cannot write old.png: File too large" stderr.txt
cmp old.png expected.png
[[ -z $(find . -maxdepth 1 -name '.old.png.*') ]]
