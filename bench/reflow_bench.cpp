// reflow_bench: times a Reflow of one large shard through the FIFO engine.
//
//   reflow_bench --db=NAME [--consumers C] [--lots L] [--path step|auto|memory]
//
// Builds, in the database it is given (a throwaway one: it adds rows and leaves them there),
// one PAKAN product in one farm warehouse with C consumers over L lots, then reflows that
// shard through the engine's Reflow and prints wall time, consumers per second, statements,
// allocation rows written and released, and peak memory. --path picks how the engine reflows:
// step (every consumer released and re-allocated statement by statement), auto (what
// NewFifoStockV2Service gives the programs) or memory (the in-memory path only; fails when the
// shard does not allow it). The database must hold db/schema.sql and db/fifo_catalogue.sql.
// Connects with PGHOST, PGPORT, PGUSER and PGPASSWORD from the environment. Exit status 0
// when the shard's bookkeeping is consistent after the reflow, 1 otherwise or on an error,
// 2 for bad arguments.
//
// The shard, built with set-based SQL:
//   lots       dated over one year at 08:00, several a day; by i % 4 purchase items (0, 1),
//              adjustments in (2) and incoming transfer lines (3, one transfer a day from an
//              upstream warehouse); together they hold 95% of the consumers' need. Every 50th
//              lot is booked late: no consumer holds it yet, so the reflow has to re-match.
//   consumers  over the same year: recordings at 07:00 (one recording a day), outgoing
//              transfer lines and adjustments out at 08:00, tying with the lots of their day;
//              needs of 1 to 20.75. The last tenth are recordings only, which may go pending,
//              so the uncovered tail never falls on a consumer that must be covered.
//   before     every consumer holds the oldest stock the earlier ones left (late lots aside),
//              in the engine's order (date, table priority from the catalogue's traits, table,
//              id); lot used columns, consumer usage and pending columns and the stock row's
//              qty agree with the allocations.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "dataaccess/session.h"
#include "fifo/service.h"
#include "fifo/types.h"
#include "foundation/error.h"
#include "foundation/flags.h"
#include "foundation/timefmt.h"

