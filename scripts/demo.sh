#!/usr/bin/env bash
# The demo: builds the tools, starts a local PostgreSQL server that stays up afterwards,
# loads the ERP schema, the FIFO rule catalogue and a small demo farm, and runs the tools on
# it. At the end it says where the database is, so you can go on by hand.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"

demo="$root/.demo"
mkdir -p "$demo"
"$root/scripts/pg.sh" start "$demo/pg"
set -a
# shellcheck disable=SC1091
. "$demo/pg/env"
set +a

# A database of its own, with a login of its own (password generated once, kept in .demo).
dbname=poultry_demo
dbuser=farm_operator
if [[ ! -f "$demo/operator.pw" ]]; then
  (umask 077 && head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$demo/operator.pw")
fi
dbpass=$(cat "$demo/operator.pw")
psql -X -q -v ON_ERROR_STOP=1 -d postgres -v user="$dbuser" -v pass="$dbpass" -v db="$dbname" <<'SQL' >/dev/null
SELECT format('CREATE ROLE %I LOGIN', :'user') WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'user') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L', :'user', :'pass') \gexec
SELECT format('DROP DATABASE IF EXISTS %I WITH (FORCE)', :'db') \gexec
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'user') \gexec
SQL
PGUSER=$dbuser PGPASSWORD=$dbpass psql -X -q -v ON_ERROR_STOP=1 -d "$dbname" \
  -f "$root/db/schema.sql" -f "$root/db/fifo_catalogue.sql" -f "$root/db/demo.sql" >/dev/null

# The tools read their settings from the environment or from .env in the working directory;
# the demo runs them from .demo with a .env file there.
(umask 077 && cat >"$demo/.env" <<ENV
DB_HOST=$PGHOST
DB_PORT=$PGPORT
DB_USER=$dbuser
DB_PASSWORD=$dbpass
DB_NAME=$dbname
DB_SSLMODE=disable
ENV
)
cd "$demo"
dbhost=$PGHOST
dbport=$PGPORT
unset PGHOST PGPORT PGUSER PGPASSWORD

step() { printf '\n\033[1m## %s\033[0m\n$ %s\n' "$1" "${*:2}"; }
# Only the report: the log lines and the statement trace that precede it are left out here
# (run the tools by hand to see them).
report() { "$@" | sed -n '/^\(\[[0-9.]*ms\]\|\x1b\)/!p'; }

say() { printf '\033[2m-> %s\033[0m\n' "$*"; }

step "tallycheck: verify soft-deleted kandang warehouses, farm stock against its ledger, orphaned references" \
  tallycheck
report "$root/build/tallycheck"
say "Read only. FAIL: two soft-deleted Sukabumi kandang warehouses still hold stock or a purchase item,"
say "and one Lawang farm row disagrees with its ledger."

# twinmerge on the duplicate stock rows of Magelang (area Jawa Tengah).
step "twinmerge: duplicate product warehouses (dry run)" twinmerge --area-name="'Jawa Tengah'"
report "$root/build/twinmerge" --area-name='Jawa Tengah'
say "Nothing changed: the groups it would merge, each into its lowest id."
step "twinmerge: merge them" twinmerge --area-name="'Jawa Tengah'" --apply
report "$root/build/twinmerge" --area-name='Jawa Tengah' --apply
say "Every reference now points at the survivors, the other rows are gone, their ledgers and FIFO"
say "allocations were rebuilt on the survivors - in one transaction."
step "twinmerge: nothing left to merge" twinmerge --area-name="'Jawa Tengah'"
report "$root/build/twinmerge" --area-name='Jawa Tengah'

# relinker on the kandang warehouse of Pandaan that is filed under Lawang.
step "relinker: kandang warehouses filed under the wrong location (dry run)" \
  relinker --kandang-location-name=Pandaan
