#!/bin/bash
# Wrong options, scripts and config files end with one short line on stderr and exit code 2,
# before anything starts (no storage card folder is made); --help and --version answer with 0.
# Files named on the command line must be regular files of a sane size and line length.
set -euo pipefail
binary=$(realpath "$1")
source "$(dirname "$0")/lib/sandbox.sh"

printf 'wait 10\ntap 400 300\nwiggle 1 2\n' > bad-command.txt
printf 'tap 800 10\n' > bad-point.txt
printf 'mcu 0x1G\n' > bad-event.txt
printf 'mcu S\n' > needs-sim.txt
printf '# comment\nfrobnicate = true\n' > unknown-key.ini
printf 'headless\n' > no-equals.ini
printf '=nbd://h/?password=s3cret\n' > password.ini
printf '[[[\n' > broken.ini
printf 'headless = true\nverbose = maybe\n' > bad-value.ini
touch mailbox.img
mkdir folder
mkfifo fifo
# A number of 10 MB, one of 5000 digits, and one that fits a line but not a message.
head -c 10000000 /dev/zero | tr '\0' 9 | sed 's/^/wait /' > huge.txt
printf 'wait %s\n' "$(head -c 5000 /dev/zero | tr '\0' 9)" > long-line.txt
printf 'wait %s\n' "$(head -c 900 /dev/zero | tr '\0' 9)" > long-number.txt
printf 'verbose = %s\n' "$(head -c 5000 /dev/zero | tr '\0' 1)" > long-line.ini

# Each case: expected text in the message | arguments
cases=(
    "--bogus|--bogus"
    "unknown option '--devcie' (did you mean --device?); see frontpanel --help|x --devcie DSK1:=sim"
    "unknown option '--headles' (did you mean --headless?)|--headles"
    "unknown option '--sim' (did you mean --sim-control?)|--sim x"
    "unknown option '--zzzzzz'; see frontpanel --help|--zzzzzz=1"
    "unexpected argument 'x'; see frontpanel --help|x"
    "--device: 1 required TEXT missing; see frontpanel --help|--device"
    "--quiet excludes --verbose; see frontpanel --help|--quiet --verbose"
    "bad-value.ini:2: Could not convert: --verbose = maybe|--config bad-value.ini"
    "DSK1: to DSK5:|--device DSK9:=sim"
    "NAME=TARGET|--device DSK1:"
    "unknown device target 'mem:x'|--device DSK1:=mem:x"
    "unknown device target 'sim:v3'|--device DSK1:=sim:v3"
    "unknown device target 'SIM2'|--device DSK1:=SIM2"
    "unknown device target 'sim\\x1b[2J'|--device DSK1:=sim"$'\e'"[2J"
    "not a usable NBD address 'nbd+unix:///box'|--device DSK1:=nbd+unix:///box"
    "address 'nbd://***@host:99999/': the port|--device DSK1:=nbd://me:s3cret@host:99999/"
    "address 'nbd+unix:///?socket=/s&password=***'|--device DSK1:=nbd+unix:///?socket=/s&password=s3cret"
    "nbd://h/?password=***|nbd://h/?password=s3cret"
    "got '=nbd://h/?password=***'|--config password.ini"
    "given twice|--device DSK1:=sim --device DSK1:=sim:v2"
    "not a folder|--storage-card $work/missing"
    "cannot read the script|--script $work/missing.txt"
    "script /dev/zero: it is a device|--script /dev/zero"
    "script folder: it is a folder|--script folder"
    "script fifo: it is a FIFO|--script fifo"
    "huge.txt: it is larger than 1024 KiB|--script huge.txt"
    "long-line.txt: line 1 is longer than 1000 characters|--script long-line.txt"
    "long-number.txt:1: '99999999999999999999999999999999'... is not a number|--script long-number.txt"
    "bad-command.txt:3: unknown command 'wiggle'|--script bad-command.txt"
    "bad-point.txt:1: point '800 10'|--script bad-point.txt"
    "bad-event.txt:1: event '0x1G'|--script bad-event.txt"
    "--serve 0.0.0.0 is not a loopback address: viewers from elsewhere need --serve-token FILE|--serve 0.0.0.0:8080"
    "--serve wants [ADDR:]PORT|--serve 99999"
    "--serve-control needs --serve|--serve-control"
    "--serve-token fifo|--serve 0 --serve-token fifo"
    "--time virtual does not go with --serve|--time virtual --script bad-point.txt --serve 0"
    "needs a simulator|--device DSK1:=$work/mailbox.img --script needs-sim.txt"
    "unknown-key.ini:2: unknown key 'frobnicate'|--config unknown-key.ini"
    "no-equals.ini:1: expected KEY = VALUE, got 'headless'|--config no-equals.ini"
    "config file $work: it is a folder|--config $work"
    "broken.ini|--config broken.ini"
    "missing.ini|--config missing.ini"
    "config file /dev/zero: it is a device|--config /dev/zero"
    "config file fifo: it is a FIFO|--config fifo"
    "line 1 is longer than 1000 characters|--config long-line.ini"
    "--html-report needs --script|--html-report r.html"
    "--artifacts needs --script|--artifacts out"
    "--update-goldens needs --script|--update-goldens"
    "cannot write folder|--script bad-point.txt --html-report folder"
    "--artifacts mailbox.img/x: mailbox.img is not a folder|--script needs-sim.txt --artifacts mailbox.img/x"
)
failures=0
for entry in "${cases[@]}"; do
    expected=${entry%%|*}
    read -r -a args <<< "${entry#*|}"
    status=0
    timeout 20 "$binary" --headless "${args[@]}" > stdout.txt 2> stderr.txt || status=$?
    lines=$(wc -l < stderr.txt)
    if [[ $status -ne 2 || $lines -ne 1 || $(wc -c < stderr.txt) -gt 200 ]] || ! grep -qF -- "$expected" stderr.txt ||
        grep -q s3cret stderr.txt ||
        ! grep -q '^frontpanel: ' stderr.txt || [[ -e $XDG_DATA_HOME ]]; then
        echo "FAIL ${args[*]}: exit $status, $lines line(s):"
        cat stderr.txt
        failures=$((failures + 1))
    fi
