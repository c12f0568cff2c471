// The prechecks of a fold, run against the live data before anything is changed; the first
// failure ends the chain.
#pragma once

#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "maintenance/fold_types.h"
#include "maintenance/reference.h"

namespace farm::maintenance {

// Rows of the blocked references (stock_transfers) that point at a source warehouse:
// "found %d rows in %s.%s referencing the <source ids>; aborting".
Status EnsureNoBlockedWarehouseRefs(const db::Handle& db, const FoldVariant& variant,
                                    const std::vector<Reference>& blocked,
                                    const std::vector<uint64_t>& source_warehouse_ids);

// Purchase items that would collide on (purchase_id, product_id, warehouse_id) once the
// source warehouses' items point at the target warehouse.
Status EnsureNoPurchaseItemWarehouseConflicts(const db::Handle& db, const FoldVariant& variant,
                                              const std::vector<uint64_t>& source_warehouse_ids);

// Reflow checkpoints or shadow allocations of the affected product warehouses: in-flight work
// of the FIFO engine that a merge would corrupt.
Status EnsureNoInFlightFifoArtifacts(const db::Handle& db,
                                     const std::vector<uint64_t>& product_warehouse_ids);

// All three, in order (the blocked-reference check only when the source warehouses are to be
// soft-deleted and the check is not skipped).
Status RunPrechecks(const db::Handle& db, const FoldVariant& variant, const FoldOptions& options,
                    const std::vector<FoldRow>& rows, const ReferencePlan& plan);

}  // namespace farm::maintenance
