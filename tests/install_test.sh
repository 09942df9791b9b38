#!/usr/bin/env bash
# What `cmake --install` gives a user: everything the installed xnl-host uses, found
# from where it is installed, not from the build. Installs the build into a prefix of
# the test's own and serves a store on the run's PostgreSQL cluster from there.
#   tests/install_test.sh BUILD_DIR WORK_DIR CLUSTER_SCRIPT
set -euo pipefail
build=$1 work=$2 cluster_script=$3
rm -rf "$work" && mkdir -p "$work"
prefix=$work/prefix
failed=0
fail() { failed=1; echo "FAILED: $*"; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAILED: cmake --install"; exit 1; }
host=$prefix/bin/xnl-host

# The files an installed tool's user reads.
for file in share/man/man1/xnl-host.1 share/doc/xnl-host/format.md; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done

# A schema of the test's own in the run's cluster, dropped at the end.
cluster=$(bash "$cluster_script" url "$XNL_PG_CLUSTER")
schema=install_test_$$
psql -q -v ON_ERROR_STOP=1 "$cluster" -c "CREATE SCHEMA $schema" >/dev/null
trap 'psql -q "$cluster" -c "DROP SCHEMA IF EXISTS $schema CASCADE" >/dev/null 2>&1 || true' EXIT
store="$cluster&options=-csearch_path%3D$schema"

# Away from the build: nothing found through it.
cd "$work"
if ! "$host" call --store "$store" --create 125011 1960=2031 >"$work/call.out" 2>"$work/call.err"; then
  fail "the installed xnl-host could not serve a PostgreSQL store:"; cat "$work/call.err"
fi
if ! "$host" show --store "$store" trading_day >"$work/show.out" 2>"$work/show.err" ||
   ! grep -q 2031 "$work/show.out"; then
  fail "the installed xnl-host does not show what it kept on PostgreSQL:"; cat "$work/show.out" "$work/show.err"
fi
[ "$failed" = 0 ] && echo "ok: the installed xnl-host serves a PostgreSQL store"
exit "$failed"
