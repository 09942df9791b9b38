#!/usr/bin/env bash
# The store on SQLite and on PostgreSQL beside a bare libpq program that keeps the same
# rows with the same durability: requests per second for 1, 4 and 8 concurrent clients
# (each client its own xnl-host run process, or the bare program's own process, with its
# own connection), and the slowest request at each; medians of ROUNDS interleaved rounds.
#   bench/store-vs-postgres.sh [REQUESTS] [ROUNDS]      (defaults 2000 and 3)
# Needs the native build (scripts/setup.sh native) and Debian's postgresql (the run
# starts a throw-away cluster of its own with tests/pg/cluster.sh: fsync and
# synchronous_commit on, the server's defaults; SQLite keeps WAL with synchronous=FULL,
# the store's own). Set XNL_BUILD for another build folder.
#
# A client's slowest request on PostgreSQL is the longest time between two of its
# commits (the server keeps each transaction's commit time: track_commit_timestamp),
# the same for the store and the bare program; the keys say which client kept a record.
# The store's rates leave out its processes' start (loading the module, connecting,
# checking the store): the time of as many runs of no request at once is taken off, as
# the bare program starts its clock once its clients are connected. The bare
# program waits for the server once per request ("one": the items take the record's id
# from its sequence) and, beside it, twice ("two": the id read back first, as the store
# once did; it waits once a request now, by strace's count of its polls); the ratio is
# the store's to "one".
#
# XNL_OTHER_BUILD names a second build folder (another commit's, as /work/wt/old/build)
# whose xnl-host runs interleaved with this build's in the same rounds, beside the bare
# program of its own tree (XNL_OTHER_BARE, by default the bench/bare_libpq_store.c beside
# that folder), so that two builds are compared under the same load.
#
# Each xnl-host that groups requests into transactions runs with --group 1 here, one
# commit a request as the bare program's; one that never groups (an older build) runs
# as it is (bench/bulk.sh measures the grouped runs).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

requests=${1:-2000}
rounds=${2:-3}
build=${XNL_BUILD:-build}
host="$build/bin/xnl-host"
[ -x "$host" ] || { echo "store-vs-postgres: no $host; run scripts/setup.sh native" >&2; exit 2; }
clients_list=(1 4 8)
other=${XNL_OTHER_BUILD:-}
if [ -n "$other" ]; then
  other_host="$other/bin/xnl-host"
  other_bare_c=${XNL_OTHER_BARE:-$other/../bench/bare_libpq_store.c}
  [ -x "$other_host" ] || { echo "store-vs-postgres: no $other_host" >&2; exit 2; }
  [ -f "$other_bare_c" ] || { echo "store-vs-postgres: no $other_bare_c (set XNL_OTHER_BARE)" >&2; exit 2; }
fi

work="$build/store-vs-postgres"
rm -rf "$work"
mkdir -p "$work"
bare="$work/bare-libpq-store"
# Built as the store is (optimised, against the system's libpq).
${CC:-cc} -O2 -g -Wall -I standin/store/pg -I "$(pg_config --includedir)" -o "$bare" bench/bare_libpq_store.c -lpq
if [ -n "$other" ]; then
  other_bare="$work/bare-libpq-store-other"
  # Against its own tree's schema header.
  ${CC:-cc} -O2 -g -Wall -I "$(dirname "$other_bare_c")/../standin/store/pg" -I "$(pg_config --includedir)" \
    -o "$other_bare" "$other_bare_c" -lpq
fi

cluster="$work/cluster"
trap 'tests/pg/cluster.sh stop "$cluster" >/dev/null 2>&1 || true' EXIT
cluster_uri=$(tests/pg/cluster.sh start "$cluster" -c track_commit_timestamp=on)
# The bench's own data goes in schemas of one database (called in a subshell: named by the clock).
fresh_schema() {
  local name="bench_$(date +%s%N)"
  psql "$cluster_uri" -qAt -v ON_ERROR_STOP=1 -c "CREATE SCHEMA $name" >/dev/null
  echo "$cluster_uri&options=-csearch_path%3D$name"
}

