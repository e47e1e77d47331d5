#!/bin/bash
# The JUnit report always tells of this run: a report target that cannot be written ends the run
# before it starts, a script that cannot be read replaces an earlier passing report with its
# error, case names stay put when a line is added above, and a failing case carries the packet-log
# lines since the case before it. A headless script without quit ends at its last line; one cut
# short by a signal exits 4 with the cut step an error.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
mkdir card

# The program headless on the test's card.
run() { timeout 60 "$binary" --headless --storage-card "$work/card" "$@"; }
names() { grep -o '<testcase [^>]*name="[^"]*"' "$1" | sed 's/.* name=//'; }

# A headless script without a final quit ends at its end with its exit status (0 here).
printf 'wait-shown 15000\nexpect-shown 100\nexpect-view full 100\nexpect-shown 100\n' > a.txt
expect_exit 0 run --script a.txt --report a.xml
grep -q 'failures="0"' a.xml
grep -Eq '<testsuite [^>]* timestamp="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"' a.xml
[[ $(grep -c '<testcase [^>]* time="[0-9.]*"' a.xml) -eq 3 ]]

# The same cases under the same names with a line added above them.
{ echo "wait 10 # a line added above"; cat a.txt; } > b.txt
expect_exit 0 run --script b.txt --report b.xml
diff <(names a.xml) <(names b.xml)
diff <(names a.xml) - <<'NAMES'
"expect-shown 100"
"expect-view full 100"
"expect-shown 100 #2"
NAMES

# A script that cannot be read: exit 2, and the earlier passing report is replaced by its error.
printf 'wait-shown 15000\nwiggle\n' > a.txt
expect_exit 2 run --script a.txt --report a.xml
grep -q 'tests="1" failures="1"' a.xml
grep -q "<failure message=\"a.txt:2: unknown command 'wiggle'\"" a.xml

# A report that cannot be written is told before anything runs.
expect_exit 2 run --script b.txt --report /no/such/folder/r.xml
grep -qx "frontpanel: cannot write /no/such/folder/r.xml: No such file or directory" err.txt

# A failing case holds the packet-log lines of its steps: here the key pressed before it.
printf 'wait-shown 15000\nexpect-shown 100\nkey PRESET3\nexpect-packet key SEEK+ 500\n' > c.txt
expect_exit 1 run --script c.txt --report c.xml
grep -q '<failure message="expected a packet' c.xml
sed -n '/<system-out>/,/<\/system-out>/p' c.xml | grep -q ' out  .*key PRESET3'

# A signal while the script runs stops the script before the panel goes: no step fails for the
# window taken down under it, the run exits 4 (unfinished), and its report has the step the ending
# cut as an error, the steps after it skipped.
{
    printf 'wait-shown 15000\nscreenshot up.png\n'
    for _ in $(seq 2000); do printf 'expect-shown 0\nwait 1\n'; done
} > d.txt
timeout 60 "$binary" --headless --storage-card "$work/card" --script d.txt --report d.xml \
    2> err.txt &
panel=$!
wait_until test -s up.png
kill -TERM "$panel"
status=0
wait "$panel" || status=$?
[[ $status -eq 4 ]] || { cat err.txt; echo "a run cut by a signal: exit $status"; exit 1; }
grep -q 'failures="0" skipped="[1-9][0-9]*" errors="1"' d.xml || { head -3 d.xml; exit 1; }
grep -Eq '<error message="the run was ended before this step was done">d.txt:[0-9]+: ' d.xml
grep -Eqx 'd.txt:[0-9]+: the run was ended before this step was done' err.txt
