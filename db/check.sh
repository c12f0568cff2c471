#!/usr/bin/env bash
# Loads db/schema.sql, db/fifo_catalogue.sql and db/demo.sql into a throw-away
# PostgreSQL 15 cluster and checks them:
#   a) the reference rules the maintenance tools enforce (foreign keys to
#      product_warehouses and warehouses, columns named like warehouse ids,
#      no multi-column keys, no views);
#   b) the 21 product-warehouse columns twinmerge rewrites all exist;
#   c) the demo ledger: running balances, and ledger totals against qty;
#   d) the demo's FIFO bookkeeping against the rule catalogue;
#   e) row counts per table, and a preview of the work each tool finds.
#
# Usage: db/check.sh            (starts its own cluster with pg_virtualenv)
#        db/check.sh --here     (uses the server the PG* variables point at)
# Exit status 0 when every check passes.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [[ "${1:-}" != "--here" ]]; then
    exec pg_virtualenv -t -v 15 "$0" --here
fi

db="erp_check_$$"
psql_base=(psql -X -q -v ON_ERROR_STOP=1 --no-psqlrc)

createdb "$db"
trap 'dropdb --if-exists "$db" >/dev/null 2>&1 || true' EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

load() {
    local start end
    start=$(date +%s%N)
    "${psql_base[@]}" -d "$db" -f "$here/$1" >/dev/null
    end=$(date +%s%N)
    printf 'loaded %-20s %4d ms\n' "$1" $(((end - start) / 1000000))
}

load schema.sql
load fifo_catalogue.sql
load demo.sql

# Runs a query that lists problems; any row is a failure.
expect_none() {
    local title="$1" sql="$2" out
    out=$("${psql_base[@]}" -d "$db" -A -F ' | ' -t -c "$sql")
    if [[ -n "$out" ]]; then
        fail "$title"
        echo "$out" | sed 's/^/    /'
    else
        echo "ok: $title"
    fi
}

# Runs a query and prints it as a table.
show() {
    echo
    echo "== $1"
    "${psql_base[@]}" -d "$db" -P pager=off -c "$2"
}

echo
echo "-- a) reference rules"

show "foreign keys to product_warehouses and warehouses" "
SELECT src.relname AS table_name, src_att.attname AS column_name,
       ref.relname AS references, array_length(c.conkey, 1) AS key_columns
FROM pg_constraint c
JOIN pg_class src ON src.oid = c.conrelid
JOIN pg_class ref ON ref.oid = c.confrelid
JOIN pg_attribute src_att ON src_att.attrelid = src.oid AND src_att.attnum = c.conkey[1]
WHERE c.contype = 'f' AND ref.relname IN ('product_warehouses', 'warehouses')
ORDER BY ref.relname, src.relname, src_att.attname"

show "columns named like a warehouse id" "
SELECT table_name, column_name
FROM information_schema.columns
WHERE table_schema = 'public' AND column_name LIKE '%warehouse_id%'
ORDER BY table_name, column_name"

expect_none "no multi-column foreign keys" "
SELECT conrelid::regclass, conname FROM pg_constraint
WHERE contype = 'f' AND COALESCE(array_length(conkey, 1), 0) <> 1"

expect_none "no views in schema public" "
SELECT table_name FROM information_schema.views WHERE table_schema = 'public'"

expect_none "every product-warehouse column has a foreign key, except the four known ones" "
WITH fk AS (
    SELECT src.relname AS t, a.attname AS c
    FROM pg_constraint k
    JOIN pg_class src ON src.oid = k.conrelid
    JOIN pg_class ref ON ref.oid = k.confrelid
    JOIN pg_attribute a ON a.attrelid = src.oid AND a.attnum = k.conkey[1]
    WHERE k.contype = 'f' AND ref.relname = 'product_warehouses'),
extra(t, c) AS (VALUES
    ('fifo_stock_v2_operation_log', 'product_warehouse_id'),
    ('fifo_stock_v2_reflow_checkpoints', 'product_warehouse_id'),
    ('fifo_stock_v2_shadow_allocations', 'product_warehouse_id'),
    ('recording_depletions', 'source_product_warehouse_id'))
