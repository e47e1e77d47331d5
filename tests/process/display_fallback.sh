#!/bin/bash
# No video driver SDL can start: the panel runs headless all the same, the script to its end, with
# one line on stderr that says so.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

printf 'wait-shown\nquit\n' > script.txt
status=0
SDL_VIDEODRIVER=nosuch timeout 60 "$binary" --script script.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(wc -l < stderr.txt) -eq 1 ]]
grep -q '^frontpanel: no display (.*); running headless' stderr.txt
