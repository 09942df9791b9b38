#!/usr/bin/env bash
# Builds everything and runs every test: the suite natively and under ASan+UBSan, the
# suite under ThreadSanitizer (the concurrency test among it), a bounded fuzz run and a
# short benchmark run. Each sanitizer stops at its first report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
ctest --preset native
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
scripts/fuzz.sh "${XNL_FUZZ_SECONDS:-60}"
build/bin/xnl-bench --benchmark_min_time=0.05
