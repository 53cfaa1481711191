# shellcheck shell=bash
# Sourced (after linux_root.sh): the arm64 half of the Linux packages. The
# program is cross-built inside a release's build root the way Debian
# cross-builds (crossbuild-essential-arm64, the arm64 -dev packages through
# multiarch, cmake/aarch64-linux-gnu.cmake), and its test suite, cross-built
# too, runs there under qemu-user as the Windows tests run under Wine: the
# tests and the programs they start are arm64, D-Bus, the keyring daemon,
# mosquitto, openssl and Xvfb are the host's.
#
#   arm64_build_packages           the packages a build root needs beyond the
#                                  native build's, one a line
#   arm64_build ROOT SRC BUILD     in ROOT (a throw-away copy of the build
#                                  root; SRC and BUILD are paths inside it):
#                                  configures (Release, dpkg-buildflags' flags
#                                  for arm64), builds and runs the tests under
#                                  qemu-aarch64; nonzero when any of it fails.
#                                  Leaves $ROOT$BUILD/src/app/sporvisaren with
#                                  its symbols (strip it with $arm64_strip).
#   arm64_install_check RELEASE DEB
#                                  the package's contents and dependencies
#                                  (dpkg-deb), then `apt install ./DEB` in a
#                                  bare root of RELEASE with arm64 beside
#                                  amd64, every dependency from the registry,
#                                  and the installed program run under
#                                  qemu-aarch64 (arm64_run_check); then
#                                  `apt remove`.
#
# Environment: SPORVISAREN_JOBS (build and test jobs, default 3).

arm64_triplet=aarch64-linux-gnu
# shellcheck disable=SC2034 # for scripts/linux-package
arm64_strip=$arm64_triplet-strip

# Tests that cannot run under qemu-user, by ctest name, each with its reason.
# (None so far: every test of the suite runs.)
arm64_excluded_tests=()

arm64_build_packages() {
  # libsecret is opened by QtKeychain at run time, so no -dev package pulls it in.
  printf '%s\n' \
    crossbuild-essential-arm64 \
    qtbase5-dev:arm64 \
    libmosquitto-dev:arm64 \
    qtkeychain-qt5-dev:arm64 \
    libsecret-1-0:arm64 \
    libstb-dev:arm64 \
    libssl-dev:arm64 \
    qt5-image-formats-plugins:arm64 \
    qemu-user \
    dpkg-dev \
    ninja-build \
    mosquitto \
    mosquitto-clients \
    openssl \
    dbus \
    gnome-keyring \
    python3-dbus \
    xvfb \
    xauth \
    x11-utils \
    fonts-dejavu-core
}

# qemu-user before 8.0 (Debian 12 has 7.2) refuses clone() with CLONE_PIDFD,
# which Qt's QProcess uses wherever the kernel offers it: under it no arm64
# test could start a program. In such a root (a throw-away copy) this puts
# the release's backport in its place (10.0 for Debian 12). Prints the
# emulator's path inside the root.
_arm64_qemu() { # root
  local root=$1 version codename
  version=$(root_run "$root" sh -c 'qemu-aarch64 --version 2>/dev/null' | sed -n 's/^qemu-aarch64 version \([0-9]*\)\..*/\1/p')
  if [ "${version:-0}" -lt 8 ]; then
    codename=$(sed -n "s/^VERSION_CODENAME=//p" "$root/etc/os-release")
    echo "arm64: qemu-user ${version:-(none)} cannot start programs from Qt; qemu-user from $codename-backports" >&2
    echo "deb ${linux_root_mirror:-http://deb.debian.org/debian} $codename-backports main" \
      >"$root/etc/apt/sources.list.d/sporvisaren-backports.list"
    root_apt "$root" install --no-install-recommends -t "$codename-backports" qemu-user >&2 || return 1
    version=$(root_run "$root" qemu-aarch64 --version | sed -n 's/^qemu-aarch64 version \([0-9]*\)\..*/\1/p')
    [ "${version:-0}" -ge 8 ] || { echo "arm64: still no qemu-user 8 or later in $root" >&2; return 1; }
  fi
  echo /usr/bin/qemu-aarch64
}

# Runs inside the root: $1 source, $2 build folder, $3 jobs, $4 the emulator,
# then the names of the tests to leave out.
# shellcheck disable=SC2016 # expanded inside the root
_arm64_build_script='
set -euo pipefail
src=$1 build=$2 jobs=$3 qemu=$4
shift 4
cd "$src"
# The flags Debian builds arm64 packages with (hardening, -O2 -g); CMake
# reads CFLAGS, CXXFLAGS and LDFLAGS when it first configures.
eval "$(CC=aarch64-linux-gnu-gcc dpkg-architecture -a arm64 -c dpkg-buildflags --export=sh)"
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS"
start=$SECONDS
cmake -G Ninja -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSPORVISAREN_TESTS=ON -DSPORVISAREN_QEMU_AARCH64="$qemu" >"$build.configure.log" ||
  { tail -n 30 "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"
echo "arm64: built in $((SECONDS - start)) s"

# shellcheck source=scripts/lib/scratch.sh
. "$src/scripts/lib/scratch.sh"
scratch_test_env
trap "rm -rf \"\$scratch\"" EXIT
export SPORVISAREN_KEEP_LOGS_DIR=$scratch/logs
exclude=()
if (($#)); then exclude=(-E "^($(IFS="|"; echo "$*"))\$"); fi
start=$SECONDS
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" "${exclude[@]}" || status=$?
echo "arm64: tests under qemu-user in $((SECONDS - start)) s"
# As scripts/test: the test broker'"'"'s password is never printed or logged.
if grep -l -r -F "hemmelig kode" "$build/Testing/Temporary/LastTest.log" "$scratch/logs" 2>/dev/null; then
  echo "arm64: the broker password stands in the output or the log files above" >&2
  status=1
fi
exit "$status"
'

arm64_build() { # root src build
  local root=$1 src=$2 build=$3 name names=() qemu
  qemu=$(_arm64_qemu "$root") || return 1
  for name in "${arm64_excluded_tests[@]}"; do names+=("${name%%:*}"); done
  root_run "$root" /bin/bash -c "$_arm64_build_script" arm64_build "$src" "$build" \
    "${SPORVISAREN_JOBS:-3}" "$qemu" "${names[@]}"
}
