// The report of twinmerge, as an aligned table with a summary or as one JSON document.
#pragma once

#include <string>
#include <vector>

#include "twinmerge/consolidate.h"
#include "twinmerge/duplicates.h"

namespace twinmerge {

// The line printed instead of a report when there is nothing to merge.
inline constexpr const char* kNoDuplicatesLine = "No duplicate product_warehouses found\n";

std::string RenderConsolidation(const std::string& output,
                                const std::vector<DuplicateGroup>& groups,
                                const ConsolidateSummary& summary);

}  // namespace twinmerge
