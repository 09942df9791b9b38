#!/usr/bin/env bash
# The bulk case: REQUESTS fund company adds from one file, served by one xnl-host run as
# it commits a file's requests (grouped into transactions at its default bounds, where
# it groups them), beside the bare programs keeping the same rows with the same
# durability: on SQLite (WAL, synchronous=FULL) the bare program in one transaction, and
# for context 100 requests a transaction and one a request; on PostgreSQL at 1 client
# (a throw-away cluster of its own, fsync and synchronous_commit on) the bare libpq
# program in one transaction and one transaction a request, each request waiting for
# the server once either way. Medians of ROUNDS interleaved rounds, the ratios of each
# round's runs (their median), the targets met or missed, the machine's load, and a
# check that every run of a back end kept the same rows.
#   bench/bulk.sh [REQUESTS] [ROUNDS]      (defaults 20000 and 5)
# Needs the native build (scripts/setup.sh native) and Debian's postgresql. Set
# XNL_BUILD for another build folder. XNL_OTHER_BUILD names a second build folder (an
# older commit's, as /work/old/build) whose xnl-host run goes through the same rounds,
# interleaved, against the same bare programs (this tree's: they keep the rows of the
# same schema, which the check of the rows confirms), so two builds meet the same load.
#
# Times: on SQLite each rate counts the whole process (starting it, opening the store,
# the requests), as bench/store-vs-sqlite.sh does; on PostgreSQL the store's rate leaves
# out a run of no request (loading the module, connecting, checking the store), as the
# bare program starts its clock once it is connected, as bench/store-vs-postgres.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

requests=${1:-20000}
rounds=${2:-5}
build=${XNL_BUILD:-build}
host="$build/bin/xnl-host"
[ -x "$host" ] || { echo "bulk: no $host; run scripts/setup.sh native" >&2; exit 2; }
other=${XNL_OTHER_BUILD:-}
other_host=
if [ -n "$other" ]; then
  other_host="$other/bin/xnl-host"
  [ -x "$other_host" ] || { echo "bulk: no $other_host" >&2; exit 2; }
fi
# The targets of the grouped run: of the bare program in one transaction on SQLite, and
# of the bare libpq program committing each request at 1 client.
sqlite_target=0.5
pg_target=3

work="$build/bulk"
rm -rf "$work"
mkdir -p "$work"
bare_sqlite="$work/bare-sqlite-store"
bare_pg="$work/bare-libpq-store"
# Built as the store is (optimised, against the system's SQLite and libpq).
${CC:-cc} -O2 -g -Wall -o "$bare_sqlite" bench/bare_sqlite_store.c -lsqlite3
${CC:-cc} -O2 -g -Wall -I standin/store/pg -I "$(pg_config --includedir)" -o "$bare_pg" bench/bare_libpq_store.c -lpq
cases="$work/adds.jsonl"
adds "$requests" >"$cases"

cluster="$work/cluster"
trap 'tests/pg/cluster.sh stop "$cluster" >/dev/null 2>&1 || true' EXIT
cluster_uri=$(tests/pg/cluster.sh start "$cluster")
# Each run's store is a fresh schema of one database (named by the clock), its URI kept
# in $work/WHAT.uri for the check of the rows.
fresh_schema() {
  local name="bulk_$(date +%s%N)"
  psql "$cluster_uri" -qAt -v ON_ERROR_STOP=1 -c "CREATE SCHEMA $name" >/dev/null
  echo "$cluster_uri&options=-csearch_path%3D$name" | tee "$work/$1.uri"
}
# fresh_file WHAT HOST: a fresh SQLite store of WHAT, made by HOST (the store's own
# schema, of the build that runs on it).
fresh_file() {
  local f="$work/$1.db"
  rm -f "$f" "$f-wal" "$f-shm"
  served "$1" "$2" --create --store "$f" </dev/null
  echo "$f"
}
# served WHAT HOST ARGS...: HOST run ARGS, its messages kept and shown when it fails.
served() {
  local what=$1 host=$2
  shift 2
  "$host" run "$@" >/dev/null 2>"$work/$what.err" || {
    echo "bulk: $what: $host run $* failed:" >&2
    cat "$work/$what.err" >&2
    exit 1
  }
}
per_second() { awk -v n="$requests" -v s="$1" -v e="$2" 'BEGIN { printf "%.0f\n", n / (e - s) }'; }

# sqlite_run WHAT HOST: the whole run of the file, its rate.
sqlite_run() {
  local f start
  f=$(fresh_file "$1" "$2")
  start=$(now)
  served "$1" "$2" --store "$f" "$cases"
  per_second "$start" "$(now)"
}
# sqlite_bare WHAT PER: the bare program, PER requests a transaction, timed as a whole.
sqlite_bare() {
  local f start
  f=$(fresh_file "$1" "$host")
  start=$(now)
  "$bare_sqlite" insert "$f" "$requests" "$2" >/dev/null
  per_second "$start" "$(now)"
}
# pg_run WHAT HOST: the run of the file less a run of none.
pg_run() {
  local uri start mid end
  uri=$(fresh_schema "$1")
  served "$1" "$2" --create --store "$uri" </dev/null  # made before the clock starts
  start=$(now)
  served "$1" "$2" --store "$uri" </dev/null
  mid=$(now)
  served "$1" "$2" --store "$uri" "$cases"
  end=$(now)
  awk -v n="$requests" -v s="$start" -v m="$mid" -v e="$end" 'BEGIN { printf "%.0f\n", n / ((e - m) - (m - s)) }'
}
# pg_bare WHAT PER: the bare libpq program at 1 client, PER requests a transaction,
# waiting once a request; its own rate (its clock starts once it is connected).
pg_bare() {
  local uri
  uri=$(fresh_schema "$1")
  "$bare_pg" schema "$uri"
  "$bare_pg" insert "$uri" "$requests" 1 one "$2" | awk '{ print $1 }'
}

