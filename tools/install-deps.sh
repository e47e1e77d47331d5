#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing frontpanel need.
#   tools/install-deps.sh          for this machine
#   tools/install-deps.sh arm64    in addition, the arm64 cross build and qemu-user to test it
set -euo pipefail
packages=(
    build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
    libsdl2-dev libfreetype-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core fonts-noto-mono
    libpng-dev libnbd-dev libcli11-dev libgtest-dev libbenchmark-dev libcivetweb-dev libstb-dev
    nbdkit nbdkit-plugin-dev xvfb xdotool x11-utils openbox libx11-dev util-linux
    man-db desktop-file-utils bash-completion procps stress-ng lintian
    python3 python3-setuptools python3-wheel python3-venv python3-pip python3-pytest
    python3-pytest-xdist
    chromium chromium-driver python3-selenium
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
if [ "${1:-}" = arm64 ]; then
    # libnbd-dev cannot be installed for two architectures at once: the arm64 build goes without.
    $sudo dpkg --add-architecture arm64
    packages=(
        crossbuild-essential-arm64 qemu-user-static
        libsdl2-dev:arm64 libfreetype-dev:arm64 libfontconfig-dev:arm64 libpng-dev:arm64
        libgtest-dev:arm64 libx11-dev:arm64 libcivetweb-dev:arm64
    )
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
