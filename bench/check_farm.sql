-- Consistency checks of a farm database's stock bookkeeping (the generated farm of
-- bench/generate_farm.sql, the demo farm, or a database after a tool has run):
--   psql -v ON_ERROR_STOP=1 -f bench/check_farm.sql
-- Prints one line per check with the number of violating rows and a few examples, and fails
-- (exit status 3 with ON_ERROR_STOP) when any check finds violations. Changes nothing but
-- its own temporary tables.
--
-- The rules:
--   qty           product_warehouses.qty = sum over its lots of (received - used)
--   lot used      every lot's used column = sum of its ACTIVE allocations
--   usage         every consumer's usage column = sum of its ACTIVE allocations
--   allocations   every ACTIVE allocation has qty > 0, the version-2 columns filled, a lot and
--                 a consumer that exist, and the product warehouse of both
--   ledger        every stock_logs line's stock = running sum of increase - decrease over the
--                 lines of its product warehouse in (created_at, id) order
--   ledger end    the last line's stock = qty (0 for a row without lines)
--   purchases     (purchase_id, product_id, warehouse_id) unique among purchase items; an
--                 item's stock row is of its warehouse and product
-- Lots are the STOCKABLE rows of the rule catalogue: purchase_items, adjustment_stocks
-- 'ADJUSTMENT_IN', the receiving side of stock_transfer_details, project_flock_populations and
-- recording_eggs; soft-deleted rows are no lots. Quantities compare at 0.0005.

\set ON_ERROR_STOP on
SET client_min_messages = warning;

BEGIN;

CREATE TEMP TABLE chk_lots ON COMMIT DROP AS
SELECT 'PURCHASE_ITEMS'::text AS type, id, product_warehouse_id AS pw_id,
       COALESCE(total_qty, 0) AS received, COALESCE(total_used, 0) AS used
FROM purchase_items
UNION ALL
SELECT 'ADJUSTMENT_IN', id, product_warehouse_id, total_qty, total_used
FROM adjustment_stocks WHERE function_code = 'ADJUSTMENT_IN' AND deleted_at IS NULL
UNION ALL
SELECT 'STOCK_TRANSFER_IN', id, dest_product_warehouse_id, COALESCE(total_qty, 0),
       COALESCE(total_used, 0)
FROM stock_transfer_details WHERE deleted_at IS NULL AND dest_product_warehouse_id IS NOT NULL
UNION ALL
SELECT 'PROJECT_FLOCK_POPULATION', id, product_warehouse_id, total_qty, total_used_qty
FROM project_flock_populations WHERE deleted_at IS NULL
UNION ALL
SELECT 'RECORDING_EGG', id, product_warehouse_id, qty, total_used
FROM recording_eggs WHERE deleted_at IS NULL;

CREATE TEMP TABLE chk_consumers ON COMMIT DROP AS
SELECT 'RECORDING_STOCK'::text AS type, id, product_warehouse_id AS pw_id, usage_qty AS usage
FROM recording_stocks WHERE deleted_at IS NULL
UNION ALL
SELECT 'STOCK_TRANSFER_OUT', id, source_product_warehouse_id, COALESCE(usage_qty, 0)
FROM stock_transfer_details WHERE deleted_at IS NULL AND source_product_warehouse_id IS NOT NULL
UNION ALL
SELECT 'ADJUSTMENT_OUT', id, product_warehouse_id, usage_qty
FROM adjustment_stocks WHERE function_code = 'ADJUSTMENT_OUT' AND deleted_at IS NULL
UNION ALL
SELECT 'PROJECT_CHICKIN', id, product_warehouse_id, usage_qty
FROM project_chickins WHERE deleted_at IS NULL
UNION ALL
SELECT 'RECORDING_DEPLETION', id, product_warehouse_id, usage_qty
FROM recording_depletions WHERE deleted_at IS NULL
UNION ALL
SELECT 'MARKETING_DELIVERY', id, product_warehouse_id, usage_qty
FROM marketing_delivery_products WHERE deleted_at IS NULL
UNION ALL
SELECT 'TRANSFERTOLAYING_OUT', id, source_product_warehouse_id, usage_qty
FROM laying_transfers WHERE deleted_at IS NULL;

CREATE TEMP TABLE chk_active ON COMMIT DROP AS
SELECT * FROM stock_allocations
WHERE status = 'ACTIVE' AND allocation_purpose = 'CONSUME' AND deleted_at IS NULL;

CREATE TEMP TABLE chk_results (ord int, check_name text, violations bigint, examples text)
    ON COMMIT DROP;

-- qty against the lots
INSERT INTO chk_results
SELECT 1, 'qty = sum of lots (received - used)', count(*),
       string_agg(format('pw %s: qty %s, lots %s', id, qty, lots), '; ' ORDER BY id)
           FILTER (WHERE rn <= 3)
FROM (
    SELECT pw.id, COALESCE(pw.qty, 0) AS qty, COALESCE(l.lots, 0) AS lots,
           row_number() OVER (ORDER BY pw.id) AS rn
    FROM product_warehouses pw
    LEFT JOIN (SELECT pw_id, sum(received - used) AS lots FROM chk_lots GROUP BY pw_id) AS l
           ON l.pw_id = pw.id
    WHERE abs(COALESCE(pw.qty, 0) - COALESCE(l.lots, 0)) >= 0.0005
) AS bad;

-- lot used against ACTIVE allocations
INSERT INTO chk_results
SELECT 2, 'lot used = sum of ACTIVE allocations', count(*),
       string_agg(format('%s %s: used %s, allocated %s', type, id, used, allocated), '; '
                  ORDER BY type, id) FILTER (WHERE rn <= 3)
