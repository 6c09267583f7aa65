# Cross build for 32-bit ARM Linux (armhf: ARMv7-A, VFPv3-D16, hard-float ABI)
# with Debian's g++-arm-linux-gnueabihf. The armhf libraries the project links
# (liblog, GoogleTest) come from Debian's multiarch packages:
#   dpkg --add-architecture armhf && apt-get update
#   apt-get install g++-arm-linux-gnueabihf qemu-user \
#     android-liblog-dev:armhf libgtest-dev:armhf
# ctest runs the ARM binaries under qemu through the emulator setting below.
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# -DZCAL_ARM_FPU=neon-vfpv4 builds for a core with NEON and VFPv4, whose vfma
# instruction would fuse multiply-adds; -ffp-contract=off (ZcalFlags.cmake)
# keeps the results identical to every other build.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ZCAL_ARM_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${ZCAL_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZCAL_ARM_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZCAL_ARM_TRIPLET})

# -Wno-psabi: GCC notes that passing some 64-bit aggregates changed in GCC 7.1;
# everything here is built by one compiler, so the note is only noise.
# _FILE_OFFSET_BITS=64: with glibc's 32-bit default, readdir and stat fail
# with EOVERFLOW on a host file system's 64-bit inode numbers under qemu.
set(ZCAL_ARM_FLAGS "-Wno-psabi -D_FILE_OFFSET_BITS=64")
set(ZCAL_ARM_FPU "" CACHE STRING "Optional -mfpu value for the ARM build (e.g. neon-vfpv4)")
if(ZCAL_ARM_FPU)
  string(APPEND ZCAL_ARM_FLAGS " -mfpu=${ZCAL_ARM_FPU}")
endif()
set(CMAKE_C_FLAGS_INIT "${ZCAL_ARM_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZCAL_ARM_FLAGS}")

# Headers and libraries: the cross toolchain's own tree plus the multiarch
# folders of Debian's armhf packages (searched through CMAKE_LIBRARY_ARCHITECTURE).
set(CMAKE_FIND_ROOT_PATH /usr/${ZCAL_ARM_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/${ZCAL_ARM_TRIPLET})
