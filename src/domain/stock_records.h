// Entity records of the master and stock tables the transfer service reads and writes:
// warehouses, product warehouses (the stock of one product in one warehouse) and the stock
// ledger. Fields follow the columns in table order. Columns the ERP treats as nullable are
// optional; a NULL in a column that always holds a value by the ERP's rules (a quantity
// defaulting to 0, say) reads as the zero value.
//
// An insertable record lists the columns an insert writes (every column but id, in table
// order) in kInsertColumns and gives their values in the same order with InsertValues();
// Stamp fills timestamps that are still zero, as the ERP does on insert.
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

// warehouses: a place where stock is held. Managed soft delete.
struct Warehouse {
  static constexpr std::string_view kTable = "warehouses";
  static constexpr bool kManagedSoftDelete = true;

  uint64_t ID = 0;
  std::string Name;
  std::string Type;
  uint64_t AreaID = 0;
  std::optional<uint64_t> LocationID;
  std::optional<uint64_t> KandangID;  // set for a kandang's own warehouse
  uint64_t CreatedBy = 0;
  Timestamp CreatedAt{};
  Timestamp UpdatedAt{};
  std::optional<Timestamp> DeletedAt;

  static Warehouse Scan(const db::Row& row);
};

// product_warehouses: the stock of one product in one warehouse, optionally bound to one flock
// placement. Hard-deleted, no timestamps.
struct ProductWarehouse {
  static constexpr std::string_view kTable = "product_warehouses";
  static constexpr bool kManagedSoftDelete = false;
  static constexpr std::array<std::string_view, 4> kInsertColumns = {
      "product_id", "warehouse_id", "project_flock_kandang_id", "qty"};

  uint64_t ID = 0;
  uint64_t ProductID = 0;
  uint64_t WarehouseID = 0;
  std::optional<uint64_t> ProjectFlockKandangID;
  double Quantity = 0;  // column qty

  static ProductWarehouse Scan(const db::Row& row);
  db::Params InsertValues() const;
};

// stock_logs: one ledger line per movement of one product warehouse; stock is the running
// balance after the line. Lines are never updated and never soft-deleted.
struct StockLog {
  static constexpr std::string_view kTable = "stock_logs";
  static constexpr bool kManagedSoftDelete = false;
  static constexpr std::array<std::string_view, 9> kInsertColumns = {
      "product_warehouse_id", "created_by",  "increase", "decrease",  "stock",
      "loggable_type",        "loggable_id", "notes",    "created_at"};

  uint64_t ID = 0;
  uint64_t ProductWarehouseID = 0;
  uint64_t CreatedBy = 0;
  double Increase = 0;
  double Decrease = 0;
  double Stock = 0;
  std::string LoggableType;
  uint64_t LoggableID = 0;
  std::string Notes;
  Timestamp CreatedAt{};

  static StockLog Scan(const db::Row& row);
  void Stamp(Timestamp now);
  db::Params InsertValues() const;
};

}  // namespace farm
