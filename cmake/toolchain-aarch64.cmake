# Cross build for 64-bit ARM Linux (AArch64) with Debian's g++-aarch64-linux-gnu.
# The arm64 libraries the project links (liblog, GoogleTest) come from
# Debian's multiarch packages:
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install g++-aarch64-linux-gnu qemu-user \
#     android-liblog-dev:arm64 libgtest-dev:arm64
# ctest runs the AArch64 binaries under qemu through the emulator setting below.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
#
# AArch64 always has fmadd and fmla, and GCC fuses a*b+c into them unless told
# not to: -ffp-contract=off (ZcalFlags.cmake) is what keeps the results equal
# to every other build.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ZCAL_ARM64_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ZCAL_ARM64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZCAL_ARM64_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZCAL_ARM64_TRIPLET})

# Headers and libraries: the cross toolchain's own tree plus the multiarch
# folders of Debian's arm64 packages (searched through CMAKE_LIBRARY_ARCHITECTURE).
set(CMAKE_FIND_ROOT_PATH /usr/${ZCAL_ARM64_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/${ZCAL_ARM64_TRIPLET})
