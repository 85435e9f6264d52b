#!/usr/bin/env bash
# Compiles, in syntax-only mode with clang, the translation units whose
# lock-guarded members carry thread-safety annotations
# (server/common/thread_annotations.h), with -Werror=thread-safety, so that a
# guarded member touched without its mutex fails the check. The compile flags
# of each unit come from the build tree's compile_commands.json. Exits 0
# without checking when clang++ is not installed (scripts/install-deps.sh
# installs it).
#
#   scripts/check-thread-safety.sh [BUILD_DIR] [FILE...]
#       FILE: translation units to check instead of the annotated ones.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2
build_dir="$(cd "${1:-build}" && pwd)" || exit 2
shift $(( $# > 0 ? 1 : 0 ))
database="$build_dir/compile_commands.json"

if ! command -v clang++ >/dev/null 2>&1; then
  echo "check-thread-safety: no clang++; skipped" >&2
  exit 0
fi
if [ ! -f "$database" ]; then
  echo "check-thread-safety: no $database (configure the build first)" >&2
  exit 2
fi

annotated=(
  server/store/checkpointer.cpp
  server/store/db.cpp
  server/store/statement_cache.cpp
  server/hub/send_budget.cpp
  server/api/login_lockout.cpp
  server/integrations/bridge_host.cpp
  console/toolkit/admin_key.cpp
)
if [ $# -gt 0 ]; then files=("$@"); else files=("${annotated[@]}"); fi

# The preprocessor and language flags of `unit`'s compile command: the
# definitions, include folders and standard, not gcc's code generation.
flags_of() {
  local command
  command=$(grep -B2 -F "\"file\": \"$root/$1\"" "$database" | sed -n 's/^ *"command": "\(.*\)",$/\1/p' | head -1)
  [ -n "$command" ] || return 1
  command=${command//\\\"/\"}
  eval "set -- $command"
  while [ $# -gt 0 ]; do
    case "$1" in
      -D*|-std=*) printf '%s\n' "$1" ;;
      -I|-isystem) printf '%s\n%s\n' "$1" "$2"; shift ;;
      -I*|-isystem*) printf '%s\n' "$1" ;;
    esac
    shift
  done
}

failed=0
for unit in "${files[@]}"; do
  if ! mapfile -t flags < <(flags_of "$unit") || [ ${#flags[@]} -eq 0 ]; then
    echo "check-thread-safety: $unit is not in $database" >&2
    failed=1
    continue
  fi
  # clang needs Asio's coroutine support named; harmless where Asio is not included.
  if ! diagnostics=$(clang++ -fsyntax-only -Wthread-safety -Werror=thread-safety \
       -DBOOST_ASIO_HAS_CO_AWAIT=1 -DBOOST_ASIO_HAS_STD_COROUTINE=1 "${flags[@]}" "$unit" 2>&1); then
    printf 'check-thread-safety: %s breaks its locking rules:\n%s\n' "$unit" \
      "$(grep -E 'error' <<<"$diagnostics" | head -20)" >&2
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "check-thread-safety: ${#files[@]} translation units keep their locking rules"
exit "$failed"
