#!/bin/bash
# The NBD client is a module loaded on the first open of an NBD target: a run against the built-in
# simulator never maps libnbd, and a program without its module says which file is missing.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

printf 'wait-shown 15000\nwait 60000\nquit\n' > script.txt
"$binary" --headless --script script.txt 2> sim.err &
pid=$!
for _ in $(seq 300); do grep -q "found, variant" sim.err && break; sleep 0.1; done
grep -q "found, variant" sim.err || { cat sim.err; echo "FAIL the simulator was not found"; exit 1; }
maps=$(cat "/proc/$pid/maps")
kill -TERM "$pid"
wait "$pid" || true
if grep -q libnbd <<< "$maps"; then echo "FAIL libnbd is loaded without an NBD target"; exit 1; fi

mkdir lone
cp "$binary" lone/frontpanel
printf 'wait 300\nquit\n' > quit.txt
lone/frontpanel --headless --script quit.txt --device 'DSK1:=nbd+unix:///?socket=/nonexistent' \
    2> lone.err || true
cat lone.err
grep -qF "the NBD client frontpanel-nbd.so is not installed (looked for $work/lone/frontpanel-nbd.so," \
    lone.err || { echo "FAIL no clear error for the missing module"; exit 1; }
echo PASS
