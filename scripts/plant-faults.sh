#!/usr/bin/env bash
# Proof that the tests reach what a reviewer would break. Plants each fault of a table
# below, one at a time, into a copy of the source tree (in a temporary folder) and runs
# what must catch it there:
#   scripts/plant-faults.sh [SECONDS] [NAME...]
#       the fuzzer's table: builds the fuzzer in the copy and runs the test command's
#       bounded fuzz run on it (scripts/fuzz.sh with SECONDS, 60 by default, a fresh
#       found-corpus each time); reports for each fault whether the run found it, how
#       fast and by which rule
#   scripts/plant-faults.sh --suite [NAME...]
#       the suite's table (faults in services/, standin/store/ and tools/xnl-host/):
#       builds the native preset in the copy and runs the whole test suite (ctest) on
#       each; reports for each fault the tests that failed on it
#   scripts/plant-faults.sh --check [NAME...]   only whether the plants of both tables
#       still apply
#   XNL_PLANT_LOG=FILE scripts/plant-faults.sh --suite ...   also writes to FILE every
#       test that failed on each plant (the report shows the first three)
#   XNL_PLANT_SEEDS=deep scripts/plant-faults.sh ...   the fuzz runs start from the one
#       successful request of each service alone, so that mutation has to find the paths
# Exits non-zero when a plant does not apply or does not build, or a fault is not caught.
#
# A plant is one or more rows  name @@ file @@ search @@ replace  (\n in search or replace
# stands for a line break). Each search must occur exactly once in its file; when the
# code moves, re-aim the row at the code's new form.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
suite=0
seconds=60
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
elif [ "${1:-}" = "--suite" ]; then
  suite=1
  shift
