#!/usr/bin/env bash
# Runs the Windows build's suite under Wine again and again, under a load of its own
# making, until a run fails or the bound passes, and names where each test process that
# died faulted: from the core the kernel wrote (the threads' backtraces, the signal, and
# the code of our binaries each dying thread's stacks refer to), from the program's own
# fault notes and from Wine's exception trace in the test's output, all symbolised
# against the build's debug info. It counts the runs' exit-path faults of Wine that
# build-win32/wine-test forgave (cmake/wine-test.in) apart.
#   scripts/win32-stress.sh [-j JOBS] [--runs N] [--minutes M] [--load build|cpu|none]
#                           [--tests REGEX] [--all] [--winedebug CHANNELS]
#   scripts/win32-stress.sh --core FILE...    only the analysis of cores already written
# -j: ctest's parallel jobs (default: the number of CPUs). --runs (default 20) and
# --minutes bound the runs; the first failing run ends them unless --all is given.
# --load build (default) rebuilds a native tree of its own from scratch in a loop at
# -j(CPUs), in build-win32/stress/load (not build/: the parity test runs
# build/bin/xnl-host); cpu keeps every CPU spinning; none adds nothing. --winedebug sets
# Wine's debug channels for the tests (e.g. +seh; they change the timing). Each run's
# output, log, cores and their analysis go to build-win32/stress/<time>/; the exit status
# is 1 when a run failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-win32

jobs=$(nproc)
runs=20
minutes=0
load=build
tests=
all=0
winedebug=
cores=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --runs) runs="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --load) load="$2"; shift 2 ;;
    --tests) tests="$2"; shift 2 ;;
    --all) all=1; shift ;;
    --winedebug) winedebug="$2"; shift 2 ;;
    --core) shift; cores=("$@"); break ;;
    *) echo "unknown argument: $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
case "$load" in build|cpu|none) ;; *) echo "--load: build, cpu or none" >&2; exit 2 ;; esac

for tool in gdb c++filt i686-w64-mingw32-addr2line i686-w64-mingw32-objdump i686-w64-mingw32-nm; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: scripts/setup.sh win32" >&2; exit 2; }
done

# Reads a core with gdb: the signal, every thread's backtrace (unix frames as
# library+offset, Wine's being stripped) and, per thread, the words on its stacks that
# point into a mapped PE image (a Windows return address, a thread's start routine).
gdb_script=$(mktemp "${TMPDIR:-/tmp}/xnl-core.XXXXXX.py")
trap 'rm -f "$gdb_script"' EXIT
cat >"$gdb_script" <<'EOF'
import re
import gdb

maps = []
for line in gdb.execute("info proc mappings", to_string=True).splitlines():
    m = re.match(r"\s*(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(\S.*)$", line)
    if m:
        maps.append((int(m.group(1), 16), int(m.group(2), 16), int(m.group(3), 16), m.group(4).strip()))
bases = {}
images = {}
for start, end, offset, path in maps:
    bases.setdefault(path, start)
    if re.search(r"\.(exe|dll)$", path, re.I):
        lo, hi = images.get(path, (start, end))
        images[path] = (min(lo, start), max(hi, end))

def where(address):
    for start, end, offset, path in maps:
        if start <= address < end:
            return "%s+0x%x" % (path.rsplit("/", 1)[-1], address - bases[path])
    return "?"

try:
    info = gdb.parse_and_eval("$_siginfo")
    print("signal %d, fault address 0x%x" % (int(info["si_signo"]),
          int(info["_sifields"]["_sigfault"]["si_addr"])))
except gdb.error:
    pass
dying = gdb.selected_thread()
inferior = gdb.selected_inferior()
for thread in sorted(inferior.threads(), key=lambda t: t.num):
    thread.switch()
    print("\nthread %d (LWP %d)%s" % (thread.num, thread.ptid[1],
          ", the one the fatal signal hit" if thread == dying else ""))
    sps = set()
    frame, n = gdb.newest_frame(), 0
    while frame is not None and n < 40:
        if frame.type() == gdb.SIGTRAMP_FRAME:
            print("  #%-2d <signal handler called>" % n)
        else:
            pc = frame.pc()
            print("  #%-2d 0x%08x %-24s %s" % (n, pc, frame.name() or "??", where(pc)))
            try:
                sps.add(int(frame.read_register("sp")))
            except gdb.error:
                pass
        try:
            frame, n = frame.older(), n + 1
        except gdb.error:
            break
    seen = []
    for sp in sorted(sps):
        for size in (65536, 16384, 4096, 1024):
            try:
                data = bytes(inferior.read_memory(sp, size))
                break
            except gdb.MemoryError:
                data = b""
        for i in range(0, len(data) - 3, 4):
            word = int.from_bytes(data[i:i + 4], "little")
            for path, (lo, hi) in images.items():
                if lo <= word < hi and (word, path) not in seen:
                    seen.append((word, path))
    for word, path in seen[:60]:
        print("  stack word 0x%08x in %s +0x%x" % (word, path, word - bases[path]))
