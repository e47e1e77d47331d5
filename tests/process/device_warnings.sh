#!/bin/bash
# Without --verbose, each change of a device's state is one line on stderr naming the device, its
# target and the reason; --quiet silences them. An image too small for the mailbox is never written.
# A wallpaper that cannot be shown keeps its box, and stderr names the file and the reason.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

sector=512
# image FILE SECTORS [SIGNATURE]: zeros, with the signature at sector 597 when given.
image() {
    rm -f "$1" && truncate -s $(($2 * sector)) "$1"
    [[ -z ${3:-} ]] || printf '%s' "$3" | dd of="$1" bs=$sector seek=597 conv=notrunc status=none
}

pid=
start() { # start STDERR-FILE ARGS...: the panel in the background until stop
    local log=$1
    shift
    "$binary" --headless "$@" 2> "$log" &
    pid=$!
}
stop() {
    kill -TERM "$pid"
    local status=0
    wait "$pid" || status=$?
    [[ $status -eq 0 ]] || { echo "FAIL exit $status"; exit 1; }
}
await() { # await FILE TEXT: until the line appears
    wait_until grep -qF -- "$2" "$1" && return 0
    echo "FAIL no line '$2' in:"
    cat "$1"
    exit 1
}
# exactly FILE LINE...: stderr holds these lines and nothing else, each once.
exactly() {
    local file=$1
    shift
    : > want.txt
    [[ $# -eq 0 ]] || printf 'frontpanel: %s\n' "$@" > want.txt
    diff want.txt "$file" || { echo "FAIL lines differ (above)"; exit 1; }
}

mkdir folder
image blank.img 640
image small.img 620 DARVENT0001
image mailbox.img 640 DARVENT0001
cp mailbox.img mailbox.saved

# Each case: device option | the one line it gives. Several passes run before the panel is stopped.
cases=(
    "DSK1:=$work/missing.img|DSK1:=$work/missing.img: cannot open: No such file or directory"
    "DSK1:=$work/folder|DSK1:=$work/folder: cannot open: neither a block device nor a regular file"
    "DSK1:=blank.img|DSK1:=blank.img: no mailbox signature in sector 597"
    "DSK1:=small.img|DSK1:=small.img: too small for the mailbox (it needs sectors up to 638); not used"
    "DSK2:=sim:v2|DSK2:=sim:v2: found, variant 2"
)
for entry in "${cases[@]}"; do
    start stderr.txt --device "${entry%%|*}"
    await stderr.txt "${entry#*|}"
    sleep 1.5
    stop
    exactly stderr.txt "${entry#*|}"
done
# Read many times, never written: the image keeps its size and bytes.
[[ $(stat -c %s small.img) -eq $((620 * sector)) ]] || { echo "FAIL small.img grew"; exit 1; }
cmp small.img <(head -c $((620 * sector)) mailbox.saved)

start stderr.txt --quiet --device "DSK1:=$work/missing.img"
sleep 1.5
stop
exactly stderr.txt

# Found, then the image is emptied under the running panel, then comes back.
start stderr.txt --device DSK1:=mailbox.img
await stderr.txt "found, variant 1"
: > mailbox.img
await stderr.txt "link lost"
await stderr.txt "too small"
cp mailbox.saved mailbox.img
await stderr.txt "recovered"
sleep 1
stop
# The loss shows in a read or in a packet written, whichever comes first.
sed -i -E 's/cannot (read|write) sector 629$/cannot read or write sector 629/' stderr.txt
exactly stderr.txt "DSK1:=mailbox.img: found, variant 1" \
    "DSK1:=mailbox.img: link lost: cannot read or write sector 629" \
    "DSK1:=mailbox.img: too small for the mailbox (it needs sectors up to 638); not used" \
    "DSK1:=mailbox.img: recovered"

# The settings file cannot be read or written (a folder stands in its place): told once each,
# with the path.
# The default card, made by the runs above, has its wallpaper.
card=$XDG_DATA_HOME/frontpanel/storage-card
mkdir "$card/tzSET.DAT"
printf 'wait-shown 15000\ntap 400 25\nwait 11000\nquit\n' > colour.txt
"$binary" --headless --script colour.txt 2> stderr.txt
exactly stderr.txt "DSK1:=sim: found, variant 1" \
    "settings file $card/tzSET.DAT not read: not a regular file" \
    "settings cannot be saved: $card/tzSET.DAT: Is a directory"

# No wallpaper, then one that is no picture: the box's own text, and the file and the reason.
mkdir bare
printf 'quit\n' > quit.txt
for reason in "No such file or directory" "not a BMP picture within the size limits"; do
    [[ $reason == No* ]] || printf 'BM not a picture' > bare/VELDTIMAGE.bmp
    "$binary" --headless --storage-card bare --script quit.txt 2> stderr.txt
    grep -qx 'Error: Error in Load Bitmap 1 !' stderr.txt &&
        grep -qxF "frontpanel: wallpaper bare/VELDTIMAGE.bmp: $reason" stderr.txt ||
        { echo "FAIL wallpaper: $reason"; cat stderr.txt; exit 1; }
done
