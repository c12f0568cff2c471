// The three read-only checks of tallycheck and their summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "tallycheck/options.h"

namespace tallycheck {

// A soft-deleted kandang-level warehouse, once per case it meets:
// A: not a farm warehouse; B: filed under another location than its kandang's.
struct SourceWarehouseCheck {
  std::string AreaName;
  std::string KandangLocationName;
  uint64_t KandangID = 0;
  std::string KandangName;
  uint64_t SourceWarehouseID = 0;
  std::string SourceWarehouseName;
  std::string Case;
  std::optional<std::string> DeletedAt;
  double StockInProductWH = 0;  // over the rows whose quantity is a finite number
  int64_t ActivePurchaseItems = 0;
  std::string Status;
  // Stock rows of the warehouse whose quantity is NaN or an infinity (not in the report's
  // columns; such rows are listed on their own and make the warehouse dirty).
  int64_t NonFiniteRows = 0;

  static SourceWarehouseCheck Scan(const farm::db::Row& row);
};

// A feed or medicine stock row of a live farm warehouse against its ledger.
struct DestinationWarehouseCheck {
  std::string AreaName;
  std::string KandangLocationName;
  uint64_t FarmWarehouseID = 0;
  std::string FarmWarehouseName;
  uint64_t ProductID = 0;
  std::string ProductName;
  double CurrentQty = 0;      // 0 when the quantity is no finite number
  double StockLogsTotal = 0;  // over the logs whose increase and decrease are finite numbers
  int64_t StockLogsCount = 0;
  std::string Status;
  // NaN or infinite values among the row's quantity and its logs' increase, decrease and
  // stock: the row cannot agree with its ledger (listed on their own, status DISCREPANCY).
  int64_t NonFiniteValues = 0;

  static DestinationWarehouseCheck Scan(const farm::db::Row& row);
};

struct OrphanedReferenceCheck {
  std::string Table;
  std::string Column;
  int64_t ReferenceCount = 0;
  std::string DeletedWarehouseIDs;
};

// A quantity that is NaN or an infinity in a row the checks read: reported, never summed.
struct NonFiniteQuantityCheck {
  std::string Table;
  std::string Column;
  uint64_t RowID = 0;
  std::string Value;  // as the database writes it: NaN, Infinity, -Infinity
};

struct VerificationSummary {
  int64_t TotalSourceWarehouses = 0;
  int64_t CleanSourceWarehouses = 0;
  int64_t DirtySourceWarehouses = 0;
  int64_t TotalDestinationWarehouses = 0;
  int64_t MatchingDestinations = 0;
  int64_t DiscrepancyDestinations = 0;
  int64_t TotalOrphanedReferences = 0;
  std::string OverallStatus;
};

// The filter conditions over the given area and location columns, with their arguments.
struct Filters {
  std::vector<std::string> conditions;
  farm::db::Params args;
};
Filters BuildFilters(const Options& options, const std::string& area_column,
                     const std::string& location_column);
// "" without conditions, else " AND " and the conditions joined by " AND ".
std::string AndClause(const std::vector<std::string>& conditions);

// Status rules, exposed for their edge cases. Non-finite quantities make a source DIRTY and a
// destination a DISCREPANCY whatever the numbers say.
std::string SourceStatus(double stock, int64_t purchase_items, int64_t non_finite_rows = 0);
std::string DestinationStatus(double current_qty, double stock_logs_total,
                              int64_t non_finite_values = 0);

farm::Result<std::vector<SourceWarehouseCheck>> VerifySourceWarehouses(const farm::db::Handle& db,
                                                                       const Options& options);
farm::Result<std::vector<DestinationWarehouseCheck>> VerifyDestinationWarehouses(
    const farm::db::Handle& db, const Options& options);
// No value (written as null) when there are source rows but none is referenced; an empty
// list when there are no source rows at all.
farm::Result<std::optional<std::vector<OrphanedReferenceCheck>>> VerifyOrphanedReferences(
    const farm::db::Handle& db, const std::vector<SourceWarehouseCheck>& sources);

// Every NaN or infinite quantity among the stock rows of the source warehouses and the
// destination rows (with their stock logs), by table, column and row id.
farm::Result<std::vector<NonFiniteQuantityCheck>> VerifyFiniteQuantities(
    const farm::db::Handle& db, const Options& options,
    const std::vector<SourceWarehouseCheck>& sources);

// Any non-finite quantity makes the overall status FAIL.
VerificationSummary BuildSummary(const std::vector<SourceWarehouseCheck>& sources,
                                 const std::vector<DestinationWarehouseCheck>& destinations,
                                 const std::optional<std::vector<OrphanedReferenceCheck>>& orphans,
                                 const std::vector<NonFiniteQuantityCheck>& non_finite = {});

}  // namespace tallycheck
