#!/usr/bin/env bash
# How the reading commands' costs grow with the store: for stores of 1,000, 10,000 and
# 100,000 fund companies (each add also keeps an operation-log entry), the wall time and
# peak memory of show, show --json, show | head -1, log, log --json and one call, then how each figure
# grows from the smallest store to the largest.
#   bench/growth.sh [--sizes "1000 10000 100000"] [--postgres] [--keep]
# --postgres measures the same on a throw-away PostgreSQL cluster (tests/pg/cluster.sh,
# started and stopped here; fsync off while the stores are filled). Needs the native
# build (scripts/setup.sh native) and GNU time (/usr/bin/time). Set XNL_BUILD for another
# build folder. Each figure is the median of three runs; the stores are kept in
# $XNL_BUILD/growth with --keep.
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="1000 10000 100000"
postgres=0
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes=$2; shift 2 ;;
    --postgres) postgres=1; shift ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "growth.sh: unknown argument $1 (--sizes, --postgres, --keep)" >&2; exit 2 ;;
  esac
done

build=${XNL_BUILD:-build}
host="$(pwd)/$build/bin/xnl-host"
[ -x "$host" ] || { echo "growth.sh: no $host; run scripts/setup.sh native" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "growth.sh: no /usr/bin/time (Debian's package time)" >&2; exit 2; }
work="$(pwd)/$build/growth"
rm -rf "$work"
mkdir -p "$work"
cluster="$work/cluster"
# cluster.sh's notes in $cluster (the URI, where the cluster lives) are how it finds the
# server to stop: they are removed only by its stop, and kept with a server it could not stop.
stop_cluster() {
  [ -d "$cluster" ] || return 0
  tests/pg/cluster.sh stop "$cluster" >/dev/null ||
    { echo "growth.sh: the cluster's notes are kept in $cluster (tests/pg/cluster.sh stop $cluster)" >&2; return 1; }
}
trap 'stop_cluster && { [ "$keep" = 1 ] || rm -rf "$work"; }' EXIT

# Fund company adds numbered from $1 to $2.
adds() {
  local i
  for ((i = $1; i <= $2; i++)); do
    printf '{"func": 125001, "request": {"9198": "G%06d", "834": "青岚基金管理有限公司", "9171": "QL", "9176": "1", "9167": "1", "9169": "0", "9168": "0", "9170": "1", "9177": "0", "9175": "1"}}\n' "$i"
  done
}

# One figure: "seconds peak-KiB" of the median run (by time) of three.
measure() {
  local out=$work/time.txt runs=() start end
  for _ in 1 2 3; do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$out" "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    runs+=("$(awk -v n=$((end - start)) 'BEGIN { printf "%.3f", n / 1e9 }') $(tail -1 "$out")")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

call_args=(125011 1960=2049)  # one request that keeps a year and its log entry

# The table of one engine: a row per command, a column per size, then the growth.
table() {
  local engine=$1 store_of=$2
  local -a commands=("show" "show --json" "show | head -1" "log" "log --json" "call")
  declare -A figure
  local size command
  for size in $sizes; do
    local store
    store=$($store_of "$size")
    for command in "${commands[@]}"; do
      if [ "$command" = "show | head -1" ]; then
        # The first line, as soon as it comes: a reader that stops early.
        figure[$command,$size]=$(measure sh -c '"$1" show --store "$2" | head -1' sh "$host" "$store")
      elif [ "$command" = call ]; then
        # The call changes the store: on a copy where the engine has files.
        figure[$command,$size]=$(measure "$host" call --store "$store" "${call_args[@]}")
        "$host" call --store "$store" 165011 1960=2049 >/dev/null 2>&1 || true
      else
        # shellcheck disable=SC2086
        figure[$command,$size]=$(measure "$host" $command --store "$store")
      fi
    done
  done
  local first last
  first=$(awk '{ print $1 }' <<<"$sizes")
  last=$(awk '{ print $NF }' <<<"$sizes")
  printf '\n%s\n\n| command |' "$engine"
  for size in $sizes; do printf ' %s records |' "$size"; done
  printf ' growth %s→%s (time, memory) |\n|---|' "$first" "$last"
  for size in $sizes; do printf -- '---|'; done
  printf -- '---|\n'
  for command in "${commands[@]}"; do
    printf '| `%s` |' "${command//|/\\|}"
    for size in $sizes; do
      read -r s k <<<"${figure[$command,$size]}"
      printf ' %.3f s, %.1f MB |' "$s" "$(awk -v k="$k" 'BEGIN { print k / 1024 }')"
    done
    read -r s0 k0 <<<"${figure[$command,$first]}"
    read -r s1 k1 <<<"${figure[$command,$last]}"
    awk -v s0="$s0" -v s1="$s1" -v k0="$k0" -v k1="$k1" \
      'BEGIN { printf " %.1f×, %.2f× |\n", (s0 > 0 ? s1 / s0 : 0), k1 / k0 }'
  done
}

# SQLite: each size a file filled from the one before it.
sqlite_filled=0
sqlite_store() {
  local size=$1 store="$work/store-$1.db"
  if [ "$sqlite_filled" = 0 ]; then
    "$host" run --create --store "$store" </dev/null >/dev/null 2>&1
  else
    cp "$work/store-$sqlite_filled.db" "$store"
  fi
  adds $((sqlite_filled + 1)) "$size" | "$host" run --store "$store" >/dev/null 2>&1
  sqlite_filled=$size
  echo "$store"
}

# PostgreSQL: one schema per size, each filled in full.
pg_store() {
  local size=$1 url
  url=$(tests/pg/cluster.sh url "$cluster")
  local store="${url}&options=-csearch_path%3Dgrowth$size"
  psql -q "$url" -c "CREATE SCHEMA growth$size" >/dev/null
  "$host" run --create --store "$store" </dev/null >/dev/null 2>&1
  adds 1 "$size" | "$host" run --store "$store" >/dev/null 2>&1
  echo "$store"
}

echo "bench/growth.sh: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u +%FT%TZ)"
table "SQLite" sqlite_store
if [ "$postgres" = 1 ]; then
  tests/pg/cluster.sh start "$cluster" -c fsync=off -c synchronous_commit=off >/dev/null
  table "PostgreSQL" pg_store
fi
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
