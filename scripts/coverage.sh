#!/usr/bin/env bash
# The module's coverage: builds it with GCC's coverage counters (build-coverage/), runs
# the native suite, replays the fuzz corpus (the committed one, the seeds of what the
# module registers now, and build-fuzz/corpus when a fuzz run left one), and writes an
# HTML report of services/ and module/ with line and branch figures:
#   scripts/coverage.sh        then open build-coverage/coverage/index.html
#
# Branches gcov counts but no request can take are left out of the figures:
# --exclude-throw-branches drops the unwinding edge gcov adds to every call that may
# throw (a string allocation, a host call): the module throws nothing itself and these
# edges are reached only by making the host or the allocator throw, which the fault tests
# of the host boundary do, not requests. --exclude-unreachable-branches drops branches
# gcov places on lines without code of their own (a closing brace, where the compiler
# runs destructors). Counters are updated atomically: the suite serves from many threads.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native >/dev/null

build=build-coverage
report="$build/coverage"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
  -DCMAKE_CXX_FLAGS="--coverage -O0 -fprofile-update=atomic" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
  -DCMAKE_SHARED_LINKER_FLAGS=--coverage -DXNL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build"
find "$build" -name '*.gcda' -delete

ctest --test-dir "$build" --output-on-failure -j 8 >"$build/ctest.log" ||
  { tail -n 40 "$build/ctest.log"; echo "the suite failed; no report"; exit 1; }
tail -n 3 "$build/ctest.log"
seeds="$build/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
"$build/bin/xnl-fuzz-seeds" "$build/bin/Z_FENTRALOKE.so" "$seeds"
inputs=(fuzz/corpus "$seeds")
[ -d build-fuzz/corpus ] && inputs+=(build-fuzz/corpus)
"$build/bin/xnl-fuzz-replay" "$build/bin/Z_FENTRALOKE.so" "${inputs[@]}"

rm -rf "$report" && mkdir -p "$report"
gcovr --root . --object-directory "$build" --filter 'services/' --filter 'module/' \
  --exclude-throw-branches --exclude-unreachable-branches --exclude-directories "$build/CMakeFiles" \
  --html-details "$report/index.html" --txt "$report/summary.txt" \
  --print-summary "$build" | tail -n 2
cat "$report/summary.txt"
echo "report: $report/index.html"
