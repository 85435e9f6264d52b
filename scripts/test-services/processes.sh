# Sourced by the test-service scripts: the processes they start, by PID.

# alive PID: true while the process runs.
alive() { [ -n "$1" ] && kill -0 "$1" 2>/dev/null; }

# stop_pid PID [SECONDS]: SIGTERM, then SIGKILL when it still runs after
# SECONDS (default 5).
stop_pid() {
  local pid=$1 seconds=${2:-5}
  alive "$pid" || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 $((seconds * 20))); do
    alive "$pid" || return 0
    sleep 0.05
  done
  kill -9 "$pid" 2>/dev/null || true
}
