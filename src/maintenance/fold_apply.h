// The apply of a fold: one transaction that repoints every reference, merges product
// warehouses, rebuilds stock logs and FIFO allocations of the merged survivors, soft-deletes
// the source warehouses and verifies the result before it commits. Any failure rolls all of
// it back.
#pragma once

#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "maintenance/fold_types.h"
#include "maintenance/reference.h"

namespace farm::maintenance {

Result<FoldSummary> ApplyFold(const db::Handle& db, const FoldVariant& variant,
                              const FoldOptions& options, const std::vector<FoldRow>& rows,
                              const ReferencePlan& plan);

// Inside the apply transaction: nothing may still point at a source warehouse through a
// rewritten warehouse column, nor at an absorbed product warehouse.
Status VerifyNoSourceRefsRemain(const db::Handle& tx, const FoldVariant& variant,
                                const std::vector<uint64_t>& source_warehouse_ids,
                                const std::vector<PWMove>& moves, const ReferencePlan& plan);

}  // namespace farm::maintenance