subjects=(sqlite-run sqlite-bare-all sqlite-bare-100 sqlite-bare-each pg-run pg-bare-all pg-bare-each)
[ -z "$other" ] || subjects+=(sqlite-run-other pg-run-other)
measure() {
  case $1 in
    sqlite-run) sqlite_run "$1" "$host" ;;
    sqlite-run-other) sqlite_run "$1" "$other_host" ;;
    sqlite-bare-all) sqlite_bare "$1" "$requests" ;;
    sqlite-bare-100) sqlite_bare "$1" 100 ;;
    sqlite-bare-each) sqlite_bare "$1" 1 ;;
    pg-run) pg_run "$1" "$host" ;;
    pg-run-other) pg_run "$1" "$other_host" ;;
    pg-bare-all) pg_bare "$1" "$requests" ;;
    pg-bare-each) pg_bare "$1" 1 ;;
  esac
}
grouping() { if [ "$(groups "$1")" = yes ]; then echo "groups requests"; else echo "commits each request: no --group"; fi; }

echo "bulk: $requests fund company adds from one file, $rounds rounds, in $work"
echo "xnl-host run: $host ($(grouping "$host"))"
[ -z "$other" ] || echo "other build:  $other_host ($(grouping "$other_host"))"
echo "load before: $(cat /proc/loadavg) ($(nproc) cores)"
declare -A rate
for ((r = 1; r <= rounds; r++)); do
  # Each round goes through the subjects in another order, so none always meets a
  # warmer cache or a quieter machine.
  shift_by=$(((r - 1) % ${#subjects[@]}))
  order=("${subjects[@]:$shift_by}" "${subjects[@]:0:$shift_by}")
  for what in "${order[@]}"; do
    rt=$(measure "$what")
    rate[$what]+="$rt "
    printf 'round %d: %-16s %7s requests/s\n' "$r" "$what" "$rt" >&2
  done
done
echo "load after:  $(cat /proc/loadavg)"

m() { printf '%s\n' ${rate[$1]} | median | awk '{ printf "%.0f\n", $1 }'; }
# ratio A B: the median of the rounds' ratios of A to B (a round's runs share its noise).
ratio() {
  paste -d ' ' <(printf '%s\n' ${rate[$1]}) <(printf '%s\n' ${rate[$2]}) |
    awk '{ printf "%.4f\n", $1 / $2 }' | median | awk '{ printf "%.2f\n", $1 }'
}
verdict() { if awk -v r="$1" -v t="$2" 'BEGIN { exit !(r >= t) }'; then echo met; else echo missed; fi; }

echo
echo "| back end | xnl-host run | bare, one transaction | bare, 100 requests a transaction | bare, one transaction a request | run / bare one transaction | run / bare one a request | target |"
echo "|---|---|---|---|---|---|---|---|"
row() {  # row LABEL BACKEND RUN
  local b=$2 all each target t100="–"
  [ "$b" = sqlite ] && t100="$(m sqlite-bare-100)/s"
  all=$(ratio "$3" "$b-bare-all")
  each=$(ratio "$3" "$b-bare-each")
  if [ "$b" = sqlite ]; then
    target="run ≥ $sqlite_target of bare one transaction: $(verdict "$all" "$sqlite_target")"
  else
    target="run ≥ $pg_target× bare one a request: $(verdict "$each" "$pg_target")"
  fi
  printf '| %s | %s/s | %s/s | %s | %s/s | %s | %s | %s |\n' "$1" "$(m "$3")" "$(m "$b-bare-all")" "$t100" \
    "$(m "$b-bare-each")" "$all" "$each" "$target"
}
row SQLite sqlite sqlite-run
[ -z "$other" ] || row "SQLite, other build" sqlite sqlite-run-other
row "PostgreSQL, 1 client" pg pg-run
[ -z "$other" ] || row "PostgreSQL, 1 client, other build" pg pg-run-other
echo

# Every run of a back end kept the same rows (the last round's stores).
same=1
for b in sqlite pg; do
  first=
  for what in "${subjects[@]}"; do
    [ "${what#"$b"-}" != "$what" ] || continue
    if [ "$b" = sqlite ]; then d=$("$bare_sqlite" digest "$work/$what.db"); else d=$("$bare_pg" digest "$(cat "$work/$what.uri")"); fi
    [ -n "$first" ] || first=$d
    if [ "$d" != "$first" ]; then
      echo "bulk: $what kept other rows than the first $b run: $d, not $first" >&2
      same=0
    fi
  done
  echo "same rows in every $b run: $first"
done
[ "$same" = 1 ] || exit 1
