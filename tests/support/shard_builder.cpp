/*
 * Builds one product in one farm warehouse and adds rows that supply it (lots) or draw on it
 * (consumers), each returning its new id. The constructor creates the area, location, kandang,
 * placement, two warehouses, the product, its product warehouse pw_ and a single purchase header;
 * every later call hangs rows off these ids. Quantities go through Num and strings through Lit.
 * Date and created_at arguments are pasted into the SQL unquoted, so callers pass SQL expressions
 * such as "NULL" or "'2024-01-05'".
 */
#include "support/shard_builder.h"

#include <fmt/format.h>

namespace farmtest {

ShardBuilder::ShardBuilder(const TestDatabase& db, const std::vector<std::string>& flags,
                           const std::string& category, const std::string& name)
    : db_(db), farm_(db) {
  // Each step uses ids returned by the steps before it, so this order is required.
  area_ = farm_.Area("Area " + name);
  location_ = farm_.Location("Lokasi " + name, area_);
  kandang_ = farm_.Kandang("Kandang " + name, location_);
  placement_ = farm_.Placement(area_, location_, kandang_);
  warehouse_ = farm_.FarmWarehouse("Gudang " + name, area_, location_);
  other_warehouse_ = farm_.KandangWarehouse("Gudang Kandang " + name, area_, location_, kandang_);
  product_ = farm_.Product(name, flags, category);
  // The product warehouse starts at zero on hand; lots and consumers below do not change that
  // quantity.
  pw_ = farm_.ProductWarehouse(product_, warehouse_, 0);
  // Each PurchaseLot adds an item to this one purchase.
  purchase_ = farm_.Purchase();
}

uint64_t ShardBuilder::OtherProductWarehouse() {
  // Each call inserts a new row, so two calls give two product warehouses in other_warehouse_.
  return farm_.ProductWarehouse(product_, other_warehouse_, 0);
}

uint64_t ShardBuilder::PurchaseLot(double qty, const std::string& received, double used) {
  return farm_.PurchaseItem(purchase_, product_, warehouse_, pw_, qty, used, received);
}

uint64_t ShardBuilder::AdjustmentLot(double qty, const std::string& date, double used,
                                     const std::string& created_at) {
  // The lot's date and created_at are pasted in as given; created_at defaults to now().
  return farm_.Insert(fmt::format(
      "INSERT INTO adjustment_stocks (product_warehouse_id, function_code, total_qty, total_used, "
      "adjustment_date, created_at) VALUES ({}, 'ADJUSTMENT_IN', {}, {}, {}, {}) RETURNING id",
      pw_, Num(qty), Num(used), date, created_at));
}

uint64_t ShardBuilder::TransferInLot(double qty, const std::string& transfer_date, double used) {
  // The transfer runs from other_warehouse_ into warehouse_, so its detail arrives on pw_ as a
  // lot; the IN- prefix plus the sequence value keeps movement numbers distinct.
  const uint64_t transfer = farm_.Insert(fmt::format(
      "INSERT INTO stock_transfers (movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by) VALUES ('IN-' || nextval('stock_transfer_seq'), {}, "
      "{}, {}, 'test', 1) RETURNING id",
      other_warehouse_, warehouse_, transfer_date));
  return farm_.Insert(fmt::format(
      "INSERT INTO stock_transfer_details (stock_transfer_id, product_id, "
      "dest_product_warehouse_id, total_qty, total_used) VALUES ({}, {}, {}, {}, {}) RETURNING id",
      transfer, product_, pw_, Num(qty), Num(used)));
}

uint64_t ShardBuilder::PopulationLot(double qty, const std::string& chick_in_date) {
  // The chick-in is booked on a second product warehouse with usage 0, so nothing is drawn from
  // pw_; only the population row sits on pw_.
  const uint64_t other = OtherProductWarehouse();
  const uint64_t chickin = farm_.Insert(fmt::format(
      "INSERT INTO project_chickins (project_flock_kandang_id, chick_in_date, "
      "product_warehouse_id, usage_qty, created_by) VALUES ({}, {}, {}, 0, 1) RETURNING id",
      placement_, chick_in_date, other));
  return farm_.Insert(fmt::format(
      "INSERT INTO project_flock_populations (project_chickin_id, product_warehouse_id, "
      "total_qty, total_used_qty, created_by) VALUES ({}, {}, {}, 0, 1) RETURNING id",
      chickin, pw_, Num(qty)));
}

uint64_t ShardBuilder::RecordingConsumer(double usage, double pending, const std::string& date) {
  // Each consumer gets a recording of its own, dated by date.
  const uint64_t recording = farm_.Insert(fmt::format(
      "INSERT INTO recordings (project_flock_kandang_id, record_datetime) VALUES ({}, {}) "
      "RETURNING id",
      placement_, date));
  return farm_.Insert(fmt::format(
      "INSERT INTO recording_stocks (recording_id, product_warehouse_id, usage_qty, pending_qty) "
      "VALUES ({}, {}, {}, {}) RETURNING id",
      recording, pw_, Num(usage), Num(pending)));
}

uint64_t ShardBuilder::TransferOutConsumer(double usage, double pending,
                                           const std::string& transfer_date) {
  // The reverse direction: the detail draws on pw_ as source_product_warehouse_id with usage and
  // pending quantities.
  const uint64_t transfer = farm_.Insert(fmt::format(
      "INSERT INTO stock_transfers (movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by) VALUES ('OUT-' || nextval('stock_transfer_seq'), {}, "
      "{}, {}, 'test', 1) RETURNING id",
      warehouse_, other_warehouse_, transfer_date));
  return farm_.Insert(fmt::format(
      "INSERT INTO stock_transfer_details (stock_transfer_id, product_id, "
      "source_product_warehouse_id, usage_qty, pending_qty) VALUES ({}, {}, {}, {}, {}) "
      "RETURNING id",
      transfer, product_, pw_, Num(usage), Num(pending)));
}

uint64_t ShardBuilder::ChickinConsumer(double usage, double pending, const std::string& date) {
  return farm_.Insert(fmt::format(
      "INSERT INTO project_chickins (project_flock_kandang_id, chick_in_date, "
      "product_warehouse_id, usage_qty, pending_usage_qty, created_by) VALUES ({}, {}, {}, {}, "
      "{}, 1) RETURNING id",
      placement_, date, pw_, Num(usage), Num(pending)));
}

uint64_t ShardBuilder::DepletionConsumer(double usage, double pending, const std::string& date) {
  // The recording and the depletion are inserted in one statement, so Insert returns the
  // depletion's id.
  return farm_.Insert(fmt::format(
      "WITH r AS (INSERT INTO recordings (project_flock_kandang_id, record_datetime) VALUES ({}, "
      "{}) RETURNING id) INSERT INTO recording_depletions (recording_id, product_warehouse_id, "
      "usage_qty, pending_qty) SELECT r.id, {}, {}, {} FROM r RETURNING id",
      placement_, date, pw_, Num(usage), Num(pending)));
}

uint64_t ShardBuilder::AdjustmentOutConsumer(double usage, double pending,
                                             const std::string& date) {
  return farm_.Insert(fmt::format(
      "INSERT INTO adjustment_stocks (product_warehouse_id, function_code, usage_qty, "
      "pending_qty, adjustment_date) VALUES ({}, 'ADJUSTMENT_OUT', {}, {}, {}) RETURNING id",
      pw_, Num(usage), Num(pending), date));
}

uint64_t ShardBuilder::Allocation(const std::string& stockable_type, uint64_t stockable_id,
                                  const std::string& usable_type, uint64_t usable_id, double qty,
                                  const std::string& flag_group, const std::string& function_code,
                                  const std::string& created_at) {
  // created_at fills both created_at and updated_at; types and codes are quoted with Lit, ids are
  // written raw.
  return farm_.Insert(fmt::format(
      "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, flag_group_code, "
      "function_code, created_at, updated_at) VALUES ({}, {}, {}, {}, {}, {}, 'ACTIVE', "
      "'CONSUME', 'v2', {}, {}, {}, {}) RETURNING id",
      pw_, Lit(stockable_type), stockable_id, Lit(usable_type), usable_id, Num(qty),
      Lit(flag_group), Lit(function_code), created_at, created_at));
}

}  // namespace farmtest
