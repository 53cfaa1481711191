# shellcheck shell=bash
# Sourced: a scratch HOME that a run leaves nothing beyond (scratch_new, scratch_test_env),
# and a private keyring in the current D-Bus session (keyring_start, keyring_stop).
_scratch_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# Makes $scratch, a new temporary folder, and points HOME, the XDG folders and
# XDG_RUNTIME_DIR into it. The caller removes it (rm -rf "$scratch" on EXIT).
scratch_new() {
  scratch=$(mktemp -d)
  mkdir -p "$scratch/home" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
  export XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
  export XDG_CACHE_HOME="$scratch/home/.cache"
}

# scratch_new for a test run: APPDATA in it too, offscreen widgets, and no
# display or session bus of the user's to reach.
scratch_test_env() {
  scratch_new
  export APPDATA="$scratch/home/appdata"
  export QT_QPA_PLATFORM=offscreen
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
}

# An unlocked gnome-keyring of its own (an empty unlock password does not work
# headless, so a fixed one is used); with SPORVISAREN_KEYRING=silent a stand-in
# that owns the Secret Service's name and never answers (a hung keyring daemon;
# tests/support/silent_secret_service.py). Waits until the name has an owner.
keyring_pid=
keyring_start() {
  if [ "${SPORVISAREN_KEYRING:-}" = silent ]; then
    /usr/bin/python3 "$_scratch_root/tests/support/silent_secret_service.py" >/dev/null &
  else
    printf ci | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  fi
  keyring_pid=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      break
    fi
    sleep 0.1
  done
}
# The daemon would outlive the session: it is stopped by its process id.
keyring_stop() {
  [ -n "$keyring_pid" ] || return 0
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
}
