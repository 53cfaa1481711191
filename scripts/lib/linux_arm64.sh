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
#                                  its symbols (strip it with $arm64_strip),
#                                  and copies the simulator to
#                                  $SPORVISAREN_LINUX_BUILD_DIR/<release>-arm64/.
#   arm64_install_check RELEASE DEB
#                                  the package's fields and files (dpkg-deb:
#                                  arm64, /usr/bin/sporvisaren an AArch64
#                                  program), then `apt install ./DEB` in a
#                                  throw-away bare root of RELEASE with arm64
#                                  beside amd64 (multiarch, as no arm64 root
#                                  can be made without binfmt_misc: its
#                                  maintainer scripts would have to run), so
#                                  that every dependency comes for arm64 from
#                                  the registry; then the installed program
#                                  under qemu-aarch64 as the amd64 packages'
#                                  check runs it (scripts/lib/
#                                  linux_installed_check.sh, with the arm64
#                                  simulator that arm64_build left in
#                                  build-linux/<release>-arm64/), and
#                                  `apt remove`.
#                                  One line per check, OK or FEJL; nonzero if
#                                  any failed.
#
# Environment: SPORVISAREN_JOBS (build and test jobs, default 3).

arm64_triplet=aarch64-linux-gnu
# shellcheck disable=SC2034 # for scripts/linux-package
arm64_strip=$arm64_triplet-strip

