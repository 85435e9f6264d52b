#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a throwaway root and checks it as
# an installation: the files, the systemd unit, the desktop entries, and the installed server
# answering on loopback with a temporary data folder.
#   tests/package/package_test.sh BUILD_DIR
set -uo pipefail

BUILD_DIR="$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/bw-package-test.XXXXXX")"
SERVER_PID=""
passed=0
failed=0

cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

check() {  # check "what" command...
  local what=$1; shift
  if "$@" >"$WORK/last.log" 2>&1; then
    passed=$((passed + 1)); echo "ok: $what"
  else
    failed=$((failed + 1)); echo "FAILED: $what"; sed 's/^/    /' "$WORK/last.log" | head -n 40
  fi
}

port_in_use() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

free_port() {  # a base port whose neighbour (the phone listener) is free too
  local port
  for _ in $(seq 1 50); do
    port=$((12000 + RANDOM % 4000))  # below the ephemeral range other tests bind in
    if ! port_in_use "$port" && ! port_in_use $((port + 1)); then echo "$port"; return 0; fi
  done
  return 1
}

wait_for_health() {
  for _ in $(seq 1 300); do
    curl -fsS "http://127.0.0.1:$1/health" >/dev/null 2>&1 && return 0
    kill -0 "$SERVER_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stops_cleanly() {
  kill -TERM "$SERVER_PID" && wait "$SERVER_PID"
  local status=$?
  SERVER_PID=""
  return $status
}

echo "== Debian package =="
if ! cpack --config "$BUILD_DIR/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1; then
  echo "FAILED: cpack"; tail -n 40 "$WORK/cpack.log"
  echo "0 passed, 1 failed"; exit 1
fi
VERSION="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$BUILD_DIR/CPackConfig.cmake")"
DEB="$WORK/out/bellwick_${VERSION}_$(dpkg --print-architecture).deb"
ROOT="$WORK/root"
PREFIX="$ROOT/opt/bellwick"

check "package file named bellwick_<version>_<arch>.deb" test -f "$DEB"
check "run-time libraries declared" sh -c "dpkg-deb -f '$DEB' Depends | grep -q libsqlite3 && dpkg-deb -f '$DEB' Depends | grep -q libsodium"
check "unpacks" dpkg-deb -x "$DEB" "$ROOT"

for file in bin/bellwick-server share/bellwick/webclient/index.html \
            share/bellwick/assets/swagger/node_modules/swagger-ui-dist/swagger-ui-bundle.js \
            share/bellwick/assets/swagger/node_modules/swagger-ui-dist/swagger-ui.css \
            share/bellwick/autostart/bellwick.desktop; do
  check "installs /opt/bellwick/$file" test -s "$PREFIX/$file"
done
[ -e "$BUILD_DIR/bin/bellwick" ] && check "installs the desktop host" test -x "$PREFIX/bin/bellwick"
[ -e "$BUILD_DIR/od_bridge.so" ] && check "installs the bridge plug-in where the server looks" test -s "$PREFIX/od_bridge.so"
has_icons() {
  local size
  for size in 16 32 48 64 128 256; do
    test -s "$ROOT/usr/share/icons/hicolor/${size}x${size}/apps/bellwick.png" || { echo "no ${size}x${size} icon"; return 1; }
  done
}
check "installs the hicolor icons" has_icons
check "ships no test plug-in" sh -c "! find '$ROOT' -path '*test-plugins*' | grep -q ."

# The unit is verified inside the unpacked root (so ExecStart is the installed file), with the
# machine's own units beside it for the targets it orders itself after.
verify_unit() {
  cp -rn /lib/systemd/system/. "$ROOT/lib/systemd/system/"
  systemd-analyze verify --root="$ROOT" --man=no /lib/systemd/system/bellwick-server.service
}
check "systemd unit verifies" verify_unit
check "unit is hardened and restarts on failure" sh -c "for key in 'User=bellwick' 'StateDirectory=bellwick' 'Restart=on-failure' 'NoNewPrivileges=yes' 'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' 'ReadWritePaths=/var/lib/bellwick'; do grep -qx \"\$key\" '$ROOT/lib/systemd/system/bellwick-server.service' || { echo \"missing \$key\"; exit 1; }; done"
check "sysusers entry for the system user" grep -q '^u bellwick ' "$ROOT/usr/lib/sysusers.d/bellwick.conf"
check "desktop entry validates" desktop-file-validate "$ROOT/usr/share/applications/bellwick.desktop"
check "autostart entry validates" desktop-file-validate "$PREFIX/share/bellwick/autostart/bellwick.desktop"

# The installed server, run from the unpacked tree with a private data folder.
PORT="$(free_port)"
DATA="$WORK/appdata"
mkdir -p "$DATA"
env -i PATH=/usr/bin:/bin APPDATA="$DATA" BELLWICK_PORT="$PORT" "$PREFIX/bin/bellwick-server" \
  >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
check "installed server answers /health" wait_for_health "$PORT"
[ -e "$BUILD_DIR/od_bridge.so" ] && check "installed server loads the bridge plug-in" \
  grep -q "lifespan: OpenDental bridge started" "$WORK/server.log"
check "installed server serves the web client" sh -c "curl -fsS 'http://127.0.0.1:$PORT/' | grep -q '<html'"
check "installed server serves the API documentation" curl -fsS -o /dev/null "http://127.0.0.1:$PORT/docs/swagger-ui-bundle.js"
check "data folder lands in APPDATA" test -f "$DATA/Bellwick/bellwick.db"
check "installed server logs the room grid and phone list addresses" sh -c \
  "grep -qE 'Room grid for tablets: http://[0-9.]+:$PORT/' '$WORK/server.log' && grep -qE 'Phone list for phones: http://[0-9.]+:$((PORT + 1))/' '$WORK/server.log' || grep -q 'No LAN address: tablets cannot reach this PC yet' '$WORK/server.log'"
check "no QR codes in a log that is not a terminal" sh -c "! grep -q '█' '$WORK/server.log'"
backs_up() {
  local key
  key="$(sqlite3 "$DATA/Bellwick/bellwick.db" "SELECT value FROM settings WHERE key = 'admin_api_key'")"
  curl -fsS -X POST -H "X-BW-Key: $key" "http://127.0.0.1:$PORT/admin/backups" >/dev/null || return 1
  find "$DATA/Bellwick/backups" -name 'bellwick-*-manual.db' -perm 0600 | grep -q . || { ls -l "$DATA/Bellwick/backups"; return 1; }
  [ "$(stat -c %a "$DATA/Bellwick/backups")" = 700 ]
}
check "installed server backs up into backups/ in the data folder" backs_up
check "installed server stops cleanly on SIGTERM" stops_cleanly
[ "$failed" -gt 0 ] && { echo "server log:"; sed 's/^/    /' "$WORK/server.log" | tail -n 30; }

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
