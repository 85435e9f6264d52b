#!/usr/bin/env bash
# Compiles, in syntax-only mode, every translation unit that holds a Windows
# branch (_WIN32) with the MinGW-w64 cross compiler, against the Debian
# headers of our dependencies, so that the branches never built here still
# compile. Exits 0 without checking when the cross compiler is not installed
# (scripts/install-deps.sh installs it).
#
#   scripts/check-windows-branches.sh [FILE...]
#       FILE: translation units to check instead of those found.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root" || exit 2

cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null 2>&1; then cxx="$candidate"; break; fi
done
if [ -z "$cxx" ]; then
  echo "check-windows-branches: no MinGW-w64 cross compiler (g++-mingw-w64-x86-64); skipped" >&2
  exit 0
fi

# Translation units with a Windows branch of their own or in a header of ours they include.
units() {
  local headers unit header
  headers=$(grep -rlE '_WIN32' --include='*.h' server host console plugins 2>/dev/null)
  {
    grep -rlE '_WIN32' --include='*.cpp' server host console plugins 2>/dev/null
    for header in $headers; do
      grep -rlF "#include \"$header\"" --include='*.cpp' server host console plugins 2>/dev/null
    done
  } | sort -u
}

qt=/usr/include/x86_64-linux-gnu/qt6
# Only what makes the Windows branches the ones compiled: the target's own
# _WIN32 comes from the compiler, _WIN32_WINNT names Windows 10 (Asio asks for
# a version), the Linux-only facilities (BELLWICK_HAVE_AVAHI) stay undefined.
# Our dependencies' headers come after MinGW's own, so its C library wins.
flags=(
  -std=c++20 -fsyntax-only
  -D_WIN32_WINNT=0x0A00
  -DBOOST_ASIO_NO_DEPRECATED -DBOOST_BEAST_USE_STD_STRING_VIEW
  -DSPDLOG_COMPILED_LIB -DSPDLOG_FMT_EXTERNAL
  -DBELLWICK_SOURCE_DIR='"."' -DBELLWICK_SHARE_DIR='"."'
  -I"$root"
  -idirafter "$qt" -idirafter "$qt/QtCore" -idirafter "$qt/QtGui" -idirafter "$qt/QtWidgets"
  -idirafter "$qt/QtNetwork" -idirafter "$qt/QtWebSockets"
  -idirafter /usr/include/avahi-compat-libdns_sd
  -idirafter /usr/include/mariadb
  -idirafter /usr/include
)

if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(units); fi
failed=0
for unit in "${files[@]}"; do
  if ! "$cxx" "${flags[@]}" "$unit" 2>"/tmp/bw-win-check.$$"; then
    echo "check-windows-branches: $unit does not compile for Windows:" >&2
    grep -E 'error' "/tmp/bw-win-check.$$" | head -20 >&2
    failed=1
  fi
done
rm -f "/tmp/bw-win-check.$$"
[ "$failed" -eq 0 ] && echo "check-windows-branches: ${#files[@]} translation units compile for Windows"
exit "$failed"
