#!/usr/bin/env bash
# Builds the module and runs the demonstration session against a fresh store: every
# service at least once, the store's refusals, then the operation and customer logs and
# the parameters the store keeps.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build's progress shows: a first run installs and builds for minutes.
echo "== installing what is missing and building (scripts/setup.sh)"
scripts/setup.sh
echo
store=build/demo/store.db
mkdir -p build/demo
rm -f "$store" "$store-wal" "$store-shm"
echo "== the demonstration session (examples/demo-session.jsonl) against a fresh store, $store"
echo
status=0
build/bin/xnl-host run --create --store "$store" examples/demo-session.jsonl || status=$?
echo "== what the store logged"
build/bin/xnl-host log --store "$store"
echo
echo "== the parameters the store keeps now"
build/bin/xnl-host show --store "$store"
exit "$status"
