#!/usr/bin/env bash
# wine-run.sh <prefix> <program.exe> [arguments...]
# Runs a Windows program under Wine for the cross build's tests: in a private prefix (inside
# the build folder, never the user's ~/.wine), no debug output, no display, and no offers to
# install Mono or Gecko. The first call makes the prefix; one wineserver is kept alive between
# calls so that each test does not pay for starting it again.
set -euo pipefail
prefix="$1"
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 9>&- || true
  fi
  # Starts a server for this prefix unless one runs already (then it just fails).
  # (The lock's descriptor is closed for it: it lives on, and would hold the lock.)
  wineserver -p 30 >/dev/null 2>&1 9>&- || true
} 9>"$prefix.lock"
# Wine's own service processes, started by the first program of a server, inherit its output
# and live on with the server; a reader waiting for the end of a pipe (CTest) would wait for
# them. So the program writes into files, which are passed on once it has ended.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
