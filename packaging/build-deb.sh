#!/usr/bin/env bash
# Builds the Debian package as Debian's own tools build one: no build type of CMake's, the compiler
# and linker flags of dpkg-buildflags with every hardening feature (bindnow, PIE, fortify, relro,
# stack protector).
#   packaging/build-deb.sh BUILD_DIR [CMAKE_OPTIONS...]
set -euo pipefail
build=$(realpath -m "$1")
shift
cd "$(dirname "$0")/.."
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
flags() { dpkg-buildflags --get "$1"; }
# CMake knows no CPPFLAGS: the preprocessor's (_FORTIFY_SOURCE) go with each compiler's.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=None -DFRONTPANEL_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" "$@"
cmake --build "$build" -j"$(nproc)" --target package
