# Sourced by the process tests: a fresh folder $work, removed at exit unless the test sets its own
# trap, that holds the program's home, config, data and runtime folders and is the working folder.
# No display is inherited; a test that wants one starts its own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
cd "$work"

# A private X server on a free display (the server names it), exported as DISPLAY; its pid is in
# $xvfb for the test's cleanup to kill. start_xvfb [SCREEN [XVFB-OPTIONS...]]: 1024x600x24 unless
# told otherwise.
start_xvfb() {
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 "${1:-1024x600x24}" "${@:2}" -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    export DISPLAY=:$(head -1 "$work/display")
}
