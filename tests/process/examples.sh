#!/bin/bash
# The example suite against the simulator plugin served by nbdkit passes; with one expectation
# changed it fails with exit 1, a line that names the file and line, and a JUnit failure.
set -euo pipefail
binary=$1
build=$2
here=$(cd "$(dirname "$0")" && pwd)
examples=$here/../../examples
source "$here/lib/sandbox.sh"
plugin=$build/sim/nbdkit-frontpanel-sim-plugin.so
command -v nbdkit >/dev/null || { echo "nbdkit is not installed (tools/install-deps.sh)"; exit 77; }
[[ -f $plugin ]] || { echo "no simulator plugin at $plugin"; exit 77; }

timeout 120 "$examples/run.sh" "$binary" "$plugin" reports > out.txt 2>&1 || { cat out.txt; exit 1; }
cat out.txt
for report in reports/*.xml; do grep -q 'failures="0" skipped="0"' "$report"; done

# One expectation changed: the preset key's packet.
mkdir changed
cp "$examples"/*.txt "$examples"/*.pbm changed/
sed -i 's/^expect-packet key PRESET2 10000$/expect-packet key PRESET3 1000/' changed/panel.txt
line=$(grep -n 'key PRESET3' changed/panel.txt | cut -d: -f1)
status=0
EXAMPLES=$PWD/changed timeout 120 "$examples/run.sh" "$binary" "$plugin" changed-reports \
    > out.txt 2>&1 || status=$?
cat out.txt
[[ $status -eq 1 ]] || { echo "the changed suite ended with $status, not 1"; exit 1; }
grep -q "example panel.txt: FAILED (exit 1)" out.txt
grep -q "^panel.txt:$line: expected a packet 'key PRESET3' within 1000 ms, seen last " out.txt
grep -q '<failure message="expected a packet' changed-reports/panel.xml
grep -q 'failures="1"' changed-reports/panel.xml
# Its pictures beside the report, named in it for CI.
for picture in lcd panel; do
    [[ -s changed-reports/panel-artifacts/line$line-$picture.png ]]
    grep -q "\[\[ATTACHMENT|.*/changed-reports/panel-artifacts/line$line-$picture.png\]\]" \
        changed-reports/panel.xml
done
grep -q "example show_hide.txt: passed" out.txt
