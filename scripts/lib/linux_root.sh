# shellcheck shell=bash
# Sourced: Debian roots for building and checking the Linux packages, made by
# mmdebstrap from deb.debian.org and cached as tarballs; each use works in a
# throw-away copy. Needs root (mount, chroot, unshare).
#
#   linux_root_tarball RELEASE KIND PACKAGES...
#       prints the path of a root tarball of RELEASE (deb12 or deb13) with
#       PACKAGES installed (mmdebstrap --variant=apt; no Recommends), made
#       once and then taken from the cache; KIND is a word for its name
#       (build, bare...). A package named as NAME:ARCH enables ARCH beside
#       the host's; LINUX_ROOT_ARCHES="amd64,arm64" names them outright (the
#       first is the root's own). Roots older than
#       SPORVISAREN_LINUX_ROOT_DAYS (default 7) are made again, with the
#       registry's newer packages.
#   linux_bare_root RELEASE      a bare root (apt and what it needs)
#   linux_lintian_root RELEASE   a root with the release's lintian
#   root_unpack TARBALL DIR      a throw-away copy of the root in DIR (new)
#   root_run DIR COMMAND...      runs COMMAND inside the root: chroot in a
#       mount and process namespace of its own, with /proc, /sys, a small
#       /dev (null, zero, full, random, urandom, tty, pts, shm), the host's
#       resolv.conf and a hosts file for localhost; /tmp is the root's own
#       folder (files put there before stay). Every mount, and every process
#       left in the root, ends with COMMAND. A clean environment (PATH, HOME,
#       LANG=C.UTF-8, DEBIAN_FRONTEND); more with `env NAME=VALUE COMMAND`.
#       Extra bind mounts: root_run_binds=(HOSTPATH:PATHINSIDE ...).
#   root_apt DIR APT-GET-ARGS... apt-get inside the root, with the archive
#       folder of its release that every root of that release shares (so a
#       package is fetched once), one apt-get at a time per release; the
#       package lists are brought up to date first when they are missing or
#       older than a day
#   root_discard DIR             ends what still runs in the root, unmounts
#       what is left and removes DIR
#
# Cache: SPORVISAREN_LINUX_ROOTS_DIR (default
# ~/.cache/sporvisaren/linux-roots of the account, even under a scratch HOME):
# <release>-<kind>-<hash>.tar, and apt-<codename>/ with the fetched packages.

linux_root_mirror=${SPORVISAREN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
linux_root_security_mirror=${SPORVISAREN_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
# Changed whenever the way a root is made changes, so that old roots are not taken.
_linux_root_recipe=1
root_run_binds=()

_linux_root_fail() {
  echo "linux_root: $*" >&2
  return 1
}

linux_root_codename() { # deb12 -> bookworm
  case "$1" in
    deb12) echo bookworm ;;
    deb13) echo trixie ;;
    *) _linux_root_fail "unknown release '$1' (deb12 or deb13)" ;;
  esac
}

# The cache belongs to the account, not to the session: test scripts set a
# temporary HOME (and XDG_CACHE_HOME), and must still find the roots.
linux_roots_dir() {
  if [ -n "${SPORVISAREN_LINUX_ROOTS_DIR:-}" ]; then
    echo "$SPORVISAREN_LINUX_ROOTS_DIR"
    return
  fi
  local home
  home=$(getent passwd "$(id -u)" | cut -d: -f6 || true)
  home=${home:-$HOME}
  if [ -n "${XDG_CACHE_HOME:-}" ] && [ "${HOME:-}" = "$home" ]; then
    echo "$XDG_CACHE_HOME/sporvisaren/linux-roots"
  else
    echo "$home/.cache/sporvisaren/linux-roots"
  fi
}

# The architectures of a root, its own first: LINUX_ROOT_ARCHES, or the host's
# and those that packages name (NAME:ARCH).
_linux_root_arches() { # packages...
  if [ -n "${LINUX_ROOT_ARCHES:-}" ]; then
    echo "$LINUX_ROOT_ARCHES"
    return
  fi
  local native p arches
  native=$(dpkg --print-architecture)
  arches=$native
  for p in "$@"; do
    case "$p" in
      *:*)
        p=${p##*:}
        [ "$p" = any ] || [ "$p" = native ] || [[ ",$arches," == *",$p,"* ]] || arches=$arches,$p
        ;;
    esac
  done
  echo "$arches"
}

