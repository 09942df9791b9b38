# What cluster.sh and pooler.sh share, sourced by both: the user a test server runs as
# (initdb and pgbouncer refuse root: as root, nobody or XNL_PG_USER), running a command
# as that user in a folder it can reach, and a path percent-encoded for a URI's query.

server_user() {
  if [ "$(id -u)" -eq 0 ]; then echo "${XNL_PG_USER:-nobody}"; else id -un; fi
}

# Runs a server command as the server's user, in its home (a folder it can reach).
as_server() {
  local home=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$home" && runuser -u "$(server_user)" -- "$@")
  else
    (cd "$home" && "$@")
  fi
}

# Percent-encodes a path for a URI's query.
encoded() {
  local s=$1 out="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case "$c" in
      [A-Za-z0-9/._~-]) out+=$c ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  echo "$out"
}