# The same fund company adds the bare program inserts (see bench/bare_libpq_store.c),
# dealt out to each client count's clients as the bare program deals them.
adds "$requests" >"$work/adds.jsonl"
for n in "${clients_list[@]}"; do
  for ((k = 0; k < n; k++)); do
    awk -v n="$n" -v k="$k" '(NR - 1) % n == k' "$work/adds.jsonl" >"$work/adds-$n-$k.jsonl"
  done
done

# slowest URI N: the longest time in ms between two commits of one of N clients.
slowest() {
  psql "$1" -qAt -v ON_ERROR_STOP=1 -c "
    SELECT coalesce(round(1000 * max(gap), 1), 0) FROM (
      SELECT extract(epoch FROM at - lag(at) OVER (PARTITION BY client ORDER BY k)) AS gap FROM (
        SELECT substr(convert_from(key1, 'UTF8'), 2)::int AS k,
               (substr(convert_from(key1, 'UTF8'), 2)::int - 1) % $2 AS client,
               pg_xact_commit_timestamp(xmin) AS at
        FROM record) AS kept) AS gaps"
}

# store_run N STORE [HOST]: N xnl-host run processes at once, each its share of the
# requests, one commit a request; the requests per second, less the time N runs of
# none take.
store_run() {
  local n=$1 store=$2 host=${3:-$host} start mid end k one_each
  read -ra one_each <<<"$(per_request "$host")"
  "$host" run --create --store "$store" </dev/null >/dev/null 2>&1  # made before the clock starts
  start=$(now)
  for ((k = 0; k < n; k++)); do "$host" run "${one_each[@]}" --store "$store" </dev/null >/dev/null 2>&1 & done
  wait
  mid=$(now)
  for ((k = 0; k < n; k++)); do "$host" run "${one_each[@]}" --json --store "$store" "$work/adds-$n-$k.jsonl" >"$work/out-$k" 2>"$work/err-$k" & done
  wait
  end=$(now)
  local answered
  answered=$(cat "$work"/out-* | grep -c '"returned": 1,' || true)
  rm -f "$work"/out-* "$work"/err-*
  [ "$answered" = "$requests" ] || { echo "store-vs-postgres: $answered of $requests answered" >&2; exit 1; }
  awk -v r="$requests" -v s="$start" -v m="$mid" -v e="$end" 'BEGIN { printf "%.0f\n", r / ((e - m) - (m - s)) }'
}
sqlite_run() {
  local f="$work/store.db"
  rm -f "$f" "$f-wal" "$f-shm"
  echo "$(store_run "$1" "$f") -"
}
# pg_run N [HOST]
pg_run() {
  local uri
  uri=$(fresh_schema)
  echo "$(store_run "$1" "$uri" "${2:-$host}") $(slowest "$uri" "$1")"
}
# bare_run N one|two [PROGRAM]
bare_run() {
  local uri program=${3:-$bare}
  uri=$(fresh_schema)
  "$program" schema "$uri"
  echo "$("$program" insert "$uri" "$requests" "$1" "$2" | awk '{ print $1 }') $(slowest "$uri" "$1")"
}

highest() { sort -n | tail -1; }  # "-" (none kept) sorts first

echo "store vs PostgreSQL: $requests requests per run, $rounds rounds, in $work"
echo "xnl-host run ${host}: $(per_request "$host" | grep . || echo 'without --group (it commits each request)')"
[ -z "$other" ] || echo "xnl-host run ${other_host}: $(per_request "$other_host" | grep . || echo 'without --group (it commits each request)')"
echo "load before: $(uptime)"
declare -A rate slow
for ((r = 1; r <= rounds; r++)); do
  for n in "${clients_list[@]}"; do
    # Each round goes through the four in another order, so none always meets a warmer cache.
    order=(sqlite pg one two)
    [ -z "$other" ] || order+=(pg-other one-other two-other)
    shift_by=$(((r - 1) % ${#order[@]}))
    order=("${order[@]:$shift_by}" "${order[@]:0:$shift_by}")
    for what in "${order[@]}"; do
      case $what in
        sqlite) out=$(sqlite_run "$n") ;;
        pg) out=$(pg_run "$n") ;;
        one | two) out=$(bare_run "$n" "$what") ;;
        pg-other) out=$(pg_run "$n" "$other_host") ;;
        one-other | two-other) out=$(bare_run "$n" "${what%-other}" "$other_bare") ;;
      esac
      read -r rt sl <<<"$out"
      rate[$what,$n]+="$rt "
      slow[$what,$n]+="$sl "
      printf 'round %d, %d clients, %-6s %6s requests/s, slowest %s ms\n' "$r" "$n" "$what" "$rt" "$sl" >&2
    done
  done
