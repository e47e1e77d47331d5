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

cat > refused.txt <<'SCRIPT'
wait-shown 15000
screenshot folder
screenshot fifo
screenshot full
screenshot new.png
quit
SCRIPT
status=0
timeout 60 "$binary" --headless --storage-card card --script refused.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
grep -q "line 2: cannot write folder: it is a folder" stderr.txt
grep -q "line 3: cannot write fifo: it is a FIFO" stderr.txt
[[ -d folder && -p fifo && -s new.png ]]
if [[ $device == yes ]]; then
    grep -q "line 4: cannot write full: it is a device" stderr.txt
    [[ -c full ]]
fi

# Writes past 1 KiB fail with EFBIG instead of a signal: the picture cannot be completed.
printf 'an older picture\n' > old.png
cp old.png expected.png
printf 'wait-shown 15000\nscreenshot old.png\nquit\n' > full.txt
status=0
(trap '' XFSZ; ulimit -S -f 1; exec timeout 60 "$binary" --headless --storage-card card \
    --script full.txt 2> stderr.txt) || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
grep -q "line 2: cannot write old.png: File too large" stderr.txt
cmp old.png expected.png
[[ -z $(find . -maxdepth 1 -name '.old.png.*') ]]
