# Sourced by the benchmark scripts (needs $repo, the checkout's top folder).
#
# field NAME LINE: the value of NAME=value in a "result: key=value ..." line of a bench
# program, "-" when the line has none.
#
# start_throwaway_cluster NAME: starts a PostgreSQL cluster (scripts/pg.sh) in a new folder
# "$TMPDIR/NAME.XXXXXX", exports its connection settings, sets $cluster to the folder and
# psql_q to a quiet psql that stops on the first error, and stops and removes the cluster
# when the script exits (also on Ctrl-C or TERM).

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

start_throwaway_cluster() {
  cluster="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  trap stop_throwaway_cluster EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  echo "== starting a throwaway cluster in $cluster"
  "$repo/scripts/pg.sh" start "$cluster"
  set -a
  # shellcheck disable=SC1091
  . "$cluster/env"
  set +a
  psql_q=(psql -X -q -v ON_ERROR_STOP=1)
}
