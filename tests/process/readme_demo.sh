#!/bin/bash
# The README's script example runs as written, from the source tree as the README runs it, and
# the LCD it saves is the simulator's screen after the preset key, not the one before.
set -euo pipefail
binary=$(realpath "$1")
source_tree=$(realpath "$(dirname "$0")/../..")
source "$(dirname "$0")/lib/sandbox.sh"

sed -n "/^cat > demo.txt <<'EOF'$/,/^EOF$/p" "$source_tree/README.md" | sed '1d;$d' > demo.txt
grep -q '^lcd-dump lcd.png$' demo.txt || { echo "no demo script in README.md"; exit 1; }
ln -s "$source_tree/examples" examples
expect_exit 0 timeout 60 "$binary" --headless --script demo.txt --clock "2026-01-01 12:00" \
    --report demo.xml --packet-log demo.log
cmp -s lcd.png examples/preset2.png || { echo "lcd.png is not the preset 2 screen"; exit 1; }
grep -q 'failures="0"' demo.xml
grep -q '  key PRESET2$' demo.log
