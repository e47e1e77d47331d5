#!/usr/bin/env bash
# Runs every script here against the simulator plugin served by nbdkit, as an MCU firmware
# developer's CI would: one JUnit report per script in REPORTS, exit 1 when any step failed.
#   examples/run.sh FRONTPANEL PLUGIN [REPORTS]
set -uo pipefail
binary=$(realpath "$1")
plugin=$(realpath "$2")
reports=$(realpath -m "${3:-examples-report}")
here=$(cd "$(dirname "$0")" && pwd)
examples=${EXAMPLES:-$here} # another copy of the suite (the CI check runs a changed one)
mkdir -p "$reports"

# The sockets live in a folder only we can enter; the control socket insists on it.
sockets=$(mktemp -d)
chmod 700 "$sockets"
nbdkit --unix "$sockets/nbd.sock" --foreground --exit-with-parent "$plugin" \
    control="$sockets/control.sock" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$sockets"' EXIT
for _ in $(seq 100); do [[ -S $sockets/control.sock && -S $sockets/nbd.sock ]] && break; sleep 0.1; done

# Run from a copy, so nothing a run writes lands among the examples; a failed step's pictures go
# beside its report (REPORTS/NAME-artifacts).
mkdir -p "$reports/work"
cp "$examples"/*.txt "$examples"/*.pbm "$reports/work/"
cd "$reports/work"
failed=0
for script in *.txt; do
    name=${script%.txt}
    if "$binary" --headless --device "DSK1:=nbd+unix:///?socket=$sockets/nbd.sock" \
        --sim-control "$sockets/control.sock" --clock "2026-01-01 12:00" \
        --script "$script" --report "$reports/$name.xml" --packet-log "$reports/$name.log"; then
        echo "example $script: passed"
    else
        echo "example $script: FAILED (exit $?)"
        failed=1
    fi
done
exit $failed
