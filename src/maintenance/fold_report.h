// The report of a fold: the plan rows and the summary, as aligned text or as one JSON document.
#pragma once

#include <string>
#include <vector>

#include "maintenance/fold_types.h"

namespace farm::maintenance {

std::string RenderFold(const FoldVariant& variant, const std::string& output,
                       const std::vector<FoldRow>& rows, const FoldSummary& summary);

}  // namespace farm::maintenance
