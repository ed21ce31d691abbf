# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # root, write_state and the ports and pids belong to the caller
# Starting and stopping throwaway PostgreSQL 15 and MariaDB 10.11 servers:
# sourced by scripts/test-servers and scripts/sample-servers.
#
# The caller defines say, die and write_state (called whenever a server's
# pid becomes known, so that a failure after it can still stop the server),
# and sets root (the servers' folder). pg_launch and mysql_launch set
# pg_port/pg_pid and my_port/my_pid; with port_from set they take the first
# free port from there on, else a random free one.

pg_bin=/usr/lib/postgresql/15/bin

# Run a command as the servers' user: "nobody" when we are root, else ourselves.
if [ "$(id -u)" = 0 ]; then
  srv_uid="$(id -u nobody)"
  srv_gid="$(id -g nobody)"
  srv_prefix=(setpriv --reuid="$srv_uid" --regid="$srv_gid" --clear-groups --)
else
  srv_uid="$(id -u)"
  srv_gid="$(id -g)"
  srv_prefix=()
fi
as_srv() { "${srv_prefix[@]}" "$@"; }

servers_installed() {
  [ -x "$pg_bin/postgres" ] || die "PostgreSQL 15 is not installed (run scripts/setup)"
  [ -x /usr/sbin/mariadbd ] || die "MariaDB is not installed (run scripts/setup)"
}

# True while process $1 runs and is one of ours: its command line names our
# folder $2 (a recycled pid is someone else's and is left alone).
alive() {
  [ -n "${1:-}" ] && [ -n "${2:-}" ] && [ -r "/proc/$1/cmdline" ] &&
    tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$2"
}