SELECT table_name || '.' || column_name,
       CASE WHEN e.t IS NOT NULL AND f.t IS NOT NULL THEN 'has a foreign key but should not'
            WHEN e.t IS NULL AND f.t IS NULL THEN 'has no foreign key' END
FROM information_schema.columns col
LEFT JOIN fk f ON f.t = col.table_name AND f.c = col.column_name
LEFT JOIN extra e ON e.t = col.table_name AND e.c = col.column_name
WHERE col.table_schema = 'public' AND col.column_name LIKE '%product_warehouse_id%'
  AND ((e.t IS NOT NULL AND f.t IS NOT NULL) OR (e.t IS NULL AND f.t IS NULL))
UNION ALL
SELECT e.t || '.' || e.c, 'missing' FROM extra e
WHERE NOT EXISTS (SELECT 1 FROM information_schema.columns col
                  WHERE col.table_schema = 'public' AND col.table_name = e.t AND col.column_name = e.c)"

expect_none "foreign keys to warehouses only on the four known columns" "
SELECT src.relname || '.' || a.attname
FROM pg_constraint k
JOIN pg_class src ON src.oid = k.conrelid
JOIN pg_class ref ON ref.oid = k.confrelid
JOIN pg_attribute a ON a.attrelid = src.oid AND a.attnum = k.conkey[1]
WHERE k.contype = 'f' AND ref.relname = 'warehouses'
  AND (src.relname, a.attname::text) NOT IN (
      ('product_warehouses', 'warehouse_id'), ('purchase_items', 'warehouse_id'),
      ('stock_transfers', 'from_warehouse_id'), ('stock_transfers', 'to_warehouse_id'))"

expect_none "the four known warehouse columns all carry their foreign key" "
SELECT v.t || '.' || v.c FROM (VALUES
      ('product_warehouses', 'warehouse_id'), ('purchase_items', 'warehouse_id'),
      ('stock_transfers', 'from_warehouse_id'), ('stock_transfers', 'to_warehouse_id')) v(t, c)
WHERE NOT EXISTS (
    SELECT 1 FROM pg_constraint k
    JOIN pg_class src ON src.oid = k.conrelid
    JOIN pg_class ref ON ref.oid = k.confrelid
    JOIN pg_attribute a ON a.attrelid = src.oid AND a.attnum = k.conkey[1]
    WHERE k.contype = 'f' AND ref.relname = 'warehouses' AND src.relname = v.t AND a.attname = v.c)"

expect_none "no other column is named like a warehouse id" "
SELECT table_name || '.' || column_name
FROM information_schema.columns
WHERE table_schema = 'public' AND column_name LIKE '%warehouse_id%'
  AND column_name NOT LIKE '%product_warehouse_id%'
  AND (table_name, column_name::text) NOT IN (
      ('product_warehouses', 'warehouse_id'), ('purchase_items', 'warehouse_id'),
      ('stock_transfers', 'from_warehouse_id'), ('stock_transfers', 'to_warehouse_id'))"

expect_none "project_chickins.project_flock_kandang_id cascades on update and delete" "
SELECT conname FROM pg_constraint
WHERE contype = 'f' AND conrelid = 'project_chickins'::regclass
  AND conkey = ARRAY[(SELECT attnum FROM pg_attribute
                      WHERE attrelid = 'project_chickins'::regclass
                        AND attname = 'project_flock_kandang_id')]
  AND NOT (confupdtype = 'c' AND confdeltype = 'c')"

expect_none "named indexes exist" "
SELECT v.n FROM (VALUES
    ('areas_name_unique'), ('locations_name_unique'), ('kandang_groups_name_unique'),
    ('kandangs_name_unique'), ('product_categories_name_unique'),
    ('product_categories_code_unique'), ('products_name_unique'), ('products_sku_unique'),
    ('uoms_name_unique'), ('flags_unique_flagable'), ('flags_flagable_lookup'),
    ('idx_project_flock_kandangs_project'), ('idx_project_flock_kandangs_kandang'),
    ('idx_project_flock_kandangs_unique'), ('approvals_approvable_lookup'),
    ('stock_transfers_movement_number_unique')) v(n)
WHERE NOT EXISTS (SELECT 1 FROM pg_indexes WHERE schemaname = 'public' AND indexname = v.n)"

