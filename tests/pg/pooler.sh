#!/usr/bin/env bash
# A throw-away connection pooler (Debian's pgbouncer) in front of a cluster that
# tests/pg/cluster.sh started, for one test run:
#   tests/pg/pooler.sh start DIR CLUSTER_DIR [KEY=VALUE...]
#                                              starts one in front of it, prints its URI
#   tests/pg/pooler.sh stop DIR [now]          stops it (by its pidfile) and removes DIR;
#                                              now: at once (SIGTERM), not waiting for its
#                                              server connections to be let go
# A KEY=VALUE sets a setting of pgbouncer's own (pool_mode=statement, max_client_conn=1),
# for a test that starts a pooler of its own to meet its refusals; databases=NAME serves
# the database NAME alone (pgbouncer refuses any other), in place of every database.
# It pools in transaction mode (pool_mode = transaction) with 2 server connections per
# database and user, the way a team runs it in front of a busy server, so that each
# transaction of a client may go to another server connection. It lives in a fresh
# folder of its own under ${TMPDIR:-/tmp} and listens on a Unix socket there only
# (listen_addr empty), on a port of its own; it trusts the cluster's superuser (listed
# in its auth_file), as the cluster trusts it on its socket, and any other role the
# cluster has (looked up as the superuser: auth_user), so that a test may log in
# through it as a role of its own (tests/pg/pg_scratch.h). pgbouncer refuses root, as
# initdb does: as root it runs as the cluster's server user (nobody, or XNL_PG_USER).
# Debian's packaged instance (/etc/pgbouncer) is left alone. Needs pgbouncer
# (scripts/setup.sh installs it).
set -euo pipefail

readonly port=6432
readonly pool_size=2
readonly superuser=xnl

die() {
  echo "pooler.sh: $*" >&2
  exit 2
}

usage() { die "usage: pooler.sh start DIR CLUSTER_DIR [KEY=VALUE...] | stop DIR [now]"; }

# shellcheck source=tests/pg/server.sh
source "$(dirname "$0")/server.sh"

stop() {
  local dir=$1 now=${2:-} home pid
  [ -f "$dir/home" ] || { rm -rf "$dir"; return 0; }
  home=$(cat "$dir/home")
  case "$home" in
    */xnl-pgb.*) ;;
    *) die "$dir/home does not name a pooler of ours: $home" ;;
  esac
  if [ -f "$home/pgbouncer.pid" ]; then
    pid=$(cat "$home/pgbouncer.pid")
    # SIGINT: pgbouncer's safe shutdown, then SIGTERM's immediate one if it lingers.
    if [ "$now" = now ]; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.02; done
    elif kill -INT "$pid" 2>/dev/null; then
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then
        echo "pooler.sh: pgbouncer $pid did not stop at once; ending it" >&2
        kill -TERM "$pid" 2>/dev/null || true
      fi
    fi
  fi
  rm -rf "$home" "$dir"
}

start() {
  local dir=$1 cluster_dir=$2 user home cluster_home databases='*' setting
  shift 2
  declare -A settings=([pool_mode]=transaction [default_pool_size]=$pool_size [max_client_conn]=200)
  for setting in "$@"; do
    [[ $setting == *=* ]] || usage
    case ${setting%%=*} in
      databases) databases=${setting#*=} ;;
      pool_mode | default_pool_size | max_client_conn) settings[${setting%%=*}]=${setting#*=} ;;
      *) die "no such setting of a test's pooler: ${setting%%=*}" ;;
    esac
  done
  command -v pgbouncer >/dev/null || die "no pgbouncer: run scripts/setup.sh (it installs it)"
  [ -f "$cluster_dir/home" ] || die "no cluster started in $cluster_dir (tests/pg/cluster.sh start $cluster_dir)"
  cluster_home=$(cat "$cluster_dir/home")
  user=$(server_user)
  stop "$dir"  # a run that was interrupted may have left its pooler
  mkdir -p "$dir"
  home=$(mktemp -d "${TMPDIR:-/tmp}/xnl-pgb.XXXXXX")
  echo "$home" >"$dir/home"
  chown "$user" "$home"
  chmod 700 "$home"
  as_server "$home" sh -c 'cat >"$1/pgbouncer.ini"' sh "$home" <<EOF
[databases]
$databases = host=$cluster_home port=5432

[pgbouncer]
listen_addr =
listen_port = $port
unix_socket_dir = $home
auth_type = trust
auth_file = $home/users.txt
auth_user = $superuser
pool_mode = ${settings[pool_mode]}
default_pool_size = ${settings[default_pool_size]}
max_client_conn = ${settings[max_client_conn]}
pidfile = $home/pgbouncer.pid
logfile = $home/pgbouncer.log
EOF
  as_server "$home" sh -c 'printf "\"%s\" \"\"\n" "$2" >"$1/users.txt"' sh "$home" "$superuser"
  as_server "$home" pgbouncer -d -q "$home/pgbouncer.ini" ||
    { cat "$home/pgbouncer.log" >&2 2>/dev/null || true; die "pgbouncer did not start (as $user in $home)"; }
  local uri
  local db=postgres
  [ "$databases" = '*' ] || db=$databases
  uri="postgresql://$superuser@/$db?host=$(encoded "$home")&port=$port"
  for _ in $(seq 50); do
    psql "$uri" -qAtc "SELECT 1" >/dev/null 2>&1 && break
    sleep 0.1
  done
  psql "$uri" -qAt -v ON_ERROR_STOP=1 -c "SELECT 1" >/dev/null ||
    { cat "$home/pgbouncer.log" >&2 2>/dev/null || true; die "cannot reach the pooler just started in $home"; }
  echo "$uri" >"$dir/uri"
  echo "$uri"
}

[ $# -ge 2 ] || usage
command=$1
dir=$2
shift 2
case "$command" in
  start)
    [ $# -ge 1 ] || usage
    start "$dir" "$@"
    ;;
  stop)
    [ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = now ]; } || usage
    stop "$dir" "$@"
    ;;
  *) usage ;;
esac
