#!/usr/bin/env bash
# Tool benchmarks: the maintenance tools against generated farms of growing size.
#
# Starts a throwaway PostgreSQL cluster (scripts/pg.sh); for each scale generates a farm with
# bench/generate_farm.sql into its own database (and checks it with bench/check_farm.sql), then
# runs every tool that is built: tallycheck (table report); twinmerge, relinker, coopfold and
# stockhaul (--all-locations --skip-ambiguous) as a dry run and with --apply (each apply on its
# own copy of the farm, checked again afterwards with bench/check_farm.sql). For stockhaul the
# result column gives the groups, the products moved (rows applied; rows planned in a dry run)
# and the statements and milliseconds per moved product. Prints per run the wall time, the statements issued (trace lines
# "[<ms>ms] [rows:<n>] ..." on standard output) and the peak memory, in one table at the end;
# stops the cluster and removes it.
#
# Usage: bench/tool_bench.sh [--scales "1 10 50"] [--build DIR] [--timeout SECONDS] [--no-check]
#                            [--keep-output DIR] [--here]
#   scales       farm sizes to generate (1 to 1000); default "1 10 50"
#   build        the build folder holding the tools; default $BUILD_DIR or ./build
#   timeout      stop a tool run after this many seconds (reported as a timeout); default none
#   no-check     skip the consistency checks of the generated farms and after each apply
#   keep-output  copy every run's standard output and error into DIR
#   here         use the server of the PG* environment instead of a throwaway cluster (the test
#                suite runs it so at scale 1, to keep the benchmark working)
# Each run's row is printed as soon as it ends, and all rows again at the end.
# A tool that is not built is skipped. Peak memory comes from GNU time when present, else from
# the build's bench/peak_rss.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${BUILD_DIR:-$repo/build}"
scales="1 10 50"
check=1
keep=""
limit=0

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "${BASH_SOURCE[0]}"; }

while (($#)); do
  case "$1" in
    --scales) scales="${2:?--scales needs a value}"; shift ;;
    --scales=*) scales="${1#*=}" ;;
    --build) build="${2:?--build needs a value}"; shift ;;
    --build=*) build="${1#*=}" ;;
    --timeout) limit="${2:?--timeout needs a value}"; shift ;;
    --timeout=*) limit="${1#*=}" ;;
    --no-check) check=0 ;;
    --keep-output) keep="${2:?--keep-output needs a value}"; shift ;;
    --keep-output=*) keep="${1#*=}" ;;
    --here) here_mode=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "tool_bench.sh: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
read -r -a scale_list <<<"$scales"
for s in "${scale_list[@]}"; do
  if [[ ! "$s" =~ ^[0-9]+$ ]] || ((s < 1 || s > 1000)); then
    echo "tool_bench.sh: scale '$s' is not a number from 1 to 1000" >&2
    exit 2
  fi
done
if [[ ! "$limit" =~ ^[0-9]+$ ]]; then
  echo "tool_bench.sh: timeout '$limit' is not a number of seconds" >&2
  exit 2
fi
build="$(cd "$build" && pwd)"
if [[ -n "$keep" ]]; then
  mkdir -p "$keep"
  keep="$(cd "$keep" && pwd)"
fi

# How peak memory is measured: GNU time, else the bench's own wrapper.
# shellcheck disable=SC2317  # measure is called by run_tool
if /usr/bin/time --version 2>&1 | grep -q GNU; then
  measure() { /usr/bin/time -f '%e %M' -o "$1" "${@:2}"; }
elif [[ -x "$build/bench/peak_rss" ]]; then
  measure() { "$build/bench/peak_rss" "$@"; }
else
  echo "tool_bench.sh: neither GNU time nor $build/bench/peak_rss is available" >&2
  exit 1
fi

# shellcheck source=bench/throwaway_cluster.sh
. "$here/throwaway_cluster.sh"
start_throwaway_cluster tool-bench
# The tools read .env from their working directory: run them where there is none.
workdir="$cluster/work"
mkdir -p "$workdir"

rows=()
gen_rows=()
status=0

