#include "support/transfer_fixture.h"

#include <chrono>

#include <fmt/format.h>

#include "fifo/service.h"
#include "foundation/log.h"

namespace farmtest {

// Gives each transfer test a small farm and a transfer service. SetUp builds the base database,
// the farm rows (area, location, kandang, placement, two warehouses and two products) and a
// service over the test session, and sends the service's log to a temporary file that LogText
// reads back. Stocked, RecordingConsumesLot and AllocateLot add stock and consumers through SQL,
// and Written condenses the affected tables to one string, so a test can compare it before and
// after a call. TearDown restores the log output, then drops the service before the base class
// ends.
void TransferTest::SetUp() {
  // The base SetUp runs first because db_ and session_ come from it.
  DbTest::SetUp();
  farm_ = std::make_unique<FarmBuilder>(*db_);
  area_ = farm_->Area("Area Transfer");
  location_ = farm_->Location("Lokasi Transfer", area_);
  kandang_ = farm_->Kandang("Kandang Transfer", location_);
  placement_ = farm_->Placement(area_, location_, kandang_);
  kandang_warehouse_ = farm_->KandangWarehouse("Gudang Kandang", area_, location_, kandang_);
  farm_warehouse_ = farm_->FarmWarehouse("Gudang Farm", area_, location_);
  pakan_ = farm_->Product("Pakan Starter", {"PAKAN"});
  ovk_ = farm_->Product("Vitamin C", {"OVK"}, "VTM");
  service_ = ServiceOn(*session_);
  // The service's error lines are kept for the tests to read, away from the test output.
  log_ = std::tmpfile();
  farm::log::SetOutput(log_);
}

void TransferTest::TearDown() {
  // The log goes back to stdout before the file is closed, so no later log line is written to a
  // closed FILE.
  farm::log::SetOutput(stdout);
  if (log_ != nullptr)
    std::fclose(log_);
  // The service is released before the base TearDown, which may end the session it uses.
  service_.reset();
  DbTest::TearDown();
}

std::string TransferTest::LogText() {
  // The flush puts buffered lines in the file; the rewind means each call returns the whole log
  // from the start.
  std::fflush(log_);
  std::rewind(log_);
  std::string text;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, log_))
    text.append(buffer, n);
  return text;
}

uint64_t TransferTest::Stocked(uint64_t product, uint64_t warehouse, double qty,
                               std::optional<uint64_t> placement) {
  // The row starts with qty on hand, matched by one purchase item of qty with nothing used and a
  // ledger line of the same amount.
  const uint64_t pw = farm_->ProductWarehouse(product, warehouse, qty, placement);
  farm_->PurchaseItem(farm_->Purchase(), product, warehouse, pw, qty, 0, "'2024-01-01'");
  farm_->StockLog(pw, qty, std::nullopt, qty, "'2024-01-01'");
  return pw;
}

farm::transfer::SystemTransferRequest TransferTest::Request(
    uint64_t from, uint64_t to, const std::vector<std::pair<uint64_t, double>>& products) {
  farm::transfer::SystemTransferRequest r;
  r.TransferReason = "PRODUCT_FARM_TRANSFER|run_id=test";
  r.TransferDate =
      farm::Timestamp(std::chrono::sys_days(std::chrono::year(2024) / std::chrono::March / 1));
  r.SourceWarehouseID = from;
  r.DestinationWarehouseID = to;
  for (const auto& [product, qty] : products)
    r.Products.push_back({product, qty, 0});
  r.ActorID = 1;
  r.StockLogNotes = "[auto] test move";
  return r;
}

std::unique_ptr<farm::transfer::TransferService> TransferTest::ServiceOn(
    farm::db::Session& session) {
  return std::make_unique<farm::transfer::TransferService>(
      session.Root(), farm::fifo::NewFifoStockV2Service(session.Root()));
}

uint64_t TransferTest::RecordingConsumesLot(uint64_t detail, uint64_t pw, double qty,
                                            const std::string& flag_group) {
  // The recording is dated 2024-03-05, after the 2024-03-01 date Request uses.
  const uint64_t recording = farm_->Insert(
      fmt::format("INSERT INTO recordings (project_flock_kandang_id, record_datetime) VALUES ({}, "
                  "'2024-03-05') RETURNING id",
                  placement_));
  const uint64_t consumer = farm_->Insert(fmt::format(
      "INSERT INTO recording_stocks (recording_id, product_warehouse_id, usage_qty) VALUES ({}, "
      "{}, {}) RETURNING id",
      recording, pw, Num(qty)));
  // The allocation is charged to the transfer detail, and on-hand is lowered by the same qty:
  // Stocked 10, then consuming 4, leaves 6.
  AllocateLot(detail, pw, "RECORDING_STOCK", consumer, qty, flag_group, "RECORDING_STOCK_OUT");
  db_->Exec(
      fmt::format("UPDATE product_warehouses SET qty = qty - {} WHERE id = {}", Num(qty), pw));
  return consumer;
}

void TransferTest::AllocateLot(uint64_t detail, uint64_t pw, const std::string& usable_type,
                               uint64_t usable_id, double qty, const std::string& flag_group,
                               const std::string& function_code) {
  // The allocation and the raise of the detail's total_used run in one Exec, so the lot's used
  // amount matches its ACTIVE allocations.
  db_->Exec(fmt::format(
      "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, flag_group_code, "
      "function_code) VALUES ({}, 'STOCK_TRANSFER_IN', {}, {}, {}, {}, 'ACTIVE', 'CONSUME', 'v2', "
      "{}, {});"
      "UPDATE stock_transfer_details SET total_used = total_used + {} WHERE id = {}",
      pw, detail, Lit(usable_type), usable_id, Num(qty), Lit(flag_group), Lit(function_code),
      Num(qty), detail));
}

std::string TransferTest::Written() {
  // One row per label, holding counts, sums, or both; the placements row pairs the total count
  // with the count of closed placements.
  return Rows(
      "SELECT 'transfers', COUNT(*)::text FROM stock_transfers UNION ALL "
      "SELECT 'details', COUNT(*)::text FROM stock_transfer_details UNION ALL "
      "SELECT 'logs', COUNT(*) || ':' || COALESCE(SUM(stock), 0) FROM stock_logs UNION ALL "
      "SELECT 'allocations', COUNT(*) || ':' || COALESCE(SUM(qty), 0) FROM stock_allocations "
      "UNION ALL SELECT 'product_warehouses', COUNT(*) || ':' || COALESCE(SUM(qty), 0) FROM "
      "product_warehouses UNION ALL "
      "SELECT 'placements', COUNT(*) || ':' || COUNT(closed_at) FROM project_flock_kandangs "
      "UNION ALL SELECT 'used', COALESCE(SUM(total_used), 0)::text FROM purchase_items");
}

}  // namespace farmtest
