#!/usr/bin/env bash
# Fuzzes the module's request handling (clang, libFuzzer, ASan and UBSan).
#   scripts/fuzz.sh [SECONDS] [libFuzzer flags...]
# SECONDS defaults to 60; the test command runs that. For a long run, e.g. a night on
# every core:  scripts/fuzz.sh 28800 -fork=$(nproc)
# Inputs that found new paths are kept in build-fuzz/corpus; a crash or a broken rule
# stops the run with a non-zero status and leaves its input in build-fuzz/artifacts/
# (replay it: build-fuzz/bin/xnl-request-fuzzer FILE). XNL_FUZZ_SEED picks the seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build-fuzz/bin
found=build-fuzz/corpus
seeds=build-fuzz/seeds
mkdir -p "$found" build-fuzz/artifacts
# Seeds for whatever the module registers now, besides the committed corpus.
rm -rf "$seeds" && mkdir -p "$seeds"
"$bin/xnl-fuzz-seeds" "$bin/Z_FENTRALOKE.so" "$seeds"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
log=build-fuzz/fuzz.log
echo "fuzzing for ${seconds}s (progress in $log)"
status=0
"$bin/xnl-request-fuzzer" -max_total_time="$seconds" -seed="${XNL_FUZZ_SEED:-1}" \
  -use_value_profile=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/artifacts/ "$@" "$found" fuzz/corpus "$seeds" >"$log" 2>&1 ||
  status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$log"
  echo "fuzzing FAILED (status $status); the input is in build-fuzz/artifacts/"
  exit "$status"
fi
grep -E '^(Done|stat::)|^#[0-9]+: cov' "$log" | tail -n 8
