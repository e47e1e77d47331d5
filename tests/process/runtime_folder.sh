#!/bin/bash
# Without XDG_RUNTIME_DIR a copy in a window keeps its lock and socket in $TMPDIR/frontpanel-UID,
# made with mode 0700. A folder of that name that is a link, open to others or someone else's is
# not used: one line on stderr says so and the panel runs without the one-copy check.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"
xvfb=""
cleanup() {
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
if ! command -v Xvfb > /dev/null; then
    echo "SKIP: Xvfb is not installed (tools/install-deps.sh)"
    exit 77
fi
start_xvfb
unset XDG_RUNTIME_DIR
export TMPDIR=$work/tmp
folder=$TMPDIR/frontpanel-$(id -u)
# The script looks while the copy runs: the socket is there only then.
printf 'wait 1000\nquit\n' > quit.txt

run() {
    local status=0
    timeout 60 "$binary" --quiet --script quit.txt 2> stderr.txt || status=$?
    cat stderr.txt
    [[ $status -eq 0 ]] || { echo "exit code $status"; exit 1; }
}

mkdir "$TMPDIR"
run
[[ $(stat -c %a "$folder") == 700 && -e $folder/VELDT_VER120.lock && ! -s stderr.txt ]]

# Each case: how to spoil the folder | what stderr says
cases=("chmod 755 \$folder|is open to other users (mode 0755)"
    "mv \$folder \$work/real; ln -s \$work/real \$folder|is a link")
[[ $(id -u) -eq 0 ]] && cases+=("chown 65534 \$folder|belongs to another user")
for entry in "${cases[@]}"; do
    rm -rf "$folder" "$work/real"
    mkdir -m 700 "$folder"
    eval "${entry%%|*}"
    run
    grep -qF "frontpanel: $folder ${entry#*|}; not used" stderr.txt ||
        { echo "FAIL ${entry%%|*}"; exit 1; }
    [[ $(wc -l < stderr.txt) -eq 1 && ! -e $folder/VELDT_VER120.lock ]]
done
