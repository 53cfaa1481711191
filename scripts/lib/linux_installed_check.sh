#!/bin/bash
# Runs inside a throw-away root where the package was installed with apt
# (scripts/linux-package-check copies this folder to /opt/check, with the
# release's simulator): the installed program, as the desktop entry starts
# it, on a virtual display against a private mosquitto on loopback, with a
# settings file in ~/Sporvisaren that points at it and the simulator
# publishing trains. One line per check, OK or FEJL; status 1 if any failed.
set -uo pipefail
check=/opt/check
# shellcheck source=scripts/lib/broker.sh
. "$check/broker.sh"

settings_dir=$HOME/Sporvisaren
log_file=$settings_dir/sporvisaren.log
project_dir=$HOME/Windigipet
sim=$check/sporvisaren-sim
failures=0
ok() { echo "OK    $*"; }
bad() {
  echo "FEJL  $*"
  failures=$((failures + 1))
}
show() {
  [ -f "$1" ] && { echo "---- $1 (sidste linjer)"; tail -n 20 "$1"; }
}

xvfb_pid=
sim_pid=
program_pid=
cleanup() {
  stop_process "$program_pid"
  stop_process "$sim_pid"
  broker_stop
  stop_process "$xvfb_pid"
}
trap cleanup EXIT

entry=/usr/share/applications/sporvisaren.desktop
if desktop-file-validate "$entry" >"$check/validate.out" 2>&1 && [ ! -s "$check/validate.out" ]; then
  ok "desktop-file-validate godtager $entry"
else
  show "$check/validate.out"
  bad "desktop-file-validate afviser $entry"
fi
# The entry starts what the package installs, with an icon of the theme.
exec_line=$(sed -n 's/^Exec=//p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
if [ "$(command -v "${exec_line%% *}")" = /usr/bin/sporvisaren ] &&
  [ -f "/usr/share/icons/hicolor/48x48/apps/$icon.png" ] && [ -f "/usr/share/icons/hicolor/256x256/apps/$icon.png" ]; then
  ok "menupunktet starter /usr/bin/sporvisaren med ikonet $icon (hicolor 48 og 256 pixels)"
else
  bad "menupunktets Exec=$exec_line eller Icon=$icon passer ikke til det installerede"
fi

# A display of its own, reached by its socket in this root's /tmp only (not
# by the abstract socket, which the machine's other displays share).
Xvfb :7 -screen 0 1400x900x24 -dpi 96 -nolisten tcp -nolisten local >"$check/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=:7
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

broker_config() {
  # As root, mosquitto would change to its own user.
  echo "user root"
  echo "allow_anonymous true"
  broker_logging_lines
  echo "listener $1 127.0.0.1"
}
broker_start "$check/mosquitto.conf" "$check/mosquitto.log" 1 broker_config ||
  { show "$check/mosquitto.log"; echo "FEJL  brokeren startede ikke"; exit 1; }
port=${broker_ports[0]}

mkdir -p "$settings_dir"
"$sim" generate "$project_dir" >"$check/sim-generate.out" 2>&1 &&
  "$sim" settings "$settings_dir/sporvisaren_settings.json" --project "$project_dir" --host localhost \
    --port "$port" >>"$check/sim-generate.out" 2>&1 ||
  { show "$check/sim-generate.out"; echo "FEJL  simulatoren skrev ikke projektmappen og indstillingerne"; exit 1; }
"$sim" run --host 127.0.0.1 --port "$port" --retained --prefill 40 --rate 1 --quiet >"$check/simulator.log" 2>&1 &
sim_pid=$!

(cd "$HOME" && exec "${exec_line%% *}") >"$check/program.out" 2>&1 &
program_pid=$!
alive() { kill -0 "$program_pid" 2>/dev/null; }
wait_for() { # seconds command...
  local end=$((SECONDS + $1))
  shift
  while ((SECONDS < end)); do
    "$@" && return 0
    alive || break
    sleep 0.5
  done
  "$@"
}
window_shown() { xdotool search --name '^Sporvisaren$' >/dev/null 2>&1; }
connected() {
  grep -q -E '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} MQTT forbundet$' "$log_file" 2>/dev/null
}
# An empty board has a few hundred colours on screen; locomotive pictures
# bring thousands (as scripts/demo-check counts them).
colours=0
board_full() {
  import -window root "$check/screen.png" 2>/dev/null || return 1
  colours=$(identify -format '%k' "$check/screen.png" 2>/dev/null || echo 0)
  [ "$colours" -ge 1500 ]
}

if wait_for 60 window_shown; then
  ok "vinduet 'Sporvisaren' vises"
else
  bad "vinduet 'Sporvisaren' kom ikke frem"
  show "$check/program.out"
fi
if wait_for 30 connected; then
  ok "logfilen ~/Sporvisaren/sporvisaren.log siger 'MQTT forbundet'"
else
  bad "logfilen ~/Sporvisaren/sporvisaren.log siger ikke 'MQTT forbundet'"
  show "$log_file"
fi
if alive && wait_for 30 board_full; then
  ok "tavlen viser tog med lokomotivbilleder ($colours farver på skærmen)"
else
  bad "tavlen viser ingen tog med billeder ($colours farver på skærmen)"
  show "$check/program.out"
fi
if alive; then
  stop_process "$program_pid"
  program_pid=
else
  bad "programmet kørte ikke længere til sidst"
  show "$check/program.out"
fi

((failures == 0))
