#!/bin/bash
# The simulator's LCD text in the window under Xvfb, with each common monospace face as
# fontconfig's "monospace": its lines and words sit where they do with DejaVu Sans Mono, and the
# top line reads as its five words.
set -euo pipefail
binary=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb python3 fc-match; do
    if ! command -v "$tool" > /dev/null; then
        echo "SKIP: $tool is not installed (tools/install-deps.sh)"
        exit 77
    fi
done
source "$here/lib/sandbox.sh"
xvfb=""
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

start_xvfb

# The picture is taken once the simulator's text is on the mirror.
lit() {
    script_step "screenshot shot.png" &&
        python3 "$here/png_compare.py" --lit shot.png 93 61 614 210 > /dev/null 2>&1
}
# FACE FILE: the panel's screenshot with FACE preferred for "monospace"; false when FACE is not
# installed.
shoot() {
    cat > "$2.conf" << CONF
<?xml version="1.0"?>
<fontconfig>
  <alias binding="strong"><family>monospace</family><prefer><family>$1</family></prefer></alias>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
</fontconfig>
CONF
    export FONTCONFIG_FILE=$work/$2.conf
    [[ $(fc-match -f '%{family[0]}' 'monospace:bold') == "$1" ]] || return 1
    script_start
    script_step "wait-shown 30000"
    wait_until lit || { echo "no LCD text on the mirror"; exit 1; }
    script_end || { cat script.err; echo "the run ended with $?"; exit 1; }
    mv shot.png "$2.png"
}
shoot "DejaVu Sans Mono" dejavu || { echo "SKIP: fonts-dejavu-core is not installed"; exit 77; }
checked=0
for face in "Liberation Mono:liberation" "Noto Sans Mono:noto"; do
    if shoot "${face%%:*}" "${face##*:}"; then
        echo "${face%%:*}:"
        python3 "$here/lcd_words.py" dejavu.png "${face##*:}.png"
        checked=$((checked + 1))
    else
        echo "${face%%:*} is not installed (tools/install-deps.sh)"
    fi
done
[[ $checked -gt 0 ]] || { echo "SKIP: no face to compare with"; exit 77; }
