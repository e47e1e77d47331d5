#!/bin/bash
# No video driver SDL can start: the panel runs headless all the same, the script to its end, with
# one line on stderr that says so.
set -euo pipefail
binary=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
cd "$work"

printf 'wait-shown\nquit\n' > script.txt
status=0
SDL_VIDEODRIVER=nosuch timeout 60 "$binary" --script script.txt 2> stderr.txt || status=$?
cat stderr.txt
[[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
[[ $(wc -l < stderr.txt) -eq 1 ]]
grep -q '^frontpanel: no display (.*); running headless' stderr.txt
