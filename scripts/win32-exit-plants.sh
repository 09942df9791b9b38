#!/usr/bin/env bash
# Proof that the Windows test run (build-win32/wine-test, see cmake/wine-test.in) forgives
# only Wine's own fault at the end of a process: plants each fault of the table below, one
# at a time, into a copy of the source tree (in a temporary folder), builds the Windows
# build there and runs the named tests through CTest. Each plant says how the run must
# end: "fails", or "passes" with wine-test's line that Wine died after the teardown.
# Exits non-zero when a plant does not apply or build, or a run ends otherwise.
#   scripts/win32-exit-plants.sh [NAME...]
#
# A plant is one or more rows  name @@ expected @@ tests @@ file @@ anchor @@ code : the code
# goes in after the one line of the file that reads the anchor (blanks around it aside).
# "wine-fault" code imitates the fault of Wine 8 (32-bit) that wine-test forgives: it
# clears the thread's saved %gs (at offset 0x1d8 of its TEB), which Wine's signal handlers
# load, and faults, so that the handler faults in turn and the kernel ends the process
# with SIGSEGV. Faults planted in every program's end spare the listing of the tests
# (CTest's discovery, which would stop the run before any test). A run that hangs is
# killed after 60 s (XNL_WINE_TEST_TIMEOUT).
set -euo pipefail
cd "$(dirname "$0")/.."

wine_fault='*reinterpret_cast<volatile DWORD*>(reinterpret_cast<char*>(NtCurrentTeb()) + 0x1d8) = 0; *static_cast<volatile int*>(nullptr) = 1;'
crash='*static_cast<volatile int*>(nullptr) = 1;'
after_teardown="if (!std::strstr(GetCommandLineA(), \"--gtest_list_tests\")) { $wine_fault }"
unless_listing="if (!std::strstr(GetCommandLineA(), \"--gtest_list_tests\")) { $crash }"
in_test='TEST_F(Dll, EveryCallGivesTheSameRecord) {'
teardown='Note("teardown done\n");'
a_test='^Dll\.EveryCallGivesTheSameRecord$'
plants=$(cat <<EOF
nothing planted @@ passes @@ $a_test|^DllUnload\\. @@ - @@ - @@ -
crash inside a test @@ fails @@ $a_test @@ tests/win32/dll_record_test.cpp @@ $in_test @@ $crash
wine-fault inside a test @@ fails @@ $a_test @@ tests/win32/dll_record_test.cpp @@ $in_test @@ $wine_fault
wine-fault after the teardown @@ passes @@ $a_test @@ tests/win32/program_end.cpp @@ $teardown @@ $after_teardown
wine-fault after a failing test @@ fails @@ $a_test @@ tests/win32/program_end.cpp @@ $teardown @@ $after_teardown
wine-fault after a failing test @@ fails @@ $a_test @@ tests/win32/dll_record_test.cpp @@ $in_test @@ ADD_FAILURE() << "planted";
module crash at unload @@ fails @@ ^DiscountDelete\\.RefusalsBeforeAndAfterTheLookUp$|^DllUnload\\. @@ module/dll_main.cpp @@ #include <windows.h> @@ namespace { struct Planted { ~Planted() { $crash } } planted; }
stand-in crash as the process ends @@ fails @@ $a_test @@ standin/faults.cpp @@ #include <new> @@ namespace { struct Planted { ~Planted() { $unless_listing } } planted; }
stand-in crash as the process ends @@ fails @@ $a_test @@ standin/faults.cpp @@ #include <new> @@ #include <windows.h>
stand-in crash as the process ends @@ fails @@ $a_test @@ standin/faults.cpp @@ #include <new> @@ #include <cstring>
EOF
)

