#!/usr/bin/env bash
# A throwaway MariaDB server for the Open Dental integration tests.
#
#   eval "$(scripts/test-services/mariadb.sh start)"
#       initialises a data folder in a new temp dir, starts mariadbd on a free
#       loopback port, loads od_fixture.sql and prints the export lines
#       BW_TEST_MARIADB_{HOST,PORT,USER,PASSWORD,DATABASE,DIR} (also written
#       to $BW_TEST_MARIADB_DIR/env). Progress goes to standard error.
#   scripts/test-services/mariadb.sh stop [DIR]
#       stops the server started in DIR (default $BW_TEST_MARIADB_DIR) by its
#       PID and removes DIR.
#   scripts/test-services/mariadb.sh halt DIR | resume DIR
#       stops the server in DIR keeping its data, and starts it again on the
#       same port (an outage for the tests).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
READER_USER=bw_reader
READER_PASSWORD='Rd-8f3k!q'
DATABASE=opendental

say() { echo "mariadb.sh: $*" >&2; }

# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

port_in_use() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

pick_port() {
  local port
  for _ in $(seq 1 50); do
    port=$((20000 + RANDOM % 10000))  # below the ephemeral range: no client socket takes it while halted
    if ! port_in_use "$port"; then echo "$port"; return 0; fi
  done
  return 1
}

server_pid() { cat "$1/pid" 2>/dev/null || true; }

wait_ready() {
  local dir=$1 pid=$2
  for _ in $(seq 1 600); do
    if mariadb-admin --no-defaults --socket="$dir/s" -uroot ping >/dev/null 2>&1; then return 0; fi
    alive "$pid" || return 1
    sleep 0.05
  done
  return 1
}

launch() {
  local dir=$1 port=$2
  mariadbd --no-defaults --datadir="$dir/data" --tmpdir="$dir" --socket="$dir/s" --pid-file="$dir/pid" \
    --port="$port" --bind-address=127.0.0.1 --user=root --skip-name-resolve --skip-log-bin \
    >>"$dir/server.log" 2>&1 &
  echo $!
}

start() {
  local dir port pid
  dir="$(mktemp -d "${TMPDIR:-/tmp}/bw-test-mariadb.XXXXXX")"
  mkdir -p "$dir/data"
  # A temp folder of its own: bootstraps running at once collide on temporary table names in /tmp.
  mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir" --user=root \
    --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve >"$dir/install.log" 2>&1 || {
    say "mariadb-install-db failed:"; tail -n 5 "$dir/install.log" >&2; rm -rf "$dir"; exit 1; }
  for _ in 1 2 3 4 5; do
    port="$(pick_port)" || { say "no free port"; exit 1; }
    pid="$(launch "$dir" "$port")"
    if wait_ready "$dir" "$pid"; then break; fi
    stop_pid "$pid" 10
    pid=""
  done
  [ -n "$pid" ] || { say "mariadbd did not start; see $dir/server.log"; exit 1; }
  echo "$pid" >"$dir/pid"
  mariadb --no-defaults --socket="$dir/s" -uroot <"$HERE/od_fixture.sql" || {
    say "loading od_fixture.sql failed"; stop_pid "$pid" 10; exit 1; }
  {
    echo "export BW_TEST_MARIADB_HOST=127.0.0.1"
    echo "export BW_TEST_MARIADB_PORT=$port"
    echo "export BW_TEST_MARIADB_USER=$READER_USER"
    echo "export BW_TEST_MARIADB_PASSWORD='$READER_PASSWORD'"
    echo "export BW_TEST_MARIADB_DATABASE=$DATABASE"
    echo "export BW_TEST_MARIADB_DIR=$dir"
  } | tee "$dir/env"
  say "MariaDB (pid $pid) on 127.0.0.1:$port, data in $dir"
}

stop() {
  local dir=${1:-${BW_TEST_MARIADB_DIR:-}}
  [ -n "$dir" ] && [ -d "$dir" ] || { say "nothing to stop"; return 0; }
  stop_pid "$(server_pid "$dir")" 10
  case "$dir" in
    "${TMPDIR:-/tmp}"/bw-test-mariadb.*) rm -rf "$dir" ;;
    *) say "leaving $dir in place (not a folder this script created)" ;;
  esac
}

halt() {
  local dir=$1
  [ -f "$dir/env" ] || { say "no server in $dir"; exit 1; }
  stop_pid "$(server_pid "$dir")" 10
}

resume() {
  local dir=$1 port pid
  [ -f "$dir/env" ] || { say "no server in $dir"; exit 1; }
  port="$(sed -n 's/^export BW_TEST_MARIADB_PORT=//p' "$dir/env")"
  pid="$(launch "$dir" "$port")"
  wait_ready "$dir" "$pid" || { say "mariadbd did not start again; see $dir/server.log"; stop_pid "$pid" 10; exit 1; }
  echo "$pid" >"$dir/pid"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  halt) halt "${2:?DIR}" ;;
  resume) resume "${2:?DIR}" ;;
  *) echo "usage: $0 start | stop [DIR] | halt DIR | resume DIR" >&2; exit 2 ;;
esac
