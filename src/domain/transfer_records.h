// Entity records of the stock transfer tables: the header of a transfer and its lines.
// Both use the explicit soft delete: readers write "deleted_at IS NULL" themselves and a
// deletion sets deleted_at and updated_at with an update, so the records are not managed.
// Fields follow the columns in table order; see stock_records.h for NULLs and inserts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dataaccess/param.h"
#include "dataaccess/rows.h"
#include "foundation/timefmt.h"

namespace farm {

// stock_transfers: one row per transfer.
struct StockTransfer {
  static constexpr std::string_view kTable = "stock_transfers";
  static constexpr bool kManagedSoftDelete = false;
  static constexpr std::array<std::string_view, 8> kInsertColumns = {
      "movement_number", "from_warehouse_id", "to_warehouse_id", "transfer_date",
      "reason",          "created_by",        "created_at",      "updated_at"};

  uint64_t ID = 0;
  std::string MovementNumber;
  uint64_t FromWarehouseID = 0;
  uint64_t ToWarehouseID = 0;
  Timestamp TransferDate{};  // business date; also the as-of time of the FIFO reflows
  std::string Reason;
  uint64_t CreatedBy = 0;
  Timestamp CreatedAt{};
  Timestamp UpdatedAt{};
  std::optional<Timestamp> DeletedAt;

  static StockTransfer Scan(const db::Row& row);
  void Stamp(Timestamp now);
  db::Params InsertValues() const;
};

// stock_transfer_details: one product of a transfer. The same row is the consumer of stock in
// the source product warehouse (usage_qty, pending_qty) and a lot in the destination product
// warehouse (total_qty, total_used).
struct StockTransferDetail {
  static constexpr std::string_view kTable = "stock_transfer_details";
  static constexpr bool kManagedSoftDelete = false;
  static constexpr std::array<std::string_view, 11> kInsertColumns = {
      "stock_transfer_id", "product_id",  "source_product_warehouse_id",
      "usage_qty",         "pending_qty", "dest_product_warehouse_id",
      "total_qty",         "total_used",  "expense_nonstock_id",
      "created_at",        "updated_at"};

  uint64_t ID = 0;
  uint64_t StockTransferID = 0;
  uint64_t ProductID = 0;
  std::optional<uint64_t> SourceProductWarehouseID;
  double UsageQty = 0;
  double PendingQty = 0;
  std::optional<uint64_t> DestProductWarehouseID;
  double TotalQty = 0;
  double TotalUsed = 0;
  std::optional<uint64_t> ExpenseNonstockID;
  Timestamp CreatedAt{};
  Timestamp UpdatedAt{};
  std::optional<Timestamp> DeletedAt;

  static StockTransferDetail Scan(const db::Row& row);
  void Stamp(Timestamp now);
  db::Params InsertValues() const;
};

}  // namespace farm
