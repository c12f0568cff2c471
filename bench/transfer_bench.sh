#!/usr/bin/env bash
# Transfer service benchmark: system transfers and their deletion on a generated farm.
#
# Starts a throwaway PostgreSQL cluster (scripts/pg.sh), generates a farm with
# bench/generate_farm.sql (and checks it with bench/check_farm.sql), then for each transfer size
# runs build/bench/transfer_bench on a fresh copy of the farm: the create phase (N transfers of
# P products each between farm warehouses), the consistency checks, the delete phase (every
# transfer just made, newest first) and the checks again. Prints each phase's transfers per
# second and statements per moved product, and a summary table; stops the cluster and removes
# it.
#
# Usage: bench/transfer_bench.sh [--scale N] [--sizes P/N,P/N,...] [--build DIR] [--no-check]
#                                [--here]
#   scale     farm size for bench/generate_farm.sql; default 10
#   sizes     products per transfer / number of transfers; default 1/40,20/10
#   build     the build folder holding bench/transfer_bench; default $BUILD_DIR or ./build
#   no-check  skip the consistency checks
#   here      use the server of the PG* environment instead of a throwaway cluster (the test
#             suite runs it so at tiny sizes, to keep the benchmark working)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${BUILD_DIR:-$repo/build}"
scale=10
sizes="1/40,20/10"
check=1

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

while (($#)); do
  case "$1" in
    --scale) scale="${2:?--scale needs a value}"; shift ;;
    --scale=*) scale="${1#*=}" ;;
    --sizes) sizes="${2:?--sizes needs a value}"; shift ;;
    --sizes=*) sizes="${1#*=}" ;;
    --build) build="${2:?--build needs a value}"; shift ;;
    --build=*) build="${1#*=}" ;;
    --no-check) check=0 ;;
    --here) here_mode=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "transfer_bench.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [[ ! "$scale" =~ ^[0-9]+$ ]] || ((scale < 1 || scale > 1000)); then
  echo "transfer_bench.sh: scale '$scale' is not a number from 1 to 1000" >&2
  exit 2
fi
IFS=',' read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  if [[ ! "$size" =~ ^[0-9]+/[0-9]+$ ]]; then
    echo "transfer_bench.sh: size '$size' is not PRODUCTS/TRANSFERS" >&2
    exit 2
  fi
done
bin="$build/bench/transfer_bench"
if [[ ! -x "$bin" ]]; then
  echo "transfer_bench.sh: $bin not found; build it with: cmake --build $build --target transfer_bench" >&2
  exit 1
fi

# shellcheck source=bench/throwaway_cluster.sh
. "$here/throwaway_cluster.sh"
start_throwaway_cluster transfer-bench

farm="farm_s$scale$db_suffix"
echo
echo "== scale $scale: generating $farm"
"${psql_q[@]}" -d postgres -c "CREATE DATABASE $farm"
"${psql_q[@]}" -d "$farm" -f "$repo/db/schema.sql" -f "$repo/db/fifo_catalogue.sql"
"${psql_q[@]}" -v scale="$scale" -d "$farm" -f "$here/generate_farm.sql"

status=0
checks() { # checks DB WHEN
  ((check)) || return 0
  if "${psql_q[@]}" -d "$1" -f "$here/check_farm.sql" >"$cluster/check.out" 2>&1; then
    echo "   consistency checks $2: ok"
  else
    cat "$cluster/check.out"
    echo "   consistency checks $2: FAILED"
    status=1
  fi
}
checks "$farm" "of the generated farm"

results=()
for size in "${size_list[@]}"; do
  products="${size%/*}"
  transfers="${size#*/}"
  db="farm_s${scale}_p${products}$db_suffix"
  echo
  echo "== $transfers transfers of $products products"
  "${psql_q[@]}" -d postgres -c "CREATE DATABASE $db TEMPLATE $farm"
  for phase in create delete; do
    out="$cluster/$db.$phase.out"
    if "$bin" --phase "$phase" --products "$products" --transfers "$transfers" --db "$db" | tee "$out"; then
      :
    else
      status=1
    fi
    line="$(grep '^result: ' "$out" || true)"
    results+=("${line:-result: phase=$phase products=$products FAILED-TO-RUN}")
    checks "$db" "after $phase"
  done
  "${psql_q[@]}" -d postgres -c "DROP DATABASE $db"
done

echo
echo "== summary (scale $scale)"
fmt="%7s %9s %10s %8s %12s %11s %15s %13s %9s\n"
# shellcheck disable=SC2059
printf "$fmt" PHASE PRODUCTS TRANSFERS WALL_S TRANSFERS/S STATEMENTS STMTS/TRANSFER STMTS/PRODUCT PEAK_KB
for line in "${results[@]}"; do
  # shellcheck disable=SC2059
  printf "$fmt" "$(field phase "$line")" "$(field products "$line")" "$(field transfers "$line")" \
    "$(field wall_s "$line")" "$(field transfers_per_s "$line")" "$(field statements "$line")" \
    "$(field statements_per_transfer "$line")" "$(field statements_per_product "$line")" \
    "$(field peak_kb "$line")"
done
exit "$status"
