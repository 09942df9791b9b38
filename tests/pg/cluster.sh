#!/usr/bin/env bash
# A throw-away PostgreSQL cluster for one test run (or one benchmark):
#   tests/pg/cluster.sh start DIR [SERVER OPTION...]   makes and starts one, prints its URI
#   tests/pg/cluster.sh url DIR                        prints the URI of the one started
#   tests/pg/cluster.sh stop DIR                       stops it and removes it and DIR
# DIR is the caller's folder for the cluster's notes (its URI, where it lives). The
# cluster itself lives in a fresh folder of its own under ${TMPDIR:-/tmp}, owned by the
# user that runs the server: initdb refuses root, so as root the server runs as nobody
# (XNL_PG_USER names another), and a short path keeps the socket's name within the
# 107 bytes a Unix socket allows. The server listens on a Unix socket in that folder
# (mode 0700: only its user and root get in) and on no TCP port. Extra server options
# (e.g. -c fsync=off) go to the server as given; without them it keeps the default
# durability (fsync on). Needs Debian's postgresql (scripts/setup.sh installs it).
set -euo pipefail

# The socket's name only: with no TCP listener the port takes no port of the machine.
# A server option that sets the port (-c port=N, -p N) names another, and the URI follows.
port=5432
# The cluster's own superuser and the roles whose members log in with a password, by
# scram-sha-256 and by md5 (the tests check that such a login works and that no
# message shows the password).
readonly superuser=xnl
readonly password_group=xnl_password
readonly md5_group=xnl_md5

die() {
  echo "cluster.sh: $*" >&2
  exit 2
}

usage() { die "usage: cluster.sh start DIR [SERVER OPTION...] | url DIR | stop DIR"; }

bindir() {
  local found
  found=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
  [ -n "$found" ] && [ -x "$found/initdb" ] && [ -x "$found/pg_ctl" ] ||
    die "no PostgreSQL server (initdb, pg_ctl under /usr/lib/postgresql/*/bin): run scripts/setup.sh"
  echo "$found"
}

# shellcheck source=tests/pg/server.sh
source "$(dirname "$0")/server.sh"

uri_of() { echo "postgresql://$superuser@/postgres?host=$(encoded "$1")&port=$port"; }

# Stops the cluster DIR notes, if any, and removes it and DIR.
stop() {
  local dir=$1 home
  [ -f "$dir/home" ] || { rm -rf "$dir"; return 0; }
  home=$(cat "$dir/home")
  case "$home" in
    */xnl-pg.*) ;;
    *) die "$dir/home does not name a cluster of ours: $home" ;;
  esac
  if [ -f "$home/data/postmaster.pid" ]; then
    as_server "$home" "$(bindir)/pg_ctl" -D "$home/data" -m immediate -w stop >/dev/null 2>&1 ||
      echo "cluster.sh: the server in $home did not stop cleanly; removing it anyway" >&2
  fi
  rm -rf "$home" "$dir"
}

start() {
  local dir=$1
  shift
  local bin user home uri
  bin=$(bindir)
  user=$(server_user)
  stop "$dir"  # a run that was interrupted may have left its cluster
  mkdir -p "$dir"
  home=$(mktemp -d "${TMPDIR:-/tmp}/xnl-pg.XXXXXX")
  echo "$home" >"$dir/home"
  chown "$user" "$home"
  chmod 700 "$home"
  # UTF8 under the C locale: the same on every machine whatever its environment.
  as_server "$home" "$bin/initdb" -N -D "$home/data" -U "$superuser" -E UTF8 --locale=C \
    --auth-local=trust --auth-host=reject >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; die "initdb failed (as $user in $home)"; }
  # Members of the password group log in with their password; everyone else is trusted
  # (only the server's user and root can reach the socket's folder).
  local hba="$home/data/pg_hba.conf"
  as_server "$home" sh -c 'printf "local all +%s scram-sha-256\nlocal all +%s md5\n" "$1" "$2" |
    cat - "$3" >"$3.new" && mv "$3.new" "$3"' sh "$password_group" "$md5_group" "$hba"
  local options="-k '$home' -p $port -c listen_addresses=''"
  local o previous=
  for o in "$@"; do
    options+=" $o"
    case "$previous $o" in
      "-c port="* | "-p "*) port=${o#port=} ;;
      *" -cport="* | *" --port="*) port=${o#*port=} ;;
    esac
    previous=$o
  done
  as_server "$home" "$bin/pg_ctl" -D "$home/data" -l "$home/server.log" -w -s -o "$options" start ||
    { cat "$home/server.log" >&2; die "the server did not start (as $user in $home)"; }
  uri=$(uri_of "$home")
  "$bin/psql" "$uri" -qAt -v ON_ERROR_STOP=1 -c "CREATE ROLE $password_group NOLOGIN" -c "CREATE ROLE $md5_group NOLOGIN" >/dev/null ||
    die "cannot reach the server just started in $home"
  echo "$uri" >"$dir/uri"
  echo "$uri"
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2
case "$command" in
  start) start "$dir" "$@" ;;
  url)
    [ $# -eq 0 ] || usage
    [ -f "$dir/uri" ] || die "no cluster started in $dir"
    cat "$dir/uri"
    ;;
  stop)
    [ $# -eq 0 ] || usage
    stop "$dir"
    ;;
  *) usage ;;
esac
