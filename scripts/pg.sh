#!/usr/bin/env bash
# A throwaway PostgreSQL cluster in a folder of its own, listening on 127.0.0.1.
#   pg.sh start DIR   initialises (when new) and starts a cluster in DIR; writes DIR/env with
#                     PGHOST, PGPORT, PGUSER, PGPASSWORD for a superuser that logs in with a
#                     password (generated per cluster, never built in)
#   pg.sh stop DIR    stops it
# As root the server runs as the postgres user, which owns DIR.
set -euo pipefail

cmd=${1:?usage: pg.sh start|stop DIR}
dir=${2:?usage: pg.sh start|stop DIR}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -n "$bindir" ]] || { echo "no PostgreSQL server found; run scripts/setup.sh" >&2; exit 1; }

as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

free_port() {
  local port
  for port in $(seq 55432 55632); do
    if ! (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  echo "no free port" >&2
  exit 1
}

case "$cmd" in
  start)
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$dir"; fi
    chmod 700 "$dir"
    if [[ ! -f "$dir/data/PG_VERSION" ]]; then
      password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
      pwfile="$dir/initdb.pw"
      (umask 077 && printf '%s\n' "$password" >"$pwfile")
      if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$pwfile"; fi
      as_owner "$bindir/initdb" -D "$dir/data" -U postgres --pwfile="$pwfile" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
        || { cat "$dir/initdb.log" >&2; rm -f "$pwfile"; exit 1; }
      rm -f "$pwfile"
      port=$(free_port)
      umask 077
      cat >"$dir/env" <<ENV
PGHOST=127.0.0.1
PGPORT=$port
PGUSER=postgres
PGPASSWORD=$password
ENV
      if [[ $(id -u) -eq 0 ]]; then chown postgres:postgres "$dir/env"; fi
    fi
    if as_owner "$bindir/pg_ctl" -D "$dir/data" status >/dev/null 2>&1; then
      exit 0  # already running
    fi
    port=$(grep '^PGPORT=' "$dir/env" | cut -d= -f2)
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start -o \
      "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off \
       -c full_page_writes=off -c max_connections=200 -c shared_buffers=256MB" >/dev/null \
      || { cat "$dir/server.log" >&2; exit 1; }
    ;;
  stop)
    if [[ -f "$dir/data/postmaster.pid" ]]; then
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null || true
    fi
    ;;
  *)
    echo "usage: pg.sh start|stop DIR" >&2
    exit 2
    ;;
esac