report "$root/build/relinker" --kandang-location-name=Pandaan
say "Nothing changed: its feed and medicine rows and where they would go."
step "relinker: move them" relinker --kandang-location-name=Pandaan --apply
report "$root/build/relinker" --kandang-location-name=Pandaan --apply
say "The rows moved to the Pandaan farm warehouse (one merged with the row already there), every"
say "reference followed, the wrong warehouse is soft-deleted; verified before the commit."
step "relinker: nothing left" relinker --kandang-location-name=Pandaan
report "$root/build/relinker" --kandang-location-name=Pandaan

# coopfold on the kandang warehouses of Cileungsi.
step "coopfold: fold kandang warehouses into the farm warehouse (dry run)" \
  coopfold --kandang-location-name=Cileungsi
report "$root/build/coopfold" --kandang-location-name=Cileungsi
say "Nothing changed: the kandang rows and the farm warehouse they fold into."
step "coopfold: fold them" coopfold --kandang-location-name=Cileungsi --apply
report "$root/build/coopfold" --kandang-location-name=Cileungsi --apply
say "Both kandang warehouses are empty and soft-deleted; their stock, purchases and ledgers are the"
say "farm warehouse's now, FIFO allocations re-matched."
step "coopfold: nothing left" coopfold --kandang-location-name=Cileungsi
report "$root/build/coopfold" --kandang-location-name=Cileungsi

# stockhaul on the leftover kandang stock of Tegal|Brebes, then the rollback of that run.
step "stockhaul: leftover kandang stock of Tegal|Brebes (dry run)" \
  stockhaul --location-name="'Tegal|Brebes'"
report "$root/build/stockhaul" --location-name='Tegal|Brebes'
say "Nothing changed: one transfer per kandang warehouse would move what each row has on hand"
say "(ALLOCATED is what recordings already took from those lots; it is not moved again)."
step "stockhaul: move it" stockhaul --location-name="'Tegal|Brebes'" --apply
haul_err="$demo/stockhaul.err"
report "$root/build/stockhaul" --location-name='Tegal|Brebes' --apply 2> >(tee "$haul_err" >&2)
sleep 0.2
run_id=$(grep -o 'run_id=product-farm-transfer-[0-9T.Z]*' "$haul_err" | head -n 1 | cut -d= -f2)
say "One system transfer per group, each in its own transaction: the kandang rows are empty, the"
say "farm warehouse received the stock with a stock-log line on each side, FIFO re-matched."
step "tallycheck: the farm warehouse of Tegal|Brebes against its ledger" \
  tallycheck --kandang-location-name="'Tegal|Brebes'"
report "$root/build/tallycheck" --kandang-location-name='Tegal|Brebes'
step "stockhaul: what a rollback of that run would delete (dry run)" \
  stockhaul --rollback-run-id="$run_id"
report "$root/build/stockhaul" --rollback-run-id="$run_id"
step "stockhaul: roll the run back" stockhaul --rollback-run-id="$run_id" --apply
report "$root/build/stockhaul" --rollback-run-id="$run_id" --apply
say "Every transfer of the run is soft-deleted, newest first, with compensating stock-log lines:"
say "the stock is back in the kandang warehouses."
step "tallycheck again" tallycheck --kandang-location-name="'Tegal|Brebes'"
report "$root/build/tallycheck" --kandang-location-name='Tegal|Brebes'

step "tallycheck after the repairs" tallycheck
report "$root/build/tallycheck"
say "The folded and relinked warehouses show up as CLEAN sources; Sukabumi and Lawang are still"
say "for an operator to look at (and Parung still waits for stockhaul with --farm-warehouse-id)."
step "tallycheck as JSON, one location" tallycheck --output=json --kandang-location-name=Lawang
report "$root/build/tallycheck" --output=json --kandang-location-name=Lawang

cat <<MSG

The demo database keeps running:
  host $dbhost port $dbport, database $dbname, user $dbuser (password in $demo/operator.pw)
To go on by hand:
  cd $demo && $root/build/tallycheck           # .env there points the tools at the demo database
  PGPASSWORD=\$(cat $demo/operator.pw) psql "host=$dbhost port=$dbport dbname=$dbname user=$dbuser"
To stop the server:  $root/scripts/pg.sh stop $demo/pg
MSG
