#!/usr/bin/env bash
# Installs what the given builds need on Debian 12 (when missing) and builds them:
# native into build/, win32 into build-win32/; bench adds gnuplot for scripts/bench.sh's
# chart. Without arguments: the native build. --packages prints the Debian packages the
# builds need, one a line, and does nothing else (the README's test reads it).
#   scripts/setup.sh [--packages] [native] [win32] [bench]
set -euo pipefail
cd "$(dirname "$0")/.."

list_only=false
if [ "${1:-}" = --packages ]; then list_only=true; shift; fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(native)

# postgresql (initdb, pg_ctl) runs the tests' throw-away cluster, pgbouncer the
# connection pooler the store is tested behind; libpq-dev is the store's PostgreSQL client.
packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev libsqlite3-dev
  libbenchmark-dev clang libclang-rt-14-dev rapidjson-dev libcli11-dev jq valgrind gcovr
  postgresql pgbouncer libpq-dev)
# sqlite3 is the command-line shell the README's recipes read a store with (libsqlite3-dev
# is only the library).
packages+=(sqlite3)
# libssl-dev gives the store's copy its digest (OpenSSL's SHA-256, libcrypto).
packages+=(libssl-dev)
# openssl makes the client certificate and encrypted key the PostgreSQL tests give libpq.
packages+=(openssl)
# help2man writes xnl-host's man page from its --help; bash-completion gives its completion
# script the helpers it uses and the folder it goes in.
packages+=(help2man bash-completion)
# strace plants the store's faults in its tests (a failed sync, a full disk, no thread).
packages+=(strace)
for preset in "${presets[@]}"; do
  case "$preset" in
    native) ;;
    # The mingw-w64 i686 cross compiler (posix threads), GoogleTest's sources to build
    # for it, and Wine with its 32-bit half, which needs the i386 architecture;
    # scripts/win32-stress.sh reads cores with gdb and symbolises with the binutils.
    win32) packages+=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 googletest wine wine32:i386
      gdb) ;;
    bench) packages+=(gnuplot-nox) ;;
    *) echo "unknown build: $preset (native, win32, bench)" >&2; exit 2 ;;
  esac
done

if $list_only; then printf '%s\n' "${packages[@]}"; exit 0; fi

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
  fi
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

for preset in "${presets[@]}"; do
  [ "$preset" != bench ] || continue
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
