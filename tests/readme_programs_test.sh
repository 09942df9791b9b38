#!/usr/bin/env bash
# The README check's rule for the programs a runnable block names, case by case: each
# case is a one-block README and whether the check takes it. A case that breaks says
# which rule it pins.
#   tests/readme_programs_test.sh CHECK SETUP WORK_DIR
set -euo pipefail
check=$1 setup=$2 work=$3
rm -rf "$work" && mkdir -p "$work"

# name | takes (yes/no) | the block's one line
cases=(
  "the project's own program|yes|build/bin/xnl-host show --store build/demo/store.db"
  "a program of an essential package, in a pipe|yes|build/bin/xnl-host log | head -3"
  "a program setup.sh installs|yes|sqlite3 -readonly s.db 'SELECT 1' | iconv -f GBK -t UTF-8"
  "a builtin after an assignment|yes|LC_ALL=C cd /tmp && echo ok"
  "a program no package installs|no|no-such-program-anywhere --version"
  "a program of a package setup.sh lacks, after &&|no|true && git --version"
  "a program of a package setup.sh lacks, in \$( )|no|echo \$(git --version)"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name takes line <<<"$row"
  printf '%s\n\n<!-- runnable -->\n```sh\n%s\n```\n' "# a README" "$line" > "$work/README.md"
  if bash "$check" --programs "$work/README.md" "$setup" > "$work/out" 2>&1; then got=yes; else got=no; fi
  if [ "$got" != "$takes" ]; then
    failed=$((failed + 1))
    echo "FAILED: $name: expected the check to say $takes, it said $got:"; sed 's/^/  > /' "$work/out"
  else
    echo "ok: $name"
  fi
done
[ "$failed" -eq 0 ]