namespace {

namespace db = farm::db;
using farm::Result;
using farm::Status;

// Span of the built year in days: lots and consumers both get day = (i - 1) * kDays / count, so
// with 10000 consumers j = 1 lands on day 0 and j = 10000 on day 9999 * 365 / 10000 = 364.
constexpr int64_t kDays = 365;

// Command-line settings from ParseOptions, which rejects counts below 1, a path other than step,
// auto or memory, and an empty dbname.
struct Options {
  int64_t consumers = 0;
  int64_t lots = 0;
  std::string path;
  // When set, the session writes each statement of the reflow, with its time, to standard error;
  // tracing is switched off again right after Reflow returns.
  bool trace = false;
  std::string dbname;
};

// Ids of the master rows from BuildMasterRows; every later query finds the shard through these,
// mostly through pw_id.
struct Shard {
  uint64_t user_id = 0;
  uint64_t supplier_id = 0;
  uint64_t product_id = 0;
  uint64_t warehouse_id = 0;
  uint64_t upstream_warehouse_id = 0;
  uint64_t downstream_warehouse_id = 0;
  // The product_warehouses row of the product in the shard's own warehouse: the one the reflow is
  // asked for and the one every snapshot and check filters on.
  uint64_t pw_id = 0;
  // Product rows in the upstream and downstream warehouses; they carry the other side of the
  // incoming and outgoing transfer lines.
  uint64_t upstream_pw_id = 0;
  uint64_t downstream_pw_id = 0;
  // The project_flock_kandangs row that every recording hangs on; recording_stocks are later
  // joined to their recording through it and the recording time.
  uint64_t pfk_id = 0;
};

// State of the shard that the figures and the checks compare before and after.
struct Snapshot {
  // Count of ACTIVE rows in stock_allocations for pw_id.
  int64_t active_allocations = 0;
  // Highest allocation id on pw_id, 0 when there is none: rows above the value taken before the
  // reflow were written by it, rows at or below it must no longer be ACTIVE afterwards.
  uint64_t max_allocation_id = 0;
  double total_need = 0;     // usage + pending over all consumers
  double total_pending = 0;  // pending over all consumers
  // Consumers whose pending_qty is above zero.
  int64_t pending_consumers = 0;
  // product_warehouses.qty of pw_id, read as 0 when null.
  double qty = 0;
};

// Prefixes every fatal message with the program name; the process exits with status 1.
[[noreturn]] void Die(const std::string& what, const farm::Error& error) {
  farmbench::Die("reflow_bench", what, error);
}

using farmbench::ConnectionKeywords;
using farmbench::PeakRssKb;

// Appends RETURNING id to the statement, so sql must be a single INSERT without its own RETURNING
// clause; the new id comes back as the scalar result.
Result<uint64_t> InsertId(const db::Handle& h, const std::string& sql, const db::Params& params) {
  return db::Scalar<uint64_t>(h, sql + " RETURNING id", params);
}

// The master rows of the shard: one product, three warehouses (the shard's, one that sends
// transfers in, one that receives transfers out) and a placement for the recordings.
Result<Shard> BuildMasterRows(const db::Handle& tx, const std::string& tag) {
  // Every name carries the run's tag, so rows built by different runs in the same database can be
  // told apart.
  Shard s;
  // The user comes first because every other master row records it as created_by, and the group
  // and kandang also as pic_id.
  TRY_ASSIGN(s.user_id, InsertId(tx, "INSERT INTO users (name) VALUES (?)", {"Bench " + tag}));
  const uint64_t u = s.user_id;
  TRY_ASSIGN(const uint64_t uom,
             InsertId(tx, "INSERT INTO uoms (name, created_by) VALUES (?, ?)", {"Kg " + tag, u}));
  TRY_ASSIGN(s.supplier_id, InsertId(tx, "INSERT INTO suppliers (name, created_by) VALUES (?, ?)",
                                     {"PT Pakan Bench " + tag, u}));
  TRY_ASSIGN(
      const uint64_t category,
      InsertId(tx, "INSERT INTO product_categories (name, code, created_by) VALUES (?, ?, ?)",
               {"Pakan Bench " + tag, "B" + tag, u}));
  // The product price of 8200 is the same price written on every purchase item later.
  TRY_ASSIGN(s.product_id,
             InsertId(tx,
                      "INSERT INTO products (name, brand, uom_id, product_category_id, "
                      "product_price, created_by) VALUES (?, 'Bench', ?, ?, 8200, ?)",
                      {"Pakan Bench " + tag, uom, category, u}));
  // The PAKAN flag ties the product to the flag group code PAKAN that the reflow request and every
  // allocation row use; STARTER is a second flag on the same product.
  TRY(
      tx.Exec("INSERT INTO flags (name, flagable_id, flagable_type) VALUES ('PAKAN', ?, "
              "'products'), ('STARTER', ?, 'products')",
              {s.product_id, s.product_id}));
  TRY_ASSIGN(const uint64_t area, InsertId(tx, "INSERT INTO areas (name, created_by) VALUES (?, ?)",
                                           {"Wilayah Bench " + tag, u}));
  TRY_ASSIGN(const uint64_t location,
             InsertId(tx,
                      "INSERT INTO locations (name, address, area_id, created_by) "
                      "VALUES (?, 'Jl. Bench', ?, ?)",
                      {"Lokasi Bench " + tag, area, u}));
  TRY_ASSIGN(const uint64_t group,
             InsertId(tx,
                      "INSERT INTO kandang_groups (name, status, location_id, pic_id, created_by) "
                      "VALUES (?, 'ACTIVE', ?, ?, ?)",
                      {"Grup Bench " + tag, location, u, u}));
  TRY_ASSIGN(const uint64_t kandang,
             InsertId(tx,
                      "INSERT INTO kandangs (name, status, location_id, kandang_group_id, "
                      "capacity, pic_id, created_by) VALUES (?, 'ACTIVE', ?, ?, 5000, ?, ?)",
                      {"Kandang Bench " + tag, location, group, u, u}));
  TRY_ASSIGN(const uint64_t flock,
             InsertId(tx,
                      "INSERT INTO project_flocks (flock_name, area_id, category, location_id, "
                      "created_by) VALUES (?, ?, 'BROILER', ?, ?)",
                      {"Flock Bench " + tag, area, location, u}));
  // Period 1 of the flock in the kandang; its id becomes pfk_id, the parent of every recording.
  TRY_ASSIGN(s.pfk_id, InsertId(tx,
                                "INSERT INTO project_flock_kandangs (project_flock_id, "
                                "kandang_id, period) VALUES (?, ?, 1)",
                                {flock, kandang}));
  // The three warehouses share area, location and type and differ only by name.
  const std::string warehouse_sql =
      "INSERT INTO warehouses (name, type, area_id, location_id, created_by) "
      "VALUES (?, 'LOKASI', ?, ?, ?)";
  TRY_ASSIGN(s.warehouse_id,
             InsertId(tx, warehouse_sql, {"Gudang Bench " + tag, area, location, u}));
  TRY_ASSIGN(s.upstream_warehouse_id,
             InsertId(tx, warehouse_sql, {"Gudang Hulu " + tag, area, location, u}));
  TRY_ASSIGN(s.downstream_warehouse_id,
             InsertId(tx, warehouse_sql, {"Gudang Hilir " + tag, area, location, u}));
  // Each product warehouse starts at qty 0; BuildMovements later sets the shard's and the
  // downstream one, and the upstream one stays 0 because its one purchase is fully consumed.
  const std::string pw_sql =
      "INSERT INTO product_warehouses (product_id, warehouse_id, qty) VALUES (?, ?, 0)";
  TRY_ASSIGN(s.pw_id, InsertId(tx, pw_sql, {s.product_id, s.warehouse_id}));
  TRY_ASSIGN(s.upstream_pw_id, InsertId(tx, pw_sql, {s.product_id, s.upstream_warehouse_id}));
  TRY_ASSIGN(s.downstream_pw_id, InsertId(tx, pw_sql, {s.product_id, s.downstream_warehouse_id}));
  return s;
}

// The lots and consumers with their ids reserved from the tables' own sequences, the initial
// FIFO matching, and every source row written from them.
Status BuildMovements(const db::Handle& tx, const Shard& s, const Options& o,
                      const std::string& tag) {
  // Day 0 at midnight in UTC+7; consumer and lot times add whole days and the hour of their kind
  // to it.
  const std::string t0 = "2024-01-01 00:00:00+07";
  // One row per consumer j = 1..C. The last tenth (j * 10 > 9 * C, so j > 9000 for C = 10000) are
  // recordings; before that j % 20 in 14..16 gives outgoing transfer lines, 17..19 adjustments
  // out, the rest recordings. Need = 1 + (j * 7919) % 20 + (j % 4) * 0.25, so j = 1 needs 1 + 19 +
  // 0.25 = 20.25. Ids are drawn now from each target table's own sequence, so later INSERTs and
  // allocation rows can name them.
  TRY(tx.Exec(
      "CREATE TEMP TABLE bench_con ON COMMIT DROP AS "
      "SELECT c.j, c.kind, c.day, c.need, "
      "  ?::timestamptz + make_interval(days => c.day, "
      "                                 hours => CASE c.kind WHEN 'RS' THEN 7 ELSE 8 END) AS at, "
      "  CASE c.kind WHEN 'RS' THEN 'recording_stocks' WHEN 'TO' THEN 'stock_transfer_details' "
      "              ELSE 'adjustment_stocks' END AS tbl, "
      "  CASE c.kind WHEN 'RS' THEN nextval(pg_get_serial_sequence('recording_stocks', 'id')) "
      "    WHEN 'TO' THEN nextval(pg_get_serial_sequence('stock_transfer_details', 'id')) "
      "    ELSE nextval(pg_get_serial_sequence('adjustment_stocks', 'id')) END AS src_id "
      "FROM (SELECT j, "
      "        CASE WHEN j * 10 > ?::bigint * 9 THEN 'RS' "
      "             WHEN j % 20 BETWEEN 14 AND 16 THEN 'TO' "
      "             WHEN j % 20 >= 17 THEN 'AO' ELSE 'RS' END AS kind, "
      "        ((j - 1) * ?::bigint / ?::bigint)::int AS day, "
      "        (1 + (j * 7919) % 20 + (j % 4) * 0.25)::numeric(15,3) AS need "
      "      FROM generate_series(1, ?::bigint) AS j ORDER BY j) AS c",
      {t0, o.consumers, kDays, o.consumers, o.consumers}));
  // One row per lot i = 1..L: i % 4 of 2 gives adjustments in, 3 incoming transfer lines, 0 and 1
  // purchase items, which alone get a reserved purchase id; i % 50 = 25 marks late lots. Qty is
  // 95% of the consumers' total need divided by L, scaled by 0.8 + 0.04 * ((i * 37) % 11), a
  // factor from 0.8 to 1.2: with a total need of 100000 and L = 2000, lot 1 gets 47.5 * 0.96 =
  // 45.6. The floor of 0.001 keeps every lot positive.
  TRY(tx.Exec(
      "CREATE TEMP TABLE bench_lot ON COMMIT DROP AS "
      "SELECT l.i, l.kind, l.day, l.late, l.qty, "
      "  ?::timestamptz + make_interval(days => l.day, hours => 8) AS at, "
      "  CASE l.kind WHEN 'PI' THEN 'purchase_items' WHEN 'TI' THEN 'stock_transfer_details' "
      "              ELSE 'adjustment_stocks' END AS tbl, "
      "  CASE l.kind WHEN 'PI' THEN nextval(pg_get_serial_sequence('purchase_items', 'id')) "
      "    WHEN 'TI' THEN nextval(pg_get_serial_sequence('stock_transfer_details', 'id')) "
      "    ELSE nextval(pg_get_serial_sequence('adjustment_stocks', 'id')) END AS src_id, "
      "  CASE l.kind WHEN 'PI' THEN nextval(pg_get_serial_sequence('purchases', 'id')) END "
      "    AS purchase_id "
      "FROM (SELECT i, CASE i % 4 WHEN 2 THEN 'AI' WHEN 3 THEN 'TI' ELSE 'PI' END AS kind, "
      "        ((i - 1) * ?::bigint / ?::bigint)::int AS day, i % 50 = 25 AS late, "
      "        GREATEST(0.001, round(t.total * 0.95 / ?::bigint "
      "                              * (0.8 + 0.04 * ((i * 37) % 11)), 3))::numeric(15,3) AS qty "
      "      FROM generate_series(1, ?::bigint) AS i, "
      "           (SELECT sum(need) AS total FROM bench_con) AS t ORDER BY i) AS l",
      {t0, kDays, o.lots, o.lots, o.lots}));

  // Initial matching of the lots that are not booked late, in the engine's order. Lots and
  // consumers lie end to end on a quantity line; each breakpoint closes a segment that
  // belongs to one lot and one consumer.
  TRY(tx.Exec(
      "CREATE TEMP TABLE bench_seg ON COMMIT DROP AS "
      "WITH lots AS ("
      "  SELECT l.kind, l.src_id, row_number() OVER w AS idx, sum(l.qty) OVER w AS hi "
      "  FROM bench_lot l "
      "  LEFT JOIN LATERAL (SELECT t.sort_priority FROM fifo_stock_v2_traits t "
      "    WHERE t.is_active AND t.lane = 'STOCKABLE' AND t.source_table = l.tbl "
      "    ORDER BY t.id DESC LIMIT 1) AS tr ON TRUE "
      "  WHERE NOT l.late "
      "  WINDOW w AS (ORDER BY l.at, tr.sort_priority, l.tbl, l.src_id ROWS UNBOUNDED PRECEDING)"
      "), cons AS ("
      "  SELECT c.kind, c.src_id, row_number() OVER w AS idx, sum(c.need) OVER w AS hi "
      "  FROM bench_con c "
      "  LEFT JOIN LATERAL (SELECT t.sort_priority FROM fifo_stock_v2_traits t "
      "    WHERE t.is_active AND t.lane = 'USABLE' AND t.source_table = c.tbl "
      "    ORDER BY t.id DESC LIMIT 1) AS tr ON TRUE "
      "  WINDOW w AS (ORDER BY c.at, tr.sort_priority, c.tbl, c.src_id ROWS UNBOUNDED PRECEDING)"
      "), cap AS (SELECT LEAST((SELECT COALESCE(max(hi), 0) FROM lots), "
      "                        (SELECT COALESCE(max(hi), 0) FROM cons)) AS cap"
      "), pts AS ("
      "  SELECT hi AS p, idx AS lot_idx, NULL::bigint AS con_idx FROM lots "
      "  UNION ALL SELECT hi, NULL, idx FROM cons"
      "), agg AS (SELECT p, min(lot_idx) AS lot_idx, min(con_idx) AS con_idx FROM pts GROUP BY p"
      "), win AS ("
      "  SELECT p, COALESCE(lag(p) OVER (ORDER BY p), 0) AS prev, "
      "         min(lot_idx) OVER (ORDER BY p DESC) AS lot_idx, "
      "         min(con_idx) OVER (ORDER BY p DESC) AS con_idx FROM agg"
      ") "
      "SELECT l.kind AS lot_kind, l.src_id AS lot_id, c.kind AS con_kind, c.src_id AS con_id, "
      "       sum(w.p - w.prev)::numeric(15,3) AS qty, min(w.p) AS pos "
      "FROM win w CROSS JOIN cap "
      "JOIN lots l ON l.idx = w.lot_idx JOIN cons c ON c.idx = w.con_idx "
      "WHERE w.p <= cap.cap "
      "GROUP BY l.kind, l.src_id, c.kind, c.src_id",
      {}));
  // A lot's used quantity is the sum of its segments in bench_seg; late lots and lots beyond the
  // point where the consumers' total need runs out have no segment and get 0.
  TRY(tx.Exec(
      "CREATE TEMP TABLE bench_lot_used ON COMMIT DROP AS "
      "SELECT l.*, COALESCE(s.used, 0)::numeric(15,3) AS used FROM bench_lot l "
      "LEFT JOIN (SELECT lot_kind, lot_id, sum(qty) AS used FROM bench_seg "
      "           GROUP BY lot_kind, lot_id) AS s ON s.lot_kind = l.kind AND s.lot_id = l.src_id",
      {}));
  // A consumer's allocated quantity is likewise the sum of its segments; consumers beyond the end
  // of the matched stock get less than their need, and for recordings the difference is written as
  // pending_qty.
  TRY(tx.Exec(
      "CREATE TEMP TABLE bench_con_alloc ON COMMIT DROP AS "
      "SELECT c.*, COALESCE(s.alloc, 0)::numeric(15,3) AS alloc FROM bench_con c "
      "LEFT JOIN (SELECT con_kind, con_id, sum(qty) AS alloc FROM bench_seg "
      "           GROUP BY con_kind, con_id) AS s ON s.con_kind = c.kind AND s.con_id = c.src_id",
      {}));
  // Outgoing transfer lines and adjustments out are written below with pending_qty 0, so any of
  // them short of its need could not be stored consistently; they are counted here.
  TRY_ASSIGN(const int64_t uncovered,
             db::Scalar<int64_t>(tx,
                                 "SELECT count(*) AS n FROM bench_con_alloc "
                                 "WHERE kind <> 'RS' AND alloc < need",
                                 {}));
  // The error comes back before any source row is written, ending the build; the message asks for
  // more lots relative to consumers.
  if (uncovered > 0) {
    return std::unexpected(farm::Errorf(
        "{} transfers or adjustments out are not covered; use more lots per consumer", uncovered));
  }

  // Recordings (one a day) and transfer headers (one a day and direction).
  TRY(
      tx.Exec("INSERT INTO recordings (id, project_flock_kandang_id, record_datetime, created_by, "
              "created_at, updated_at) "
              "SELECT nextval(pg_get_serial_sequence('recordings', 'id')), ?, at, ?, at, at "
              "FROM (SELECT DISTINCT at FROM bench_con WHERE kind = 'RS' ORDER BY at) AS d",
              {s.pfk_id, s.user_id}));
  // One stock transfer header per distinct time and direction: IN for the times of incoming
  // transfer lots, OUT for the times of outgoing transfer consumers. The transfer lines below find
  // their header by direction and time.
  TRY(
      tx.Exec("CREATE TEMP TABLE bench_hdr ON COMMIT DROP AS "
              "SELECT dir, at, nextval(pg_get_serial_sequence('stock_transfers', 'id')) AS id "
              "FROM (SELECT DISTINCT 'IN' AS dir, at FROM bench_lot WHERE kind = 'TI' "
              "      UNION SELECT DISTINCT 'OUT', at FROM bench_con WHERE kind = 'TO' "
              "      ORDER BY 1, 2) AS d",
              {}));
  // IN headers run from the upstream warehouse to the shard's warehouse and OUT headers from the
  // shard's warehouse to the downstream one; the parameters give the two from values, then the two
  // to values, then the user.
  TRY(tx.Exec(
      "INSERT INTO stock_transfers (id, movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by, created_at, updated_at) "
      "SELECT id, format('BENCH-%s-%s-%s', ?::text, dir, id), "
      "  CASE dir WHEN 'IN' THEN ?::bigint ELSE ?::bigint END, "
      "  CASE dir WHEN 'IN' THEN ?::bigint ELSE ?::bigint END, "
      "  at, 'Mutasi stok bench', ?, at, at FROM bench_hdr",
      {tag, s.upstream_warehouse_id, s.warehouse_id, s.warehouse_id, s.downstream_warehouse_id,
       s.user_id}));

  // Lots.
  TRY(tx.Exec(
      "INSERT INTO purchases (id, pr_number, supplier_id, created_by, created_at, updated_at) "
      "SELECT purchase_id, format('PR-BENCH-%s-%s', ?::text, purchase_id), ?, ?, at, at "
      "FROM bench_lot WHERE kind = 'PI'",
      {tag, s.supplier_id, s.user_id}));
  // Purchase items take the reserved ids and carry the initial matching in total_used; sub_qty and
  // total_qty are both the lot's qty.
  TRY(tx.Exec(
      "INSERT INTO purchase_items (id, purchase_id, product_id, warehouse_id, "
      "product_warehouse_id, received_date, sub_qty, total_qty, total_used, price, total_price) "
      "SELECT src_id, purchase_id, ?, ?, ?, at, qty, qty, used, 8200, qty * 8200 "
      "FROM bench_lot_used WHERE kind = 'PI'",
      {s.product_id, s.warehouse_id, s.pw_id}));
  // Adjustments in are lots: total_qty is what came in and total_used the matched part, while
  // their usage and pending columns stay 0.
  TRY(tx.Exec(
      "INSERT INTO adjustment_stocks (id, product_warehouse_id, function_code, total_qty, "
      "total_used, usage_qty, pending_qty, adjustment_date, notes, created_by, created_at, "
      "updated_at) "
      "SELECT src_id, ?, 'ADJUSTMENT_IN', qty, used, 0, 0, at, 'Selisih stok opname', ?, at, at "
      "FROM bench_lot_used WHERE kind = 'AI'",
      {s.pw_id, s.user_id}));
  // An incoming transfer line is a lot on the shard's side (total_qty, total_used) and, leaving
  // the upstream product warehouse, a fully covered consumer (usage_qty = qty, pending_qty 0);
  // each joins the IN header of its own time.
  TRY(
      tx.Exec("INSERT INTO stock_transfer_details (id, stock_transfer_id, product_id, "
              "source_product_warehouse_id, usage_qty, pending_qty, dest_product_warehouse_id, "
              "total_qty, total_used, created_at, updated_at) "
              "SELECT l.src_id, h.id, ?, ?, l.qty, 0, ?, l.qty, l.used, l.at, l.at "
              "FROM bench_lot_used l JOIN bench_hdr h ON h.dir = 'IN' AND h.at = l.at "
              "WHERE l.kind = 'TI'",
              {s.product_id, s.upstream_pw_id, s.pw_id}));

  // Consumers.
  TRY(
      tx.Exec("INSERT INTO recording_stocks (id, recording_id, product_warehouse_id, usage_qty, "
              "pending_qty, created_at, updated_at) "
              "SELECT c.src_id, r.id, ?, c.alloc, c.need - c.alloc, c.at, c.at "
              "FROM bench_con_alloc c "
              "JOIN recordings r ON r.project_flock_kandang_id = ? AND r.record_datetime = c.at "
              "WHERE c.kind = 'RS'",
              {s.pw_id, s.pfk_id}));
  // Outgoing transfer lines are consumers of the shard: usage_qty is the allocation, equal to the
  // need after the check above, and total_qty the need, while total_used 0 leaves the downstream
  // side unconsumed.
  TRY(
      tx.Exec("INSERT INTO stock_transfer_details (id, stock_transfer_id, product_id, "
              "source_product_warehouse_id, usage_qty, pending_qty, dest_product_warehouse_id, "
              "total_qty, total_used, created_at, updated_at) "
              "SELECT c.src_id, h.id, ?, ?, c.alloc, 0, ?, c.need, 0, c.at, c.at "
              "FROM bench_con_alloc c JOIN bench_hdr h ON h.dir = 'OUT' AND h.at = c.at "
              "WHERE c.kind = 'TO'",
              {s.product_id, s.pw_id, s.downstream_pw_id}));
  // Adjustments out hold their allocation in usage_qty and 0 in the lot columns total_qty and
  // total_used.
  TRY(
      tx.Exec("INSERT INTO adjustment_stocks (id, product_warehouse_id, function_code, total_qty, "
              "total_used, usage_qty, pending_qty, adjustment_date, notes, created_by, created_at, "
              "updated_at) "
              "SELECT src_id, ?, 'ADJUSTMENT_OUT', 0, 0, alloc, 0, at, 'Pakan rusak', ?, at, at "
              "FROM bench_con_alloc WHERE kind = 'AO'",
              {s.pw_id, s.user_id}));

  // Allocations of the shard, in consumer order.
  TRY(tx.Exec(
      "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, "
      "flag_group_code, function_code, created_at, updated_at) "
      "SELECT ?, CASE s.lot_kind WHEN 'PI' THEN 'PURCHASE_ITEMS' "
      "                          WHEN 'AI' THEN 'ADJUSTMENT_IN' ELSE 'STOCK_TRANSFER_IN' END, "
      "  s.lot_id, "
      "  CASE s.con_kind WHEN 'RS' THEN 'RECORDING_STOCK' WHEN 'AO' THEN 'ADJUSTMENT_OUT' "
      "                  ELSE 'STOCK_TRANSFER_OUT' END, "
      "  s.con_id, s.qty, 'ACTIVE', 'CONSUME', 'v2', 'PAKAN', "
      "  CASE s.con_kind WHEN 'RS' THEN 'RECORDING_STOCK_OUT' WHEN 'AO' THEN 'ADJUSTMENT_OUT' "
      "                  ELSE 'STOCK_TRANSFER_OUT' END, "
      "  c.at + interval '5 minutes', c.at + interval '5 minutes' "
      "FROM bench_seg s JOIN bench_con c ON c.kind = s.con_kind AND c.src_id = s.con_id "
      "ORDER BY s.pos",
      {s.pw_id}));

  // The upstream warehouse's one purchase, fully consumed by the incoming transfers.
  TRY_ASSIGN(const uint64_t upstream_purchase,
             InsertId(tx,
                      "INSERT INTO purchases (pr_number, supplier_id, created_by) "
                      "VALUES (?, ?, ?)",
                      {"PR-BENCH-" + tag + "-HULU", s.supplier_id, s.user_id}));
  // The upstream purchase item received exactly what the incoming transfer lines carry and has
  // used all of it, dated the day before the built year; with fewer than 3 lots there is no
  // incoming transfer lot and the total is 0.
  TRY_ASSIGN(
      const uint64_t upstream_item,
      InsertId(tx,
               "INSERT INTO purchase_items (purchase_id, product_id, warehouse_id, "
               "product_warehouse_id, received_date, sub_qty, total_qty, total_used, "
               "price, total_price) "
               "SELECT ?, ?, ?, ?, '2023-12-31 08:00:00+07', t, t, t, 8200, t * 8200 "
               "FROM (SELECT COALESCE(sum(qty), 0) AS t FROM bench_lot "
               "      WHERE kind = 'TI') AS x",
               {upstream_purchase, s.product_id, s.upstream_warehouse_id, s.upstream_pw_id}));
  // One allocation per incoming transfer line against the upstream purchase item keeps the
  // upstream product warehouse's bookkeeping in agreement; these rows sit on upstream_pw_id,
  // outside every snapshot and check of the shard.
  TRY(tx.Exec(
      "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, "
      "flag_group_code, function_code, created_at, updated_at) "
      "SELECT ?, 'PURCHASE_ITEMS', ?, 'STOCK_TRANSFER_OUT', src_id, qty, 'ACTIVE', 'CONSUME', "
      "  'v2', 'PAKAN', 'STOCK_TRANSFER_OUT', at, at FROM bench_lot WHERE kind = 'TI' "
      "ORDER BY at, src_id",
      {s.upstream_pw_id, upstream_item}));

  // Quantities on hand: what the lots have left.
  TRY(
      tx.Exec("UPDATE product_warehouses SET qty = (SELECT COALESCE(sum(qty - used), 0) "
              "FROM bench_lot_used) WHERE id = ?",
              {s.pw_id}));
  // The downstream product warehouse holds what the outgoing transfers delivered, their full need.
  TRY(
      tx.Exec("UPDATE product_warehouses SET qty = (SELECT COALESCE(sum(need), 0) FROM bench_con "
              "WHERE kind = 'TO') WHERE id = ?",
              {s.downstream_pw_id}));
  return farm::Ok();
}

// Reads the shard's figures through the given handle; main calls it once before and once after the
// reflow so the two can be compared and printed.
Result<Snapshot> TakeSnapshot(const db::Handle& h, const Shard& s) {
  Snapshot snap;
  TRY_ASSIGN(db::Rows rows, h.Query("SELECT count(*) FILTER (WHERE status = 'ACTIVE') AS active, "
                                    "COALESCE(max(id), 0) AS max_id FROM stock_allocations "
                                    "WHERE product_warehouse_id = ?",
                                    {s.pw_id}));
  // An aggregate without GROUP BY always yields one row, so rows[0] exists even when the shard has
  // no allocations.
  snap.active_allocations = rows[0].Get<int64_t>("active");
  snap.max_allocation_id = rows[0].Get<uint64_t>("max_id");
  // Consumers are the recordings on pw_id, the transfer lines leaving it and its ADJUSTMENT_OUT
  // adjustments; need is usage plus pending, which a reflow may shift between the two columns but
  // the check requires to stay the same in total.
  TRY_ASSIGN(
      rows,
      h.Query("SELECT COALESCE(sum(usage + pending), 0) AS need, "
              "COALESCE(sum(pending), 0) AS pending, count(*) FILTER (WHERE pending > 0) AS n "
              "FROM (SELECT usage_qty AS usage, pending_qty AS pending FROM recording_stocks "
              "      WHERE product_warehouse_id = ? "
              "      UNION ALL SELECT usage_qty, pending_qty FROM stock_transfer_details "
              "      WHERE source_product_warehouse_id = ? "
              "      UNION ALL SELECT usage_qty, pending_qty FROM adjustment_stocks "
              "      WHERE product_warehouse_id = ? AND function_code = 'ADJUSTMENT_OUT') AS c",
              {s.pw_id, s.pw_id, s.pw_id}));
  snap.total_need = rows[0].Get<double>("need");
  snap.total_pending = rows[0].Get<double>("pending");
  snap.pending_consumers = rows[0].Get<int64_t>("n");
  // COALESCE turns a null qty into 0.
  TRY_ASSIGN(snap.qty, db::Scalar<double>(
                           h, "SELECT COALESCE(qty, 0) AS qty FROM product_warehouses WHERE id = ?",
                           {s.pw_id}));
  return snap;
}

// The bookkeeping rules after the reflow: qty = what the lots have left, every lot's used
// column and every consumer's usage = its ACTIVE allocations, and the need unchanged.
Result<std::vector<std::string>> CheckShard(const db::Handle& h, const Shard& s,
                                            const Snapshot& before, const Snapshot& after) {
  // Each entry describes one broken rule; an empty vector means the shard passed.
  std::vector<std::string> problems;
  // lots and cons list the shard's stock sources and consumers under the allocation type names,
  // deleted lot rows left out, and act holds its ACTIVE CONSUME allocations. Each lot's total_used
  // and each consumer's usage_qty is compared with the sum of its allocations, 0 when it has none,
  // and old_active counts ACTIVE allocations at or below the maximum id taken before the reflow.
  TRY_ASSIGN(
      db::Rows rows,
      h.Query("WITH lots AS ("
              "  SELECT 'PURCHASE_ITEMS' AS type, id, total_qty AS received, total_used AS used "
              "  FROM purchase_items WHERE product_warehouse_id = ? "
              "  UNION ALL SELECT 'ADJUSTMENT_IN', id, total_qty, total_used "
              "  FROM adjustment_stocks WHERE product_warehouse_id = ? "
              "  AND function_code = 'ADJUSTMENT_IN' AND deleted_at IS NULL "
              "  UNION ALL SELECT 'STOCK_TRANSFER_IN', id, total_qty, total_used "
              "  FROM stock_transfer_details WHERE dest_product_warehouse_id = ? "
              "  AND deleted_at IS NULL"
              "), cons AS ("
              "  SELECT 'RECORDING_STOCK' AS type, id, usage_qty AS usage FROM recording_stocks "
              "  WHERE product_warehouse_id = ? "
              "  UNION ALL SELECT 'STOCK_TRANSFER_OUT', id, usage_qty "
              "  FROM stock_transfer_details WHERE source_product_warehouse_id = ? "
              "  UNION ALL SELECT 'ADJUSTMENT_OUT', id, usage_qty FROM adjustment_stocks "
              "  WHERE product_warehouse_id = ? AND function_code = 'ADJUSTMENT_OUT'"
              "), act AS ("
              "  SELECT * FROM stock_allocations WHERE product_warehouse_id = ? "
              "  AND status = 'ACTIVE' AND allocation_purpose = 'CONSUME'"
              ") SELECT "
              "(SELECT COALESCE(sum(received - used), 0) FROM lots) AS lots_left, "
              "(SELECT count(*) FROM lots l LEFT JOIN (SELECT stockable_type, stockable_id, "
              "   sum(qty) AS q FROM act GROUP BY 1, 2) a ON a.stockable_type = l.type "
              "   AND a.stockable_id = l.id WHERE abs(l.used - COALESCE(a.q, 0)) >= 0.0005) "
              "   AS bad_lots, "
              "(SELECT count(*) FROM cons c LEFT JOIN (SELECT usable_type, usable_id, "
              "   sum(qty) AS q FROM act GROUP BY 1, 2) a ON a.usable_type = c.type "
              "   AND a.usable_id = c.id WHERE abs(c.usage - COALESCE(a.q, 0)) >= 0.0005) "
              "   AS bad_consumers, "
              "(SELECT count(*) FROM act WHERE id <= ?) AS old_active",
              {s.pw_id, s.pw_id, s.pw_id, s.pw_id, s.pw_id, s.pw_id, s.pw_id,
               before.max_allocation_id}));
  const double lots_left = rows[0].Get<double>("lots_left");
  // The tolerance 0.0005 is half a unit in the third decimal, the scale of the numeric(15,3)
  // columns, so only differences that survive rounding count.
  if (std::abs(lots_left - after.qty) >= 0.0005) {
    problems.push_back(
        fmt::format("qty {:.3f} but the lots have {:.3f} left", after.qty, lots_left));
  }
  if (const auto n = rows[0].Get<int64_t>("bad_lots"); n > 0)
    problems.push_back(fmt::format("{} lots whose used column disagrees with allocations", n));
  if (const auto n = rows[0].Get<int64_t>("bad_consumers"); n > 0)
    problems.push_back(fmt::format("{} consumers whose usage disagrees with allocations", n));
  // None of the allocations that existed before the reflow may still be ACTIVE after it; each one
  // that is counts as a problem.
  if (const auto n = rows[0].Get<int64_t>("old_active"); n > 0)
    problems.push_back(fmt::format("{} allocations from before the reflow still active", n));
  // The consumers' total need must come through the reflow unchanged.
  if (std::abs(before.total_need - after.total_need) >= 0.0005) {
    problems.push_back(fmt::format("consumers' need changed from {:.3f} to {:.3f}",
                                   before.total_need, after.total_need));
  }
  return problems;
}

// Invalid values end the process with the usage text and exit status 2.
Options ParseOptions(int argc, char** argv) {
  Options o;
  farm::FlagSet flags("reflow_bench");
  // --db defaults to empty, so an empty dbname below means it was not given.
  flags.String("db", &o.dbname, "", "Database to run in (on the server of the PG* environment)");
  flags.Int("consumers", &o.consumers, 10000, "Number of consumers in the shard");
  // The defaults give 5 consumers per lot.
  flags.Int("lots", &o.lots, 2000, "Number of lots in the shard");
  flags.String("path", &o.path, "step", "Reflow path to measure: step, auto or memory");
  flags.Bool("trace", &o.trace, false,
             "Write every statement of the reflow with its time to standard error");
  farm::ParseCommandLineOrExit(flags, argc, argv);
  // Prints the message and the flag usage, then exits with status 2; it never returns.
  const auto usage = [&](const std::string& message) {
    std::fprintf(stderr, "reflow_bench: %s\nusage: reflow_bench --db=NAME [flags]\n%s",
                 message.c_str(), flags.Usage().c_str());
    std::exit(2);
  };
  if (o.dbname.empty())
    usage("--db is required");
  if (o.consumers < 1 || o.lots < 1)
    usage("--consumers and --lots must be at least 1");
  if (o.path != "step" && o.path != "auto" && o.path != "memory")
    usage("unsupported --path=" + o.path + " (step, auto or memory)");
  return o;
}

}  // namespace