expect_none "every deleted_at column is indexed" "
SELECT c.table_name FROM information_schema.columns c
WHERE c.table_schema = 'public' AND c.column_name = 'deleted_at'
  AND NOT EXISTS (SELECT 1 FROM pg_indexes i
                  WHERE i.schemaname = 'public' AND i.tablename = c.table_name
                    AND i.indexdef ~ '\\(deleted_at\\)')"

expect_none "stock_allocations has the version-2 columns" "
SELECT v.c FROM (VALUES ('engine_version'), ('flag_group_code'), ('function_code'),
                        ('idempotency_key'), ('allocation_purpose')) v(c)
WHERE NOT EXISTS (SELECT 1 FROM information_schema.columns
                  WHERE table_schema = 'public' AND table_name = 'stock_allocations'
                    AND column_name = v.c)"

echo
echo "-- b) product-warehouse columns rewritten by twinmerge"
# The fixed list of (table, column) pairs twinmerge repoints.
twinmerge_columns="
    ('stock_allocations', 'product_warehouse_id'), ('stock_logs', 'product_warehouse_id'),
    ('purchase_items', 'product_warehouse_id'), ('recording_stocks', 'product_warehouse_id'),
    ('recording_eggs', 'product_warehouse_id'), ('recording_depletions', 'product_warehouse_id'),
    ('recording_depletions', 'source_product_warehouse_id'),
    ('marketing_delivery_products', 'product_warehouse_id'),
    ('marketing_products', 'product_warehouse_id'),
    ('stock_transfer_details', 'source_product_warehouse_id'),
    ('stock_transfer_details', 'dest_product_warehouse_id'),
    ('adjustment_stocks', 'product_warehouse_id'),
    ('laying_transfer_sources', 'product_warehouse_id'),
    ('laying_transfer_targets', 'product_warehouse_id'),
    ('laying_transfers', 'source_product_warehouse_id'),
    ('project_chickin_details', 'product_warehouse_id'),
    ('project_chickins', 'product_warehouse_id'),
    ('project_flock_populations', 'product_warehouse_id'),
    ('fifo_stock_v2_operation_log', 'product_warehouse_id'),
    ('fifo_stock_v2_reflow_checkpoints', 'product_warehouse_id'),
    ('fifo_stock_v2_shadow_allocations', 'product_warehouse_id')"
expect_none "all 21 columns exist" "
SELECT v.t || '.' || v.c FROM (VALUES
$twinmerge_columns) v(t, c)
WHERE NOT EXISTS (SELECT 1 FROM information_schema.columns
                  WHERE table_schema = 'public' AND table_name = v.t AND column_name = v.c)"

expect_none "no product-warehouse column outside the 21 (a merge would leave it dangling)" "
SELECT table_name || '.' || column_name FROM information_schema.columns
WHERE table_schema = 'public' AND column_name LIKE '%product_warehouse_id%'
  AND (table_name, column_name::text) NOT IN (
$twinmerge_columns)"

echo
echo "-- c) demo ledger"
expect_none "every stock log's stock is the running balance of its product warehouse" "
SELECT id, product_warehouse_id, stock, running
FROM (SELECT id, product_warehouse_id, stock,
             SUM(COALESCE(increase, 0) - COALESCE(decrease, 0))
                 OVER (PARTITION BY product_warehouse_id ORDER BY created_at, id) AS running
      FROM stock_logs) s
WHERE stock <> running"

expect_none "ledger totals equal qty, except Lawang's finisher row 55 (kept wrong on purpose)" "
SELECT pw.id, pw.qty, COALESCE(SUM(sl.increase - sl.decrease), 0) AS ledger
FROM product_warehouses pw LEFT JOIN stock_logs sl ON sl.product_warehouse_id = pw.id
GROUP BY pw.id, pw.qty
HAVING (COALESCE(pw.qty, 0) <> COALESCE(SUM(sl.increase - sl.decrease), 0)) <> (pw.id = 55)"

