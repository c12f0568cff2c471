// The report of tallycheck, as aligned tables or as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tallycheck/checks.h"

namespace tallycheck {

// Non-finite quantities appear only when there are some: a section of their own in the table
// (with a summary line) and the member "non_finite_quantities" in JSON.
std::string RenderVerification(const std::string& output,
                               const std::vector<SourceWarehouseCheck>& sources,
                               const std::vector<DestinationWarehouseCheck>& destinations,
                               const std::optional<std::vector<OrphanedReferenceCheck>>& orphans,
                               const VerificationSummary& summary,
                               const std::vector<NonFiniteQuantityCheck>& non_finite = {});

}  // namespace tallycheck
