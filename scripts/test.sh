#!/usr/bin/env bash
# Builds everything, natively and for 32-bit Windows, and runs every test of both
# (the Windows build's under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh native win32
ctest --preset native
ctest --preset win32
