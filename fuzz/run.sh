#!/usr/bin/env bash
# Runs every fuzz target for SECONDS over its seed corpus; a crash stops the
# run with the input kept under BUILD/fuzz-artifacts/.
set -euo pipefail
BUILD=${1:?build folder}
SECONDS_EACH=${2:-60}
HERE=$(cd "$(dirname "$0")" && pwd)

for name in http_request client_message; do
  corpus="$BUILD/fuzz-corpus/$name"
  artifacts="$BUILD/fuzz-artifacts"
  mkdir -p "$corpus" "$artifacts"
  cp -n "$HERE/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  log="$BUILD/fuzz-$name.log"
  echo "fuzz: $name for ${SECONDS_EACH}s (log: $log)"
  # Inputs up to 16 KiB from the start (-len_control=0): two client messages at
  # their limit, or a body with an object past the member bound. A unit over
  # 100 ms of CPU time is a finding (BELLWICK_FUZZ_SLOW_MS, checked by the
  # targets: libFuzzer counts whole seconds only); -report_slow_units lists
  # units over a second of wall time.
  BELLWICK_FUZZ_SLOW_MS=100 "$BUILD/bin/${name}_fuzzer" -max_total_time="$SECONDS_EACH" -timeout=2 \
    -report_slow_units=1 -print_final_stats=1 -max_len=16384 -len_control=0 \
    -dict="$HERE/$name.dict" -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1 || {
      echo "fuzz: $name found a failure:" >&2
      tail -n 40 "$log" >&2
      exit 1
    }
  grep -E "stat::number_of_executed_units|cov:" "$log" | tail -n 2
done
