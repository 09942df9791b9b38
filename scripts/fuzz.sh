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
# Seeds for whatever the module registers now, besides the committed corpus
# (XNL_FUZZ_SEEDS=0: none, the committed corpus alone).
rm -rf "$seeds" && mkdir -p "$seeds"
[ "${XNL_FUZZ_SEEDS:-1}" = 0 ] || "$bin/xnl-fuzz-seeds" "$bin/Z_FENTRALOKE.so" "$seeds"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
log=build-fuzz/fuzz.log
artifacts=build-fuzz/artifacts
marker=build-fuzz/.fuzz-start
touch "$marker"
before=$(find "$found" -type f | wc -l)
echo "fuzzing for ${seconds}s (progress in $log)"
status=0
# -len_control=0: the custom mutator sizes its inputs itself (long values are encoded as
# a repeated unit), so libFuzzer need not hold lengths back.
"$bin/xnl-request-fuzzer" -max_total_time="$seconds" -seed="${XNL_FUZZ_SEED:-1}" \
  -use_value_profile=1 -len_control=0 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$found" fuzz/corpus "$seeds" >"$log" 2>&1 ||
  status=$?

# The same summary for a single process and for -fork=N (whose parent prints no final
# statistics, only progress lines counting every job's executions): executions as the
# largest count the log gives, the corpus as the found-inputs folder holds it, findings
# as the artifacts this run left.
executions=$(grep -oE '^stat::number_of_executed_units: *[0-9]+|^#[0-9]+' "$log" |
  grep -oE '[0-9]+$' | sort -n | tail -n 1 || true)
after=$(find "$found" -type f | wc -l)
findings=$(find "$artifacts" -type f -newer "$marker" | wc -l)
summary="fuzzing summary: ${executions:-0} executions; corpus $after inputs in $found ($((after - before)) new); $findings findings"
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
  tail -n 80 "$log"
  echo "$summary"
  echo "fuzzing FAILED (status $status); the inputs are in $artifacts/:"
  find "$artifacts" -type f -newer "$marker" | sed 's/^/  /'
  exit $((status == 0 ? 1 : status))
fi
grep -E '^(Done|stat::)|^#[0-9]+: cov' "$log" | tail -n 8
echo "$summary"
