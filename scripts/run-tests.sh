#!/usr/bin/env bash
# Runs every test suite against a built tree: GoogleTest suites through CTest
# (with a throwaway MariaDB and a loopback-only Avahi daemon), then the web
# client's end-to-end tests in headless Chromium and in WebKit (WebKitGTK under Xvfb),
# clang's thread-safety analysis of the annotated units, and, where the
# MinGW-w64 cross compiler is installed, the Windows branches.
set -uo pipefail

BUILD_DIR="${1:-build}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
SERVICES="$ROOT/scripts/test-services"
status=0

cleanup() {
  for svc in mariadb avahi display; do
    [ -x "$SERVICES/$svc.sh" ] && bash "$SERVICES/$svc.sh" stop >/dev/null 2>&1
  done
}
trap cleanup EXIT

# Each service script prints `export NAME=value` lines for the tests.
for svc in mariadb avahi display; do
  if [ -f "$SERVICES/$svc.sh" ]; then
    if exports="$(bash "$SERVICES/$svc.sh" start)"; then
      eval "$exports"
    else
      echo "run-tests: could not start the $svc test service" >&2
      status=1
    fi
  fi
done

echo "== GoogleTest suites (ctest) =="
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 300 || status=1

if [ -f tests/e2e/package.json ]; then
  echo "== Web client end-to-end tests (Playwright in headless Chromium; WebDriver in WebKit) =="
  npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error || status=1
  BELLWICK_SERVER_BIN="$BUILD_DIR/bin/bellwick-server" BELLWICK_SHOTS_DIR="$BUILD_DIR/e2e-shots" \
    node --test tests/e2e/ || status=1
fi

echo "== Thread-safety analysis (clang, syntax only) =="
bash "$ROOT/scripts/check-thread-safety.sh" "$BUILD_DIR" || status=1

echo "== Windows branches (MinGW-w64, syntax only) =="
bash "$ROOT/scripts/check-windows-branches.sh" || status=1
# The check itself: a unit whose Windows branch does not compile must fail it.
if command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1 &&
   bash "$ROOT/scripts/check-windows-branches.sh" tests/structure/broken_windows_branch.cpp 2>/dev/null; then
  echo "check-windows-branches: accepted tests/structure/broken_windows_branch.cpp, whose Windows branch does not compile" >&2
  status=1
fi

exit $status
