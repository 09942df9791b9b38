#!/usr/bin/env bash
# Builds everything and runs every test: the suite natively, under ASan+UBSan and under
# ThreadSanitizer (the concurrency test among it), a bounded fuzz run, a short benchmark
# run, and the 32-bit Windows build's suite under Wine. Each sanitizer stops at its first
# report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native win32
ctest --preset native
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
scripts/fuzz.sh "${XNL_FUZZ_SECONDS:-60}"
build/bin/xnl-bench --rounds=11 --benchmark_min_time=0.01 --benchmark_repetitions=3
ctest --preset win32