field() { awk -F ' @@ ' -v n="$1" '{ print $n }'; }
names=$(printf '%s\n' "$plants" | field 1 | awk '!seen[$0]++')
if [ $# -gt 0 ]; then
  for n in "$@"; do
    grep -qxF -- "$n" <<<"$names" || { echo "no plant named '$n'" >&2; exit 2; }
  done
  names=$(printf '%s\n' "$@")
fi
rows_of() { printf '%s\n' "$plants" | awk -F ' @@ ' -v n="$1" '$1 == n'; }

work=$(mktemp -d "${TMPDIR:-/tmp}/xnl-exit-plants.XXXXXX")
trap 'WINEPREFIX="$work/src/build-win32/wine" timeout 60 wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT
copy=$work/src
mkdir -p "$copy"
tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$copy"

# Puts CODE after the one line of FILE that reads ANCHOR; fails when there is not one.
plant() {  # NAME FILE ANCHOR CODE
  local count
  count=$(A="$3" awk '{ gsub(/^[ \t]+|[ \t]+$/, "") } $0 == ENVIRON["A"] { n++ } END { print n + 0 }' "$copy/$2")
  [ "$count" -eq 1 ] || { echo "plant '$1' does not apply: '$3' occurs $count times in $2" >&2; exit 3; }
  A="$3" C="$4" awk '{ print; line = $0; gsub(/^[ \t]+|[ \t]+$/, "", line) }
    line == ENVIRON["A"] { print ENVIRON["C"] }' "$copy/$2" >"$work/planted" && cp "$work/planted" "$copy/$2"
}

echo "building the Windows build in $copy"
(cd "$copy" && cmake --preset win32 >/dev/null && cmake --build --preset win32 -j6 >"$work/build.log" 2>&1) ||
  { tail -n 30 "$work/build.log"; exit 3; }

failed=0
while IFS= read -r name; do
  rows=$(rows_of "$name")
  expected=$(head -1 <<<"$rows" | field 2)
  tests=$(head -1 <<<"$rows" | field 3)
  files=$(field 4 <<<"$rows" | grep -vx -- - | sort -u || true)
  for f in $files; do cp "$copy/$f" "$work/$(tr / _ <<<"$f").orig"; done
  while IFS= read -r row; do
    [ "$(field 4 <<<"$row")" = - ] || plant "$name" "$(field 4 <<<"$row")" "$(field 5 <<<"$row")" "$(field 6 <<<"$row")"
  done <<<"$rows"
  (cd "$copy" && cmake --build --preset win32 -j6 >"$work/build.log" 2>&1) ||
    { tail -n 30 "$work/build.log"; echo "plant '$name' does not build" >&2; exit 3; }
  status=0
  (cd "$copy" && XNL_WINE_TEST_TIMEOUT=60 ctest --preset win32 -R "$tests" >"$work/ctest.out" 2>&1) ||
    status=$?
  log=$copy/build-win32/Testing/Temporary/LastTest.log
  how=$(sed -n '/The following tests FAILED:/,$p' "$work/ctest.out" | grep -E '^\s+[0-9]+ - ' |
    sed -E 's/^\s+[0-9]+ - //' | paste -sd ';' || true)
  note=$(grep -m 1 '^wine-test: ' "$log" || true)
  # "100% tests passed, 0 tests failed out of 2": every test run must end alike.
  failures= total=
  read -r failures total < <(sed -nE 's/.* ([0-9]+) tests failed out of ([0-9]+)$/\1 \2/p' "$work/ctest.out") ||
    true
  got="${failures:-?} of ${total:-?} failed"
  if [ "${total:-0}" -gt 0 ] && [ "$failures" -eq 0 ] && [ "$status" -eq 0 ]; then got=passes; fi
  if [ "${total:-0}" -gt 0 ] && [ "$failures" -eq "$total" ]; then got=fails; fi
  verdict=right
  if [ "$got" != "$expected" ] || { [ "$expected" = passes ] && [[ "$name" == wine-fault* ]] && [ -z "$note" ]; }; then
    verdict=WRONG
    failed=1
  fi
  printf '%-6s %-36s must %-6s: %s%s\n' "$verdict" "$name" "$expected" "$got" \
    "${how:+ ($how)}${note:+; $note}"
  for f in $files; do cp "$work/$(tr / _ <<<"$f").orig" "$copy/$f"; done
done <<<"$names"
exit "$failed"
