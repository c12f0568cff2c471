// The apply of a fold: one transaction that repoints every reference, merges product
// warehouses, rebuilds stock logs and FIFO allocations of the merged survivors, soft-deletes
// the source warehouses and verifies the result before it commits. Any failure rolls all of
// it back.
#pragma once

#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "foundation/run_options.h"
#include "maintenance/fold_types.h"
#include "maintenance/reference.h"

namespace farm::maintenance {

struct FoldApplied {
  FoldSummary summary;
  std::vector<FoldRow> rows;  // the plan as read again under the apply's locks
};

// Inside its transaction the apply first locks the plan's warehouses and product warehouses
// (in id order), reads the plan again and stops unless it is the plan given ("the plan changed
// while ...") and, with run.ExpectPlan, unless its fingerprint is the one expected ("the plan
// changed since it was reviewed ..."); then it runs the prechecks again and checks every
// quantity it will work with before the first write. The merged survivors' reflows report
// progress as run.Progress says.
Result<FoldApplied> ApplyFold(const db::Handle& db, const FoldVariant& variant,
                              const FoldOptions& options, const std::vector<FoldRow>& rows,
                              const ReferencePlan& plan, const RunOptions& run = {});

// Inside the apply transaction: nothing may still point at a source warehouse through a
// rewritten warehouse column, nor at an absorbed product warehouse.
Status VerifyNoSourceRefsRemain(const db::Handle& tx, const FoldVariant& variant,
                                const std::vector<uint64_t>& source_warehouse_ids,
                                const std::vector<PWMove>& moves, const ReferencePlan& plan);

}  // namespace farm::maintenance
