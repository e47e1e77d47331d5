#!/usr/bin/env bash
# Installs the built package with apt-get, uses what it installed the way a user would, then
# purges it and checks that nothing of it is left. Needs root (or sudo).
#   packaging/test-package.sh build/frontpanel_VERSION_ARCH.deb
set -euo pipefail
deb=$(realpath "$1")
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

work=$(mktemp -d)
xvfb=""
panel=""
installed=""
cleanup() {
    [[ -n $panel ]] && kill "$panel" 2> /dev/null || true
    [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null || true
    [[ -n $installed ]] && $sudo apt-get purge -y -qq frontpanel > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "package check: $*" >&2
    exit 1
}

$sudo apt-get install -y -qq "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed=yes
dpkg-query -L frontpanel | sort > "$work/files"
echo "installed $(wc -l < "$work/files") paths"

# A private home so nothing of this machine's user is read or written.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
cd "$work"

[[ $(command -v frontpanel) == /usr/bin/frontpanel ]] || fail "frontpanel is not /usr/bin/frontpanel"
frontpanel --version | grep -q '^frontpanel [0-9]' || fail "frontpanel --version"

# The installed panel against the installed plugin, found by nbdkit by its short name.
nbdkit frontpanel-sim --help | grep -q 'variant=1|2' || fail "nbdkit frontpanel-sim --help"
printf 'wait-shown 10000\nscreenshot shown.png\nquit\n' > run.txt
timeout 60 nbdkit -U - frontpanel-sim log="$work/packets.txt" \
    --run 'frontpanel --headless --script run.txt --device "DSK1:=$uri"' 2> run.err ||
    { cat run.err; fail "headless run against the plugin"; }
[[ $(head -c 8 shown.png | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "no screenshot"
[[ -s packets.txt ]] || fail "the simulator behind nbdkit received no packet"
if grep -q 'was not shown' run.err; then cat run.err; fail "the panel was not shown"; fi
echo "headless run over NBD: $(wc -l < packets.txt) packets"

man -w frontpanel > /dev/null || fail "man -w frontpanel"
man -w nbdkit-frontpanel-sim-plugin > /dev/null || fail "man -w nbdkit-frontpanel-sim-plugin"
MANWIDTH=80 man frontpanel 2> /dev/null | grep -q 'EXIT STATUS' || fail "man frontpanel renders"

unit=/usr/lib/systemd/system/frontpanel.service
grep -qx 'ExecStart=/usr/bin/frontpanel .*' "$unit" || fail "the unit does not start /usr/bin/frontpanel"
if [[ -d /run/systemd/system ]]; then
    systemctl cat frontpanel.service > /dev/null || fail "systemctl cat frontpanel"
    enabled=$(systemctl is-enabled frontpanel.service || true)
elif command -v systemctl > /dev/null; then
    # No running systemd (a container): the unit is read from the file system.
    echo "systemd is not running here: checked the unit file at $unit"
    enabled=$(systemctl --root=/ is-enabled frontpanel.service || true)
else
    echo "no systemd here: checked the unit file at $unit"
    enabled=disabled
fi
[[ $enabled == disabled ]] || fail "the unit is '$enabled', not disabled"
if command -v systemd-analyze > /dev/null; then
    systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
fi

desktop=/usr/share/applications/frontpanel.desktop
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
[[ -s /usr/share/icons/hicolor/48x48/apps/frontpanel.png ]] || fail "no 48x48 icon"

# The desktop entry's command opens the panel's window on a desktop (Xvfb here).
if command -v Xvfb > /dev/null && command -v xdotool > /dev/null; then
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp > /dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
    command=$(sed -n 's/^Exec=//p' "$desktop")
    DISPLAY=:$(head -1 "$work/display") $command 2> desktop.err &
    panel=$!
    window=""
    for _ in $(seq 150); do
        window=$(DISPLAY=:$(head -1 "$work/display") xdotool search --onlyvisible --pid "$panel" 2> /dev/null | head -1) &&
            [[ -n $window ]] && break
        sleep 0.2
    done
    [[ -n $window ]] || { cat desktop.err; fail "the desktop entry's '$command' showed no window"; }
    kill -TERM "$panel"
    status=0
    wait "$panel" || status=$?
    panel=""
    [[ $status -eq 0 ]] || fail "the panel ended with $status after SIGTERM"
    echo "desktop entry: '$command' showed its window"
else
    echo "no Xvfb/xdotool: the desktop entry's command was not started"
fi

# Completion candidates come from the installed program's --help.
completions=$(bash -c 'source /usr/share/bash-completion/bash_completion 2> /dev/null || true
    source /usr/share/bash-completion/completions/frontpanel
    COMP_WORDS=(frontpanel --); COMP_CWORD=1; COMP_LINE="frontpanel --"; COMP_POINT=${#COMP_LINE}
    _frontpanel; echo "${COMPREPLY[*]}"')
for option in --headless --device --script; do
    [[ " $completions " == *" $option "* ]] || fail "completion lacks $option: $completions"
done

$sudo apt-get purge -y -qq frontpanel > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get purge"; }
installed=""
if dpkg-query -W frontpanel > /dev/null 2>&1; then fail "frontpanel is still known to dpkg"; fi
left=$(while read -r path; do if [[ -e $path && ! -d $path ]]; then echo "$path"; fi; done < "$work/files")
[[ -z $left ]] || fail "left after purge: $left"
echo "package check: passed"
