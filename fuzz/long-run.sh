#!/usr/bin/env bash
# A long fuzzing run by hand, going on past crashes, hangs and running out of memory (each
# input that does so is kept):
#   fuzz/long-run.sh <target> [executions] [libFuzzer options...]
# The target is one of the fuzzers in build/sanitize (for example pdf_fuzzer); executions default
# to a million. Work folder: build/sanitize/long-runs/<target>, holding the grown corpus (reused by
# the next run), log.txt, and crash-*, timeout-*, oom-* files for what was found.
# FUZZ_BUILD names another build of the targets (default build/sanitize; see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: fuzz/long-run.sh <target> [executions] [libFuzzer options...]}
runs=${2:-1000000}
shift $(($# < 2 ? $# : 2))
build=${FUZZ_BUILD:-build/sanitize}
fuzzer=$build/$target
seeds=$build/fuzz/seeds/$target
work=$build/long-runs/$target
[ -x "$fuzzer" ] || { echo "no $fuzzer: cmake --preset sanitize && cmake --build --preset fuzz" >&2; exit 2; }
mkdir -p "$work/corpus"
# One worker process at a time (-fork=1): a crash ends that worker only, and the count of
# executions goes on across workers.
"$fuzzer" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -runs="$runs" \
  -timeout=30 -rss_limit_mb=2560 -artifact_prefix="$work/" -print_final_stats=1 "$@" \
  "$work/corpus" "$seeds" 2>&1 | tee "$work/log.txt" | { grep -E '^#|crash|timeout|oom|ERROR|exiting' || true; }
