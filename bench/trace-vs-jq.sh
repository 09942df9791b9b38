#!/usr/bin/env bash
# xnl-host trace beside `jq -c .` over the same case file, in one run: both read every
# line and write a line per case; trace also serves each case through the module.
# Prints both rates (lines per second and MB/s) and trace's rate over jq's.
#   bench/trace-vs-jq.sh [LINES] [XNL_HOST]
# The case file (examples/services.jsonl repeated to LINES lines) is made once in
# build/bench/ and reused; each tool runs three times and its best run counts.
set -euo pipefail
cd "$(dirname "$0")/.."

lines=${1:-200000}
host=${2:-build/bin/xnl-host}
runs=3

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

# Best wall time of $runs runs, in seconds; the tool's output goes to a file (not
# /dev/null, which some tools notice) and its status must be 0.
best() {
  local best_s="" s start end
  for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    "$@" <"$cases" >build/bench/trace-vs-jq.out
    end=$(date +%s.%N)
    s=$(echo "$end - $start" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$s < $best_s" | bc -l)" = 1 ]; then best_s=$s; fi
  done
  echo "$best_s"
}

jq_s=$(best jq -c .)
trace_s=$(best "$host" trace)
out_lines=$(wc -l <build/bench/trace-vs-jq.out)
[ "$out_lines" -eq "$lines" ] || { echo "trace-vs-jq: trace wrote $out_lines lines for $lines cases" >&2; exit 1; }

rate() { echo "$1 / $2" | bc -l; }
printf 'trace-vs-jq: %d case lines, %.1f MB, load %s\n' "$lines" "$(echo "$bytes / 1000000" | bc -l)" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  jq -c .        %8.3f s  %10.0f lines/s  %7.1f MB/s\n' "$jq_s" "$(rate "$lines" "$jq_s")" \
  "$(rate "$bytes / 1000000" "$jq_s")"
printf '  xnl-host trace %8.3f s  %10.0f lines/s  %7.1f MB/s\n' "$trace_s" "$(rate "$lines" "$trace_s")" \
  "$(rate "$bytes / 1000000" "$trace_s")"
printf '  ratio (trace / jq): %.2f\n' "$(echo "$jq_s / $trace_s" | bc -l)"
