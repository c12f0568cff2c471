// The fold plan: which product warehouses of which source warehouses move to which farm
// warehouse, and the lists derived from it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "maintenance/fold_types.h"

namespace farm::maintenance {

// The plan query. With the allocation filter, rows whose warehouse holds purchases of the
// product with active consumption are left out.
Result<std::vector<FoldRow>> LoadFoldRows(const db::Handle& db, const FoldVariant& variant,
                                          const FoldOptions& options, bool allocation_filter);

// Keeps the first row of each survivor, in order.
std::vector<FoldRow> DeduplicatePlanRows(const std::vector<FoldRow>& rows);

// The whole plan of a run: the plan query with the allocation filter, and with
// --allow-moving-allocated-stocks the rows it filtered out as well, deduplicated. A quantity
// that is no finite number stops it, naming the row. Errors carry the program's words
// ("<load_failure>: ...", "failed to load allocated plan rows: ...").
Result<std::vector<FoldRow>> LoadFoldPlan(const db::Handle& db, const FoldVariant& variant,
                                          const FoldOptions& options);

// What the apply acts on, one line per plan row (survivor, absorbed row, source and target
// warehouse, product, placement), sorted: equal for two reads of the same plan whatever order
// ties came back in.
std::vector<std::string> FoldPlanLines(const std::vector<FoldRow>& rows);

// The plan fingerprint: the plan lines with the survivor's and the absorbed row's quantities.
std::string FoldPlanFingerprint(const std::vector<FoldRow>& rows);

// The warehouses (sources and targets) and product warehouses (survivors and absorbed rows)
// a plan acts on.
std::vector<uint64_t> PlanWarehouseIDs(const std::vector<FoldRow>& rows);
std::vector<uint64_t> PlanProductWarehouseIDs(const std::vector<FoldRow>& rows);

// Locations (with the same filters) that have live kandang warehouses of live kandangs but no
// live farm warehouse: the plan passes them over. Each as "<location> (area <area>)".
Result<std::vector<std::string>> PassedOverLocations(const db::Handle& db,
                                                     const FoldOptions& options);

// Derived lists; id lists are duplicate-free, those called ascending are sorted.
std::vector<uint64_t> UniqueSourceWarehouseIDs(const std::vector<FoldRow>& rows);    // ascending
std::vector<uint64_t> UniqueSurvivorIDs(const std::vector<FoldRow>& rows);           // ascending
std::vector<uint64_t> UniqueAbsorbedIDs(const std::vector<FoldRow>& rows);           // ascending
std::vector<uint64_t> UniqueDuplicateSurvivorIDs(const std::vector<FoldRow>& rows);  // ascending
std::vector<PWMove> UniquePWMoves(const std::vector<FoldRow>& rows);  // first appearance
std::vector<WarehouseMove> UniqueWarehouseMoves(const std::vector<FoldRow>& rows);
std::map<uint64_t, uint64_t> BuildSurvivorWarehouseMap(const std::vector<FoldRow>& rows);

// The dry-run summary: the counts of the plan, nothing changed.
FoldSummary SummarizePlan(const FoldVariant& variant, const std::vector<FoldRow>& rows);

}  // namespace farm::maintenance
