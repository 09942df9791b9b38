#!/usr/bin/env bash
# xnl-host run --store beside a bare SQLite program that keeps the same rows with the
# same durability (one transaction per request, WAL, synchronous=FULL): both rates in
# requests per second and their ratio, the rounds of the two interleaved.
#   bench/store-vs-sqlite.sh [REQUESTS] [ROUNDS]      (defaults 2000 and 5)
# Needs the native build (scripts/setup.sh native). Set XNL_BUILD for another build folder.
# With XNL_INSTRUCTIONS=1 (and valgrind) it also counts the instructions each spends
# per request, exactly, whatever the machine's load: a run of up to 500 requests less
# the run of none, so starting the process is left out. Time is mostly the disk's;
# instructions are the processor's work alone. Where xnl-host run groups requests into
# transactions, it runs with --group 1 here, one commit a request as the bare program's
# (bench/bulk.sh measures the grouped runs).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

requests=${1:-2000}
rounds=${2:-5}
build=${XNL_BUILD:-build}
host="$build/bin/xnl-host"
[ -x "$host" ] || { echo "store-vs-sqlite: no $host; run scripts/setup.sh native" >&2; exit 2; }
read -ra one_each <<<"$(per_request "$host")"

work="$build/store-vs-sqlite"
mkdir -p "$work"
bare="$work/bare-sqlite-store"
# Built as the store is (optimised, against the system's SQLite).
${CC:-cc} -O2 -g -Wall -o "$bare" bench/bare_sqlite_store.c -lsqlite3

# The same fund company adds the bare program inserts (see bench/bare_sqlite_store.c).
cases="$work/adds.jsonl"
adds "$requests" >"$cases"

fresh() { rm -f "$1" "$1-wal" "$1-shm"; }

# Both start from the same fresh store file, made by xnl-host (so the schema is the
# store's own), and both rates count the whole process: starting it, opening the store,
# then the requests.
made() {
  fresh "$1"
  "$host" run --create --store "$1" </dev/null >/dev/null
}
rate() {
  local start end
  start=$(now)
  "$@" >/dev/null
  end=$(now)
  awk -v n="$requests" -v s="$start" -v e="$end" 'BEGIN { printf "%.0f\n", n / (e - s) }'
}
run_store() {
  made "$work/store.db"
  rate "$host" run "${one_each[@]}" --store "$work/store.db" "$cases"
}
run_bare() {
  made "$work/bare.db"
  rate "$bare" insert "$work/bare.db" "$requests"
}

echo "store vs bare SQLite: $requests requests per round, $rounds rounds, in $work"
echo "xnl-host run ${one_each[*]:-without --group (it commits each request)}"
echo "load: $(uptime)"
store_rates=()
bare_rates=()
ratios=()
for ((r = 1; r <= rounds; r++)); do
  # Alternate which goes first, so neither always meets a warmer cache.
  if ((r % 2)); then
    s=$(run_store); b=$(run_bare)
  else
    b=$(run_bare); s=$(run_store)
  fi
  store_rates+=("$s")
  bare_rates+=("$b")
  ratios+=("$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.3f", s / b }')")
  printf 'round %d: xnl-host run --store %s/s, bare SQLite %s/s, ratio %s\n' "$r" "$s" "$b" "${ratios[-1]}"
done

store_median=$(printf '%s\n' "${store_rates[@]}" | median)
bare_median=$(printf '%s\n' "${bare_rates[@]}" | median)
# A round's two runs are next to each other in time, so its ratio shares their noise;
# the median of the rounds' ratios is the figure, the ratio of the medians beside it.
ratio=$(printf '%s\n' "${ratios[@]}" | median)
ratio_of_medians=$(awk -v s="$store_median" -v b="$bare_median" 'BEGIN { printf "%.3f", s / b }')

store_digest=$("$bare" digest "$work/store.db")
bare_digest=$("$bare" digest "$work/bare.db")
echo "xnl-host run --store: $store_median requests/s (median)"
echo "bare SQLite:          $bare_median requests/s (median)"
echo "ratio:                $ratio (median of the rounds' ratios; of the medians: $ratio_of_medians)"
echo "load: $(uptime)"
if [ "${XNL_INSTRUCTIONS:-0}" = 1 ]; then
  refs() { valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null | awk '/refs:/ { gsub(",", "", $NF); print $NF }'; }
  n=$((requests < 500 ? requests : 500))
  head -"$n" "$cases" >"$work/counted.jsonl"
  fresh "$work/count.db"; s0=$(refs "$host" run "${one_each[@]}" --create --store "$work/count.db" /dev/null)
  fresh "$work/count.db"; sn=$(refs "$host" run "${one_each[@]}" --create --store "$work/count.db" "$work/counted.jsonl")
  fresh "$work/count.db"; "$host" run --create --store "$work/count.db" </dev/null >/dev/null
  b0=$(refs "$bare" insert "$work/count.db" 0)
  fresh "$work/count.db"; "$host" run --create --store "$work/count.db" </dev/null >/dev/null
  bn=$(refs "$bare" insert "$work/count.db" "$n")
  awk -v n="$n" -v s0="$s0" -v s="$sn" -v b0="$b0" -v b="$bn" 'BEGIN {
    printf "instructions per request: xnl-host run --store %.0f, bare SQLite %.0f, ratio %.2f\n",
      (s - s0) / n, (b - b0) / n, (b - b0) / (s - s0) }'
fi
if [ "$store_digest" != "$bare_digest" ]; then
  echo "store-vs-sqlite: the two files differ: store $store_digest, bare $bare_digest" >&2
  exit 1
fi
echo "same rows in both files: $store_digest"
