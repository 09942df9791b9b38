#!/usr/bin/env bash
# Runs each block of the README marked runnable (a line `<!-- runnable -->` before a
# ```sh block) as written, each in a folder of its own set up as the project folder after
# scripts/demo.sh: the build's programs reachable as build/bin, examples/, and the demo's
# store at build/demo/store.db, made by xnl-host itself as the demo makes it. Nothing is
# written in the real build folder. A block fails when one of its commands does.
#   tests/readme_snippets.sh README BIN_DIR EXAMPLES_DIR WORK_DIR
set -euo pipefail
readme=$1 bin=$2 examples=$3 work=$4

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
done < <(awk '
  marked && /^```sh$/ { inside = 1; marked = 0; next }
  inside && /^```$/ { printf "%s", block; printf "%c", 0; block = ""; inside = 0; next }
  inside { block = block $0 "\n"; next }
  { marked = ($0 == "<!-- runnable -->") }
' "$readme")

if [ "$blocks" -eq 0 ]; then
  echo "no block of $readme is marked runnable"; exit 1
fi
[ "$failed" -eq 0 ]
