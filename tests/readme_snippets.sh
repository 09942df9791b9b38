#!/usr/bin/env bash
# Runs each block of the README marked runnable (a line `<!-- runnable -->` before a
# ```sh block) as written, each in a folder of its own set up as the project folder after
# scripts/demo.sh: the build's programs reachable as build/bin, examples/, and the demo's
# store at build/demo/store.db, made by xnl-host itself as the demo makes it. Nothing is
# written in the real build folder. A block fails when one of its commands does.
#
# First, every program a block names must be one a fresh machine has after
# scripts/setup.sh: the project's own (build/bin/), a shell builtin, or a program of a
# package Debian's minimal base always has (essential or required) or setup.sh installs
# (with what it depends on). A program installed here by hand would let the block pass
# on this machine and fail on a newcomer's.
#   tests/readme_snippets.sh README BIN_DIR EXAMPLES_DIR WORK_DIR
#   tests/readme_snippets.sh --programs README SETUP   only the check of the programs
set -euo pipefail

# Each runnable block's lines, a NUL after each block.
blocks_of() {
  awk '
    marked && /^```sh$/ { inside = 1; marked = 0; next }
    inside && /^```$/ { printf "%s", block; printf "%c", 0; block = ""; inside = 0; next }
    inside { block = block $0 "\n"; next }
    { marked = ($0 == "<!-- runnable -->") }
  ' "$1"
}

# The first word of each simple command of a block: its lines cut at comments, pipes,
# lists and command substitutions, assignments and a leading env, sudo or time passed over.
programs_of() {
  sed -e 's/#.*$//' -e 's/\$(/\n/g; s/`/\n/g; s/&&/\n/g; s/||/\n/g; s/[|;&(){}]/\n/g' <<<"$1" |
    awk '{ for (i = 1; i <= NF; i++) { if ($i ~ /^[A-Za-z_][A-Za-z0-9_]*=/ || $i == "env" || $i == "sudo" || $i == "time") continue; print $i; break } }'
}

# The packages a fresh machine has after setup.sh, one a line.
packages_after_setup() {
  local setup=$1
  {
    dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" { print $1 }'
    mapfile -t listed < <("$setup" --packages native win32 bench)
    printf '%s\n' "${listed[@]%%:*}"
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
      --no-enhances "${listed[@]}" 2>/dev/null | grep -v '^ ' | grep -v '^<'
  } | sed 's/:.*//' | sort -u
}

# The package that installed a program (a path's or a name's on PATH), empty when none did.
package_of() {
  local path
  path=$(command -v "$1") || return 0
  for file in "$path" "$(readlink -f "$path")" "${path/#\/usr\/bin\//\/bin\/}"; do
    dpkg -S "$file" 2>/dev/null | sed 's/:.*//; s/, .*//' | head -n 1 | grep . && return 0
  done
  return 0
}

# Fails, naming each, when a block names a program a fresh machine lacks after setup.sh.
check_programs() {
  local readme=$1 setup=$2 allowed block program package n=0 bad=0
  allowed=$(packages_after_setup "$setup")
  while IFS= read -r -d '' block; do
    n=$((n + 1))
    while IFS= read -r program; do
      case "$program" in build/bin/*) continue ;; esac
      case "$(type -t "$program" 2>/dev/null || true)" in builtin | keyword) continue ;; esac
      package=$(package_of "$program")
      if [ -z "$package" ]; then
        echo "block $n names $program, which no Debian package installs here (add its package to scripts/setup.sh)"
        bad=$((bad + 1))
      elif ! grep -qx "$package" <<<"$allowed"; then
        echo "block $n names $program, of the package $package, which scripts/setup.sh does not install"
        bad=$((bad + 1))
      fi
    done < <(programs_of "$block")
  done < <(blocks_of "$readme")
  [ "$bad" -eq 0 ]
}

if [ "${1:-}" = --programs ]; then
  check_programs "$2" "$3"
  exit
fi

readme=$1 bin=$2 examples=$3 work=$4
check_programs "$readme" "$(dirname "$readme")/scripts/setup.sh"

rm -rf "$work"
mkdir -p "$work"
blocks=0 failed=0
# Each block's lines, a NUL after each block.
while IFS= read -r -d '' block; do
  blocks=$((blocks + 1))
  folder="$work/block-$blocks"
  mkdir -p "$folder/build/bin" "$folder/build/demo"
  for file in "$bin"/*; do ln -s "$file" "$folder/build/bin/"; done
  ln -s "$examples" "$folder/examples"
  (cd "$folder" && build/bin/xnl-host run --create --store build/demo/store.db examples/demo-session.jsonl \
    > /dev/null 2> build/demo/session.err) || true  # the session's refusals exit 1, as in the demo
  if [ ! -s "$folder/build/demo/store.db" ]; then
    echo "block $blocks: the demo's store was not made:"; cat "$folder/build/demo/session.err"; exit 1
  fi
  if (cd "$folder" && bash -euo pipefail -c "$block") > "$folder/out" 2>&1; then
    echo "block $blocks: ran"
  else
    failed=$((failed + 1))
    echo "block $blocks failed:"; printf '%s\n' "$block" | sed 's/^/  | /'
    sed 's/^/  > /' "$folder/out"
  fi
done < <(blocks_of "$readme")

if [ "$blocks" -eq 0 ]; then
  echo "no block of $readme is marked runnable"; exit 1
fi
[ "$failed" -eq 0 ]
