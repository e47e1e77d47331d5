#!/bin/bash
# The man pages keep up with the programs: every option of frontpanel --help and every parameter
# of the simulator plugin's --help is described, and both pages render without warnings. The
# plugin's help fits 80 columns and it names its version.
set -euo pipefail
binary=$(realpath "$1")
build=$(realpath "$2")
pages=$(realpath "$(dirname "$0")/../../packaging")
source "$(dirname "$0")/lib/sandbox.sh"
missing=0

# roff writes a hyphen in an option as \-.
documents() { # documents PAGE WORD
    grep -qF -- "$(sed 's/-/\\-/g' <<< "$2")" "$1"
}

for option in $("$binary" --help | grep -oE '(^|[ ,])--[a-z0-9][a-z0-9-]*' | tr -d ' ,' | sort -u); do
    documents "$pages/frontpanel.1" "$option" ||
        { echo "frontpanel.1 does not describe $option"; missing=1; }
done

# The README's options table has a row for each option but --help and --version.
readme=$(realpath "$(dirname "$0")/../../README.md")
for option in $("$binary" --help | grep -oE '(^|[ ,])--[a-z0-9][a-z0-9-]*' | tr -d ' ,' | sort -u); do
    [[ $option == --help || $option == --version ]] && continue
    grep -qF -- "| \`$option" "$readme" || { echo "README.md's options table has no $option"; missing=1; }
done

plugin=$build/sim/nbdkit-frontpanel-sim-plugin.so
if [[ -f $plugin ]] && command -v nbdkit > /dev/null; then
    for key in $(nbdkit "$plugin" --help | grep -oE '^[a-z][a-z-]*=' | sort -u); do
        documents "$pages/nbdkit-frontpanel-sim-plugin.1" "$key" ||
            { echo "nbdkit-frontpanel-sim-plugin.1 does not describe $key"; missing=1; }
    done
    # The plugin's own part of nbdkit's --help fits 80 columns (the path line is nbdkit's), and
    # --dump-plugin names the version the panel has.
    wide=$(nbdkit "$plugin" --help | sed -n '/^plugin: frontpanel-sim/,$p' | grep -v '^(' | awk 'length > 80')
    [[ -z $wide ]] || { echo "the plugin's help is wider than 80 columns: $wide"; missing=1; }
    version=$("$binary" --version | sed -n 's/^frontpanel //p')
    nbdkit "$plugin" --dump-plugin | grep -qx "version=$version" ||
        { echo "nbdkit --dump-plugin names no version=$version"; missing=1; }
else
    echo "the plugin's parameters were not checked: no plugin built or no nbdkit"
fi

if command -v man > /dev/null; then
    for page in frontpanel.1 nbdkit-frontpanel-sim-plugin.1; do
        warnings=$(MANWIDTH=80 man --warnings -l "$pages/$page" 2>&1 > /dev/null)
        [[ -z $warnings ]] || { echo "$page: $warnings"; missing=1; }
    done
fi
exit $missing