// Builds the shard in one transaction, analyzes the touched tables, snapshots it, times one Reflow
// while counting statements and memory, then snapshots and checks again; any error exits with
// status 1 through Die.
int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  auto session = db::Session::Open(ConnectionKeywords(o.dbname));
  // Open can hand back a session that failed to connect; the reason is read from that session.
  if (!session->Connected())
    Die("connect", session->ConnectError());
  const db::Handle root = session->Root();

  // Six hex digits: the clock count XOR the process id shifted left 20 bits, cut to 24 bits, so
  // only the low four bits of the pid reach the tag. The tag goes into the names and numbers of
  // the built rows.
  const auto tag =
      fmt::format("{:06x}", (static_cast<uint64_t>(farm::Now().time_since_epoch().count()) ^
                             (static_cast<uint64_t>(getpid()) << 20)) &
                                0xffffffu);

  // Build.
  const auto build_started = std::chrono::steady_clock::now();
  // The whole build is one transaction, so the temp tables declared ON COMMIT DROP live through
  // all of BuildMovements and vanish at commit; a failing step returns its error out of the
  // lambda.
  auto shard = db::Transaction(root, [&](db::Handle tx) -> Result<Shard> {
    TRY_ASSIGN(Shard s, BuildMasterRows(tx, tag));
    TRY(BuildMovements(tx, s, o, tag));
    return s;
  });
  if (!shard)
    Die("build the shard", shard.error());
  // ANALYZE runs after the commit so planner statistics include the new rows before the reflow is
  // timed; its time counts into the build time.
  for (const char* table : {"stock_allocations", "recording_stocks", "recordings",
                            "stock_transfer_details", "stock_transfers", "adjustment_stocks",
                            "purchase_items", "purchases", "product_warehouses", "flags"}) {
    if (auto r = root.Exec(std::string("ANALYZE ") + table); !r)
      Die("analyze", r.error());
  }
  const double build_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - build_started).count();

  // Row counts per source table on pw_id, printed as the shard's mix of consumers and lots.
  auto mix = root.Query(
      "SELECT (SELECT count(*) FROM recording_stocks WHERE product_warehouse_id = ?) AS rs, "
      "(SELECT count(*) FROM stock_transfer_details WHERE source_product_warehouse_id = ?) AS "
      "t_out, "
      "(SELECT count(*) FROM adjustment_stocks WHERE product_warehouse_id = ? "
      "  AND function_code = 'ADJUSTMENT_OUT') AS a_out, "
      "(SELECT count(*) FROM purchase_items WHERE product_warehouse_id = ?) AS pi, "
      "(SELECT count(*) FROM stock_transfer_details WHERE dest_product_warehouse_id = ?) AS t_in, "
      "(SELECT count(*) FROM adjustment_stocks WHERE product_warehouse_id = ? "
      "  AND function_code = 'ADJUSTMENT_IN') AS a_in",
      {shard->pw_id, shard->pw_id, shard->pw_id, shard->pw_id, shard->pw_id, shard->pw_id});
  if (!mix)
    Die("count the shard", mix.error());
  // The counting query has no GROUP BY and returns exactly one row.
  const db::Row m = (*mix)[0];
  auto before = TakeSnapshot(root, *shard);
  if (!before)
    Die("read the shard", before.error());
  // ru_maxrss is a high-water mark, so this records the peak reached by the build, and the reading
  // after the reflow can only be equal or higher.
  const long rss_before_kb = PeakRssKb();

  fmt::print("reflow_bench: path={} consumers={} lots={} database={}\n", o.path, o.consumers,
             o.lots, o.dbname);
  fmt::print(
      "shard: product_warehouse {} (PAKAN); consumers: recording_stocks {}, "
      "stock_transfer_details {}, adjustment_stocks {}; lots: purchase_items {}, "
      "stock_transfer_details {}, adjustment_stocks {}\n",
      shard->pw_id, m.Get<int64_t>("rs"), m.Get<int64_t>("t_out"), m.Get<int64_t>("a_out"),
      m.Get<int64_t>("pi"), m.Get<int64_t>("t_in"), m.Get<int64_t>("a_in"));
  fmt::print(
      "before: {} active allocations, {} consumers pending ({:.3f} of {:.3f} needed), "
      "qty {:.3f}; built in {:.1f} s\n",
      before->active_allocations, before->pending_consumers, before->total_pending,
      before->total_need, before->qty, build_s);
  // Flushed so the build report is out before the reflow, whose trace goes to standard error.
  std::fflush(stdout);

  // Reflow.
  std::unique_ptr<farm::fifo::Service> engine;
  // auto takes whatever path NewFifoStockV2Service chooses; step and memory force the path through
  // ServiceOptions.
  if (o.path == "auto") {
    engine = farm::fifo::NewFifoStockV2Service(root);
  } else {
    farm::fifo::ServiceOptions options;
    // ParseOptions leaves memory as the only other value reaching this branch.
    options.reflow_path =
        o.path == "step" ? farm::fifo::ReflowPath::kStepByStep : farm::fifo::ReflowPath::kInMemory;
    engine = farm::fifo::NewService(root, options);
  }
  // The request names only the flag group and the product warehouse: the shard built above.
  farm::fifo::ReflowRequest request;
  request.FlagGroupCode = "PAKAN";
  request.ProductWarehouseID = shard->pw_id;
  // Statements are counted as a difference on the session counter, so only those issued during
  // Reflow enter the figure.
  const uint64_t statements_before = session->StatementCount();
  if (o.trace)
    session->SetTrace(stderr);
  const auto started = std::chrono::steady_clock::now();
  auto result = engine->Reflow(request);
  // Tracing stops before anything else runs, so the snapshot and check queries are not traced.
  session->SetTrace(nullptr);
  const double wall_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint64_t statements = session->StatementCount() - statements_before;
  const long rss_after_kb = PeakRssKb();
  // A failed reflow exits here with status 1, after its timing and memory were taken.
  if (!result)
    Die("reflow", result.error());

  auto after = TakeSnapshot(root, *shard);
  if (!after)
    Die("read the shard after the reflow", after.error());
  // Allocations with an id above the old maximum were written during the reflow; this count from
  // the table is compared with the result's count at the end.
  auto written = db::Scalar<int64_t>(
      root, "SELECT count(*) AS n FROM stock_allocations WHERE product_warehouse_id = ? AND id > ?",
      {shard->pw_id, before->max_allocation_id});
  if (!written)
    Die("count written allocations", written.error());
  // Details can be absent; then the count is 0.
  const int64_t released_rows =
      result->Rollback.Details ? static_cast<int64_t>(result->Rollback.Details->size()) : 0;
  const int64_t written_rows =
      result->Allocate.Details ? static_cast<int64_t>(result->Allocate.Details->size()) : 0;
  // ProcessedUsables from the result, not --consumers, is the divisor for every per-consumer
  // figure.
  const double consumers = static_cast<double>(result->ProcessedUsables);
  const double per_consumer = static_cast<double>(statements) / consumers;
  // Statements left per consumer after allowing two per allocation row written or released: with
  // 30000 statements, 5000 rows written, 5000 released and 10000 consumers it is (30000 - 2 *
  // 10000) / 10000 = 1.00.
  const double beyond =
      (static_cast<double>(statements) - 2.0 * static_cast<double>(written_rows + released_rows)) /
      consumers;

  // Left-aligns the label in 64 columns and right-aligns the value in 14.
  const auto line = [](const std::string& label, const std::string& value) {
    fmt::print("  {:<64}{:>14}\n", label, value);
  };
  fmt::print("reflow:\n");
  line("wall time (s)", fmt::format("{:.3f}", wall_s));
  line("consumers processed", fmt::format("{}", result->ProcessedUsables));
  line("consumers per second", fmt::format("{:.1f}", consumers / wall_s));
  line("statements", fmt::format("{}", statements));
  line("statements per consumer", fmt::format("{:.2f}", per_consumer));
  line("allocation rows written", fmt::format("{}", written_rows));
  line("allocation rows released", fmt::format("{}", released_rows));
  line("statements per consumer beyond 2 per allocation row written or released",
       fmt::format("{:.2f}", beyond));
  line("released qty", fmt::format("{:.3f}", result->Rollback.ReleasedQty));
  line("allocated qty", fmt::format("{:.3f}", result->Allocate.AllocatedQty));
  line("pending qty", fmt::format("{:.3f}", result->Allocate.PendingQty));
  line("peak memory before reflow (KB, ru_maxrss)", fmt::format("{}", rss_before_kb));
  line("peak memory after reflow (KB, ru_maxrss)", fmt::format("{}", rss_after_kb));
  fmt::print("after: {} active allocations, {} consumers pending ({:.3f}), qty {:.3f}\n",
             after->active_allocations, after->pending_consumers, after->total_pending, after->qty);

  // The check's problems are extended with the mismatch between table and result; each prints as
  // its own FAIL line.
  auto problems = CheckShard(root, *shard, *before, *after);
  if (!problems)
    Die("check the shard", problems.error());
  if (*written != written_rows) {
    problems->push_back(fmt::format("{} allocation rows in the table but {} in the result",
                                    *written, written_rows));
  }
  for (const auto& p : *problems)
    fmt::print("consistency after reflow: FAIL: {}\n", p);
  if (problems->empty())
    fmt::print("consistency after reflow: OK\n");
  // One line for scripts.
  fmt::print(
      "result: consumers={} lots={} path={} wall_s={:.3f} consumers_per_s={:.1f} statements={} "
      "statements_per_consumer={:.2f} written={} released={} beyond_2_per_row={:.2f} "
      "peak_kb={} consistency={}\n",
      result->ProcessedUsables, o.lots, o.path, wall_s, consumers / wall_s, statements,
      per_consumer, written_rows, released_rows, beyond, rss_after_kb,
      problems->empty() ? "OK" : "FAIL");
  // Exit status 0 only when no problem was found.
  return problems->empty() ? 0 : 1;
}
