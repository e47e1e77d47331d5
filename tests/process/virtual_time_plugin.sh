#!/bin/bash
# --time virtual against the simulator plugin under nbdkit, told the run's time through its control
# socket: the same packets as the built-in simulator, byte for byte on every run after a reset;
# reset puts the radio back to its start; an NBD export without a control socket is still refused.
set -euo pipefail
binary=$(realpath "$1")
build=$(realpath "$2")
# Start-up, keys (AM changes the radio's source), MCU events, a minute's wait, a stalled link, a
# quiet spell; the LCD at the start and at the end.
team=$(realpath "$(dirname "$0")/lib/team.txt")
source "$(dirname "$0")/lib/sandbox.sh"
plugin=$build/sim/nbdkit-frontpanel-sim-plugin.so
command -v nbdkit > /dev/null || { echo "nbdkit is not installed (tools/install-deps.sh)"; exit 77; }
[[ -f $plugin ]] || { echo "no simulator plugin at $plugin"; exit 77; }

sockets=$work/sockets
mkdir -m 700 "$sockets"
nbdkit --unix "$sockets/nbd.sock" --foreground --exit-with-parent "$plugin" \
    control="$sockets/control.sock" > nbdkit.log 2>&1 &
server=$!
trap 'kill $server 2> /dev/null; wait $server 2> /dev/null; rm -rf "$work"' EXIT
wait_until test -S "$sockets/nbd.sock" -a -S "$sockets/control.sock" ||
    { cat nbdkit.log; exit 1; }
control() { # LINE: the plugin's answer must be ok
    python3 - "$sockets/control.sock" "$1" << 'EOP'
import socket, sys
with socket.socket(socket.AF_UNIX) as s:
    s.settimeout(10)
    s.connect(sys.argv[1])
    s.sendall(sys.argv[2].encode() + b"\n")
    answer = s.makefile().readline().strip()
sys.exit(0 if answer == "ok" else f"'{sys.argv[2]}': {answer}")
EOP
}

plugin_device=(--device "DSK1:=nbd+unix:///?socket=$sockets/nbd.sock" --sim-control
    "$sockets/control.sock")
run() { # NAME DEVICE-ARGS...: the run's packet log and LCD dumps under NAME.*
    local name=$1
    shift
    "$binary" --headless --time virtual --clock "2026-01-01 10:00" "$@" --script "$team" \
        --packet-log "$name.log" 2> "$name.err" || { cat "$name.err" nbdkit.log; exit 1; }
    mv start.txt "$name.start"
    mv end.txt "$name.end"
}

run first "${plugin_device[@]}"
control reset
run second "${plugin_device[@]}"
run builtin
# Byte for byte, ms included, run after run and as the built-in simulator gives it.
cmp first.log second.log
cmp first.log builtin.log
cmp first.end second.end
cmp first.end builtin.end
# The minute and the pause passed in simulated time, and the radio's answers are in the log.
grep -q '^ *7[0-9]\{4\} ms  out .* key SEEK+' first.log
grep -q " in   MCU event 0x53 'S'" first.log

# Without a reset the radio carries on where the last run left it (on AM); with one it is back.
cmp first.start second.start
! cmp -s first.start first.end
run carried "${plugin_device[@]}"
cmp carried.start first.end
control reset
run again "${plugin_device[@]}"
cmp again.start first.start

# Refused before anything starts, with one line: an NBD export with no control socket to tell the
# time, and a second export the one control socket cannot speak for.
refused() { # TEXT ARGS...
    local text=$1
    shift
    expect_exit 2 "$binary" --headless --time virtual --script "$team" "$@"
    grep -q -- "$text" err.txt || { cat err.txt; echo "wanted: $text"; exit 1; }
    [[ $(wc -l < err.txt) -eq 1 ]]
}
refused "through its control socket (--sim-control); without one nbd+unix:///?socket=$sockets/nbd.sock keeps real time" \
    --device "DSK1:=nbd+unix:///?socket=$sockets/nbd.sock"
refused "map one NBD export, not 2" "${plugin_device[@]}" \
    --device "DSK2:=nbd+unix:///?socket=$sockets/other.sock"
echo "virtual time with the plugin: same packets as built in, repeatable after a reset, refusals told"
