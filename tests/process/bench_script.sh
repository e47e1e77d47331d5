#!/bin/bash
# The test bench through the built program with the built-in simulator: errors and failures with
# their file and line and exit codes, a fixed clock gives the same picture, a recorded session
# replays to the same packets, standard input answers each line (one too long passed over),
# --list-keys and --verbose.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/lib/sandbox.sh"

run() { timeout 60 "$binary" --headless "$@"; }

# A line that cannot be read: exit 2 before anything runs, FILE:LINE.
printf 'wait 10\nwait 10 # fine\nwiggle 3\n' > bad.txt
expect_exit 2 run --script bad.txt
grep -qx "frontpanel: bad.txt:3: unknown command 'wiggle'" err.txt

# A failed step ends the run with exit 1 and the one line; the steps after it do not run.
printf 'wait-shown 15000\nscreenshot missing/shot.png\nscreenshot after.png\nquit\n' > shot.txt
expect_exit 1 run --script shot.txt
grep -q "^shot.txt:2: cannot write missing/shot.png" err.txt
[[ ! -e after.png ]]
# An output file given as an option is checked before anything runs.
printf 'wait-shown 15000\nquit\n' > quit.txt
expect_exit 2 run --script quit.txt --screenshot missing/end.png
grep -qx "frontpanel: cannot write missing/end.png: No such file or directory" err.txt

# The same --clock gives the same picture, whatever the real time. The clock line reaches the
# glass with a repaint after the panel shows, so the picture is taken once the line is there in
# its settled grey (white only for a minute just begun).
clock_settled() {
    script_step "screenshot clock.png"
    python3 - "$here" clock.png <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
from png_compare import pixel, read_png
_, _, rows = read_png(sys.argv[2])
brightest = max(max(pixel(rows, x, y)) for y in range(447, 477) for x in range(240, 558))
sys.exit(0 if brightest == 128 else 1)
PY
}
for picture in first.png clock.png; do
    script_start --headless --clock "2026-03-04 05:06"
    script_step "wait-shown 30000"
    wait_until clock_settled || { echo "no settled clock line"; exit 1; }
    script_end || { cat script.err; echo "the clock run ended with $?"; exit 1; }
    [[ $picture == clock.png ]] || mv clock.png "$picture"
done
cmp first.png clock.png
printf 'quit\n' > clock.txt
expect_exit 2 run --script clock.txt --clock "2026-02-30 05:06"
grep -q -- "--clock wants" err.txt

# A recorded session replays to the same packets of its touches (their bytes, times aside; the
# status packets follow the status timer).
printf 'wait-shown 15000\nwait 800\nkey PRESET3\nwait 600\nkey SEEK+\nwait 800\nkey VOL-\nwait 600\nquit\n' \
    > session.txt
expect_exit 0 run --script session.txt --record recorded.txt --packet-log first.log
grep -qx "down 350 320" recorded.txt
expect_exit 0 run --script recorded.txt --packet-log replay.log
# A tap held past the repeat time (a loaded machine may hold it) repeats its packet: one counts.
cut -c18- first.log | grep -E "  (key|release)" | uniq > first.packets
cut -c18- replay.log | grep -E "  (key|release)" | uniq > replay.packets
grep -q "key SEEK+" replay.packets
diff first.packets replay.packets

# Standard input: one answer a line, a failure does not end the run, exit 1 at the end.
printf 'wait-shown 15000\n# a comment\nexpect-view wallpaper 0\nwiggle\nexpect-shown\nquit\n' |
    timeout 60 "$binary" --headless --script - > answers.txt 2> err.txt && status=0 || status=$?
[[ $status -eq 1 ]] || { cat answers.txt err.txt; echo "stdin run ended with $status"; exit 1; }
diff answers.txt - <<'ANSWERS'
ok
ok
failed -:3: expected the view wallpaper within 0 ms, seen full
error -:4: unknown command 'wiggle'
ok
ok
ANSWERS

# A line too long for standard input (10 MB here) is passed over as it comes, told by its
# number, and the run goes on; so is one in --json, with the JSON protocol's own limit.
long() { head -c 10000000 /dev/zero | tr '\0' x; }
{ long; printf '\nwait 1\nquit\n'; } |
    timeout 60 "$binary" --headless --script - > answers.txt 2> err.txt && status=0 || status=$?
[[ $status -eq 1 ]] || { cat err.txt; echo "stdin run with a long line ended with $status"; exit 1; }
diff answers.txt - <<'ANSWERS'
error -:1: the line is longer than 1000 bytes
ok
ok
ANSWERS
{ long; printf '\n{"id":2,"word":"quit"}\n'; } |
    timeout 60 "$binary" --headless --json --script - > answers.txt 2> err.txt || true
diff answers.txt - <<'ANSWERS'
{"ok":false,"error":"-:1: the line is longer than 65536 bytes"}
{"id":2,"ok":true}
ANSWERS

# --verbose shows each packet and MCU event with time and meaning, the packet log's lines.
printf 'wait-shown 15000\nkey FM\nexpect-packet key FM 30000\nquit\n' > fm.txt
expect_exit 0 run --verbose --script fm.txt
grep -Eq "frontpanel: +[0-9]+ ms  out  A5 E3 30 00 00 00 10 08 00 00 00 00  key FM$" err.txt
grep -Eq "frontpanel: +[0-9]+ ms  in   MCU event 0x53 'S': show the panel$" err.txt

timeout 10 "$binary" --list-keys > keys.txt
grep -Eq "^PRESET1 +1 +1 +160 320$" keys.txt
grep -Eq "^NAVI " keys.txt
