// The report of tallycheck, as aligned tables or as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tallycheck/checks.h"

namespace tallycheck {

std::string RenderVerification(const std::string& output,
                               const std::vector<SourceWarehouseCheck>& sources,
                               const std::vector<DestinationWarehouseCheck>& destinations,
                               const std::optional<std::vector<OrphanedReferenceCheck>>& orphans,
                               const VerificationSummary& summary);

}  // namespace tallycheck
