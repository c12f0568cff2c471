// The texts derived from a run id: what every transfer header and stock-log line of a run
// carries, and the pattern by which a later invocation finds the run's transfers again.
#pragma once

#include <string>
#include <string_view>

#include "foundation/timefmt.h"

namespace stockhaul {

inline constexpr std::string_view kReasonPrefix = "PRODUCT_FARM_TRANSFER";
inline constexpr std::string_view kSourceKandang = "kandang_to_farm";
inline constexpr std::string_view kSourceFarmConsolidation = "farm_consolidation";

// Trimmed, every "|" replaced by "/", so the reason's fields stay separable.
std::string SanitizePipeField(std::string_view value);

// "PRODUCT_FARM_TRANSFER|run_id=%s|location=%s|src_warehouse=%s|farm_warehouse=%s|
// transfer_date=YYYY-MM-DD", the names sanitized.
std::string BuildTransferReason(std::string_view run_id, std::string_view location,
                                std::string_view source_warehouse, std::string_view farm_warehouse,
                                farm::Timestamp transfer_date);

// "[auto] <what> | run_id=%s | location=%s | from=%s | to=%s | date=YYYY-MM-DD", names as they
// are.
std::string BuildStockLogNotes(std::string_view run_id, std::string_view location,
                               std::string_view source_warehouse, std::string_view farm_warehouse,
                               farm::Timestamp transfer_date, std::string_view source_type);

// The LIKE pattern of a run's reasons: "PRODUCT_FARM_TRANSFER|run_id=<trimmed run id>|" with
// every "%", "_" and escape character "\" escaped, then the wildcard "%". It matches the
// transfers of exactly that run.
std::string BuildRunReasonMatcher(std::string_view run_id);

}  // namespace stockhaul