linux_root_tarball() {
  local release=$1 kind=$2
  shift 2
  local codename arches dir hash name tarball
  codename=$(linux_root_codename "$release") || return 1
  arches=$(_linux_root_arches "$@")
  dir=$(linux_roots_dir)
  hash=$( {
    echo "recipe $_linux_root_recipe $linux_root_mirror $linux_root_security_mirror"
    echo "$release $kind $arches"
    printf '%s\n' "$@" | LC_ALL=C sort -u
  } | sha256sum | cut -c1-12)
  name=$release-$kind-$hash
  tarball=$dir/$name.tar
  mkdir -p "$dir/apt-$codename" || return 1
  (
    # One maker per root; others wait and take its result.
    flock 9
    local days=${SPORVISAREN_LINUX_ROOT_DAYS:-7}
    if [ -f "$tarball" ] && [ -z "$(find "$tarball" -mtime "+$((days - 1))")" ]; then
      exit 0
    fi
    echo "linux_root: making $name ($codename, $arches: $*)" >&2
    rm -f "$tarball.tmp"
    local sources
    sources=$(printf '%s\n' \
      "deb $linux_root_mirror $codename main" \
      "deb $linux_root_mirror $codename-updates main" \
      "deb $linux_root_security_mirror $codename-security main")
    local include
    include=$(
      IFS=,
      echo "$*"
    )
    # The release's fetched packages are linked into the root while it is
    # made, and the new ones linked back, so that each is fetched once (one
    # maker at a time per release). The made root keeps none.
    local archives=$dir/apt-$codename
    (
      flock 8
      # Packages not wanted for two months are dropped.
      find "$archives" -maxdepth 1 -name '*.deb' -mtime +60 -delete
      TMPDIR=$dir mmdebstrap --mode=root --format=tar --variant=apt --architectures="$arches" \
        ${include:+--include="$include"} \
        --aptopt='APT::Install-Recommends "false"' \
        --aptopt='Acquire::Languages "none"' \
        --skip=essential/unlink \
        --setup-hook="mkdir -p \"\$1/var/cache/apt/archives\" && find '$archives' -maxdepth 1 -name '*.deb' -exec cp -l -t \"\$1/var/cache/apt/archives\" {} +" \
        --customize-hook="find \"\$1/var/cache/apt/archives\" -maxdepth 1 -name '*.deb' -exec cp -l -n -t '$archives' {} +" \
        --customize-hook='rm -f "$1/etc/resolv.conf" "$1/etc/hostname"' \
        "$codename" "$tarball.tmp" - <<<"$sources" >"$dir/$name.log" 2>&1
    ) 8>"$archives.lock" || {
      tail -n 30 "$dir/$name.log" >&2
      rm -f "$tarball.tmp"
      _linux_root_fail "mmdebstrap failed for $name (log: $dir/$name.log)"
      exit 1
    }
    mv -f "$tarball.tmp" "$tarball"
    # Older roots of the same release and kind are not taken again.
    find "$dir" -maxdepth 1 -name "$release-$kind-*.tar" ! -name "$name.tar" -delete
  ) 9>"$tarball.lock" || return 1
  echo "$tarball"
}

# The roots of scripts/linux-package-check, named once for both scripts (the
# packages build them ahead while they compile): a bare root, and lintian's.
linux_bare_root() { linux_root_tarball "$1" bare; }
linux_lintian_root() { linux_root_tarball "$1" lintian lintian; }

root_unpack() { # tarball dir
  local tarball=$1 dir=$2
  [ -f "$tarball" ] || _linux_root_fail "no root tarball $tarball" || return 1
  mkdir -p "$dir" || return 1
  [ -z "$(ls -A "$dir")" ] || _linux_root_fail "$dir is not empty" || return 1
  tar -x --numeric-owner --xattrs --xattrs-include='*' -f "$tarball" -C "$dir"
}

