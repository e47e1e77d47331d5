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

# Debian's own checks on the package as built: no error, no warning.
if command -v lintian > /dev/null; then
    # (stderr holds only lintian's own notes, such as running as root.)
    lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2> "$work/lintian.err" ||
        { cat "$work/lintian.log" "$work/lintian.err"; fail "lintian"; }
    [[ ! -s $work/lintian.log ]] || { cat "$work/lintian.log"; fail "lintian has remarks"; }
    # Its hardening notes are only informational, but for a service that parses device data they
    # count as much as a warning.
    lintian -I --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro,hardening-no-pie \
        "$deb" > "$work/hardening.log" 2> /dev/null || true
    [[ ! -s $work/hardening.log ]] || { cat "$work/hardening.log"; fail "lintian's hardening notes"; }
    echo "lintian: clean"
else
    echo "no lintian (tools/install-deps.sh installs it): the package was not linted"
fi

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

# The NBD client and display modules, which the program loads from its own prefix's library folder.
for module in frontpanel-nbd frontpanel-sdl; do
    grep -Eq "^/usr/lib/([^/]+/)?frontpanel/$module\.so\$" "$work/files" ||
        fail "the module $module.so is not installed in /usr/lib/[TRIPLET/]frontpanel"
done
# The display module's library is among the package's dependencies, found by dpkg-shlibdeps.
dpkg-deb -f "$deb" Depends | grep -q 'libsdl2-2\.0-0' || fail "the package does not depend on SDL"
# The installed program finds the installed display module: SDL names its video drivers.
frontpanel --version | grep -Eq '^SDL video drivers: [a-z]' || fail "the display module is not found"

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

# Debian's hardening in both binaries: read-only relocations bound at start, a position
# independent program, stack protector and fortified calls.
for binary in /usr/bin/frontpanel $(grep 'nbdkit-frontpanel-sim-plugin.so$' "$work/files"); do
    headers=$(readelf -lW "$binary") dynamic=$(readelf -dW "$binary") symbols=$(readelf --dyn-syms -W "$binary")
    grep -q GNU_RELRO <<< "$headers" || fail "$binary: no RELRO"
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<< "$dynamic" || fail "$binary: not bound at start (bindnow)"
    grep -q __stack_chk_fail <<< "$symbols" || fail "$binary: no stack protector"
    grep -Eq '__[a-z]+_chk' <<< "$symbols" || fail "$binary: no fortified calls"
done
readelf -dW /usr/bin/frontpanel | grep -Eq 'FLAGS_1.* PIE' || fail "frontpanel is not PIE"

# The service's user, in the groups its devices need, and its settings, a configuration file of
# the package that the installed program takes as it is (exit 0, not verbose).
groups=" $(id -nG frontpanel 2> /dev/null) "
for group in video input render; do
    [[ $groups == *" $group "* ]] || fail "the user frontpanel is not in $group: $groups"
done
config=/etc/frontpanel/frontpanel.ini
dpkg-query -W -f='${Conffiles}\n' frontpanel | grep -q "^ $config " || fail "$config is not a conffile"
printf 'quit\n' > quit.txt
frontpanel --config "$config" --headless --script quit.txt 2> config.err ||
    { cat config.err; fail "the shipped $config does not start the panel"; }
if grep -Eq '^[[:space:]]*verbose[[:space:]]*=[[:space:]]*true' "$config"; then fail "$config is verbose"; fi

# Debian's python3 finds the module, and pytest its plugin's options.
/usr/bin/python3 -c 'import frontpanel, frontpanel.pytest_plugin' || fail "python3 cannot import frontpanel"
if /usr/bin/python3 -c 'import pytest' 2> /dev/null; then
    # Read whole, not with grep -q: pytest cut off mid-help would fail the pipe.
    /usr/bin/python3 -m pytest --help | grep -- '--frontpanel-binary' > /dev/null ||
        fail "pytest does not load the plugin"
fi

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
    # The sandbox's rating, held at what the unit reached (0 is closed, 10 wide open).
    exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 |
        sed -n 's/.*Overall exposure level for frontpanel.service: \([0-9.]*\).*/\1/p')
    [[ -n $exposure ]] || fail "systemd-analyze security gave no exposure level"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 1.7) }' || fail "the unit's exposure is $exposure, above 1.7"
    echo "service exposure: $exposure"
fi
grep -qx 'StartupWMClass=frontpanel' /usr/share/applications/frontpanel.desktop ||
    fail "the desktop entry names no StartupWMClass=frontpanel"

desktop=/usr/share/applications/frontpanel.desktop
if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi
[[ -s /usr/share/icons/hicolor/48x48/apps/frontpanel.png ]] || fail "no 48x48 icon"

# The desktop entry's command opens the panel's window on a desktop (Xvfb here).
if command -v Xvfb > /dev/null && command -v xdotool > /dev/null; then
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x600x24 -nolisten tcp -noreset > /dev/null 2>&1 &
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