elif [ $# -gt 0 ]; then
  seconds="$1"
  shift
fi
only=("$@")

plants=$(cat <<'EOF'
lookup-refusal-without-location @@ services/discount.cpp @@   if (client.GetCode(nullptr) >= 0 && client.GetCount(nullptr) > 0) return std::nullopt; @@   if (client.GetCode(nullptr) >= 0 && client.GetCount(nullptr) > 0) return std::nullopt;\n  if (client.GetCount(nullptr) > 0) { const NvLong code = FailureCode(call.Func(), 1); call.comm.CreateAnswer(); call.comm.SetItem(item::kReturnCode, code, true); call.comm.SetItem(item::kMessage, std::string(), true); call.comm.Write(); return code; }
second-answer-on-negative-module-id @@ services/interface_module.cpp @@   const NvLong id = call.client->GetLong(kModuleId); @@   const NvLong id = call.client->GetLong(kModuleId);\n  if (id < 0) AnswerError(call, id, "");
return-differs-on-positive-797 @@ services/plan_agreement.cpp @@   return AnswerSuccess(call, service.success, {ExtraItem::kAfter, kCustomerLogValue, logged}); @@   return AnswerSuccess(call, service.success, {ExtraItem::kAfter, kCustomerLogValue, logged}) + (logged > 0 ? 1 : 0);
status-read-after-the-row-loop @@ services/pipeline.cpp @@     status = client.GetLong(item::kAgreementStatus); @@     (void)0;
status-read-after-the-row-loop @@ services/pipeline.cpp @@   if (client.GetCode(nullptr) < 0 || client.GetCount(nullptr) <= 0) { @@   status = client.GetLong(item::kAgreementStatus);\n  if (client.GetCode(nullptr) < 0 || client.GetCount(nullptr) <= 0) {
log-after-stopped-agreement @@ services/pipeline.cpp @@   if (status == 1) { @@   if (status == 1) {\n    WriteOperationLog(call, kCategoryPlans, [] { return std::string(); });
relay-drops-the-last-year @@ services/trading_day.cpp @@   call.comm.DelReqItem(kNote); @@   call.comm.DelReqItem(kNote);\n  if (call.comm.GetLong(kYear) == kLastYear) call.comm.DelReqItem(kYear);
stopped-code-off-by-one @@ services/pipeline.cpp @@ const NvLong code = FailureCode(call.Func(), 2); @@ const NvLong code = FailureCode(call.Func(), 1);
last-year-off-by-one @@ services/trading_day.cpp @@ constexpr NvLong kLastYear = 2050; @@ constexpr NvLong kLastYear = 2051;
first-date-refused @@ services/trading_day.cpp @@ call.comm.GetLong(kDate) < kFirstDate @@ call.comm.GetLong(kDate) <= kFirstDate
stricter-relay-off-by-one @@ services/pipeline.cpp @@ accept == Accept::kAboveZero ? code > 0 : code >= 0; @@ accept == Accept::kAboveZero ? code > 1 : code >= 0;
797-before-508 @@ services/plan_agreement.cpp @@ {ExtraItem::kAfter, kCustomerLogValue, logged} @@ {ExtraItem::kBefore, kCustomerLogValue, logged}
module-id-from-the-request @@ services/interface_module.cpp @@ call.client->GetLong(kModuleId) @@ call.comm.GetLong(kModuleId)
customer-log-under-the-callers-key @@ services/plan_agreement.cpp @@ CustomerLogEntry{found605, @@ CustomerLogEntry{call.comm.GetItem(kCustomerLogKey),
discount-look-up-of-several-rows-not-found @@ services/discount.cpp @@ client.GetCount(nullptr) > 0) return std::nullopt; @@ client.GetCount(nullptr) == 1) return std::nullopt;
relay-drops-a-long-note @@ services/pipeline.cpp @@   client.DirectToDest(); @@   if (call.comm.GetItem(item::kNote).size() > 1000) call.comm.DelReqItem(item::kNote);\n  client.DirectToDest();
refused-message-cut-short @@ services/pipeline.cpp @@ AnswerError(call, code, client.GetLastErrMsg(nullptr), where); @@ AnswerError(call, code, client.GetLastErrMsg(nullptr).substr(0, 255), where);
EOF
)

# Caught by the test suite: a wrong item, a boundary, a swallowed failure, a stale read,
# an order, each where a reviewer would look.
suite_plants=$(cat <<'EOF'
deleted-discount-branch-from-the-object-value @@ services/discount.cpp @@   d.branch = client.GetItem(kBranch); @@   d.branch = client.GetItem(kObjectValue);
answer-abandoned-when-setitem-507-fails @@ services/pipeline.cpp @@   call.comm.SetItem(item::kReturnCode, 1, true); @@   if (!call.comm.SetItem(item::kReturnCode, 1, true)) return 1;
module-counter-turned-back-by-a-lower-id @@ standin/store/sqlite/sql_keeper.cpp @@ DO UPDATE SET last = max(last, excluded.last) @@ DO UPDATE SET last = excluded.last
discount-type-from-the-charge-mode @@ services/discount.cpp @@   d.discount_type = comm.GetLong(kDiscountType); @@   d.discount_type = comm.GetLong(kChargeMode);
object-category-from-the-business-category @@ services/discount.cpp @@   d.object_category = client.GetLong(kObjectCategory); @@   d.object_category = client.GetLong(kBizCategory);
twelve-byte-key-of-twelve-or-more @@ services/pipeline.cpp @@ GetItem(check.item).size() == 12; @@ GetItem(check.item).size() >= 12;
amount-cap-one-column-narrower @@ services/discount_text.cpp @@ return Fixed(cap, 2, 16); @@ return Fixed(cap, 2, 15);
failed-agreement-query-with-rows-goes-on @@ services/pipeline.cpp @@   if (client.GetCode(nullptr) < 0 || client.GetCount(nullptr) <= 0) { @@   if (client.GetCount(nullptr) <= 0) {
agreement-key-of-the-first-row @@ services/pipeline.cpp @@     if (row605) *row605 = client.GetItem(item::kCustomerLogKey); @@     if (row605 && row605->empty()) *row605 = client.GetItem(item::kCustomerLogKey);
module-id-read-after-the-log-replaced-the-answer @@ services/interface_module.cpp @@   const NvLong id = call.client->GetLong(kModuleId);\n  WriteOperationLog(call, service.category, [&] { return LogText(call, service.log); }); @@   WriteOperationLog(call, service.category, [&] { return LogText(call, service.log); });\n  const NvLong id = call.client->GetLong(kModuleId);
customer-log-1984-before-1055 @@ services/pipeline.cpp @@   client.SetItem(1055, std::string());\n  client.SetItem(1984, 0); @@   client.SetItem(1984, 0);\n  client.SetItem(1055, std::string());
store-terminates-another-customers-agreement @@ standin/store/records.cpp @@   if (customer && *customer != k.ItemOf(s.id, item::kCustomerKey)) return Missing(f, r, s.key); @@   (void)customer;
store-modify-keeps-the-old-values @@ standin/store/sqlite/sql_keeper.cpp @@ "ON CONFLICT(record, item) DO UPDATE SET value = excluded.value"); @@ "ON CONFLICT(record, item) DO NOTHING");
store-2000-not-a-leap-year @@ standin/store/calendar.cpp @@ bool Leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; } @@ bool Leap(long long y) { return y % 4 == 0 && y % 100 != 0; }
wrong-success-message @@ services/fund_company.cpp @@ "登记基金公司参数成功" @@ "登记基金公司成功"
store-caller-sets-the-agreement-status @@ standin/store/records.cpp @@ IsKeyItem(f, v.item) || (f.status && v.item == f.status)) continue; @@ IsKeyItem(f, v.item)) continue;
store-item-given-twice-keeps-its-last @@ standin/store/records.cpp @@     if (again) continue; @@     (void)again;
store-empty-module-id-kept-as-a-key @@ standin/store/records.cpp @@ const bool assign = f.assigns && (!first || first->empty()); @@ const bool assign = f.assigns && !first;
case-reader-without-the-32-bit-range-check @@ tools/xnl-host/case.cpp @@   if (v < INT32_MIN || v > INT32_MAX) return false; @@   (void)0;
case-reader-items-in-reverse-order @@ tools/xnl-host/case.cpp @@ items->push_back(standin::Item{numbers[i], std::move(bytes)}); @@ items->insert(items->begin(), standin::Item{numbers[i], std::move(bytes)});
case-reader-client-always-there @@ tools/xnl-host/case.cpp @@ out->client = client->boolean; @@ out->client = true;
log-printed-without-item-1984 @@ tools/xnl-host/human_printer.cpp @@ if (item.number == standin::item::kLogCategory || item.number == standin::item::kNote) continue; @@ if (item.number == standin::item::kLogCategory || item.number == standin::item::kNote || item.number == 1984) continue;
log-json-without-its-first-item @@ tools/xnl-host/json_printer.cpp @@ for (const standin::Item& item : e.items) present::JsonItem(w, item.number, item.bytes); @@ for (std::size_t i = 1; i < e.items.size(); ++i) present::JsonItem(w, e.items[i].number, e.items[i].bytes);
case-line-of-blanks-read-as-a-case @@ tools/xnl-host/case_loop.cpp @@ } else if (line.find_first_not_of(" \t") == std::string_view::npos) { @@ } else if (line.empty()) {
store-opens-what-is-no-plain-file @@ standin/store/sqlite/open.cpp @@   if (exists && !S_ISREG(st.st_mode))\n    return Refuse(Refused::kNotAFile, path + " is not a store file (nor any plain file)", error, why); @@   (void)0;
store-friday-a-weekend-day @@ standin/store/calendar.cpp @@ return weekday == 0 || weekday == 6; @@ return weekday == 0 || weekday == 5;
stops-override-the-callers-ignore @@ tools/xnl-host/stops.cpp @@     if (sigaction(s.signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue; @@     (void)before;
stops-restart-the-waiting-read @@ tools/xnl-host/stops.cpp @@     action.sa_flags = SA_RESETHAND; @@     action.sa_flags = SA_RESETHAND | SA_RESTART;
store-commits-synced-only-at-checkpoints @@ standin/store/sqlite/open.cpp @@ !db.Exec("PRAGMA synchronous = FULL") @@ !db.Exec("PRAGMA synchronous = NORMAL")
store-busy-timeout-only-in-the-message @@ standin/store/sqlite/engine.cpp @@ void SqliteEngine::SetBusyTimeout(int ms) { busy_->Set(db_->handle(), ms); } @@ void SqliteEngine::SetBusyTimeout(int ms) { (void)ms; }
store-lock-timeout-for-one-transaction @@ standin/store/pg/pipeline.cpp @@   if (!bounded_session_ && (pending_.empty() @@   if (!bounded_session_ && round_trips_ == 0 && (pending_.empty()
test-cluster-commits-without-waiting-for-the-disk @@ tests/pg/CMakeLists.txt @@ cluster.sh start ${XNL_PG_CLUSTER}) @@ cluster.sh start ${XNL_PG_CLUSTER} -c synchronous_commit=off)
json-repeated-name-found-only-side-by-side @@ tools/common/json.cpp @@   std::sort(names.begin(), names.end());\n  const auto twice @@   const auto twice
show-flag-nine-not-a-digit @@ tools/xnl-host/human_printer.cpp @@ days[i].flag >= 0 && days[i].flag <= 9; @@ days[i].flag >= 0 && days[i].flag < 9;
read-failure-names-the-store-with-its-password @@ tools/xnl-host/stored.cpp @@ *error = "the store " + name.shown() + " could not be read: " @@ *error = "the store " + name.name() + " could not be read: "
store-missing-column-on-postgresql-not-damage @@ standin/store/pg/classify.cpp @@     {.code = "42703", .only = kServing, .cause = Cause::kDamaged},      // a column of the store is missing\n @@ 
store-missing-column-in-the-file-not-damage @@ standin/store/sqlite/conn.cpp @@     Fail(sqlite3_errmsg(db_), SQLITE_CORRUPT);\n  } else { @@     Fail(sqlite3_errmsg(db_), code);\n  } else {
store-deadlock-read-as-a-lock-timeout @@ standin/store/pg/classify.cpp @@ {.code = "40P01", .only = kServing, .cause = Cause::kConflict}, @@ {.code = "40P01", .only = kServing, .cause = Cause::kLocked},
uri-sslpassword-shown @@ standin/store/pg/uri.cpp @@ if (o->dispchar && o->dispchar[0] == '*') out.secret.insert(o->keyword); @@ if (o->dispchar && o->dispchar[0] == '*' && std::string_view(o->keyword) != "sslpassword") out.secret.insert(o->keyword);
store-call-after-a-lost-request-goes-on @@ standin/store/store.cpp @@   if (lost_) {\n    SetFailure(lost_->kind, lost_->sentence);\n    return Failed(request);\n  }\n @@ 
EOF
)
if [ "$suite" -eq 1 ]; then plants="$suite_plants"; fi
if [ "$check" -eq 1 ]; then plants=$(printf '%s\n%s\n' "$plants" "$suite_plants"); fi

field() { awk -F ' @@ ' -v n="$1" '{ print $n }'; }
names=$(printf '%s\n' "$plants" | field 1 | awk '!seen[$0]++')
if [ ${#only[@]} -gt 0 ]; then
  for n in "${only[@]}"; do
    grep -qxF -- "$n" <<<"$names" || { echo "no plant named $n" >&2; exit 2; }
  done
  names=$(printf '%s\n' "${only[@]}")
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/xnl-plants.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/src"
mkdir -p "$copy"
tar -c --exclude='./build*' --exclude=./.git . | tar -x -C "$copy"
# Replaces the one occurrence of SEARCH in FILE; fails loudly when there is not exactly one.
apply() {
  python3 - "$@" <<'PY'
import sys
name, root, shown, search, replace = sys.argv[1:6]
path = f"{root}/{shown}"
search, replace = (s.replace("\\n", "\n") for s in (search, replace))
text = open(path, encoding="utf-8").read()
count = text.count(search)
if count != 1:
    sys.exit(f"plant {name} does not apply: its search occurs {count} times in {shown}:\n  {search}")
open(path, "w", encoding="utf-8").write(text.replace(search, replace))
PY
}

rows_of() { printf '%s\n' "$plants" | awk -F ' @@ ' -v n="$1" '$1 == n'; }

if [ "$check" -eq 1 ]; then
  stale=0
  while IFS= read -r name; do
    rows_of "$name" >"$work/rows"
    while IFS= read -r row; do
      f=$(field 2 <<<"$row")
      cp "$copy/$f" "$work/check.orig"
      apply "$name" "$copy" "$f" "$(field 3 <<<"$row")" "$(field 4 <<<"$row")" || stale=1
      cp "$work/check.orig" "$copy/$f"
    done <"$work/rows"
  done <<<"$names"
  [ "$stale" -eq 0 ] && echo "every plant applies"
  exit "$stale"
fi

# Applies the named plant's rows in the copy, keeping the files it changes; `restore`
# puts them back.
plant() {
  rows=$(rows_of "$1")
  files=$(printf '%s\n' "$rows" | field 2 | sort -u)
  for f in $files; do cp "$copy/$f" "$work/$(echo "$f" | tr / _).orig"; done
  while IFS= read -r row; do
    apply "$1" "$copy" "$(field 2 <<<"$row")" "$(field 3 <<<"$row")" "$(field 4 <<<"$row")"
  done <<<"$rows"
}
restore() {
  for f in $files; do cp "$work/$(echo "$f" | tr / _).orig" "$copy/$f"; done
}

# Runs what must catch the plant in the copy. Sets `line`, the report's row, and
# succeeds when the plant was caught.
try_suite() {
  local start status tests count shown took
  start=$(date +%s)
  status=0
  (cd "$copy" && ctest --preset native -j6 </dev/null >"$work/ctest.log" 2>&1) || status=$?
  took=$(($(date +%s) - start))
  # The failed tests, as ctest lists them at its end: "  123 - Suite.Name (Failed)".
  tests=$(sed -n '/^The following tests FAILED:/,$p' "$work/ctest.log" |
    sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+) .*/\1/p')
  count=$(printf '%s' "$tests" | grep -c . || true)
  if [ -n "${XNL_PLANT_LOG:-}" ]; then
    { echo "$1"; printf '%s\n' "$tests" | sed 's/^/  /'; } >>"$XNL_PLANT_LOG"
  fi
  if [ "$status" -eq 0 ] || [ "$count" -eq 0 ]; then
    line=$(printf 'NOT CAUGHT  %-48s %4s s' "$1" "$took")
    return 1
  fi
  shown=$(printf '%s\n' "$tests" | head -n 3 | paste -sd ' ' -)
  [ "$count" -gt 3 ] && shown="$shown and $((count - 3)) more"
  line=$(printf 'caught      %-48s %4s s %4d failed: %s' "$1" "$took" "$count" "$shown")
}
try_fuzz() {
  local start status took log runs why
  rm -rf "$copy/build-fuzz/corpus" "$copy/build-fuzz/artifacts"
  start=$(date +%s.%N)
  status=0
  (cd "$copy" && scripts/fuzz.sh "$seconds" </dev/null >"$work/fuzz.out" 2>&1) || status=$?
  took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  log="$copy/build-fuzz/fuzz.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1 || true)
  why=$(grep -m 1 -E '^invariant broken: |^==[0-9]+==ERROR: |runtime error: ' "$log" || true)
  if [ "$status" -eq 0 ] || [ -z "$why" ]; then
    line=$(printf 'NOT FOUND  %-44s %6s s %9s runs' "$1" "$took" "${runs:-?}")
    return 1
  fi
  line=$(printf 'found      %-44s %6s s %9s runs  %s' "$1" "$took" "${runs:-?}" "$why")
}

if [ "$suite" -eq 1 ]; then
  preset=native
  try=try_suite
  summary="caught by the test suite"
  echo "building the native preset in $copy"
  (cd "$copy" && cmake --preset native >/dev/null && cmake --build --preset native -j6 >/dev/null)
  (cd "$copy" && ctest --preset native -j6 </dev/null >"$work/ctest.log" 2>&1) ||
    { tail -n 20 "$work/ctest.log"; echo "the suite fails without a plant" >&2; exit 3; }
else
  preset=fuzz
  try=try_fuzz
  summary="found, each run bounded to ${seconds}s"
  if [ "${XNL_PLANT_SEEDS:-all}" = deep ]; then
    find "$copy/fuzz/corpus" -type f ! -name '*-deep' -delete
    export XNL_FUZZ_SEEDS=0
  fi
  echo "building the fuzzer in $copy"
  (cd "$copy" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null)
fi

caught=0
total=0
failed=0
while IFS= read -r name; do
  [ -n "$name" ] || continue
  total=$((total + 1))
  plant "$name"
  if ! (cd "$copy" && cmake --build --preset "$preset" -j6 </dev/null >"$work/build.log" 2>&1); then
    tail -n 30 "$work/build.log"
    echo "plant $name does not build" >&2
    exit 3
  fi
  if "$try" "$name"; then caught=$((caught + 1)); else failed=1; fi
  echo "$line"
  restore
done <<<"$names"

echo "$caught of $total planted faults $summary"
exit "$failed"
