#!/bin/bash
# A clean ending leaves no key held at the MCU: a tap right before a quit, or right before the end
# of a script read from standard input, reaches the simulator as a press and then its release.
set -euo pipefail
binary=$1
source "$(dirname "$0")/lib/sandbox.sh"

for ending in quit end-of-input; do
    printf 'wait-shown 15000\nkey PRESET1\n' > $ending.txt
    [[ $ending == quit ]] && echo quit >> $ending.txt
    status=0
    timeout 60 "$binary" --headless --script - --packet-log $ending.log < $ending.txt \
        > /dev/null 2> $ending.err || status=$?
    [[ $status -eq 0 ]] || { cat $ending.err; echo "$ending: exit code $status"; exit 1; }
    # The key packets as the MCU got them, in order: PRESET1 pressed, then released.
    keys=$(grep -oE "  (key PRESET1|release)$" $ending.log | sed 's/^ *//' | paste -sd,)
    [[ $keys == "key PRESET1,release" ]] || {
        cat $ending.log
        echo "$ending: key packets '$keys'"
        exit 1
    }
done