echo
echo "-- d) demo FIFO bookkeeping, computed from the rule catalogue"
"${psql_base[@]}" -d "$db" >/dev/null <<'SQL'
-- Lot availability per product warehouse and flag group, the way the engine
-- gathers it: every active STOCKABLE rule whose group has an active member
-- among the product's flags.
CREATE FUNCTION pg_temp.fifo_available()
RETURNS TABLE (product_warehouse_id bigint, flag_group_code text, available numeric)
LANGUAGE plpgsql AS $f$
DECLARE r record;
BEGIN
    FOR r IN SELECT * FROM fifo_stock_v2_route_rules WHERE is_active AND lane = 'STOCKABLE' ORDER BY id LOOP
        RETURN QUERY EXECUTE format(
            'SELECT src.%1$I::bigint, %2$L::text,
                    SUM(COALESCE(src.%3$I, 0) - COALESCE(src.%4$I, 0))::numeric
             FROM %5$I src
             WHERE EXISTS (SELECT 1 FROM product_warehouses pw
                           JOIN flags f ON f.flagable_type = ''products'' AND f.flagable_id = pw.product_id
                           JOIN fifo_stock_v2_flag_members fm ON fm.flag_name = f.name AND fm.is_active
                           WHERE pw.id = src.%1$I AND fm.flag_group_code = %2$L)
               AND (%6$s)
             GROUP BY 1',
            r.product_warehouse_col, r.flag_group_code, r.quantity_col, r.used_quantity_col,
            r.source_table, COALESCE(NULLIF(btrim(r.scope_sql), ''), 'TRUE'));
    END LOOP;
END
$f$;

-- Every lot and consumer row the catalogue names, with its counted column.
CREATE FUNCTION pg_temp.fifo_rows()
RETURNS TABLE (lane text, legacy_type_key text, source_id bigint, counted numeric)
LANGUAGE plpgsql AS $f$
DECLARE r record;
BEGIN
    FOR r IN SELECT DISTINCT ON (lane, legacy_type_key) * FROM fifo_stock_v2_route_rules
             WHERE is_active ORDER BY lane, legacy_type_key, id LOOP
        RETURN QUERY EXECUTE format(
            'SELECT %1$L::text, %2$L::text, src.%3$I::bigint, COALESCE(src.%4$I, 0)::numeric
             FROM %5$I src WHERE (%6$s)',
            r.lane, r.legacy_type_key, r.source_id_column,
            CASE WHEN r.lane = 'STOCKABLE' THEN r.used_quantity_col ELSE r.quantity_col END,
            r.source_table, COALESCE(NULLIF(btrim(r.scope_sql), ''), 'TRUE'));
    END LOOP;
END
$f$;

CREATE TABLE fifo_check_available AS SELECT * FROM pg_temp.fifo_available();
CREATE TABLE fifo_check_rows AS SELECT * FROM pg_temp.fifo_rows();
SQL

expect_none "qty of every stock row equals what its lots have available" "
SELECT pw.id, pw.qty, COALESCE(SUM(a.available), 0) AS lots_available
FROM product_warehouses pw LEFT JOIN fifo_check_available a ON a.product_warehouse_id = pw.id
GROUP BY pw.id, pw.qty
HAVING COALESCE(pw.qty, 0) <> COALESCE(SUM(a.available), 0)"

expect_none "every stock row's product belongs to exactly one flag group (or none)" "
SELECT product_warehouse_id, string_agg(DISTINCT flag_group_code, ',')
FROM fifo_check_available GROUP BY 1 HAVING count(DISTINCT flag_group_code) > 1"

expect_none "every lot's used column equals its active allocations" "
SELECT r.legacy_type_key, r.source_id, r.counted, COALESCE(SUM(sa.qty), 0) AS allocated
FROM fifo_check_rows r
LEFT JOIN stock_allocations sa ON sa.stockable_type = r.legacy_type_key AND sa.stockable_id = r.source_id
     AND sa.status = 'ACTIVE' AND sa.allocation_purpose = 'CONSUME' AND sa.deleted_at IS NULL
WHERE r.lane = 'STOCKABLE'
GROUP BY 1, 2, 3 HAVING r.counted <> COALESCE(SUM(sa.qty), 0)"

expect_none "every consumer's usage equals its active allocations" "
SELECT r.legacy_type_key, r.source_id, r.counted, COALESCE(SUM(sa.qty), 0) AS allocated
FROM fifo_check_rows r
LEFT JOIN stock_allocations sa ON sa.usable_type = r.legacy_type_key AND sa.usable_id = r.source_id
     AND sa.status = 'ACTIVE' AND sa.allocation_purpose = 'CONSUME' AND sa.deleted_at IS NULL