_root_check_dir() {
  [ -n "$1" ] && [ "$(realpath -m "$1")" != / ] && [ -x "$1/usr/bin/env" ] ||
    _linux_root_fail "'$1' is not an unpacked root"
}

root_run() { # dir command...
  local dir=$1
  shift
  _root_check_dir "$dir" || return 1
  dir=$(realpath "$dir")
  # Name resolution inside: the host's resolver, localhost from files.
  rm -f "$dir/etc/resolv.conf"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
  grep -q -w localhost "$dir/etc/hosts" 2>/dev/null ||
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >>"$dir/etc/hosts"
  mkdir -p "$dir/tmp" && chmod 1777 "$dir/tmp"
  local bind binds=()
  for bind in "${root_run_binds[@]}"; do binds+=("$bind"); done
  # The mounts live in the namespace only; its first process is COMMAND, and
  # when that ends the kernel ends every other process in it. --kill-child
  # ends COMMAND when this shell's child (unshare) is stopped by a signal.
  unshare --mount --pid --fork --kill-child --propagation private /bin/sh -e -c '
    d=$1
    shift
    nbinds=$1
    shift
    while [ "$nbinds" -gt 0 ]; do
      src=${1%%:*}
      dst=$d/${1#*:}
      mkdir -p "$dst"
      mount --bind "$src" "$dst"
      nbinds=$((nbinds - 1))
      shift
    done
    mount -t proc proc "$d/proc"
    mount -t sysfs sysfs "$d/sys" 2>/dev/null || mount --rbind -o ro /sys "$d/sys"
    mount -t tmpfs -o mode=755,nosuid tmpfs "$d/dev"
    for n in null zero full random urandom tty; do
      touch "$d/dev/$n"
      mount --bind "/dev/$n" "$d/dev/$n"
    done
    mkdir "$d/dev/pts" "$d/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$d/dev/pts"
    ln -s pts/ptmx "$d/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$d/dev/shm"
    ln -s /proc/self/fd "$d/dev/fd"
    ln -s /proc/self/fd/0 "$d/dev/stdin"
    ln -s /proc/self/fd/1 "$d/dev/stdout"
    ln -s /proc/self/fd/2 "$d/dev/stderr"
    exec chroot "$d" /usr/bin/env -i \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" DEBIAN_FRONTEND=noninteractive "$@"
  ' root_run "$dir" "${#binds[@]}" "${binds[@]}" "$@"
}

root_apt() { # dir apt-get arguments...
  local dir=$1
  shift
  _root_check_dir "$dir" || return 1
  local codename archives lists
  codename=$(. "$dir/etc/os-release" && echo "$VERSION_CODENAME")
  [ -n "$codename" ] || _linux_root_fail "$dir names no release in /etc/os-release" || return 1
  archives=$(linux_roots_dir)/apt-$codename
  mkdir -p "$archives"
  lists=$dir/var/lib/apt/lists
  (
    flock 8
    local root_run_binds=("$archives:/var/cache/apt/archives")
    if [ -z "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
      root_run "$dir" apt-get update -q || exit 1
    fi
    root_run "$dir" apt-get -q -y -o APT::Keep-Downloaded-Packages=true "$@"
  ) 8>"$archives.lock"
}

root_discard() { # dir
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  dir=$(realpath "$dir")
  [ "$dir" != / ] || return 1
  # Processes of a root_run end with it; any other process whose root is
  # this folder is ended here, by its id.
  local proc pid mount
  for proc in /proc/[0-9]*; do
    [ "$(readlink "$proc/root" 2>/dev/null)" = "$dir" ] || continue
    pid=${proc#/proc/}
    kill -KILL "$pid" 2>/dev/null || true
  done
  # Mounts under the folder in this namespace (made by hand or by a hook),
  # deepest first.
  while read -r mount; do
    umount -l "$mount" 2>/dev/null || true
  done < <(awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r)
  if awk -v d="$dir" '$5 == d || index($5, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    _linux_root_fail "$dir still has mounts; it is left in place"
    return 1
  fi
  rm -rf --one-file-system "$dir"
}
