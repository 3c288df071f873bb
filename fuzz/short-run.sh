#!/usr/bin/env bash
# One short, repeatable fuzzing run of the test suite:
#   short-run.sh <fuzzer> <seed folder> <executions> <work folder> [libFuzzer options...]
# New inputs go to a fresh work folder, so the seeds stay as the seed maker wrote them; a crash
# or a hang (over 60 s on one input) fails the run and leaves the input in the work folder.
set -euo pipefail
fuzzer=$1 seeds=$2 runs=$3 work=$4
shift 4
rm -rf "$work"
mkdir -p "$work/corpus"
exec "$fuzzer" -seed=1 -runs="$runs" -timeout=60 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$work/" "$@" "$work/corpus" "$seeds"