done
echo "load after:  $(uptime)"

# The same rows: the store's on PostgreSQL and the bare program's, at one client.
a=$(fresh_schema); "$host" run --create --store "$a" "$work/adds.jsonl" >/dev/null
b=$(fresh_schema); "$bare" schema "$b"; "$bare" insert "$b" "$requests" 1 two >/dev/null
store_digest=$("$bare" digest "$a")
bare_digest=$("$bare" digest "$b")

m() { printf '%s\n' ${rate[$1,$2]} | median; }
s() { printf '%s\n' ${slow[$1,$2]} | highest; }
echo
echo "| clients | SQLite store | PostgreSQL store | bare libpq, one wait | bare libpq, two waits | PostgreSQL / bare (one) | PostgreSQL / bare (two) | PostgreSQL / SQLite | slowest: PostgreSQL store, bare one (ms) |"
echo "|---|---|---|---|---|---|---|---|---|"
verdicts=()
for n in "${clients_list[@]}"; do
  sq=$(m sqlite "$n"); pg=$(m pg "$n"); one=$(m one "$n"); two=$(m two "$n")
  to_bare=$(awk -v a="$pg" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
  to_two=$(awk -v a="$pg" -v b="$two" 'BEGIN { printf "%.2f", a / b }')
  to_sqlite=$(awk -v a="$pg" -v b="$sq" 'BEGIN { printf "%.2f", a / b }')
  printf '| %d | %s/s | %s/s | %s/s | %s/s | %s | %s | %s | %s, %s |\n' "$n" "$sq" "$pg" "$one" "$two" "$to_bare" \
    "$to_two" "$to_sqlite" "$(s pg "$n")" "$(s one "$n")"
  awk -v r="$to_bare" 'BEGIN { exit !(r >= 0.9) }' ||
    verdicts+=("$n clients: PostgreSQL store at $to_bare of bare libpq waiting once (target 0.9); $to_two of it waiting twice")
  if ((n >= 4)); then
    awk -v r="$to_sqlite" 'BEGIN { exit !(r > 1) }' || verdicts+=("$n clients: PostgreSQL store at $to_sqlite of SQLite (target above 1)")
  fi
  if ((n == 8)); then
    awk -v v="$(s pg "$n")" 'BEGIN { exit !(v < 100) }' || verdicts+=("8 clients: slowest PostgreSQL request $(s pg "$n") ms (target under 100)")
  fi
done
if [ -n "$other" ]; then
  echo
  echo "The other build ($other), in the same rounds:"
  echo
  echo "| clients | PostgreSQL store | bare libpq, one wait | bare libpq, two waits | PostgreSQL / bare (one) | PostgreSQL / bare (two) | this build's / bare (two) | slowest: PostgreSQL store (ms) |"
  echo "|---|---|---|---|---|---|---|---|"
  for n in "${clients_list[@]}"; do
    pg=$(m pg-other "$n"); one=$(m one-other "$n"); two=$(m two-other "$n")
    printf '| %d | %s/s | %s/s | %s/s | %s | %s | %s | %s |\n' "$n" "$pg" "$one" "$two" \
      "$(awk -v a="$pg" -v b="$one" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$pg" -v b="$two" 'BEGIN { printf "%.2f", a / b }')" \
      "$(awk -v a="$(m pg "$n")" -v b="$(m two "$n")" 'BEGIN { printf "%.2f", a / b }')" "$(s pg-other "$n")"
  done
fi
echo
if [ "$store_digest" != "$bare_digest" ]; then
  echo "store-vs-postgres: the store and the bare program kept different rows: store $store_digest, bare $bare_digest" >&2
  exit 1
fi
echo "same rows in the store's schema and the bare program's: $store_digest"
if ((${#verdicts[@]})); then
  printf 'target missed: %s\n' "${verdicts[@]}"
else
  echo "every target met"
fi
