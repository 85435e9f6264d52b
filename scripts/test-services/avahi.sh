#!/usr/bin/env bash
# A private D-Bus system bus with an avahi-daemon confined to the loopback
# interface, for the mDNS tests.
#
#   eval "$(scripts/test-services/avahi.sh start)"
#       starts both in a new temp dir and prints the export lines (also
#       written to $BW_TEST_AVAHI_DIR/env):
#         DBUS_SYSTEM_BUS_ADDRESS  a bus address where nothing listens, so that
#                                  no test server reaches the machine's own bus
#                                  (and through it the real network)
#         BW_TEST_AVAHI_BUS        the private bus with the daemon; the mDNS
#                                  tests point DBUS_SYSTEM_BUS_ADDRESS at it
#         BW_TEST_AVAHI_DIR        the temp dir (PIDs, configs, daemon log)
#         BW_TEST_AVAHI=1          only when the daemon is ready
#       When the daemon cannot run here (tool missing, a system avahi-daemon
#       already running) it says why on standard error, prints the lines
#       without BW_TEST_AVAHI and still exits 0: the mDNS tests then skip, or
#       fail when CI=true. Progress goes to standard error.
#   scripts/test-services/avahi.sh restart [DIR]
#       restarts only the daemon (the bus stays), as a responder restart;
#       after a halt it starts the daemon again.
#   scripts/test-services/avahi.sh halt [DIR]
#       stops only the daemon (the bus stays), as a machine where it is
#       installed but not running.
#   scripts/test-services/avahi.sh stop [DIR]
#       stops the daemon and the bus started in DIR (default
#       $BW_TEST_AVAHI_DIR) by their PIDs and removes DIR.
#
# avahi-daemon keeps its PID file at a fixed place (/run/avahi-daemon/pid), so
# only one such daemon can run at a time, and none beside a system daemon.
set -uo pipefail

say() { echo "avahi.sh: $*" >&2; }

# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

write_bus_config() {
  # No service directories: nothing on this bus is ever started on demand.
  cat >"$1/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
  </policy>
</busconfig>
EOF
}

write_avahi_config() {
  cat >"$1/avahi.conf" <<'EOF'
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
disallow-other-stacks=no

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no
EOF
}

daemon_ready() {
  [ "$(dbus-send --system --print-reply=literal --dest=org.freedesktop.Avahi / \
        org.freedesktop.Avahi.Server.GetState 2>/dev/null | tr -d ' ')" = "int322" ]
}

start_daemon() {
  local dir=$1 pid
  avahi-daemon -f "$dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits >>"$dir/avahi.log" 2>&1 &
  pid=$!
  echo "$pid" >"$dir/avahi.pid"
  for _ in $(seq 1 200); do
    if daemon_ready; then return 0; fi
    alive "$pid" || break
    sleep 0.05
  done
  say "avahi-daemon did not become ready; see $dir/avahi.log"
  stop_pid "$pid"
  return 1
}

start() {
  local dir
  dir="$(mktemp -d "${TMPDIR:-/tmp}/bw-test-avahi.XXXXXX")"
  {
    echo "export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$dir/closed_bus_socket"
    echo "export BW_TEST_AVAHI_BUS=unix:path=$dir/system_bus_socket"
    echo "export BW_TEST_AVAHI_DIR=$dir"
  } | tee "$dir/env"

  for tool in dbus-daemon dbus-send avahi-daemon avahi-browse; do
    command -v "$tool" >/dev/null 2>&1 || { say "$tool is not installed; the mDNS tests will not run"; return 0; }
  done
  if avahi-daemon --check 2>/dev/null; then
    say "another avahi-daemon is running on this machine; the mDNS tests will not run"
    return 0
  fi

  write_bus_config "$dir"
  write_avahi_config "$dir"
  if ! dbus-daemon --config-file="$dir/bus.conf" --nopidfile --nosyslog --fork --print-pid=1 \
      >"$dir/dbus.pid" 2>"$dir/dbus.log"; then
    say "dbus-daemon did not start; see $dir/dbus.log"
    return 0
  fi
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
  if start_daemon "$dir"; then
    echo "export BW_TEST_AVAHI=1" | tee -a "$dir/env"
    say "avahi-daemon (pid $(cat "$dir/avahi.pid")) on lo, private bus (pid $(cat "$dir/dbus.pid")) in $dir"
  else
    stop_pid "$(cat "$dir/dbus.pid")"
  fi
  return 0
}

restart() {
  local dir=${1:-${BW_TEST_AVAHI_DIR:-}}
  [ -n "$dir" ] && [ -f "$dir/avahi.pid" ] || { say "no daemon to restart"; return 1; }
  stop_pid "$(cat "$dir/avahi.pid")"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/system_bus_socket"
  start_daemon "$dir"
}

halt() {
  local dir=${1:-${BW_TEST_AVAHI_DIR:-}}
  [ -n "$dir" ] && [ -f "$dir/avahi.pid" ] || { say "no daemon to halt"; return 1; }
  stop_pid "$(cat "$dir/avahi.pid")"
}

stop() {
  local dir=${1:-${BW_TEST_AVAHI_DIR:-}}
  [ -n "$dir" ] && [ -d "$dir" ] || { say "nothing to stop"; return 0; }
  stop_pid "$(cat "$dir/avahi.pid" 2>/dev/null)"
  stop_pid "$(cat "$dir/dbus.pid" 2>/dev/null)"
  case "$dir" in
    "${TMPDIR:-/tmp}"/bw-test-avahi.*) rm -rf "$dir" ;;
    *) say "leaving $dir in place (not a folder this script created)" ;;
  esac
}

case "${1:-}" in
  start) start ;;
  restart) restart "${2:-}" ;;
  halt) halt "${2:-}" ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start | restart [DIR] | halt [DIR] | stop [DIR]" >&2; exit 2 ;;
esac