WHERE r.lane = 'USABLE'
GROUP BY 1, 2, 3 HAVING r.counted <> COALESCE(SUM(sa.qty), 0)"

expect_none "every active allocation points at a lot and a consumer the catalogue knows" "
SELECT sa.id FROM stock_allocations sa
WHERE sa.status = 'ACTIVE'
  AND (NOT EXISTS (SELECT 1 FROM fifo_check_rows r WHERE r.lane = 'STOCKABLE'
                   AND r.legacy_type_key = sa.stockable_type AND r.source_id = sa.stockable_id)
    OR NOT EXISTS (SELECT 1 FROM fifo_check_rows r WHERE r.lane = 'USABLE'
                   AND r.legacy_type_key = sa.usable_type AND r.source_id = sa.usable_id))"

expect_none "catalogue: one active trait per (lane, source table) used by an active rule" "
SELECT rr.lane, rr.source_table, count(DISTINCT t.id)
FROM fifo_stock_v2_route_rules rr
LEFT JOIN fifo_stock_v2_traits t ON t.is_active AND t.lane = rr.lane AND t.source_table = rr.source_table
WHERE rr.is_active GROUP BY 1, 2 HAVING count(DISTINCT t.id) <> 1"

expect_none "catalogue: identifiers are plain lower-case names" "
SELECT 'rule ' || id FROM fifo_stock_v2_route_rules
WHERE NOT (source_table ~ '^[a-z_][a-z0-9_]*$' AND source_id_column ~ '^[a-z_][a-z0-9_]*$'
           AND product_warehouse_col ~ '^[a-z_][a-z0-9_]*$' AND quantity_col ~ '^[a-z_][a-z0-9_]*$'
           AND COALESCE(used_quantity_col, 'x') ~ '^[a-z_][a-z0-9_]*$'
           AND COALESCE(pending_quantity_col, 'x') ~ '^[a-z_][a-z0-9_]*$')
UNION ALL
SELECT 'trait ' || id FROM fifo_stock_v2_traits
WHERE NOT (source_table ~ '^[a-z_][a-z0-9_]*$' AND date_column ~ '^[a-z_][a-z0-9_]*$'
           AND id_column ~ '^[a-z_][a-z0-9_]*$'
           AND COALESCE(date_table, 'x') ~ '^[a-z_][a-z0-9_]*$'
           AND COALESCE(fallback_date_column, 'x') ~ '^[a-z_][a-z0-9_]*$'
           AND (date_table IS NULL OR (date_join_left_col ~ '^[a-z_][a-z0-9_]*$'
                                       AND date_join_right_col ~ '^[a-z_][a-z0-9_]*$')))"

expect_none "catalogue: every named table and column exists" "
SELECT 'rule ' || rr.id || ': ' || rr.source_table || '.' || v.c
FROM fifo_stock_v2_route_rules rr
CROSS JOIN LATERAL (VALUES (rr.source_id_column), (rr.product_warehouse_col), (rr.quantity_col),
                           (rr.used_quantity_col), (rr.pending_quantity_col)) v(c)
WHERE v.c IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM information_schema.columns
    WHERE table_schema = 'public' AND table_name = rr.source_table AND column_name = v.c)
UNION ALL
SELECT 'trait ' || t.id || ': ' || v.tb || '.' || v.c
FROM fifo_stock_v2_traits t
CROSS JOIN LATERAL (VALUES (t.source_table, t.id_column),
                           (t.source_table, t.fallback_date_column),
                           (t.source_table, t.date_join_left_col),
                           (COALESCE(t.date_table, t.source_table), t.date_column),
                           (t.date_table, t.date_join_right_col)) v(tb, c)
WHERE v.c IS NOT NULL AND v.tb IS NOT NULL AND NOT EXISTS (
    SELECT 1 FROM information_schema.columns
    WHERE table_schema = 'public' AND table_name = v.tb AND column_name = v.c)"

expect_none "sequences are past the explicit ids" "
SELECT s.seq FROM (
    SELECT seq.oid::regclass AS seq, tbl.relname AS tbl, att.attname AS col
    FROM pg_class seq
    JOIN pg_depend dep ON dep.objid = seq.oid AND dep.deptype = 'a'
    JOIN pg_class tbl ON tbl.oid = dep.refobjid
    JOIN pg_attribute att ON att.attrelid = tbl.oid AND att.attnum = dep.refobjsubid
    WHERE seq.relkind = 'S') s
