#!/usr/bin/env bash
# Measures what a request costs and draws it: per service the module's own instructions
# (exact) and the time of request and floor, requests per second on 1 to 8 threads, and
# the side-by-side runs of bench/store-vs-sqlite.sh and bench/trace-vs-jq.sh where they
# exist. Writes build/bench/report.txt and build/bench/chart.png, with the machine's load.
#   scripts/bench.sh [xnl-bench flags, e.g. --benchmark_repetitions=15]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native bench

out=build/bench
report=$out/report.txt
mkdir -p "$out"
: > "$report"
status=0

# Prints and keeps in the report what a command prints; a failed command fails the script.
run() {
  echo "\$ $* (load: $(uptime | sed 's/.*load average: //'))" | tee -a "$report"
  "$@" 2>&1 | tee -a "$report" || status=1
  echo | tee -a "$report"
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(uname -sr)" | tee -a "$report"
echo | tee -a "$report"
run build/bin/xnl-bench --data="$out" "$@"
for side in bench/store-vs-sqlite.sh bench/trace-vs-jq.sh; do
  if [ -f "$side" ]; then run bash "$side"; fi
done
echo "load at the end: $(uptime | sed 's/.*load average: //')" | tee -a "$report"

gnuplot -e "data='$out'" bench/chart.gp > "$out/chart.png" || status=1
echo "report: $report, chart: $out/chart.png"
exit "$status"
