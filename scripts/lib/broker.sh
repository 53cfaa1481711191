# shellcheck shell=bash
# Sourced: a private mosquitto on free loopback ports, and the end of it (and of
# any background process): broker_start, broker_stop, stop_process, port_listening.

port_listening() { (: <"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Sends SIGTERM to one of our background processes and waits for it to end;
# after five seconds it is killed.
stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  (sleep 5 && kill -KILL "$pid" 2>/dev/null) &
  local watchdog=$!
  wait "$pid" 2>/dev/null || true
  kill "$watchdog" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
}

# broker_start CONF LOG COUNT WRITER: COUNT ports that nobody listens on are
# drawn, `WRITER PORT...` prints the broker's configuration into CONF (its
# listeners on those ports, on 127.0.0.1), and mosquitto runs with its output
# in LOG until every port answers; if another program takes a port first, new
# ones are drawn. Sets broker_pid and broker_ports; fails after 20 tries.
# The caller ends it with broker_stop (in its EXIT trap).
broker_pid=
broker_ports=()
broker_start() {
  local conf=$1 log=$2 count=$3 writer=$4
  for _ in $(seq 20); do
    mapfile -t broker_ports < <(shuf -i 20000-60999 -n "$count")
    _broker_any_listening && continue
    "$writer" "${broker_ports[@]}" >"$conf"
    mosquitto -c "$conf" >"$log" 2>&1 &
    broker_pid=$!
    for _ in $(seq 50); do
      _broker_all_listening && return 0
      kill -0 "$broker_pid" 2>/dev/null || break
      sleep 0.1
    done
    _broker_all_listening && return 0
    broker_stop
  done
  return 1
}
# For a WRITER: a broker that keeps nothing and logs every connection and
# subscription on its output.
broker_logging_lines() {
  printf '%s\n' 'persistence false' 'log_dest stdout' 'log_type error' 'log_type warning' \
    'log_type notice' 'log_type information' 'log_type subscribe' 'connection_messages true'
}
broker_stop() {
  stop_process "$broker_pid"
  broker_pid=
}
_broker_any_listening() {
  local port
  for port in "${broker_ports[@]}"; do port_listening "$port" && return 0; done
  return 1
}
_broker_all_listening() {
  local port
  for port in "${broker_ports[@]}"; do port_listening "$port" || return 1; done
}
