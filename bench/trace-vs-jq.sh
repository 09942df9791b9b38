#!/usr/bin/env bash
# xnl-host trace beside `jq -c .` over the same case file, in one run: both read every
# line and write a line per case; trace also serves each case through the module.
# Prints both rates (lines per second and MB/s) and trace's rate over jq's.
#   bench/trace-vs-jq.sh [LINES] [XNL_HOST]
# The case file (examples/services.jsonl repeated to LINES lines) is made once in
# build/bench/ and reused; each tool runs five times, the two taking turns, and its best run counts.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-200000}
host=${2:-build/bin/xnl-host}
runs=5

command -v jq >/dev/null || { echo "trace-vs-jq: jq is missing (scripts/setup.sh installs it)" >&2; exit 2; }
[ -x "$host" ] || { echo "trace-vs-jq: no $host (scripts/setup.sh builds it)" >&2; exit 2; }

mkdir -p build/bench
cases=build/bench/trace-cases-$lines.jsonl
if [ ! -s "$cases" ]; then
  src=examples/services.jsonl
  per=$(grep -c . "$src")
  : >"$cases.tmp"
  for ((i = 0; i < (lines + per - 1) / per; i++)); do grep . "$src" >>"$cases.tmp"; done
  head -n "$lines" "$cases.tmp" >"$cases" && rm -f "$cases.tmp"
fi
bytes=$(stat -c %s "$cases")

# Wall time of one run, in seconds; the tool's output goes to a file (not /dev/null,
# which some tools notice) and its status must be 0.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" <"$cases" >build/bench/trace-vs-jq.out
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

# The two take turns, so a change in the machine's load falls on both; the best of
# each counts.
jq_s=""
trace_s=""
for ((r = 0; r < runs; r++)); do
  jq_s=$(min "$jq_s" "$(seconds jq -c .)")
  trace_s=$(min "$trace_s" "$(seconds "$host" trace)")
done
out_lines=$(wc -l <build/bench/trace-vs-jq.out)
[ "$out_lines" -eq "$lines" ] || { echo "trace-vs-jq: trace wrote $out_lines lines for $lines cases" >&2; exit 1; }

awk -v lines="$lines" -v bytes="$bytes" -v jq="$jq_s" -v trace="$trace_s" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "trace-vs-jq: %d case lines, %.1f MB, load average %s\n", lines, bytes / 1e6, load
  printf "  jq -c .        %8.3f s  %10.0f lines/s  %7.1f MB/s\n", jq, lines / jq, bytes / 1e6 / jq
  printf "  xnl-host trace %8.3f s  %10.0f lines/s  %7.1f MB/s\n", trace, lines / trace, bytes / 1e6 / trace
  printf "  ratio (trace / jq): %.2f\n", jq / trace
}'