EOF

image_base() {
  i686-w64-mingw32-objdump -p "$1" | awk '$1 == "ImageBase" { print $2; exit }'
}

# An offset in one of our binaries -> function and source line, from the build's DWARF.
symbolise() {  # FILE OFFSET
  local vma function place
  vma=$(printf '0x%x' $(( 0x$(image_base "$1") + $2 )))
  { read -r function; read -r place; } < <(i686-w64-mingw32-addr2line -f -e "$1" "$vma" 2>/dev/null)
  function=${function%@[0-9]*}  # stdcall's @N
  case "$function" in Z*) function=_$function ;; esac
  echo "$(c++filt "$function") at $place"
}

# Whether a word found on a stack can be code's: a function's first instruction (a thread's
# start routine, a callback) or the return address of a call.
code_reference() {  # FILE OFFSET
  local vma k
  vma=$(( 0x$(image_base "$1") + $2 ))
  grep -qi "^0*$(printf '%x' "$vma") [tT] " < <(i686-w64-mingw32-nm --defined-only "$1" 2>/dev/null) &&
    return 0
  for k in 2 3 5 6 7; do
    i686-w64-mingw32-objdump -d --start-address=$((vma - k)) --stop-address=$vma "$1" 2>/dev/null |
      grep -E '^ +[0-9a-f]+:' | awk -v want="$(printf '%x' $((vma - k)))" '
        { n++; if (n == 1 && $1 == want ":" && / call /) ok = 1 } END { exit !(ok && n == 1) }' &&
      return 0
  done
  return 1
}

analyse_core() {  # CORE
  local core=$1 exe path offset sym
  exe=$(file -b "$core" | sed -n "s/.*execfn: '\([^']*\)'.*/\1/p")
  [ -n "$exe" ] || exe=/usr/lib/wine/wine
  echo "core $core: $(file -b "$core" | sed -n "s/.*from '\([^']*\)'.*/\1/p")"
  gdb -q -nx -batch -ex "source $gdb_script" "$exe" "$core" 2>/dev/null |
    while IFS= read -r line; do
      if [[ "$line" =~ ^\ \ stack\ word\ (0x[0-9a-f]+)\ in\ (.*)\ \+(0x[0-9a-f]+)$ ]]; then
        path=${BASH_REMATCH[2]} offset=${BASH_REMATCH[3]} sym=""
        case "$path" in "$build"/*) code_reference "$path" "$offset" && sym=$(symbolise "$path" "$offset") ;; esac
        case "$sym" in ""|"??"*) ;; *) echo "  on its stack: ${BASH_REMATCH[1]} ${path##*/}+$offset $sym" ;; esac
      else
        echo "$line"
      fi
    done | grep -v -E '^\[New LWP|^\[Thread debugging|^Using host libthread_db'
}

# The program's own fault notes ("xnl-test: fault 0xc0000005 at 0x6b6414be in
# NAME.DLL+0x14be", tests/win32/program_end.cpp) and Wine's exception trace ("=>0
# 0x00401234 ... in module (+0x1234)"), symbolised.
analyse_trace() {  # OUTPUT-FILE
  local address module offset file
  grep -E '^Unhandled exception|^wine: |^wine-test: ' "$1" | head -5 || true
  sed -nE 's/^xnl-test: fault (0x[0-9a-f]+) at (0x[0-9a-f]+) in ([^+ ]+)\+(0x[0-9a-f]+)$/\1 \2 \3 \4/p' "$1" |
    head -5 | while read -r code address module offset; do
      file=$(find "$build/bin" -maxdepth 1 -iname "$module" | head -1)
      echo "  fault $code at $address $module+$offset ${file:+$(symbolise "$file" "$offset")}"
    done
  sed -nE 's/^(=>| ) *[0-9]+ (0x[0-9a-f]+) .*in ([^ ]+) \(\+(0x[0-9a-f]+)\).*/\2 \3 \4/p' "$1" | head -20 |
    while read -r address module offset; do
      file=$(find "$build/bin" -maxdepth 1 \( -iname "$module.exe" -o -iname "$module.dll" \) | head -1)
      if [ -n "$file" ]; then
        echo "  $address ${file##*/}+$offset $(symbolise "$file" "$offset")"
      else
        echo "  $address $module+$offset"
      fi
    done
}