done

# An empty value is not an option left out (the user's own card, no report, a script that never
# ends), and a control character in the config file would cut or garble the line that quotes it.
printf 'storage-card = \n' > empty-value.ini
printf 'storage-card = card\0x\n' > nul-value.ini
printf 'report = a\033[2Jb\n' > escape-value.ini
empty_cases=(
    "--script: an empty value is not allowed|--script|"
    "--storage-card: an empty value is not allowed|--storage-card|"
    "--report: an empty value is not allowed|--report|"
    "--clock: an empty value is not allowed|--clock|"
    "--config: an empty value is not allowed|--config|"
    "--device: an empty value is not allowed|--device|"
    "--screenshot: an empty value is not allowed|--screenshot|"
    "--packet-log: an empty value is not allowed|--packet-log|"
    "--record: an empty value is not allowed|--record|"
    "--sim-control: an empty value is not allowed|--sim-control|"
    "--define: an empty value is not allowed|--define|"
    "--html-report: an empty value is not allowed|--html-report|"
    "--artifacts: an empty value is not allowed|--artifacts|"
    "empty-value.ini:1: --storage-card: an empty value is not allowed|--config|empty-value.ini"
    "nul-value.ini:1: a control character (\\x00) is not allowed in 'storage-card'|--config|nul-value.ini"
    "escape-value.ini:1: a control character (\\x1b) is not allowed in 'report'|--config|escape-value.ini"
)
for entry in "${empty_cases[@]}"; do
    IFS='|' read -r expected option value <<< "$entry"
    status=0
    timeout 20 "$binary" --headless "$option" "$value" > stdout.txt 2> stderr.txt || status=$?
    if [[ $status -ne 2 || $(wc -l < stderr.txt) -ne 1 ]] || ! grep -qF -- "$expected" stderr.txt ||
        [[ -e $XDG_DATA_HOME ]]; then
        echo "FAIL $option '$value': exit $status:"
        cat stderr.txt
        failures=$((failures + 1))
    fi
done

# The same keys in the default config file are taken as options.
mkdir -p "$XDG_CONFIG_HOME/frontpanel"
printf '[frontpanel]\ndevice = DSK2:=sim:v2\n; comment\nverbose = true\nheadless = "true"\n' \
    > "$XDG_CONFIG_HOME/frontpanel/frontpanel.ini"
# Found once the simulator shows the panel.
printf 'wait-shown 30000\nquit\n' > quit.txt
status=0
timeout 60 "$binary" --script quit.txt 2> stderr.txt || status=$?
if [[ $status -ne 0 ]] || ! grep -q "DSK2:=sim:v2: found, variant 2" stderr.txt; then
    echo "FAIL config file: exit $status"
    cat stderr.txt
    failures=$((failures + 1))
fi

"$binary" --help > help.txt
grep -q -- "--device" help.txt && grep -q "F12" help.txt && grep -q "rotary" help.txt
grep -qF '$XDG_CONFIG_HOME/frontpanel/frontpanel.ini' help.txt
[[ -z $(awk 'length > 80' help.txt) ]] || { echo "FAIL --help is wider than 80 columns"; exit 1; }
# --version names the build: what a fitter needs to tell an arm64 build without NBD from a full one.
"$binary" --version > version.txt
grep -q '^frontpanel [0-9]' version.txt && grep -Eq '^NBD support: (yes|no)' version.txt &&
    grep -Eq '^SDL video drivers: [a-z]' version.txt && grep -Eq '^architecture: [a-z0-9_]+$' version.txt ||
    { echo "FAIL --version:"; cat version.txt; exit 1; }
[[ $failures -eq 0 ]]
