# Cross-compiles for 64-bit Arm Linux (arm64) the way Debian cross-builds:
# its cross compilers (crossbuild-essential-arm64) and the arm64 -dev packages
# installed beside the host's through multiarch, in /usr/lib/aarch64-linux-gnu
# and /usr/include/aarch64-linux-gnu; Qt's moc and rcc stay the host's
# (qtbase5-dev-tools). scripts/lib/linux_arm64.sh uses it inside a Debian root.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake ...
#
# Programs built here run under qemu-user (qemu-aarch64), which finds the
# arm64 loader and libraries where multiarch put them: tests through CTest,
# try_run checks.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_sporvisaren_triplet aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${_sporvisaren_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_sporvisaren_triplet}-g++)
find_program(CMAKE_AR ${_sporvisaren_triplet}-gcc-ar)
find_program(CMAKE_RANLIB ${_sporvisaren_triplet}-gcc-ranlib)
find_program(CMAKE_OBJDUMP ${_sporvisaren_triplet}-objdump)
find_program(CMAKE_STRIP ${_sporvisaren_triplet}-strip)
# The libraries' folder of the target, searched before the shared ones, as
# the compilers themselves do; the host's folder (x86_64-linux-gnu) is not.
set(CMAKE_LIBRARY_ARCHITECTURE ${_sporvisaren_triplet})

# pkg-config reads the target's .pc files and the architecture-independent
# ones, never the host's.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${_sporvisaren_triplet}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(SPORVISAREN_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(SPORVISAREN_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SPORVISAREN_QEMU_AARCH64}")
endif()
