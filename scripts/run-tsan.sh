#!/usr/bin/env bash
# Runs the threaded integration suites (hub, lifecycle and the server binary,
# chat socket, bridge host) and the threaded unit suites of the store and the
# send budget (room writer, kept connections, statement cache) of a
# ThreadSanitizer tree. Any report fails the run; the suppressions in
# tests/tsan/suppressions.txt name third-party code only.
#
#   scripts/run-tsan.sh [BUILD_DIR]
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$(cd "${1:-$root/build-tsan}" && pwd)" || exit 2
suites='Hub*:Lifecycle*:ServerBinary*:ChatSocket*:OdBridgeHost*'
unit_suites='RoomWriter*:StoreConnections*:StatementCache*:SendBudget*'

# exitcode: a report turns a passing process into a failing one, in the test
# binary and in every server it starts.
export TSAN_OPTIONS="suppressions=$root/tests/tsan/suppressions.txt halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
started=$(date +%s)
# gcc 12's ThreadSanitizer cannot lay out its shadow memory under the wider
# address randomisation of newer kernels: run without it (setarch -R).
setarch "$(uname -m)" -R "$build_dir/bin/bellwick_unit_tests" --gtest_filter="$unit_suites" --gtest_brief=1
unit_status=$?
setarch "$(uname -m)" -R "$build_dir/bin/bellwick_integration_tests" --gtest_filter="$suites" --gtest_brief=1
status=$?
echo "run-tsan: $unit_suites (unit) exit $unit_status, $suites exit $status under ThreadSanitizer in $(( $(date +%s) - started )) s"
[ "$unit_status" -eq 0 ] && [ "$status" -eq 0 ]