# Stops a process we started: the signal, then up to 30 s, then SIGKILL.
stop_pid() {
  local pid="$1" sig="$2" dir="$3"
  alive "$pid" "$dir" || return 0
  kill -"$sig" "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    alive "$pid" "$dir" || return 0
    sleep 0.1
  done
  say "process $pid did not stop; killing it"
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    alive "$pid" "$dir" || return 0
    sleep 0.1
  done
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# A free TCP port on 127.0.0.1 below the ephemeral range; never 3306.
pick_port() {
  local p
  for _ in $(seq 1 500); do
    p=$((20000 + RANDOM % 12000))
    [ "$p" = 3306 ] && continue
    if ! port_taken "$p"; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

# The first free port from $1 on (never 3306), within 200 of it.
pick_port_from() {
  local p
  for p in $(seq "$1" $(($1 + 199))); do
    [ "$p" = 3306 ] && continue
    [ "$p" -gt 65535 ] && return 1
    if ! port_taken "$p"; then
      echo "$p"
      return 0
    fi
  done
  return 1
}

next_port() {
  if [ -n "${port_from:-}" ]; then pick_port_from "$port_from"; else pick_port; fi
}

random_password() { od -An -N12 -tx1 /dev/urandom | tr -d ' \n'; }

show_log() {
  say "last lines of $1:"
  tail -n 30 "$1" >&2 2>/dev/null || true
}

# The self-signed certificate both servers offer for TLS, valid $1 days.
make_tls() {
  mkdir -p "$root/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days "$1" -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$root/tls/server.key" -out "$root/tls/server.crt" >/dev/null 2>&1 ||
    die "openssl could not make the certificate"
  chmod 600 "$root/tls/server.key"
  chown -R "$srv_uid:$srv_gid" "$root/tls"
}

pg_init() {
  local dir="$root/pg"
  mkdir -p "$dir"
  chown "$srv_uid:$srv_gid" "$dir"
  as_srv "$pg_bin/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    {
      show_log "$dir/initdb.log"
      die "initdb failed"
    }
  cat >"$dir/data/pg_hba.conf" <<HBA
# Local admin through the socket inside this folder; passwords over TCP.
local all all trust
host  all all 127.0.0.1/32 scram-sha-256
HBA
  chown "$srv_uid:$srv_gid" "$dir/data/pg_hba.conf"
}

pg_launch() {
  local dir="$root/pg" attempt
  for attempt in 1 2 3 4 5; do
    pg_port="$(next_port)" || die "no free port for PostgreSQL"
    cat >"$dir/data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $pg_port
unix_socket_directories = '$dir'
password_encryption = 'scram-sha-256'
ssl = on
ssl_cert_file = '$root/tls/server.crt'
ssl_key_file = '$root/tls/server.key'
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
log_line_prefix = '%m [%p] %d '
CONF
    chown "$srv_uid:$srv_gid" "$dir/data/postgresql.auto.conf"
    if as_srv "$pg_bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      start </dev/null >"$dir/pg_ctl.log" 2>&1 9>&-; then
      break
    fi
    if grep -q "already in use" "$dir/server.log" 2>/dev/null && [ "$attempt" -lt 5 ]; then
      say "PostgreSQL port $pg_port was taken; trying another"
      [ -n "${port_from:-}" ] && port_from=$((pg_port + 1))
      continue
    fi
    show_log "$dir/server.log"
    die "PostgreSQL did not start"
  done
  pg_pid="$(head -n1 "$dir/data/postmaster.pid")"
  write_state
}

# The admin's psql through the socket: psql_admin DATABASE ARGS...
psql_admin() {
  local db="$1"
  shift
  as_srv "$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$root/pg" -p "$pg_port" -U postgres -d "$db" "$@"
}

mysql_init() {
  local dir="$root/mysql"
  mkdir -p "$dir/tmp"
  chown -R "$srv_uid:$srv_gid" "$dir"
  # The admin account authenticates by the unix socket's peer: the servers' user.
  as_srv /usr/bin/mariadb-install-db --no-defaults --datadir="$dir/data" \
    --auth-root-authentication-method=socket --auth-root-socket-user="$(as_srv id -un)" \
    --skip-test-db --skip-name-resolve --tmpdir="$dir/tmp" >"$dir/install.log" 2>&1 ||
    {
      show_log "$dir/install.log"
      die "mariadb-install-db failed"
    }
}

# The admin's mariadb client through the socket, statements on standard input.
mysql_admin() {
  as_srv /usr/bin/mariadb --no-defaults --socket="$root/mysql/mariadbd.sock" -u "$(as_srv id -un)"
}

mysql_launch() {
  local dir="$root/mysql" attempt me
  me="$(as_srv id -un)"
  for attempt in 1 2 3 4 5; do
    my_port="$(next_port)" || die "no free port for MariaDB"
    rm -f "$dir/error.log"
    # Started straight from here (no subshell) so that $! is the server
    # itself: setpriv execs it.
    "${srv_prefix[@]}" /usr/sbin/mariadbd --no-defaults --datadir="$dir/data" \
      --socket="$dir/mariadbd.sock" --port="$my_port" --bind-address=127.0.0.1 \
      --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" --tmpdir="$dir/tmp" \
      --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --ssl-cert="$root/tls/server.crt" --ssl-key="$root/tls/server.key" \
      --max-connections=300 --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 \
      </dev/null >"$dir/stdout.log" 2>&1 9>&- &
    my_pid=$!
    write_state
    for _ in $(seq 1 600); do
      alive "$my_pid" "$root" || break
      if as_srv /usr/bin/mariadb-admin --no-defaults --socket="$dir/mariadbd.sock" -u "$me" \
        --connect-timeout=2 ping >/dev/null 2>&1; then
        break
      fi
      sleep 0.1
    done
    if alive "$my_pid" "$root" && as_srv /usr/bin/mariadb-admin --no-defaults \
      --socket="$dir/mariadbd.sock" -u "$me" ping >/dev/null 2>&1; then
      break
    fi
    stop_pid "$my_pid" TERM "$root"
    my_pid=""
    if grep -q "already in use" "$dir/error.log" 2>/dev/null && [ "$attempt" -lt 5 ]; then
      say "MariaDB port $my_port was taken; trying another"
      [ -n "${port_from:-}" ] && port_from=$((my_port + 1))
      continue
    fi
    show_log "$dir/error.log"
    die "MariaDB did not start"
  done
}

# The pids a start that failed half way may not have recorded yet: from the
# servers' own pid files.
pg_pid_file() { [ -f "$1/pg/data/postmaster.pid" ] && head -n1 "$1/pg/data/postmaster.pid"; }
mysql_pid_file() { [ -f "$1/mysql/mariadbd.pid" ] && cat "$1/mysql/mariadbd.pid"; }

# Stops both servers of folder $1; SIGINT is PostgreSQL's fast shutdown
# (SIGTERM would wait for clients).
stop_servers() {
  local dir="$1" pg="${2:-}" my="${3:-}"
  [ -n "$dir" ] || return 0
  [ -n "$pg" ] || pg="$(pg_pid_file "$dir" || true)"
  [ -n "$my" ] || my="$(mysql_pid_file "$dir" || true)"
  stop_pid "$pg" INT "$dir"
  stop_pid "$my" TERM "$dir"
}
