# Cross build for arm64 head units on a Debian machine with multiarch: dpkg --add-architecture
# arm64, crossbuild-essential-arm64 and the project's -dev packages as :arm64 (without libnbd-dev,
# so configure with -DFRONTPANEL_NBD=OFF). The build runs its own tools and the tests through
# qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch keeps arm64 libraries beside the build machine's in the same root: headers are
# shared, libraries and pkg-config files are found under lib/aarch64-linux-gnu.
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
# The package is for the head unit, not for the machine that builds it.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