if [ ${#cores[@]} -gt 0 ]; then
  for c in "${cores[@]}"; do analyse_core "$c"; echo; done
  exit 0
fi

[ -x "$build/wine-run" ] && [ -d "$build/bin" ] ||
  { echo "no Windows build: cmake --preset win32 && cmake --build --preset win32" >&2; exit 2; }
out=$build/stress/$(date +%Y%m%d-%H%M%S)
mkdir -p "$out"

pattern=$(cat /proc/sys/kernel/core_pattern)
if ulimit -c unlimited 2>/dev/null && [ "${pattern#|}" = "$pattern" ]; then
  echo "cores: on (core_pattern '$pattern', in the dying test's working folder)"
else
  echo "cores: off (core_pattern '$pattern', limit $(ulimit -c)); faults are named from Wine's traces only"
fi

load_pid=
stop_load() {
  if [ -n "$load_pid" ]; then kill -- -"$load_pid" 2>/dev/null || true; wait "$load_pid" 2>/dev/null || true; fi
  rm -f "$gdb_script"
}
trap stop_load EXIT
set -m  # the load runs in a process group of its own, ended as one
case "$load" in
  build)
    cmake --preset native -B "$build/stress/load" >/dev/null
    ( while :; do cmake --build "$build/stress/load" --clean-first -j"$(nproc)" >/dev/null 2>&1 || sleep 1; done ) &
    load_pid=$! ;;
  cpu)
    ( for _ in $(seq "$(nproc)"); do sh -c 'while :; do :; done' & done; wait ) &
    load_pid=$! ;;
  none) ;;
esac
set +m
[ -z "$load_pid" ] || sleep 5  # the load under way before the first run
bound="up to $runs runs"
[ "$minutes" -eq 0 ] || bound="$bound or $minutes minutes"
echo "load: $load; ctest -j$jobs${tests:+ -R $tests}; $bound; output in $out"

load_now() { cut -d' ' -f1 /proc/loadavg; }
failed_runs=0
failed_processes=0
tolerated=0
started=$SECONDS
for run in $(seq "$runs"); do
  if [ "$minutes" -gt 0 ] && [ $((SECONDS - started)) -ge $((minutes * 60)) ]; then break; fi
  stamp=$out/run-$run.start
  touch "$stamp"
  before=$(load_now)
  t0=$SECONDS
  status=0
  XNL_WINEDEBUG=$winedebug ctest --preset win32 -j"$jobs" ${tests:+-R "$tests"} \
    --output-log "$out/run-$run.log" >"$out/run-$run.out" 2>&1 || status=$?
  cp "$build/Testing/Temporary/LastTest.log" "$out/run-$run.LastTest.log"
  summary=$(grep -E '^[0-9]+% tests passed' "$out/run-$run.out" || echo "no summary (ctest status $status)")
  notes=$(grep -c '^wine-test: ' "$out/run-$run.LastTest.log" || true)
  tolerated=$((tolerated + notes))
  line="run $run: $summary; $((SECONDS - t0)) s; load $before -> $(load_now)"
  [ "$notes" -eq 0 ] || line="$line; $notes exit-path faults of Wine counted as passed"
  echo "$line"
  # The cores of this run's dying processes, forgiven ones included (one "core" per
  # working folder when core_pattern has no %p: the last one of the run).
  k=0
  while IFS= read -r core; do
    k=$((k + 1))
    mv "$core" "$out/run-$run.core-$k"
    analyse_core "$out/run-$run.core-$k" >"$out/run-$run.core-$k.txt"
    sed 's/^/  /' "$out/run-$run.core-$k.txt"
  done < <(find "$build/tests" -maxdepth 3 -type f -name 'core*' -newer "$stamp")
  [ "$status" -ne 0 ] || continue

  failed_runs=$((failed_runs + 1))
  # "	372 - Name  # GetParam() = x (SEGFAULT)" lines of ctest's closing list.
  sed -n '/The following tests FAILED:/,$p' "$out/run-$run.out" | grep -E '^\s+[0-9]+ - ' |
    while IFS= read -r line; do
      name=$(sed -E 's/^\s+[0-9]+ - //; s/ \([^()]*\)$//' <<<"$line")
      why=$(sed -E 's/.* \(([^()]*)\)$/\1/' <<<"$line")
      test_out=$out/run-$run.$(tr -c 'A-Za-z0-9_.-' '_' <<<"${name%%  #*}").txt
      awk -v t="$name" '
        /^[0-9]+\/[0-9]+ Test: / { head = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", head) }
        !on && head == t { on = 1; next }
        on && /^<end of output>$/ { exit }
        on && seen { print }
        on && /^Output:$/ { getline; seen = 1 }' "$out/run-$run.LastTest.log" >"$test_out"
      verdict="its output does not say it passed"
      if grep -q '^\[  PASSED  \]' "$test_out" && ! grep -q '^\[  FAILED  \]' "$test_out"; then
        verdict="its output says it passed"
      fi
      echo "  failed: $name ($why); $verdict; output in $test_out"
      analyse_trace "$test_out" | sed 's/^/  /' || true
    done
  failed_processes=$((failed_processes + $(sed -n '/The following tests FAILED:/,$p' "$out/run-$run.out" | grep -cE '^\s+[0-9]+ - ')))
  [ "$all" -eq 1 ] || break
done
echo "runs: $run, failed: $failed_runs, test processes failed: $failed_processes," \
  "exit-path faults of Wine counted as passed: $tolerated; output in $out"
[ "$failed_runs" -eq 0 ]
