#!/bin/bash
# A failing run's HTML report opened from file:// in Debian's headless chromium with the network
# off (a network namespace of its own): every step of the script is listed, the failing one is
# marked, every picture decodes and the console shows no error. The page carries the failure's
# pictures, which are in the artifacts folder beside the report and named in the JUnit report.
set -euo pipefail
binary=$(realpath "$1")
here=$(dirname "$(realpath "$0")")
source "$here/lib/sandbox.sh"
if ! command -v chromium > /dev/null || ! command -v chromedriver > /dev/null ||
    ! /usr/bin/python3 -c 'import selenium' 2> /dev/null; then
    echo "skipped: needs chromium, chromium-driver and python3-selenium (tools/install-deps.sh)"
    exit 77
fi
if ! unshare -rn true 2> /dev/null; then
    echo "skipped: cannot make a network namespace (unshare -rn) to keep the browser offline"
    exit 77
fi

# The default card: the wallpaper view has its picture.
cat > run.txt << 'SCRIPT'
wait-shown 15000
key PRESET2
expect-packet key PRESET2 1000
mcu 0x83                     # the MCU switches to the wallpaper view
expect-view wallpaper 1000
key FM                       # the wallpaper view takes a tap as its own
expect-packet key FM 500
quit
SCRIPT
expect_exit 1 timeout 60 "$binary" --headless --clock "2026-01-01 12:00" \
    --script run.txt --report run.xml --html-report run.html
grep -q '^run.txt:6: the wallpaper view was showing' err.txt
for picture in lcd panel; do
    [[ -s run-artifacts/line6-$picture.png ]]
    grep -q "\[\[ATTACHMENT|$work/run-artifacts/line6-$picture.png\]\]" run.xml
done
# One page, nothing fetched: no address of anything outside it.
! grep -Eq '(src|href)="(https?:)?//' run.html

unshare -rn bash -c 'ip link set lo up && exec /usr/bin/python3 "$@"' - \
    "$here/html_report_check.py" run.html 1,2,3,4,5,6,7,8 6 ${FRONTPANEL_REPORT_SCREENSHOT:-}
