#!/bin/bash
# --time virtual: a run on simulated time repeats byte for byte (packet log with its ms, JUnit
# report but its timestamp, LCD dump, screenshot), quiet or beside a loaded CPU, whether the script
# comes from a file or a request at a time on standard input, and a recording replays exactly; the
# same script on the real clock sends the same key packets in the same order; what keeps real time
# is refused with exit 2.
set -euo pipefail
binary=$(realpath "$1")
# Start-up, keys with their packets, MCU events, a minute's wait, a stalled link, a quiet spell.
team=$(realpath "$(dirname "$0")/lib/team.txt")
source "$(dirname "$0")/lib/sandbox.sh"


virtual=(--headless --time virtual --clock "2026-01-01 10:00")
run_team() { # NAME: the run's evidence under NAME.*
    "$binary" "${virtual[@]}" --script "$team" --packet-log "$1.log" --report "$1.xml" \
        --screenshot "$1.png" 2> "$1.err" || { cat "$1.err"; exit 1; }
    mv end.txt "$1.lcd"
    sed -i 's/ timestamp="[^"]*"//' "$1.xml"
}
same_evidence() {
    for kind in log xml png lcd; do cmp "$1.$kind" "$2.$kind" || exit 1; done
}

run_team first
run_team second
same_evidence first second
# Simulated time: the minute, the pause and the quiet spell are in the log and the report.
grep -q '^ *7[0-9]\{4\} ms  out .* key SEEK+' first.log
grep -q 'expect-no-packet key PRESET2 5000" time="5.000"' first.xml
# The stalled link was lost and found again within the run's simulated seconds.
grep -q 'link lost' first.err && grep -q recovered first.err

if command -v stress-ng > /dev/null; then
    stress-ng --cpu 4 --timeout 300s > /dev/null 2>&1 &
    stress=$!
    run_team loaded
    kill "$stress"
    wait "$stress" || true
    same_evidence first loaded
fi

# A request at a time on standard input: time stands still between them, so the same steps give
# the same log however long the requests take to come.
script_start "${virtual[@]}" --packet-log piped.log
while read -r line; do
    [[ $line == lcd-dump* ]] || script_step "$line"
done < "$team"
script_end
cmp first.log piped.log

# A recording (down, up and the waits between them) replays exactly: a 1000 ms hold on VOL+ gives
# its press and three repeats (at 270 ms, then every 250), an 87 ms tap on preset 2 one press,
# each with its release, every time.
cat > recorded.txt << 'EOS'
wait-shown 30000
wait 1312
down 135 392
wait 1000
up 135 392
wait 742
down 250 320
wait 87
up 250 320
wait 500
EOS
for replay in 1 2; do
    "$binary" "${virtual[@]}" --script recorded.txt --packet-log replay$replay.log 2> replay.err ||
        { cat replay.err; exit 1; }
done
cmp replay1.log replay2.log
[[ $(grep -E ' (key|release)' replay1.log | sed 's/.*  //') == "$(printf '%s\n' \
    'key VOL+ (pair 1)' 'key VOL+ (pair 1)' 'key VOL+ (pair 1)' 'key VOL+ (pair 1)' release \
    'key PRESET2' release)" ]] || { cat replay1.log; exit 1; }

# Both clocks: the same key packets and releases, in the same order (status ticks follow the
# real scheduling on the wall clock, so they are left out).
cat > short.txt << 'EOS'
wait-shown 30000
tap 250 320 150
expect-packet key PRESET2 3000
key VOL+
expect-packet key VOL+ 3000
key SEEK+
expect-packet key SEEK+ 3000
EOS
keys() { grep -E ' (key|release)' "$1" | cut -c10-; }
for clock in virtual real; do
    "$binary" --headless --time $clock --script short.txt --packet-log $clock.log 2> $clock.err ||
        { cat $clock.err; exit 1; }
done
[[ $(keys virtual.log | wc -l) -eq 6 ]]
diff <(keys virtual.log) <(keys real.log)

# Refused before anything starts: each one's line names what keeps real time.
touch mailbox.img
refused() { # TEXT ARGS...
    local text=$1
    shift
    expect_exit 2 "$binary" --time virtual "$@"
    grep -q -- "$text" err.txt || { cat err.txt; echo "wanted: $text"; exit 1; }
    [[ $(wc -l < err.txt) -eq 1 ]]
}
refused "needs --headless: a window is touched in real time" --script short.txt
refused "needs --script: with nothing to wait for" --headless
refused "built-in simulator (sim, sim:v2); mailbox.img keeps real time" --headless \
    --script short.txt --device DSK1:=mailbox.img
refused "nbd+unix:///x?socket=s.sock keeps real time" --headless --script short.txt \
    --device 'DSK1:=nbd+unix:///x?socket=s.sock'
expect_exit 2 "$binary" --headless --time later
grep -q -- "--time" err.txt
echo "virtual time: repeatable, same keys on both clocks, refusals told"