# Tests left out under qemu-user, as RELEASE:NAME (ctest's name), each with
# its reason; every other test runs. None at present.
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
    # root_apt fetches missing package lists itself, not those of a new source.
    if compgen -G "$root/var/lib/apt/lists/*_Packages*" >/dev/null; then root_apt "$root" update >&2 || return 1; fi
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
  local root=$1 src=$2 build=$3 entry names=() qemu release out
  release=deb$(sed -n 's/^VERSION_ID="\{0,1\}\([0-9]*\).*/\1/p' "$root/etc/os-release")
  qemu=$(_arm64_qemu "$root") || return 1
  for entry in "${arm64_excluded_tests[@]}"; do
    [ "${entry%%:*}" = "$release" ] && names+=("${entry#*:}")
  done
  ((${#names[@]} == 0)) || echo "arm64: $release: left out under qemu-user: ${names[*]} (scripts/lib/linux_arm64.sh)"
  root_run "$root" /bin/bash -c "$_arm64_build_script" arm64_build "$src" "$build" \
    "${SPORVISAREN_JOBS:-3}" "$qemu" "${names[@]}" || return 1
  # The arm64 simulator, for the installed package's check (arm64_install_check).
  out=${SPORVISAREN_LINUX_BUILD_DIR:-$_arm64_project/build-linux}/$release-arm64
  mkdir -p "$out" && cp "$root$build/tools/sporvisaren-sim" "$out/"
}

_arm64_project=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# What the installed program's check runs beside it, as for amd64.
arm64_check_tools=(xvfb xauth mosquitto mosquitto-clients desktop-file-utils xdotool imagemagick fonts-dejavu-core)

arm64_install_check() { # release deb
  local release=$1 deb=$2 failures=0 work dir tarball before after qemu status
  local sim=${SPORVISAREN_LINUX_BUILD_DIR:-$_arm64_project/build-linux}/$release-arm64/sporvisaren-sim
  _arm64_ok() { echo "OK    $release arm64: $*"; }
  _arm64_bad() {
    echo "FEJL  $release arm64: $*"
    failures=$((failures + 1))
  }
  _arm64_show() { [ -f "$1" ] && { echo "---- $1 (sidste linjer)" >&2; tail -n 25 "$1" >&2; }; }

  # The package as dpkg-deb reads it.
  local field program_head
  field=$(dpkg-deb -f "$deb" Architecture 2>/dev/null)
  if [ "$field" = arm64 ]; then _arm64_ok "Architecture: arm64"; else _arm64_bad "Architecture: '$field', not arm64"; fi
  if dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -q -x './usr/bin/sporvisaren'; then
    # ELF, 64-bit, machine 183 (EM_AARCH64) in bytes 18 and 19.
    program_head=$(dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/bin/sporvisaren | head -c 20 | od -An -tx1 | tr -d ' \n')
    if [[ "$program_head" == 7f454c4602* ]] && [ "${program_head:36:4}" = b700 ]; then
      _arm64_ok "/usr/bin/sporvisaren er et 64-bit ARM-program (AArch64)"
    else
      _arm64_bad "/usr/bin/sporvisaren er ikke et AArch64-program (ELF-hoved $program_head)"
    fi
  else
    _arm64_bad "pakken har ingen /usr/bin/sporvisaren"
  fi
  echo "      Depends: $(dpkg-deb -f "$deb" Depends)"

  tarball=$(LINUX_ROOT_ARCHES=amd64,arm64 linux_root_tarball "$release" arm64check) ||
    { _arm64_bad "ingen ren rod med arm64"; return 1; }
  work=$(mktemp -d)
  dir=$work/root
  if ! root_unpack "$tarball" "$dir"; then
    rm -rf "$work"
    _arm64_bad "roden kunne ikke pakkes ud"
    return 1
  fi
  cp "$deb" "$dir/tmp/"
  before=$(root_run "$dir" dpkg-query -W -f '${Package}\n' | wc -l)
  if root_apt "$dir" install --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.out" 2>&1 &&
    root_run "$dir" dpkg-query -W -f '${Status}' sporvisaren:arm64 | grep -q 'install ok installed'; then
    after=$(root_run "$dir" dpkg-query -W -f '${Package}\n' | wc -l)
    _arm64_ok "apt installerede $(basename "$deb") med $((after - before - 1)) afhængigheder fra Debians arkiv"
  else
    _arm64_show "$work/install.out"
    _arm64_bad "apt kunne ikke installere $(basename "$deb") i en ren rod med arm64"
    root_discard "$dir"
    rm -rf "$work"
    return 1
  fi

  # The check of the amd64 packages, with the program started by qemu-aarch64
  # (without binfmt_misc the kernel cannot start it).
  if [ ! -x "$sim" ]; then
    _arm64_bad "ingen arm64-simulator i $sim (arm64_build)"
  elif ! root_apt "$dir" install --no-install-recommends "${arm64_check_tools[@]}" qemu-user >"$work/tools.out" 2>&1 ||
    ! qemu=$(_arm64_qemu "$dir" 2>>"$work/tools.out"); then
    _arm64_show "$work/tools.out"
    _arm64_bad "kontrollens værktøjer kunne ikke installeres"
  else
    # The simulator is the arm64 one of arm64_build, under qemu as well.
    mkdir -p "$dir/opt/check"
    cp "$_arm64_project/scripts/lib/broker.sh" "$dir/opt/check/"
    cp "$sim" "$dir/opt/check/sporvisaren-sim.arm64"
    printf '#!/bin/sh\nexec %s /opt/check/sporvisaren-sim.arm64 "$@"\n' "$qemu" >"$dir/opt/check/sporvisaren-sim"
    chmod +x "$dir/opt/check/sporvisaren-sim"
    sed "s|exec \"\${exec_line%% \*}\"|exec $qemu \"\$(command -v \"\${exec_line%% *}\")\"|" \
      "$_arm64_project/scripts/lib/linux_installed_check.sh" >"$dir/opt/check/linux_installed_check.sh"
    if ! grep -q "exec $qemu " "$dir/opt/check/linux_installed_check.sh"; then
      _arm64_bad "linux_installed_check.sh starter ikke programmet som ventet; qemu kan ikke sættes foran"
    else
      root_run "$dir" /bin/bash /opt/check/linux_installed_check.sh | sed "s/^\(OK  \|FEJL\)  /\1  $release arm64: /"
      status=${PIPESTATUS[0]}
      ((status == 0)) || failures=$((failures + 1))
      cp "$dir/opt/check/screen.png" "$(dirname "$sim")/check-screen.png" 2>/dev/null
      if [ -n "${SPORVISAREN_KEEP_LOGS_DIR:-}" ]; then
        mkdir -p "$SPORVISAREN_KEEP_LOGS_DIR/linux-package-check-$release-arm64"
        cp "$dir"/root/Sporvisaren/sporvisaren.log* "$SPORVISAREN_KEEP_LOGS_DIR/linux-package-check-$release-arm64/" 2>/dev/null
      fi
    fi
  fi

  if root_apt "$dir" remove sporvisaren:arm64 >"$work/remove.out" 2>&1 && [ ! -e "$dir/usr/bin/sporvisaren" ] &&
    [ ! -e "$dir/usr/share/applications/sporvisaren.desktop" ]; then
    _arm64_ok "apt remove fjernede programmet og menupunktet"
  else
    _arm64_show "$work/remove.out"
    _arm64_bad "apt remove efterlod programmet eller menupunktet"
  fi
  if [ -f "$dir/root/Sporvisaren/sporvisaren_settings.json" ] && [ -f "$dir/root/Sporvisaren/sporvisaren.log" ]; then
    _arm64_ok "Mappen ~/Sporvisaren/ med indstillingerne og logfilen er der stadig"
  else
    _arm64_bad "Mappen ~/Sporvisaren/ forsvandt med programmet"
  fi
  root_discard "$dir"
  rm -rf "$work"
  ((failures == 0))
}
