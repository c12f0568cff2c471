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
  double StockInProductWH = 0;
  int64_t ActivePurchaseItems = 0;
  std::string Status;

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
  double CurrentQty = 0;
  double StockLogsTotal = 0;
  int64_t StockLogsCount = 0;
  std::string Status;

  static DestinationWarehouseCheck Scan(const farm::db::Row& row);
};

struct OrphanedReferenceCheck {
  std::string Table;
  std::string Column;
  int64_t ReferenceCount = 0;
  std::string DeletedWarehouseIDs;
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

// Status rules, exposed for their edge cases.
std::string SourceStatus(double stock, int64_t purchase_items);
std::string DestinationStatus(double current_qty, double stock_logs_total);

farm::Result<std::vector<SourceWarehouseCheck>> VerifySourceWarehouses(const farm::db::Handle& db,
                                                                       const Options& options);
farm::Result<std::vector<DestinationWarehouseCheck>> VerifyDestinationWarehouses(
    const farm::db::Handle& db, const Options& options);
// No value (written as null) when there are source rows but none is referenced; an empty
// list when there are no source rows at all.
farm::Result<std::optional<std::vector<OrphanedReferenceCheck>>> VerifyOrphanedReferences(
    const farm::db::Handle& db, const std::vector<SourceWarehouseCheck>& sources);

VerificationSummary BuildSummary(const std::vector<SourceWarehouseCheck>& sources,
                                 const std::vector<DestinationWarehouseCheck>& destinations,
                                 const std::optional<std::vector<OrphanedReferenceCheck>>& orphans);

}  // namespace tallycheck
