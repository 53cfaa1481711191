# shellcheck shell=bash
# Sourced: install_packages LIST installs the Debian packages of a list (one a
# line, # comments) that are not installed yet, with apt-get (sudo when not root).
install_packages() {
  local packages missing=() p
  mapfile -t packages < <(grep -v -E '^\s*(#|$)' "$1")
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  ((${#missing[@]})) || return 0
  echo "Installerer pakker: ${missing[*]}"
  local sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