CROSS JOIN LATERAL (SELECT COALESCE(last_value, 0) AS last_value FROM pg_sequences
                    WHERE schemaname = 'public' AND sequencename = s.seq::text) v
WHERE (xpath('/table/row/m/text()',
             query_to_xml(format('SELECT max(%I) AS m FROM %I', s.col, s.tbl), false, false, '')))[1]::text::bigint
      > v.last_value"

expect_none "stock_transfer_seq is past the movement numbers in use" "
SELECT movement_number FROM stock_transfers
WHERE substring(movement_number FROM '^PND-QOR-([0-9]+)$')::bigint
      > (SELECT last_value FROM stock_transfer_seq)"

echo
echo "-- e) contents and the work each tool finds"
"${psql_base[@]}" -d "$db" -q -c "DROP TABLE fifo_check_available, fifo_check_rows"

show "rows per table" "
SELECT table_name,
       (xpath('/table/row/c/text()', query_to_xml(format('SELECT count(*) AS c FROM %I', table_name),
                                           false, false, '')))[1]::text::int AS row_count
FROM information_schema.tables
WHERE table_schema = 'public' AND table_type = 'BASE TABLE'
ORDER BY table_name"

show "stockhaul: farm warehouses of each location with live kandang warehouses" "
SELECT l.name AS location, string_agg(DISTINCT fw.id || ' ' || fw.name, ', ') AS farm_warehouses,
       count(DISTINCT fw.id) AS n
FROM warehouses kw JOIN locations l ON l.id = kw.location_id
LEFT JOIN warehouses fw ON fw.location_id = kw.location_id AND UPPER(fw.type) = 'LOKASI'
                       AND fw.deleted_at IS NULL
WHERE UPPER(kw.type) = 'KANDANG' AND kw.deleted_at IS NULL
GROUP BY l.name ORDER BY l.name"

show "relinker: wrong-location warehouses and their PAKAN/OVK rows" "
SELECT kl.name AS kandang_location, w.name AS wrong_warehouse, correct_w.name AS target,
       p.name AS product, wp.id AS survivor_pw, cpw.id AS absorbed_pw
FROM warehouses w
JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL
JOIN locations kl ON kl.id = k.location_id
JOIN LATERAL (SELECT w2.id, w2.name FROM warehouses w2
              WHERE w2.location_id = k.location_id AND UPPER(COALESCE(w2.type, '')) = 'LOKASI'
                AND w2.deleted_at IS NULL ORDER BY w2.id LIMIT 1) correct_w ON TRUE
JOIN product_warehouses wp ON wp.warehouse_id = w.id
JOIN products p ON p.id = wp.product_id
JOIN flags f ON f.flagable_id = p.id AND f.flagable_type = 'products' AND UPPER(f.name) IN ('PAKAN', 'OVK')
LEFT JOIN product_warehouses cpw ON cpw.product_id = wp.product_id AND cpw.warehouse_id = correct_w.id
     AND cpw.project_flock_kandang_id IS NOT DISTINCT FROM wp.project_flock_kandang_id
WHERE w.deleted_at IS NULL AND w.location_id IS DISTINCT FROM k.location_id
ORDER BY kl.name, wp.id"

show "coopfold (Cileungsi): planned rows, without rows whose purchases are being consumed" "
SELECT w.name AS kandang_warehouse, fw.name AS farm_warehouse, p.name AS product,
       wp.project_flock_kandang_id AS pfk, wp.id AS survivor_pw, fpw.id AS absorbed_pw
FROM warehouses w
JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL
JOIN locations kl ON kl.id = k.location_id
JOIN LATERAL (SELECT w2.id, w2.name FROM warehouses w2
              WHERE w2.location_id = k.location_id AND UPPER(COALESCE(w2.type, '')) = 'LOKASI'
                AND w2.deleted_at IS NULL ORDER BY w2.id LIMIT 1) fw ON TRUE
