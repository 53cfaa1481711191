# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 compilers, against
# the SDK that scripts/windows-sdk builds (Qt, OpenSSL, libmosquitto, QtKeychain,
# nlohmann/json, stb).
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DSPORVISAREN_WINDOWS_SDK=$(scripts/windows-sdk --print-prefix) ...
#
# SPORVISAREN_WINDOWS_SDK may also come from the environment; without either,
# the prefix that scripts/windows-sdk would use is asked for.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_sporvisaren_triplet x86_64-w64-mingw32)

# The posix thread model: the program uses std::thread and std::mutex, which the
# win32 model of GCC 12 lacks.
set(CMAKE_C_COMPILER ${_sporvisaren_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_sporvisaren_triplet}-g++-posix)
find_program(CMAKE_RC_COMPILER ${_sporvisaren_triplet}-windres)
find_program(CMAKE_AR ${_sporvisaren_triplet}-gcc-ar-posix)
find_program(CMAKE_RANLIB ${_sporvisaren_triplet}-gcc-ranlib-posix)
find_program(CMAKE_OBJDUMP ${_sporvisaren_triplet}-objdump)
find_program(CMAKE_STRIP ${_sporvisaren_triplet}-strip)

if(NOT SPORVISAREN_WINDOWS_SDK AND DEFINED ENV{SPORVISAREN_WINDOWS_SDK})
  set(SPORVISAREN_WINDOWS_SDK "$ENV{SPORVISAREN_WINDOWS_SDK}")
endif()
if(NOT SPORVISAREN_WINDOWS_SDK)
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-sdk" --print-prefix
    OUTPUT_VARIABLE SPORVISAREN_WINDOWS_SDK
    OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT IS_DIRECTORY "${SPORVISAREN_WINDOWS_SDK}")
  message(FATAL_ERROR "No Windows SDK at '${SPORVISAREN_WINDOWS_SDK}': run scripts/windows-sdk first")
endif()
set(SPORVISAREN_WINDOWS_SDK "${SPORVISAREN_WINDOWS_SDK}" CACHE PATH "Prefix of the Windows cross SDK")
# try_compile projects read this file again; they need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SPORVISAREN_WINDOWS_SDK)

# Libraries, headers and packages come from the SDK and the MinGW runtime only:
# the host's /usr/include would shadow MinGW's C headers.
set(CMAKE_FIND_ROOT_PATH "${SPORVISAREN_WINDOWS_SDK}" /usr/${_sporvisaren_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR "${SPORVISAREN_WINDOWS_SDK}")

# pkg-config sees the SDK's .pc files (they name their folder relative to
# themselves) and MinGW's, never the host's.
find_program(PKG_CONFIG_EXECUTABLE NAMES pkg-config pkgconf)
set(ENV{PKG_CONFIG_LIBDIR}
    "${SPORVISAREN_WINDOWS_SDK}/lib/pkgconfig:${SPORVISAREN_WINDOWS_SDK}/share/pkgconfig:/usr/${_sporvisaren_triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Programs built here run under Wine: tests through CTest, try_run checks.
find_program(SPORVISAREN_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(SPORVISAREN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${SPORVISAREN_WINE64}")
endif()
