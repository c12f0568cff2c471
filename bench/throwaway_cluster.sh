# Sourced by the benchmark scripts (needs $repo, the checkout's top folder).
#
# field NAME LINE: the value of NAME=value in a "result: key=value ..." line of a bench
# program, "-" when the line has none.
#
# start_throwaway_cluster NAME: starts a PostgreSQL cluster (scripts/pg.sh) in a new folder
# "$TMPDIR/NAME.XXXXXX", exports its connection settings, sets $cluster to the folder and
# psql_q to a quiet psql that stops on the first error, and stops and removes the cluster
# when the script exits (also on Ctrl-C or TERM).
#
# With here_mode=1 (a script's --here) it starts nothing: the run uses the server the PG*
# environment points at (the test suite's, for a smoke run), in a scratch folder. Database
# names then end with $db_suffix, so such a run meets no other database, and every database
# with that suffix is dropped when the script exits.

field() { # field NAME LINE
  local v
  v="$(tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p")"
  echo "${v:--}"
}

# shellcheck disable=SC2317  # called by the trap
stop_throwaway_cluster() {
  "$repo/scripts/pg.sh" stop "$cluster" >/dev/null 2>&1 || true
  rm -rf "$cluster"
}

# shellcheck disable=SC2317  # called by the trap
drop_own_databases() {
  local name
  psql -X -At -d postgres -v suffix="$db_suffix" <<<"SELECT datname FROM pg_database
      WHERE right(datname, length(:'suffix')) = :'suffix'" |
    while read -r name; do
      psql -X -q -d postgres -c "DROP DATABASE IF EXISTS \"$name\"" || true
    done
  rm -rf "$cluster"
}

start_throwaway_cluster() {
  cluster="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  psql_q=(psql -X -q -v ON_ERROR_STOP=1)
  trap 'exit 130' INT
  trap 'exit 143' TERM
  db_suffix=""
  if ((${here_mode:-0})); then
    db_suffix="_smoke$$"
    trap drop_own_databases EXIT
    echo "== using the server of the PG* environment (${PGHOST:-local socket}:${PGPORT:-5432})"
    return 0
  fi
  trap stop_throwaway_cluster EXIT
  echo "== starting a throwaway cluster in $cluster"
  "$repo/scripts/pg.sh" start "$cluster"
  set -a
  # shellcheck disable=SC1091
  . "$cluster/env"
  set +a
}
