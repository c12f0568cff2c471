// Duplicate product-warehouse rows: rows with equal warehouse, product and project flock
// kandang (two missing placements counting as equal). The lowest id of a set survives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "twinmerge/options.h"

namespace twinmerge {

struct DuplicateGroup {
  uint64_t WarehouseID = 0;
  std::string WarehouseName;
  uint64_t ProductID = 0;
  std::string ProductName;
  std::string AreaName;      // "N/A" for a warehouse without location
  std::string LocationName;  // "N/A" for a warehouse without location
  std::optional<uint64_t> ProjectFlockKandangID;
  uint64_t SurvivorID = 0;
  double SurvivorQty = 0;     // the survivor's own qty before the merge
  int64_t AbsorbedCount = 0;  // rows merged into the survivor
  double TotalMergedQty = 0;  // qty of all rows of the set, the survivor's included
  std::string AbsorbedIDs;    // absorbed ids in text order of their decimal form, ", "-joined

  static DuplicateGroup Scan(const farm::db::Row& row);
};

// Every set of duplicates, in the order of area, location, warehouse and product name (ties by
// warehouse id, product id, then placement with the missing one first). With an area name only
// warehouses of that area are looked at, so warehouses without location never are. Soft-deleted
// warehouses and products count like live ones; a NULL qty counts as 0.
farm::Result<std::vector<DuplicateGroup>> FindDuplicateProductWarehouses(const farm::db::Handle& db,
                                                                         const Options& options);

// The ids of AbsorbedIDs ("100, 9" gives 100 and 9); blank text gives none.
farm::Result<std::vector<uint64_t>> ParseAbsorbedIDs(const std::string& absorbed_ids);

}  // namespace twinmerge
