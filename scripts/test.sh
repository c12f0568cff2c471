#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer), starts a throwaway PostgreSQL server and
# runs every test of both builds against it. The server and its files are removed at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

jobs=$(nproc)
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
configure_and_build "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
configure_and_build "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DFARM_SANITIZE=ON \
  -DFARM_BUILD_BENCH=OFF

pgdir=$(mktemp -d /tmp/farm-test-pg.XXXXXX)
cleanup() {
  "$root/scripts/pg.sh" stop "$pgdir" || true
  rm -rf "$pgdir"
}
trap cleanup EXIT
"$root/scripts/pg.sh" start "$pgdir"
set -a
# shellcheck disable=SC1091
. "$pgdir/env"
set +a

# Every integration test copies this template into a database of its own.
export FARM_TEST_TEMPLATE=farm_template
psql -X -q -v ON_ERROR_STOP=1 -d postgres -c "CREATE DATABASE $FARM_TEST_TEMPLATE" >/dev/null
psql -X -q -v ON_ERROR_STOP=1 -d "$FARM_TEST_TEMPLATE" \
  -f "$root/db/schema.sql" -f "$root/db/fifo_catalogue.sql" >/dev/null

status=0
echo "== tests (plain build)"
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure || status=1
echo "== tests (AddressSanitizer + UndefinedBehaviorSanitizer build)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" --output-on-failure || status=1
exit $status
