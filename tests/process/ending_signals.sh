#!/bin/bash
# SIGHUP, SIGTERM and SIGINT end the program cleanly with exit code 0 and remove the single-
# instance socket; an ending held up by a stuck thread is cut short after its grace time or at a
# second signal, the socket still removed and the packet log put in place; a closed stderr pipe
# does not end the program. A killed run's new packet log is removed by the next run.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
server=""
cleanup() {
    [[ -n $server ]] && kill "$server" 2> /dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Log lines go to a pipe whose reader has gone: they fail, the run goes on to its quit.
printf 'wait-shown 15000\nmcu S\nwait 1000\nquit\n' > quit.txt
set +e
timeout 60 "$binary" --headless --verbose --script quit.txt 2>&1 > /dev/null | true
status=${PIPESTATUS[0]}
set -e
[[ $status -eq 0 ]] || { echo "closed stderr: exit code $status"; exit 1; }

# A kill leaves its new packet log beside the name; the next run that writes the log removes it.
printf 'wait-shown 15000\nscreenshot up.png\nwait 60000\n' > long.txt
"$binary" --headless --script long.txt --packet-log k.log 2> /dev/null &
killed=$!
wait_until test -s up.png
kill -KILL "$killed"
wait "$killed" || true
ls .k.log.*.tmp > /dev/null
printf 'wait-shown 15000\nquit\n' > short.txt
expect_exit 0 timeout 60 "$binary" --headless --script short.txt --packet-log k.log
[[ -s k.log ]] && ! ls .k.log.*.tmp 2> /dev/null || { echo "the killed run's log stayed"; exit 1; }

# The socket exists only for a copy in a window.
if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed (tools/install-deps.sh)"
    exit 77
fi
start_xvfb
socket=$XDG_RUNTIME_DIR/VELDT_VER120.sock

# The copy is ready for its signals once its socket is there, or what `ready` says.
up() { [[ -S $socket ]] && { [[ -z $ready ]] || $ready; }; }
ready=""
# SIGNAL[,AGAIN] EXPECTED-STATUS STDERR COMMAND...: starts COMMAND (a copy in a window), sends
# SIGNAL once it is up, then AGAIN, if given, until it ends (only one a second or more after the
# first counts, and a loaded machine may take the first late), and checks the exit code and that
# the socket is gone.
end_with() {
    local first=${1%%,*} again=${1#*,} expected=$2 stderr=$3
    [[ $again == "$1" ]] && again=""
    shift 3
    # Job control on, so the background copy does not start with SIGINT ignored.
    set -m
    "$@" 2> "$stderr" &
    local panel=$!
    set +m
    wait_until up || { echo "$1: not up"; exit 1; }
    kill "-$first" "$panel"
    if [[ -n $again ]]; then
        while sleep 1.2 && running "$panel"; do kill "-$again" "$panel"; done
    fi
    local status=0
    wait "$panel" || status=$?
    [[ $status -eq $expected ]] || { echo "$signals: exit code $status"; exit 1; }
    [[ ! -e $socket ]] || { echo "$signals: the socket was left behind"; exit 1; }
}
for signal in HUP TERM INT; do
    end_with $signal 0 $signal.err "$binary" --quiet
    [[ ! -s $signal.err ]] || { cat $signal.err; exit 1; }
done
# timeout(1) passes its TERM on to the copy twice at once: still one clean ending.
end_with TERM 0 timeout.err timeout 120 "$binary" --quiet

# A stderr pipe that nobody reads, filled to the brim: the first log line holds its thread for
# good, and with it the ending; the ending is cut short after its time or at a second signal.
mkfifo unread
exec 4<> unread
cat > fill.py <<'PY'
import os, sys
os.set_blocking(2, False)
for size in (4096, 1):
    try:
        while True:
            os.write(2, b"x" * size)
    except BlockingIOError:
        pass
os.set_blocking(2, True)
os.execv(sys.argv[1], sys.argv[1:])
PY
end_with TERM 1 unread python3 fill.py "$binary" --verbose
exec 4<&-

# A server that takes the connection and never answers holds the link thread in its handshake
# for seconds: a second signal meanwhile ends the program at once, saying so.
python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(4)
held = []
while True:
    held.append(s.accept()[0])
    open(sys.argv[2], "a").write("taken\n")
' "$work/mute.sock" "$work/taken" &
server=$!
wait_until test -S "$work/mute.sock"
# The link is held once the server has taken its connection.
ready="test -s $work/taken"
end_with HUP,INT 1 mute.err "$binary" --device "DSK1:=nbd+unix:///?socket=$work/mute.sock" \
    --packet-log mute.log
grep -qx 'frontpanel: SIGINT again before the ending was done; ending now' mute.err ||
    { cat mute.err; exit 1; }
# The forced ending put the packet log it was writing in place, and left no new file beside it.
[[ -f mute.log ]] && ! ls .mute.log.*.tmp 2> /dev/null || { echo "mute.log not in place"; exit 1; }
