// Planning a stockhaul run: the farm warehouse that receives each location's leftover stock,
// the leftover stock rows, and the plan of report rows and transfer groups. All read-only: it
// is the whole of a dry run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "stockhaul/options.h"

namespace stockhaul {

struct FarmWarehouseEntry {
  uint64_t ID = 0;
  std::string Name;
};

struct FarmWarehouseInfo {
  uint64_t LocationID = 0;
  std::string LocationName;
  std::vector<FarmWarehouseEntry> AllFarm;  // ascending id, no duplicates
  uint64_t ChosenID = 0;                    // 0: none chosen
  std::string ChosenName;
  std::vector<FarmWarehouseEntry> OtherFarm;  // filled by the override only

  size_t FarmCount() const { return AllFarm.size(); }
  bool HasFarm() const { return !AllFarm.empty(); }
  bool IsResolved() const { return ChosenID != 0; }
};

using FarmMap = std::map<uint64_t, FarmWarehouseInfo>;

struct KandangStockRow {
  uint64_t LocationID = 0;
  std::string LocationName;
  uint64_t SourceWarehouseID = 0;
  std::string SourceWarehouseName;
  uint64_t ProductWarehouseID = 0;
  uint64_t ProductID = 0;
  std::string ProductName;
  double OnHandQty = 0;
  double AllocatedQty = 0;  // ACTIVE consumption, shown in the report
  double LeftoverQty = 0;   // what moves: the quantity on hand (see LoadKandangLeftoverStocks)
  std::string SourceType;
  // The product warehouse a transfer of this product out of the source warehouse moves (0:
  // none): a row that is not it cannot move its own stock through a transfer.
  uint64_t TransferSourceID = 0;
};

struct TransferReportRow {
  std::string RunID;
  std::string SourceType;
  uint64_t LocationID = 0;
  std::string LocationName;
  uint64_t SourceWarehouseID = 0;
  std::string SourceWarehouseName;
  std::optional<uint64_t> FarmWarehouseID;
  std::optional<std::string> FarmWarehouseName;
  uint64_t ProductWarehouseID = 0;
  uint64_t ProductID = 0;
  std::string ProductName;
  double OnHandQty = 0;
  double AllocatedQty = 0;
  double Qty = 0;
  std::string Status;
  std::string Reason;
  std::optional<uint64_t> TransferID;
  std::optional<std::string> MovementNumber;
};

// One transfer: the eligible rows of one source warehouse into the chosen farm warehouse.
// Rows are indexes into the plan's report rows (the group updates those very rows).
struct TransferGroup {
  std::string SourceType;
  uint64_t LocationID = 0;
  std::string LocationName;
  uint64_t SourceWarehouseID = 0;
  std::string SourceWarehouseName;
  uint64_t FarmWarehouseID = 0;
  std::string FarmWarehouseName;
  std::vector<size_t> Rows;
};

struct TransferPlan {
  std::vector<TransferReportRow> Rows;  // one per input row, in input order
  std::vector<TransferGroup> Groups;
};

// The farm warehouses of every location that has a live kandang warehouse (under the
// options' location filter); a location with exactly one gets it as chosen.
farm::Result<FarmMap> LoadFarmWarehouseMap(const farm::db::Handle& db,
                                           const CommandOptions& options);

// With an override id, every location with two or more farm warehouses chooses it, the
// others forming OtherFarm; an id that is none of them is an error.
farm::Status ApplyFarmWarehouseOverride(FarmMap& map, uint64_t override_id);

// The sorted messages for locations with two or more farm warehouses and none chosen.
std::vector<std::string> ListUnresolvedLocations(const FarmMap& map);

// Every product warehouse with a positive quantity in a live kandang warehouse (location and
// flag filters), ordered by location, warehouse and product name.
farm::Result<std::vector<KandangStockRow>> LoadKandangLeftoverStocks(const farm::db::Handle& db,
                                                                     const CommandOptions& options);

// Every product warehouse with a positive quantity in the non-chosen farm warehouses of the
// map (flag filter), ordered by warehouse and product name; no query without such warehouses.
farm::Result<std::vector<KandangStockRow>> LoadExtraFarmLeftoverStocks(
    const farm::db::Handle& db, const FarmMap& map, const CommandOptions& options);

// Fills TransferSourceID of every row: the product warehouse that a transfer of the row's
// product out of its source warehouse moves, by the transfer service's rule, in one statement.
farm::Status ResolveTransferSources(const farm::db::Handle& db, std::vector<KandangStockRow>& rows);

// The report rows (statuses and reasons) and the groups, sorted.
TransferPlan BuildTransferPlan(const CommandOptions& options, const FarmMap& map,
                               const std::vector<KandangStockRow>& rows);

// The rows to print after an apply: the groups' rows and the skipped and error rows, sorted
// by location, source warehouse and product name.
std::vector<TransferReportRow> FlattenGroups(const TransferPlan& plan);

// "<name> (id=<id>)" per farm warehouse, joined by sep.
std::string ListFarmWarehouses(const std::vector<FarmWarehouseEntry>& entries,
                               std::string_view sep);

// The fingerprint of what an apply would move: per eligible row its group, product warehouse,
// product and quantity.
std::string TransferPlanFingerprint(const TransferPlan& plan);

}  // namespace stockhaul
