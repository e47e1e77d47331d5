#!/bin/bash
# The newer script words through the built program with the built-in simulator: MCU events,
# latency windows, a key the panel cannot take, a paused link, LCD regions, includes with variables
# and --define, a 13-byte packet refused, and a failure without an MCU saying so.
set -euo pipefail
binary=$1
source "$(dirname "$0")/lib/sandbox.sh"

run() { timeout 60 "$binary" --headless --device DSK1:=sim "$@"; }

# Thirteen hex bytes are refused when the script is read.
printf 'wait 10\nexpect-packet A5 E3 30 00 00 00 10 08 00 00 00 00 00\n' > thirteen.txt
expect_exit 2 run --script thirteen.txt
grep -q "^frontpanel: thirteen.txt:2: a packet is 12 hex bytes, not 13" err.txt

# Events the MCU sends, by name and code, each matched once; a window after the step before.
mkdir -p parts
printf 'wait-shown ${SHOWN}\nset KEY FM\n' > parts/start.txt
cat > events.txt <<'SCRIPT'
set SHOWN 15000
include parts/start.txt
mcu 0x83
expect-event 0x83 30000
expect-view wallpaper 30000
mcu 0x83
expect-event 0x83 30000
expect-no-event 0x83 300
expect-view full 30000
lcd-dump lcd.png
expect-lcd lcd.png 0 region 2 0 311 120
key ${KEY}
expect-packet key ${KEY} between 0 30000
quit
SCRIPT
expect_exit 0 run --script events.txt --packet-log events.log --define SHOWN=20000 \
    --clock "2026-03-04 05:06"
grep -Eq "  in   MCU event 0x83: switch the view$" events.log

# The measured latency is the answer on standard input; a window missed says what was seen.
printf 'wait-shown 15000\nkey FM\nexpect-packet key FM between 0 30000\nkey FM\nexpect-packet key FM between 20000 25000\nquit\n' |
    timeout 60 "$binary" --headless --device DSK1:=sim --script - > answers.txt 2> err.txt &&
    status=0 || status=$?
[[ $status -eq 1 ]] || { cat answers.txt err.txt; echo "stdin run ended with $status"; exit 1; }
sed -n 3p answers.txt | grep -Eqx "ok latency [0-9]+ ms"
sed -n 5p answers.txt |
    grep -Eq "^failed -:5: expected a packet 'key FM' between 20000 and 25000 ms after the step before, seen it after [0-9]+ ms$"

# A key the panel cannot take fails: a hidden panel sends the MCU nothing; in the wallpaper view
# the touch opens the full panel, and with --json the answer is the error.
printf 'wait-shown 15000\nmcu :\nexpect-hidden 3000\nkey FM\n' > hidden.txt
expect_exit 1 run --script hidden.txt --packet-log hidden.log
grep -qx "hidden.txt:4: the panel is hidden, so no key was pressed" err.txt
grep -q "  in   MCU event 0x3A" hidden.log
if grep -q "  key FM$" hidden.log; then cat hidden.log; echo "a hidden panel sent key FM"; exit 1; fi
printf '%s\n' '{"id":1,"word":"wait-shown","args":[15000]}' '{"id":2,"word":"mcu","args":["0x83"]}' \
    '{"id":3,"word":"expect-view","args":["wallpaper",3000]}' '{"id":4,"word":"key","args":["FM"]}' \
    '{"id":5,"word":"expect-view","args":["full",3000]}' '{"id":6,"word":"key","args":["FM"]}' \
    '{"id":7,"word":"expect-packet","args":["key FM",3000]}' '{"id":8,"word":"quit"}' |
    run --json --script - > answers.json 2> err.txt && status=0 || status=$?
[[ $status -eq 1 ]] || { cat answers.json err.txt; echo "--json run ended with $status"; exit 1; }
sed -n 4p answers.json | grep -qx '{"id":4,"ok":false,"error":"-:4: the wallpaper view was showing, so the touch opened the full panel and no key was pressed","evidence":\["frontpanel-artifacts/line4-lcd.png","frontpanel-artifacts/line4-panel.png"\]}'
[[ -s frontpanel-artifacts/line4-lcd.png && -s frontpanel-artifacts/line4-panel.png ]]
[[ $(grep -c '"ok":true' answers.json) -eq 7 ]] || { cat answers.json; exit 1; }

# A paused link writes nothing, then finds the mailbox again and writes what is pressed.
cat > pause.txt <<'SCRIPT'
wait-shown 15000
link-pause 5000
key FM
expect-no-packet key FM 1000
key PRESET1
expect-packet key PRESET1 30000
quit
SCRIPT
expect_exit 0 run --script pause.txt
grep -q "link lost: the link was paused" err.txt

# Without an MCU a failed expectation says so, on stderr and in the report.
truncate -s 1M blank.img
printf 'expect-packet key FM 100\n' > nomcu.txt
expect_exit 1 timeout 60 "$binary" --headless --device DSK1:=blank.img --script nomcu.txt \
    --report nomcu.xml
grep -q "^nomcu.txt:1: expected a packet 'key FM' within 100 ms, seen no new packet (no MCU connected)$" err.txt
grep -q "(no MCU connected)" nomcu.xml

# A --define that is not NAME=VALUE, and an include cycle, stop the program before it starts.
expect_exit 2 run --script events.txt --define 9=x
grep -q -- "--define wants NAME=VALUE" err.txt
printf 'include loop.txt\n' > loop.txt
expect_exit 2 run --script loop.txt
grep -q "loop.txt:1: including loop.txt again makes a cycle" err.txt
