#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing frontpanel need.
set -euo pipefail
packages=(
    build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
    libsdl2-dev libfreetype-dev libfontconfig-dev fonts-liberation2 fonts-dejavu-core fonts-noto-mono
    libpng-dev libnbd-dev libcli11-dev libgtest-dev libbenchmark-dev
    nbdkit nbdkit-plugin-dev xvfb xdotool x11-utils openbox libx11-dev util-linux
    man-db desktop-file-utils bash-completion
)
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
