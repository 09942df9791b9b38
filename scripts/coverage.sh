#!/usr/bin/env bash
# The module's coverage: builds it with GCC's coverage counters (build-coverage/), runs
# the native suite, replays the fuzz corpus (the committed one, the seeds of what the
# module registers now, and build-fuzz/corpus when a fuzz run left one), and writes an
# HTML report of the module (services/, module/), the command-line host (tools/xnl-host/)
# and the embedded store (standin/store/) with line and branch figures, each folder's
# figures apart:
#   scripts/coverage.sh        then open build-coverage/coverage/index.html
#
# Branches gcov counts but no request can take are left out of the figures with
# --exclude-throw-branches: the unwinding edge gcov adds to every call that may throw (a
# string allocation, a host call). The module throws nothing itself; these edges are
# reached only by making the host or the allocator throw, which is the host boundary's
# fault tests' business, not requests'. --exclude-unreachable-branches is not used: it
# changes nothing here, and a branch on a line without code would deserve a look.
# Counters are updated atomically: the suite serves from many threads.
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
# The notes of a source that has since moved or gone would be reported as never run.
find "$build" -name '*.gcno' | while IFS= read -r notes; do
  source=$(sed -E "s#^$build/##; s#CMakeFiles/[^/]+\.dir/##; s#\.gcno\$##" <<<"$notes")
  [ -e "$source" ] || rm -f "$notes"
done

# libgcov says what it could not merge on each program's standard error, which the tests
# compare byte for byte: its complaints go to a file of their own, counted below.
export GCOV_ERROR_FILE="$build/gcov-errors.log"
rm -f "$GCOV_ERROR_FILE"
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
folders=(services/ module/ tools/xnl-host/ standin/store/)
filters=()
for f in "${folders[@]}"; do filters+=(--filter "$f"); done
gcov_options=(--root . --object-directory "$build" --exclude-throw-branches
  --exclude-directories "$build/CMakeFiles")
gcovr "${gcov_options[@]}" "${filters[@]}" --html-details "$report/index.html" \
  --txt "$report/lines.txt" "$build" >/dev/null
gcovr "${gcov_options[@]}" "${filters[@]}" --branches --txt "$report/branches.txt" "$build" \
  >/dev/null
echo "folder               lines                      branches"
for f in "${folders[@]}"; do
  gcovr "${gcov_options[@]}" --filter "$f" --print-summary --txt "$report/folder.txt" "$build" |
    awk -v f="$f" '/^lines:/ { l = $2 " " $3 " " $4 " " $5 " " $6 }
      /^branches:/ { b = $2 " " $3 " " $4 " " $5 " " $6 }
      END { printf "%-20s %-26s %s\n", f, l, b }'
done
pattern=$(printf '%s|' "${folders[@]}")
for kind in lines branches; do
  echo "$kind not reached (file, count, reached, cover, their lines):"
  grep -E "^(${pattern%|})" "$report/$kind.txt" | grep -vE ' 100%| --%' | sed 's/^/  /' ||
    echo "  none"
done
[ -s "$GCOV_ERROR_FILE" ] &&
  echo "libgcov could not merge $(wc -l <"$GCOV_ERROR_FILE") times (a program's counts lost): $GCOV_ERROR_FILE"
echo "report: $report/index.html"
