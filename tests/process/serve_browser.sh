#!/bin/bash
# The panel in a real browser: headless Chromium opens the served page, which shows what the glass
# shows (the LCD dots lcd-dump writes among it); a click on PRESET1 reaches the MCU as its key and
# release, a view-only page presses nothing, and a wrong token is refused.
set -euo pipefail
binary=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/lib/sandbox.sh"

# Debian's selenium is for Debian's Python, whatever python3 comes first on PATH.
if ! /usr/bin/python3 -c 'import selenium' 2> /dev/null || ! command -v chromium > /dev/null ||
    ! [[ -x /usr/bin/chromedriver ]]; then
    echo "chromium, chromium-driver and python3-selenium are not installed (tools/install-deps.sh)"
    exit 77
fi
browse() { /usr/bin/python3 "$here/serve_browser.py" "$@"; }
port_of() { grep -o 'served on http://127.0.0.1:[0-9]*/' script.err | grep -o '[0-9]*/$' | tr -d /; }
served() { [[ -n $(port_of) ]]; }
# Each run's own lines: the one before left its script.err, which names its port.
serve_start() {
    rm -f script.err
    script_start "$@"
}

# A pressing page: the glass, the dots, and PRESET1 pressed and let go.
serve_start --headless --serve 0 --serve-control --packet-log packets.log --clock "2026-03-01 09:30"
script_step "wait-shown 30000"
wait_until served
port=$(port_of)
script_step "wait 500"
script_step "lcd-dump lcd.png"
script_step "screenshot glass.png"
browse "$port" look lcd.png glass.png "${SERVE_SHOT:-page.png}"
browse "$port" press 160 320
script_step "expect-packet key PRESET1 30000"
script_step "expect-packet release 30000"
grep -q "viewer 127.0.0.1 watching, its clicks press the panel" script.err
script_end || { cat script.err; exit 1; }

# View-only: the page is told, the MCU gets nothing.
serve_start --headless --serve 127.0.0.1:0 --packet-log viewonly.log
script_step "wait-shown 30000"
wait_until served
browse "$(port_of)" press 160 320
script_end || { cat script.err; exit 1; }
! grep -q PRESET1 viewonly.log

# A token: the wrong one refused once and said, the right one watches; the file is made 0600.
serve_start --headless --show-on-start --serve 0 --serve-token token.txt
wait_until served
[[ $(stat -c %a token.txt) == 600 ]]
grep -q "a new viewer token was written to token.txt" script.err
browse "$(port_of)" token not-the-token "$(cat token.txt)"
script_end || { cat script.err; exit 1; }
[[ $(grep -c "refused: wrong token" script.err) -eq 1 ]]
! grep -q "$(cat token.txt)" script.err
