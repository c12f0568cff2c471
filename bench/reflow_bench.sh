#!/usr/bin/env bash
# Engine benchmark: one large shard reflowed through the FIFO engine, at a few sizes.
#
# Starts a throwaway PostgreSQL cluster (scripts/pg.sh), loads db/schema.sql and
# db/fifo_catalogue.sql into a template database, and for each size runs
# build/bench/reflow_bench in a fresh copy of it; prints each run's figures and a summary
# table, then stops the cluster and removes it.
#
# Usage: bench/reflow_bench.sh [--large] [--sizes C/L,C/L,...] [--path both|step|auto|memory]
#                              [--step-limit N] [--build DIR] [--here]
#   sizes       consumers/lots per run; default 1000/200,10000/2000,50000/5000
#   path        how the engine reflows (see reflow_bench); default both: every size in memory,
#               and step by step up to --step-limit consumers
#   step-limit  largest shard (consumers) measured step by step; default 10000 (the step-by-step
#               reflow of 50000/5000 takes hours; --large lifts the limit)
#   build       the build folder holding bench/reflow_bench; default $BUILD_DIR or ./build
#   here        use the server of the PG* environment instead of a throwaway cluster (the test
#               suite runs it so at a tiny size, to keep the benchmark working)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${BUILD_DIR:-$repo/build}"
sizes="1000/200,10000/2000,50000/5000"
large=0
path=both
step_limit=10000

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

while (($#)); do
  case "$1" in
    --large) large=1 ;;
    --sizes) sizes="${2:?--sizes needs a value}"; shift ;;
    --sizes=*) sizes="${1#*=}" ;;
    --path) path="${2:?--path needs a value}"; shift ;;
    --path=*) path="${1#*=}" ;;
    --step-limit) step_limit="${2:?--step-limit needs a value}"; shift ;;
    --step-limit=*) step_limit="${1#*=}" ;;
    --build) build="${2:?--build needs a value}"; shift ;;
    --build=*) build="${1#*=}" ;;
    --here) here_mode=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "reflow_bench.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
((large)) && step_limit=1000000000

bin="$build/bench/reflow_bench"
if [[ ! -x "$bin" ]]; then
  echo "reflow_bench.sh: $bin not found; build it with: cmake --build $build --target reflow_bench" >&2
  exit 1
fi

runs=()
skipped=()
IFS=',' read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  if [[ ! "$size" =~ ^([0-9]+)/([0-9]+)$ ]]; then
    echo "reflow_bench.sh: size '$size' is not CONSUMERS/LOTS" >&2
    exit 2
  fi
  if [[ "$path" == both ]]; then
    runs+=("${BASH_REMATCH[1]} ${BASH_REMATCH[2]} memory")
    if ((BASH_REMATCH[1] <= step_limit)); then
      runs+=("${BASH_REMATCH[1]} ${BASH_REMATCH[2]} step")
    else
      skipped+=("${BASH_REMATCH[1]}/${BASH_REMATCH[2]} step by step (above --step-limit $step_limit)")
    fi
  else
    runs+=("${BASH_REMATCH[1]} ${BASH_REMATCH[2]} $path")
  fi
done

# shellcheck source=bench/throwaway_cluster.sh
. "$here/throwaway_cluster.sh"
start_throwaway_cluster reflow-bench
template="reflow_template$db_suffix"
"${psql_q[@]}" -d postgres -c "CREATE DATABASE $template"
"${psql_q[@]}" -d "$template" -f "$repo/db/schema.sql" -f "$repo/db/fifo_catalogue.sql"

results=()
status=0
for run in "${runs[@]}"; do
  read -r consumers lots run_path <<<"$run"
  db="reflow_${consumers}_${lots}_${run_path}$db_suffix"
  echo
  echo "== reflow of $consumers consumers over $lots lots (path $run_path)"
  "${psql_q[@]}" -d postgres -c "CREATE DATABASE $db TEMPLATE $template"
  out="$cluster/$db.out"
  if "$bin" --consumers "$consumers" --lots "$lots" --path "$run_path" --db "$db" | tee "$out"; then
    :
  else
    status=1
  fi
  line="$(grep '^result: ' "$out" || true)"
  if [[ -z "$line" ]]; then
    line="result: consumers=$consumers lots=$lots path=$run_path consistency=FAILED-TO-RUN"
  fi
  results+=("$line")
  "${psql_q[@]}" -d postgres -c "DROP DATABASE $db"
done

echo
echo "== summary"
fmt="%7s %9s %6s %10s %11s %10s %10s %9s %9s %12s %10s %11s\n"
# shellcheck disable=SC2059
printf "$fmt" PATH CONSUMERS LOTS WALL_S CONSUMERS/S STATEMENTS STMTS/CONS WRITTEN RELEASED BEYOND_2/ROW PEAK_KB CONSISTENCY
for line in "${results[@]}"; do
  # shellcheck disable=SC2059
  printf "$fmt" "$(field path "$line")" "$(field consumers "$line")" "$(field lots "$line")" "$(field wall_s "$line")" \
    "$(field consumers_per_s "$line")" "$(field statements "$line")" \
    "$(field statements_per_consumer "$line")" "$(field written "$line")" \
    "$(field released "$line")" "$(field beyond_2_per_row "$line")" "$(field peak_kb "$line")" \
    "$(field consistency "$line")"
done
for s in "${skipped[@]}"; do echo "not measured: $s"; done
exit "$status"