# run_tool SCALE DB TOOL MODE ARGS...: one measured run; appends a row to the table.
run_tool() {
  local scale="$1" db="$2" tool="$3" mode="$4"
  shift 4
  local out="$cluster/run.out" err="$cluster/run.err" report="$cluster/run.time" rc=0
  echo "-- $tool $mode (scale $scale)"
  (
    cd "$workdir"
    unset APP_ENV
    export DB_HOST="$PGHOST" DB_PORT="$PGPORT" DB_USER="$PGUSER" DB_PASSWORD="$PGPASSWORD"
    export DB_NAME="$db"
    if ((limit > 0)); then
      measure "$report" timeout "$limit" "$build/$tool" "$@"
    else
      measure "$report" "$build/$tool" "$@"
    fi
  ) >"$out" 2>"$err" || rc=$?
  local wall="-" peak="-" statements result
  if [[ -s "$report" ]]; then
    read -r wall peak < <(tail -n 1 "$report")
  fi
  statements="$(grep -c '^\[[0-9.]*ms\] \[rows:' "$out" || true)"
  result="$(grep -a -m 1 -o -i 'overall status: [A-Z]*' "$out" | sed 's/.*: //' || true)"
  if [[ -z "$result" ]]; then
    result="$(grep -a -m 1 '^Summary: ' "$out" | grep -o 'plan_rows=[0-9]*' || true)"
  fi
  if [[ -z "$result" ]]; then
    result="$(grep -a -m 1 -E '^No .* found' "$out" || true)"
  fi
  local haul
  haul="$(grep -a -m 1 '^Summary: rows_planned=' "$out" || true)"
  if [[ -n "$haul" ]]; then
    local planned applied groups groups_applied moved
    planned="$(grep -o 'rows_planned=[0-9]*' <<<"$haul" | cut -d= -f2)"
    applied="$(grep -o 'rows_applied=[0-9]*' <<<"$haul" | cut -d= -f2)"
    groups="$(grep -o 'groups_planned=[0-9]*' <<<"$haul" | cut -d= -f2)"
    groups_applied="$(grep -o 'groups_applied=[0-9]*' <<<"$haul" | cut -d= -f2)"
    moved=$([[ "$mode" == apply ]] && echo "$applied" || echo "$planned")
    result="groups=$groups applied=$groups_applied moved_products=$moved"
    if ((moved > 0)) && [[ "$wall" != "-" ]]; then
      result+="$(awk -v s="$statements" -v w="$wall" -v m="$moved" \
        'BEGIN { printf " stmts/product=%.1f ms/product=%.1f", s / m, w * 1000 / m }')"
    fi
  fi
  if ((limit > 0 && rc == 124)); then
    result="timeout after ${limit}s"
    status=1
  elif ((rc != 0)); then
    # The last line of standard error without the date and time of a fatal stop.
    result="exit $rc: $(grep -a -v '^\[' "$err" | tail -n 1 |
      sed -E 's#^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} ##' | cut -c1-120)"
    status=1
  fi
  if [[ -n "$keep" ]]; then
    cp "$out" "$keep/s${scale}_${tool}_${mode}.out"
    cp "$err" "$keep/s${scale}_${tool}_${mode}.err"
  fi
  rows+=("$scale|$tool|$mode|$wall|$statements|$peak|${result:--}")
  echo "   wall ${wall} s, statements $statements, peak ${peak} KB: ${result:--}"
  rm -f "$report"
}

for scale in "${scale_list[@]}"; do
  db="farm_s$scale$db_suffix"
  echo
  echo "== scale $scale: generating $db"
  "${psql_q[@]}" -d postgres -c "CREATE DATABASE $db"
  "${psql_q[@]}" -d "$db" -f "$repo/db/schema.sql" -f "$repo/db/fifo_catalogue.sql"
  started=$(date +%s%N)
  "${psql_q[@]}" -v scale="$scale" -d "$db" -f "$here/generate_farm.sql"
  gen_ms=$((($(date +%s%N) - started) / 1000000))
  if ((check)); then
    echo "== scale $scale: consistency checks"
    "${psql_q[@]}" -d "$db" -f "$here/check_farm.sql"
  fi
  counts="$(psql -X -At -F ' ' -d "$db" -c "SELECT (SELECT count(*) FROM stock_logs),
      (SELECT count(*) FROM stock_allocations), (SELECT count(*) FROM product_warehouses),
      (SELECT pg_size_pretty(pg_database_size(current_database())))")"
  read -r logs allocations pws size <<<"$counts"
  gen_rows+=("$scale|$((gen_ms / 1000)).$((gen_ms % 1000 / 100))|$logs|$allocations|$pws|$size")

  run_tool "$scale" "$db" tallycheck table
  for tool in twinmerge relinker coopfold stockhaul; do
    if [[ ! -x "$build/$tool" ]]; then
      echo "-- $tool not built in $build: skipped"
      rows+=("$scale|$tool|-|-|-|-|not built")
      continue
    fi
    extra=()
    if [[ "$tool" == stockhaul ]]; then
      extra=(--all-locations --skip-ambiguous)
    fi
    run_tool "$scale" "$db" "$tool" dry-run "${extra[@]}"
    copy="farm_s${scale}_${tool}$db_suffix"
    "${psql_q[@]}" -d postgres -c "CREATE DATABASE $copy TEMPLATE $db"
    run_tool "$scale" "$copy" "$tool" apply --apply "${extra[@]}"
    if ((check)); then
      # The bookkeeping must still hold after the tool changed the farm.
      last=$((${#rows[@]} - 1))
      if "${psql_q[@]}" -d "$copy" -f "$here/check_farm.sql" >"$cluster/check.out" 2>&1; then
        rows[last]="${rows[last]}; checks ok"
        echo "   consistency checks after the apply: ok"
      else
        cat "$cluster/check.out"
        rows[last]="${rows[last]}; checks FAILED"
        echo "   consistency checks after the apply: FAILED"
        status=1
      fi
    fi
    "${psql_q[@]}" -d postgres -c "DROP DATABASE $copy"
  done
done

echo
echo "== generated farms"
fmt="%6s %10s %11s %12s %11s %10s\n"
# shellcheck disable=SC2059
printf "$fmt" SCALE LOAD_S STOCK_LOGS ALLOCATIONS STOCK_ROWS DB_SIZE
for r in "${gen_rows[@]}"; do
  IFS='|' read -r a b c d e f <<<"$r"
  # shellcheck disable=SC2059
  printf "$fmt" "$a" "$b" "$c" "$d" "$e" "$f"
done

echo
echo "== tool runs"
fmt="%6s  %-10s  %-8s  %9s  %11s  %10s  %s\n"
# shellcheck disable=SC2059
printf "$fmt" SCALE TOOL MODE WALL_S STATEMENTS PEAK_KB RESULT
for r in "${rows[@]}"; do
  IFS='|' read -r a b c d e f g <<<"$r"
  # shellcheck disable=SC2059
  printf "$fmt" "$a" "$b" "$c" "$d" "$e" "$f" "$g"
done
exit "$status"
