-- Moves every sequence owned by a column of schema public past the largest id in use (or back
-- to its start when the table is empty), and stock_transfer_seq past the largest movement
-- number "PND-QOR-<n>" in stock_transfers. Data loaded with explicit ids runs this last, so
-- rows inserted afterwards by the ERP or the tools get fresh ids and numbers.
--
-- Included with \ir by the scripts that load such data.

DO $$
DECLARE
    r record;
    max_id bigint;
BEGIN
    FOR r IN
        SELECT seq.oid::regclass AS seq, tbl.relname AS tbl, att.attname AS col
        FROM pg_class seq
        JOIN pg_namespace ns ON ns.oid = seq.relnamespace
        JOIN pg_depend dep ON dep.objid = seq.oid AND dep.deptype = 'a'
        JOIN pg_class tbl ON tbl.oid = dep.refobjid
        JOIN pg_attribute att ON att.attrelid = tbl.oid AND att.attnum = dep.refobjsubid
        WHERE seq.relkind = 'S' AND ns.nspname = 'public'
    LOOP
        EXECUTE format('SELECT max(%I) FROM %I', r.col, r.tbl) INTO max_id;
        IF max_id IS NULL THEN
            PERFORM setval(r.seq, 1, false);
        ELSE
            PERFORM setval(r.seq, max_id, true);
        END IF;
    END LOOP;

    SELECT max(substring(movement_number FROM '^PND-QOR-([0-9]+)$')::bigint)
      INTO max_id
      FROM stock_transfers;
    IF max_id IS NOT NULL THEN
        PERFORM setval('stock_transfer_seq', max_id, true);
    END IF;
END
$$;
