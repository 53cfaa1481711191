# shellcheck shell=bash
# Sourced: Wine for the Windows scripts (windows-check, screenshots, wine-run-test):
# the loader ($wine, $wineserver), wine_prefix_new, winepath_of, wine_stop.
#
# wine_prefix_new makes a fresh 64-bit Wine prefix, as a new Windows user would
# have it, with Liberation Sans, Serif and Mono standing in for Arial, Times
# New Roman and Courier New (the same metrics) and for the user interface's
# font, so that text takes the room it takes on Windows. Crashes print a
# backtrace instead of opening Wine's crash dialog.
#
#   wine_prefix_new DIR   makes the prefix in DIR and exports WINEPREFIX;
#                         sets wine_user_dir (C:\users\<user>),
#                         wine_appdata (%APPDATA%) and wine_localappdata
#                         (%LOCALAPPDATA%) as Linux paths
#   winepath_of PATH      a Linux path as the prefix's programs see it
#   wine_stop             ends every process of the prefix and its wineserver

wine=${SPORVISAREN_WINE64:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
liberation_fonts=/usr/share/fonts/truetype/liberation2
wine_fonts=/usr/share/wine/fonts

wine_prefix_new() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  # No Mono and no Gecko: the program needs neither, and their installers ask.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$(dirname "$WINEPREFIX")"
  if ! "$wine" wineboot -i >"$WINEPREFIX.wineboot.log" 2>&1; then
    echo "wineboot failed:" >&2
    tail -n 20 "$WINEPREFIX.wineboot.log" >&2
    return 1
  fi
  local user
  user=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public -printf '%f\n' | head -n 1)
  wine_user_dir=$WINEPREFIX/drive_c/users/$user
  wine_appdata=$wine_user_dir/AppData/Roaming
  # shellcheck disable=SC2034 # for the scripts that source this file
  wine_localappdata=$wine_user_dir/AppData/Local
  [ -d "$wine_appdata" ] || { echo "the prefix has no AppData/Roaming under $wine_user_dir" >&2; return 1; }

  local reg=$WINEPREFIX.setup.reg font name
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n'
    # Wine's Marlett, for the title bar's buttons: this Wine does not find it
    # in its data folder. (Its Tahoma is left out: Qt draws it badly.)
    cp "$wine_fonts/marlett.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
    printf '"marlett (TrueType)"="marlett.ttf"\r\n'
    for font in "$liberation_fonts"/Liberation*.ttf; do
      cp "$font" "$WINEPREFIX/drive_c/windows/Fonts/"
      # LiberationSans-BoldItalic.ttf is "Liberation Sans Bold Italic".
      name=$(basename "$font" .ttf | sed -e 's/^Liberation/Liberation /' -e 's/-Regular$//' \
        -e 's/-/ /' -e 's/\([a-z]\)\([A-Z]\)/\1 \2/g')
      printf '"%s (TrueType)"="%s"\r\n' "$name" "$(basename "$font")"
    done
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    printf '"Arial"="Liberation Sans"\r\n"Times New Roman"="Liberation Serif"\r\n"Courier New"="Liberation Mono"\r\n'
    # The user interface's font, Windows' Segoe UI, is as wide as Arial.
    printf '"Tahoma"="Liberation Sans"\r\n"Segoe UI"="Liberation Sans"\r\n'
  } >"$reg"
  "$wine" regedit /S "$(winepath_of "$reg")" >>"$WINEPREFIX.wineboot.log" 2>&1
}

# A Linux path as the prefix's programs see it (Z: is the Linux root).
winepath_of() {
  local path
  path=$(realpath -m "$1")
  echo "Z:${path//\//\\}"
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
}
