#!/usr/bin/env bash
# A virtual X display (Xvfb) with a system tray (trayer), for the tray tests.
#
#   eval "$(scripts/test-services/display.sh start)"
#       starts both in a new temp dir and prints the export lines:
#         DISPLAY                the virtual display
#         BW_TEST_DISPLAY_DIR    the temp dir (PIDs, logs)
#         BW_TEST_TRAY=1         only when the tray is up
#       When Xvfb or trayer is missing it says so on standard error, prints no
#       DISPLAY and still exits 0: the tray tests then skip, or fail when CI=true.
#   scripts/test-services/display.sh stop [DIR]
#       stops trayer and Xvfb started in DIR (default $BW_TEST_DISPLAY_DIR) by
#       their PIDs and removes DIR.
set -uo pipefail

say() { echo "display.sh: $*" >&2; }

# shellcheck source=processes.sh
. "$(dirname "${BASH_SOURCE[0]}")/processes.sh"

start() {
  if ! command -v Xvfb >/dev/null || ! command -v trayer >/dev/null; then
    say "Xvfb or trayer is not installed; tray tests will skip"
    return 0
  fi
  local dir
  dir="$(mktemp -d /tmp/bellwick-display.XXXXXX)"
  echo "export BW_TEST_DISPLAY_DIR=$dir"
  # -displayfd picks a free display number, so parallel runs never collide.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >"$dir/xvfb.log" 2>&1 3>"$dir/display" &
  echo $! >"$dir/xvfb.pid"
  local number=""
  for _ in $(seq 1 100); do
    [ -s "$dir/display" ] && number="$(tr -d '[:space:]' <"$dir/display")"
    [ -n "$number" ] && break
    sleep 0.05
  done
  if [ -z "$number" ]; then
    say "Xvfb did not start (see $dir/xvfb.log)"
    return 0
  fi
  echo "export DISPLAY=:$number"
  DISPLAY=":$number" trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel \
    --height 32 >"$dir/trayer.log" 2>&1 &
  echo $! >"$dir/trayer.pid"
  sleep 0.5
  if alive "$(cat "$dir/trayer.pid")"; then
    echo "export BW_TEST_TRAY=1"
  else
    say "trayer did not start (see $dir/trayer.log)"
  fi
}

stop() {
  local dir="${1:-${BW_TEST_DISPLAY_DIR:-}}"
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  for name in trayer xvfb; do
    [ -f "$dir/$name.pid" ] && stop_pid "$(cat "$dir/$name.pid")"
  done
  rm -rf "$dir"
}

case "${1:-}" in
  start) start ;;
  stop) stop "${2:-}" ;;
  *) echo "usage: $0 start|stop [DIR]" >&2; exit 2 ;;
esac