FROM (
    SELECT l.type, l.id, l.used, COALESCE(a.qty, 0) AS allocated,
           row_number() OVER (ORDER BY l.type, l.id) AS rn
    FROM chk_lots l
    LEFT JOIN (SELECT stockable_type, stockable_id, sum(qty) AS qty FROM chk_active
               GROUP BY stockable_type, stockable_id) AS a
           ON a.stockable_type = l.type AND a.stockable_id = l.id
    WHERE abs(l.used - COALESCE(a.qty, 0)) >= 0.0005
) AS bad;

-- consumer usage against ACTIVE allocations
INSERT INTO chk_results
SELECT 3, 'consumer usage = sum of ACTIVE allocations', count(*),
       string_agg(format('%s %s: usage %s, allocated %s', type, id, usage, allocated), '; '
                  ORDER BY type, id) FILTER (WHERE rn <= 3)
FROM (
    SELECT c.type, c.id, c.usage, COALESCE(a.qty, 0) AS allocated,
           row_number() OVER (ORDER BY c.type, c.id) AS rn
    FROM chk_consumers c
    LEFT JOIN (SELECT usable_type, usable_id, sum(qty) AS qty FROM chk_active
               GROUP BY usable_type, usable_id) AS a
           ON a.usable_type = c.type AND a.usable_id = c.id
    WHERE abs(c.usage - COALESCE(a.qty, 0)) >= 0.0005
) AS bad;

-- ACTIVE allocations: quantity, version-2 columns, existing lot and consumer of the same stock row
INSERT INTO chk_results
SELECT 4, 'ACTIVE allocations well-formed and anchored', count(*),
       string_agg(format('allocation %s: %s', id, problem), '; ' ORDER BY id)
           FILTER (WHERE rn <= 3)
FROM (
    SELECT a.id, row_number() OVER (ORDER BY a.id) AS rn,
           CASE
               WHEN a.qty <= 0 THEN 'qty not positive'
               WHEN a.engine_version IS DISTINCT FROM 'v2' OR a.flag_group_code IS NULL
                    OR a.function_code IS NULL THEN 'version-2 columns missing'
               WHEN l.id IS NULL THEN 'lot missing'
               WHEN c.id IS NULL THEN 'consumer missing'
               WHEN l.pw_id IS DISTINCT FROM a.product_warehouse_id THEN 'lot of another stock row'
               WHEN c.pw_id IS DISTINCT FROM a.product_warehouse_id THEN 'consumer of another stock row'
           END AS problem
    FROM chk_active a
    LEFT JOIN chk_lots l ON l.type = a.stockable_type AND l.id = a.stockable_id
    LEFT JOIN chk_consumers c ON c.type = a.usable_type AND c.id = a.usable_id
) AS bad
WHERE problem IS NOT NULL;

-- running balances of the ledger
INSERT INTO chk_results
SELECT 5, 'stock_logs running balances', count(*),
       string_agg(format('line %s: stock %s, running %s', id, stock, running), '; ' ORDER BY id)
           FILTER (WHERE rn <= 3)
FROM (
    SELECT id, stock, running, row_number() OVER (ORDER BY id) AS rn
    FROM (
        SELECT id, stock,
               sum(COALESCE(increase, 0) - COALESCE(decrease, 0))
                   OVER (PARTITION BY product_warehouse_id ORDER BY created_at, id
                         ROWS UNBOUNDED PRECEDING) AS running
        FROM stock_logs
    ) AS r
    WHERE abs(stock - running) >= 0.0005
) AS bad;

-- end of the ledger against qty
INSERT INTO chk_results
SELECT 6, 'ledger ends at qty', count(*),
       string_agg(format('pw %s: qty %s, ledger %s', id, qty, ledger), '; ' ORDER BY id)
           FILTER (WHERE rn <= 3)
FROM (
    SELECT pw.id, COALESCE(pw.qty, 0) AS qty, COALESCE(last.stock, 0) AS ledger,
           row_number() OVER (ORDER BY pw.id) AS rn
    FROM product_warehouses pw
    LEFT JOIN (SELECT DISTINCT ON (product_warehouse_id) product_warehouse_id, stock
               FROM stock_logs ORDER BY product_warehouse_id, created_at DESC, id DESC) AS last
           ON last.product_warehouse_id = pw.id
    WHERE abs(COALESCE(pw.qty, 0) - COALESCE(last.stock, 0)) >= 0.0005
) AS bad;

-- purchase items
INSERT INTO chk_results
SELECT 7, 'purchase items unique and booked into their own stock row', count(*),
       string_agg(format('item %s: %s', id, problem), '; ' ORDER BY id) FILTER (WHERE rn <= 3)
FROM (
    SELECT pi.id, row_number() OVER (ORDER BY pi.id) AS rn,
           CASE
               WHEN count(*) OVER (PARTITION BY pi.purchase_id, pi.product_id, pi.warehouse_id) > 1
                   THEN 'second item of one purchase, product and warehouse'
               WHEN pw.id IS NOT NULL AND (pw.warehouse_id <> pi.warehouse_id
                                           OR pw.product_id <> pi.product_id)
                   THEN 'stock row of another warehouse or product'
           END AS problem
    FROM purchase_items pi
    LEFT JOIN product_warehouses pw ON pw.id = pi.product_warehouse_id
) AS bad
WHERE problem IS NOT NULL;

SELECT check_name, violations, COALESCE(examples, '') AS examples
FROM chk_results ORDER BY ord;

SET client_min_messages = notice;
DO $$
DECLARE
    failed bigint := (SELECT count(*) FROM chk_results WHERE violations > 0);
BEGIN
    IF failed > 0 THEN
        RAISE EXCEPTION '% consistency check(s) failed', failed;
    END IF;
    RAISE NOTICE 'all consistency checks passed';
END
$$;

COMMIT;