JOIN product_warehouses wp ON wp.warehouse_id = w.id
JOIN products p ON p.id = wp.product_id
JOIN flags f ON f.flagable_id = p.id AND f.flagable_type = 'products' AND UPPER(f.name) IN ('PAKAN', 'OVK')
LEFT JOIN product_warehouses fpw ON fpw.product_id = wp.product_id AND fpw.warehouse_id = fw.id
     AND fpw.project_flock_kandang_id IS NOT DISTINCT FROM wp.project_flock_kandang_id
WHERE w.deleted_at IS NULL AND kl.name = 'Cileungsi'
  AND NOT EXISTS (SELECT 1 FROM stock_allocations sa
                  WHERE sa.stockable_type = 'PURCHASE_ITEMS' AND sa.status = 'ACTIVE'
                    AND sa.allocation_purpose = 'CONSUME' AND sa.deleted_at IS NULL
                    AND sa.stockable_id IN (SELECT pi.id FROM purchase_items pi
                                            WHERE pi.warehouse_id = w.id AND pi.product_id = p.id))
ORDER BY k.name, wp.id"

show "stock transfers that point at kandang warehouses (coopfold's blocked references)" "
SELECT st.movement_number, st.from_warehouse_id, st.to_warehouse_id, st.deleted_at IS NOT NULL AS deleted
FROM stock_transfers st
WHERE EXISTS (SELECT 1 FROM warehouses w WHERE w.kandang_id IS NOT NULL AND w.deleted_at IS NULL
              AND w.id IN (st.from_warehouse_id, st.to_warehouse_id))"

show "twinmerge: duplicate product-warehouse rows" "
SELECT warehouse_id, product_id, project_flock_kandang_id AS pfk, min(id) AS survivor,
       string_agg(id::text, ', ' ORDER BY id::text) FILTER (WHERE id <> survivor) AS absorbed,
       sum(qty) AS total_qty
FROM (SELECT pw.*, MIN(pw.id) OVER (PARTITION BY warehouse_id, product_id, project_flock_kandang_id) AS survivor,
             COUNT(*) OVER (PARTITION BY warehouse_id, product_id, project_flock_kandang_id) AS n
      FROM product_warehouses pw) d
WHERE n > 1 GROUP BY warehouse_id, product_id, project_flock_kandang_id ORDER BY 1, 2"

show "tallycheck: soft-deleted kandang warehouses of live kandangs" "
SELECT kl.name AS kandang_location, w.name AS warehouse,
       CASE WHEN UPPER(COALESCE(w.type, '')) <> 'LOKASI' THEN 'A' END AS case_a,
       CASE WHEN w.location_id IS DISTINCT FROM k.location_id THEN 'B' END AS case_b,
       (SELECT COALESCE(SUM(qty), 0) FROM product_warehouses WHERE warehouse_id = w.id) AS stock,
       (SELECT count(*) FROM purchase_items WHERE warehouse_id = w.id) AS purchase_items
FROM warehouses w
JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL
JOIN locations kl ON kl.id = k.location_id
WHERE w.deleted_at IS NOT NULL AND w.kandang_id IS NOT NULL
ORDER BY kl.name, w.name"

show "tallycheck: PAKAN/OVK rows of live farm warehouses against their ledger" "
SELECT kl.name AS location, fw.name AS farm_warehouse, p.name AS product, pw.qty,
       COALESCE(SUM(sl.increase - sl.decrease), 0) AS ledger,
       CASE WHEN COALESCE(pw.qty, 0) <= 0 THEN 'EMPTY'
            WHEN abs(pw.qty - COALESCE(SUM(sl.increase - sl.decrease), 0)) < 0.001 THEN 'MATCHED'
            ELSE 'DISCREPANCY' END AS status
FROM warehouses fw
JOIN locations kl ON kl.id = fw.location_id
JOIN product_warehouses pw ON pw.warehouse_id = fw.id
JOIN products p ON p.id = pw.product_id
LEFT JOIN stock_logs sl ON sl.product_warehouse_id = pw.id
WHERE fw.deleted_at IS NULL AND UPPER(COALESCE(fw.type, '')) = 'LOKASI'
  AND EXISTS (SELECT 1 FROM flags f WHERE f.flagable_type = 'products' AND f.flagable_id = p.id
              AND UPPER(f.name) IN ('PAKAN', 'OVK'))
GROUP BY kl.name, fw.name, p.name, pw.id, pw.qty
ORDER BY kl.name, fw.name, p.name, pw.id"

echo
if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
