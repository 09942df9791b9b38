#!/usr/bin/env bash
# What xnl-host's man page gives a reader of an installed tool: the sections a man page
# reader looks for, the format page where it is installed, and no builder's store (the
# page is written here as the build writes it, with a store in XNL_STORE).
#   tests/man_page_test.sh HOST HELP2MAN SHARE_SCRIPT WORK_DIR
set -euo pipefail
host=$1 help2man=$2 script=$3 work=$4
rm -rf "$work" && mkdir -p "$work/man/man1" "$work/bash-completion/completions"
XNL_STORE='/builders/own/store.db' cmake -DHOST="$host" -DHELP2MAN="$help2man" -DSHARE="$work" -P "$script" >/dev/null
page=$work/man/man1/xnl-host.1
failed=0
for section in "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO"; do
  grep -Eq "^\.SH \"?$section\"?\$" "$page" || { echo "FAILED: no section $section"; failed=1; }
done
grep -q 'share/doc/xnl\\-host/format.md' "$page" || { echo "FAILED: the installed format page is not named"; failed=1; }
grep -q "XNL_STORE" "$page" || { echo "FAILED: XNL_STORE is not named"; failed=1; }
if grep -q "builders/own" "$page" "$work/bash-completion/completions/xnl-host"; then
  echo "FAILED: the builder's XNL_STORE went into the page"; failed=1
fi
[ "$failed" = 0 ] && echo "ok: the man page has its sections, and no builder's store"
exit "$failed"
