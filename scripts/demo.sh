#!/usr/bin/env bash
# Builds the module and serves a few fund company requests through xnl-host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh >/dev/null
echo "== the module's services"
build/bin/xnl-host services
echo
echo "== fund company requests (examples/fund-company.jsonl)"
build/bin/xnl-host trace --human examples/fund-company.jsonl
