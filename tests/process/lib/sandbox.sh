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

# wait_until COMMAND...: runs COMMAND every tenth of a second until it succeeds (status 0) or a
# minute has gone, far more than a loaded machine takes (status 1). Tests wait on what they need
# with it, never on a fixed sleep.
wait_until() {
    local deadline=$((SECONDS + 60))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# expect_exit CODE COMMAND...: runs it with stderr in err.txt, and ends the test unless it exits CODE.
expect_exit() {
    local want=$1 status=0
    shift
    "$@" 2> err.txt || status=$?
    [[ $status -eq $want ]] || { cat err.txt; echo "exit $status, wanted $want: $*"; exit 1; }
}

# A run of $binary whose script comes a line at a time on standard input, each line answered, so
# the test can wait on what the run shows. script_start ARGS... (stderr goes to script.err), then
# script_step LINE for each line, which must pass, and script_end: the quit line, then the run's
# exit status.
script_start() {
    coproc script_run { timeout 120 "$binary" --script - "$@" 2> script.err; }
    script_pid=$script_run_PID
}
script_step() {
    local answer=""
    echo "$1" >&"${script_run[1]}"
    read -r answer <&"${script_run[0]}" && [[ $answer == ok* ]] ||
        { echo "'$1': ${answer:-no answer}"; cat script.err; exit 1; }
}
script_end() {
    script_step quit
    wait "$script_pid"
}

# running PID: whether the process is there and has not ended (an ended child not yet waited for
# still takes signals).
running() { [[ -r /proc/$1/stat && $(cut -d' ' -f3 "/proc/$1/stat" 2> /dev/null) != Z ]]; }

# A private X server on a free display (the server names it), exported as DISPLAY; its pid is in
# $xvfb for the test's cleanup to kill. start_xvfb [SCREEN [XVFB-OPTIONS...]]: 1024x600x24 unless
# told otherwise.
start_xvfb() {
    exec 3> "$work/display"
    # -noreset: without it the server resets when its last client leaves, and a client that
    # connects during that reset (the next program of the test, under load) is refused.
    Xvfb -displayfd 3 -screen 0 "${1:-1024x600x24}" "${@:2}" -nolisten tcp -noreset > /dev/null 2>&1 &
    xvfb=$!
    wait_until test -s "$work/display" || { echo "Xvfb did not start"; exit 1; }
    export DISPLAY=:$(head -1 "$work/display")
}
