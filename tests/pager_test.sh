#!/usr/bin/env bash
# A person's output on a terminal goes through the pager as git's does, and nothing
# else does: each case runs xnl-host on a terminal of its own (script(1)) with a pager
# that keeps what it was given, and says whether the pager got the output.
#   tests/pager_test.sh HOST WORK_DIR
set -uo pipefail
host=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
store=$work/store.db
"$host" call --create --store "$store" 125011 1960=2031 >/dev/null || { echo "FAILED: no store to show"; exit 1; }
keep="cat > '$work/paged'"

# name | environment | the command line after xnl-host | paged (yes/no) | exit status
cases=(
  "show on a terminal|XNL_PAGER=\"$keep\"|show --store '$store' fund_company|yes|0"
  "PAGER where XNL_PAGER is unset|PAGER=\"$keep\"|log --store '$store' --last 1|yes|0"
  "XNL_PAGER before PAGER|XNL_PAGER=\"$keep\" PAGER=false|services --human|yes|0"
  "help COMMAND|XNL_PAGER=\"$keep\"|help show|yes|0"
  "a status that is not 0 stands|XNL_PAGER=\"$keep\"|show --store '$store' trading_day 2099|yes|1"
  "--no-pager|XNL_PAGER=\"$keep\"|--no-pager show --store '$store'|no|0"
  "not a terminal|XNL_PAGER=\"$keep\"|show --store '$store' > '$work/printed'|no|0"
  "run is never paged|XNL_PAGER=\"$keep\"|run --store '$store' /dev/null|no|0"
  "JSON lines are never paged|XNL_PAGER=\"$keep\"|show --store '$store' --json|no|0"
  "cat is no pager|XNL_PAGER=cat|show --store '$store'|no|0"
)
failed=0
for row in "${cases[@]}"; do
  IFS='|' read -r name env line paged status <<<"$row"
  rm -f "$work/paged"
  script -qec "unset XNL_PAGER PAGER; export $env; '$host' $line" /dev/null >"$work/out" 2>&1 </dev/null
  got_status=$?
  got=no
  [ -e "$work/paged" ] && got=yes  # the pager ran (what show finds nothing of is empty)
  if [ "$got" != "$paged" ] || [ "$got_status" != "$status" ]; then
    failed=1
    echo "FAILED: $name: paged $got (expected $paged), status $got_status (expected $status)"; sed 's/^/  > /' "$work/out" | head -5
  else
    echo "ok: $name"
  fi
done
exit "$failed"
