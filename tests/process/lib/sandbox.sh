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
