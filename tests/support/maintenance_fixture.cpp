/*
 * Prepares checks on every column that refers to a product_warehouses row, and takes snapshots of
 * the whole database. InsertOneReferencePerColumn uses FarmBuilder to plant one row per
 * referencing column. It returns the table, column and row id of each, so a test can later read
 * that column back with ReferencedValue and see what it now holds. DataFingerprint hashes each
 * public table's contents into one string, so comparing two fingerprints shows whether table data
 * changed in between.
 */
#include "support/maintenance_fixture.h"

#include <atomic>

#include <fmt/format.h>

#include "foundation/text.h"

namespace farmtest {

// placement must be a project_flock_kandangs id. Parents that rows need (recording, laying
// transfer, chick-in) are created first. A parent that itself stores pw is listed too, after its
// children.
std::vector<ReferenceRow> InsertOneReferencePerColumn(FarmBuilder& f, uint64_t pw, uint64_t product,
                                                      uint64_t warehouse, uint64_t placement) {
  // Gives each operation log row its own idempotency_key across calls in the process, such as
  // 'test-1', then 'test-2'.
  static std::atomic<int> serial{0};
  std::vector<ReferenceRow> rows;
  // Inserts the row and records which table and column hold pw, together with the new row's id.
  auto add = [&](const std::string& table, const std::string& column, const std::string& sql) {
    rows.push_back({table, column, f.Insert(sql)});
  };
  // Parent of the three recording_* rows below. It holds no pw of its own, so it is not listed.
  const uint64_t recording = f.Insert(
      fmt::format("INSERT INTO recordings (project_flock_kandang_id, record_datetime, created_by) "
                  "VALUES ({}, now(), 1) RETURNING id",
                  placement));

  add("stock_allocations", "product_warehouse_id",
      fmt::format("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, "
                  "stockable_id, usable_type, usable_id, qty, status) "
                  "VALUES ({}, 'TEST_LOT', 0, 'TEST_USE', 0, 0, 'RELEASED') RETURNING id",
                  pw));
  // These rows come from FarmBuilder helpers that return the id directly, so they are pushed
  // without add.
  rows.push_back({"stock_logs", "product_warehouse_id", f.StockLog(pw, 0, 0, 0)});
  // Creates a fresh purchase for the item first.
  rows.push_back({"purchase_items", "product_warehouse_id",
                  f.PurchaseItem(f.Purchase(), product, warehouse, pw, 0)});
  add("recording_stocks", "product_warehouse_id",
      fmt::format("INSERT INTO recording_stocks (recording_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  recording, pw));
  add("recording_eggs", "product_warehouse_id",
      fmt::format("INSERT INTO recording_eggs (recording_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  recording, pw));
  add("recording_depletions", "product_warehouse_id",
      fmt::format("INSERT INTO recording_depletions (recording_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  recording, pw));
  // recording_depletions and stock_transfer_details each have two columns that can point at pw.
  // Each column gets a row of its own with only that column set.
  add("recording_depletions", "source_product_warehouse_id",
      fmt::format("INSERT INTO recording_depletions (recording_id, source_product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  recording, pw));
  add("marketing_delivery_products", "product_warehouse_id",
      fmt::format("INSERT INTO marketing_delivery_products (product_warehouse_id) "
                  "VALUES ({}) RETURNING id",
                  pw));
  add("marketing_products", "product_warehouse_id",
      fmt::format("INSERT INTO marketing_products (product_warehouse_id) VALUES ({}) RETURNING id",
                  pw));
  add("stock_transfer_details", "source_product_warehouse_id",
      fmt::format("INSERT INTO stock_transfer_details (product_id, source_product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  product, pw));
  add("stock_transfer_details", "dest_product_warehouse_id",
      fmt::format("INSERT INTO stock_transfer_details (product_id, dest_product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  product, pw));
  add("adjustment_stocks", "product_warehouse_id",
      fmt::format("INSERT INTO adjustment_stocks (product_warehouse_id, function_code) "
                  "VALUES ({}, 'ADJUSTMENT_IN') RETURNING id",
                  pw));
  // The laying transfer itself stores pw as its source, and it is also the parent of the source
  // and target rows.
  const uint64_t laying = f.Insert(fmt::format(
      "INSERT INTO laying_transfers (source_product_warehouse_id) VALUES ({}) RETURNING id", pw));
  add("laying_transfer_sources", "product_warehouse_id",
      fmt::format("INSERT INTO laying_transfer_sources (laying_transfer_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  laying, pw));
  add("laying_transfer_targets", "product_warehouse_id",
      fmt::format("INSERT INTO laying_transfer_targets (laying_transfer_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  laying, pw));
  rows.push_back({"laying_transfers", "source_product_warehouse_id", laying});
  // The chick-in stores pw and is the parent of the detail and population rows below.
  const uint64_t chickin = f.Insert(fmt::format(
      "INSERT INTO project_chickins (project_flock_kandang_id, chick_in_date, "
      "product_warehouse_id, usage_qty, created_by) VALUES ({}, now(), {}, 0, 1) RETURNING id",
      placement, pw));
  add("project_chickin_details", "product_warehouse_id",
      fmt::format("INSERT INTO project_chickin_details (project_chickin_id, product_warehouse_id) "
                  "VALUES ({}, {}) RETURNING id",
                  chickin, pw));
  rows.push_back({"project_chickins", "product_warehouse_id", chickin});
  add("project_flock_populations", "product_warehouse_id",
      fmt::format("INSERT INTO project_flock_populations (project_chickin_id, "
                  "product_warehouse_id, total_qty, total_used_qty, created_by) "
                  "VALUES ({}, {}, 0, 0, 1) RETURNING id",
                  chickin, pw));
  // The idempotency_key must differ between calls, so it takes the incremented static serial.
  add("fifo_stock_v2_operation_log", "product_warehouse_id",
      fmt::format("INSERT INTO fifo_stock_v2_operation_log (idempotency_key, operation, "
                  "product_warehouse_id, flag_group_code, request_hash, status) "
                  "VALUES ('test-{}', 'REFLOW', {}, 'PAKAN', 'hash', 'DONE') RETURNING id",
                  ++serial, pw));
  add("fifo_stock_v2_reflow_checkpoints", "product_warehouse_id",
      fmt::format("INSERT INTO fifo_stock_v2_reflow_checkpoints (product_warehouse_id) "
                  "VALUES ({}) RETURNING id",
                  pw));
  add("fifo_stock_v2_shadow_allocations", "product_warehouse_id",
      fmt::format("INSERT INTO fifo_stock_v2_shadow_allocations (product_warehouse_id) "
                  "VALUES ({}) RETURNING id",
                  pw));
  return rows;
}

// Gives the referencing column's value as text: "NULL" once cleared, "" once the row is gone.
// Table and column are spliced in unquoted.
std::string ReferencedValue(const TestDatabase& db, const ReferenceRow& row) {
  return db.QueryRows(
      fmt::format("SELECT {} FROM {} WHERE id = {}", row.Column, row.Table, row.ID));
}

// Each line holds a table name and the md5 of its rows cast to text and sorted, so physical row
// order does not affect the result. An empty table hashes the empty string.
std::string DataFingerprint(const TestDatabase& db) {
  const std::string tables = db.QueryRows(
      "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename");
  std::string out;
  // QueryRows puts one table name per line. An empty piece is skipped rather than queried.
  for (const auto& table : farm::Split(tables, "\n")) {
    if (table.empty())
      continue;
    // The name is double-quoted so that mixed-case or unusual table names still resolve.
    out += table + " " +
           db.QueryValue(fmt::format(
               "SELECT md5(COALESCE(string_agg(t::text, E'\\n' ORDER BY t::text), '')) FROM "
               "public.\"{}\" t",
               table)) +
           "\n";
  }
  return out;
}

}  // namespace farmtest
