// The rule that decides whether a transfer may be deleted once its received stock has been
// consumed downstream: who consumes it, whether it is poultry (AYAM) stock, and whether every
// consumer may fall back to pending when the lot disappears.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/rows.h"
#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::transfer {

// One consumer holding active allocations against a transfer's incoming lots.
struct DownstreamDependency {
  std::string UsableType;
  uint64_t UsableID = 0;
  std::string FunctionCode;
  std::string FlagGroupCode;

  static DownstreamDependency Scan(const db::Row& row);
};

// The word a consumer type is shown with (the type trimmed and upper-cased first):
// RECORDING_STOCK and RECORDING_DEPLETION "Recording", PROJECT_CHICKIN "Chickin",
// MARKETING_DELIVERY "Marketing", TRANSFERTOLAYING_OUT "TransferToLaying", STOCK_TRANSFER_OUT
// "TransferStock", ADJUSTMENT_OUT "Adjustment", any other type itself.
std::string MapTransferDownstreamUsableLabel(std::string_view usable_type);

// "-" without dependencies; otherwise "<label>=<ids>" per label, labels in byte order, ids the
// distinct non-zero consumer ids ascending joined by "|" ("-" when none), entries joined by
// ", ". Example: Chickin=4, Recording=9|12.
std::string FormatDownstreamDependencySummary(const std::vector<DownstreamDependency>& deps);

// Consumers with ACTIVE, CONSUME, not soft-deleted allocations against the STOCK_TRANSFER_IN
// lots of these lines, one per (usable type, usable id, function code, flag group code).
Result<std::vector<DownstreamDependency>> LoadActiveTransferDownstreamDependencies(
    const db::Handle& tx, const std::vector<uint64_t>& detail_ids);

// How many such allocations consume a live line whose product carries a flag that is an active
// member of the AYAM group.
Result<int64_t> CountAyamDownstreamConsumption(const db::Handle& tx,
                                               const std::vector<uint64_t>& detail_ids);

// Passes when nothing consumes the lines' lots. Otherwise refuses (400) when the consumed stock
// is AYAM stock, or when any consumer's pending policy (lane USABLE, its flag group, function
// code and type) is missing or forbids pending; the text is the fixed explanation, the summary
// of the consumers and the reason. Lookup failures are logged and give 500. Changes nothing;
// each distinct policy is read once.
Status EnsureDeletePolicyForDownstreamConsumption(const db::Handle& tx,
                                                  const std::vector<uint64_t>& detail_ids);

}  // namespace farm::transfer
