#!/bin/bash
# Every file the program writes (--report, --packet-log, --record, --screenshot, lcd-dump) is a
# regular file or a new name. A FIFO, a folder, a device or a read-only folder given as an option
# is refused before the run starts (exit 2, one line, no hang); as a script's lcd-dump it fails
# that step (exit 1). A full file system fails the run at its end (exit 1, one line) and leaves
# no file cut short; a read-only file system is refused before the run. The targets stay as they
# were.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
mkdir card folder readonly
mkfifo fifo
ln -s /dev/null device
chmod 500 readonly

# The program headless on the test's card.
run() { timeout 60 "$binary" --headless --storage-card "$work/card" "$@"; }

printf 'wait-shown 15000\nquit\n' > quit.txt
targets=("fifo|it is a FIFO" "folder|it is a folder" "device|it is a device")
# Root writes in a read-only folder all the same, so that row tells something only to others.
[[ -w readonly ]] || targets+=("readonly/out|Permission denied")
for entry in "${targets[@]}"; do
    target=${entry%%|*} reason=${entry#*|}
    for option in --report --packet-log --record --screenshot; do
        expect_exit 2 run --script quit.txt "$option" "$target"
        grep -qx "frontpanel: cannot write $target: $reason" err.txt || { cat err.txt; exit 1; }
    done
    printf 'wait-shown 15000\nlcd-dump %s\nquit\n' "$target" > dump.txt
    expect_exit 1 run --script dump.txt
    grep -qx "dump.txt:2: cannot write $target: $reason" err.txt || { cat err.txt; exit 1; }
done
[[ -p fifo && -d folder && -L device && -c /dev/null && -z $(ls readonly) ]]

# A full file system: a small tmpfs of our own (in a user namespace, so no root is needed),
# filled before the run starts, so the first byte of every output finds no room.
if ! unshare -rm true 2> /dev/null; then
    echo "the full file system part is skipped: no user namespaces to mount a tmpfs in"
    exit 0
fi
mkdir full
printf 'wait-shown 15000\nkey PRESET3\nexpect-packet key PRESET3\nlcd-dump %s\nquit\n' \
    "$work/full/lcd.png" > fill.txt
printf 'wait-shown 15000\nkey PRESET3\nexpect-packet key PRESET3\nquit\n' > keys.txt
for output in "--packet-log full/out" "--record full/out" "--report full/out" \
    "--screenshot full/out" "lcd-dump"; do
    script=keys.txt args=()
    [[ $output == lcd-dump ]] && script=fill.txt || read -ra args <<< "$output"
    status=0
    # What the tmpfs holds afterwards goes to listing.txt, outside it.
    unshare -rm bash -c 'mount -t tmpfs -o size=64k none full || exit 9
        cat /dev/zero > full/filler 2> /dev/null
        status=0; timeout 60 "$@" || status=$?
        ls -A full > listing.txt; exit $status' - "$binary" --headless \
        --storage-card "$work/card" --script "$script" "${args[@]}" 2> err.txt || status=$?
    cat err.txt
    [[ $status -eq 1 ]] || { echo "$output on a full file system: exit $status"; exit 1; }
    grep -q "cannot write .*full/\(out\|lcd.png\): No space left on device" err.txt
    [[ $(cat listing.txt) == filler ]] || { cat listing.txt; echo "left on the tmpfs"; exit 1; }
done

# A read-only file system refuses root too: each option's file is refused before the run starts.
for option in --report --packet-log --record --screenshot; do
    status=0
    unshare -rm bash -c 'mount -t tmpfs -o size=64k,ro none full || exit 9; exec timeout 60 "$@"' \
        - "$binary" --headless --storage-card "$work/card" --script keys.txt "$option" full/out \
        2> err.txt || status=$?
    [[ $status -eq 2 ]] || { cat err.txt; echo "$option on a read-only file system: $status"; exit 1; }
    grep -qx "frontpanel: cannot write full/out: Read-only file system" err.txt
done
