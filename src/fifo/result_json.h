// Stored results of logged operations: each result record as a JSON object keyed by its
// field names, and back.
#pragma once

#include <string_view>

#include "fifo/types.h"
#include "foundation/error.h"
#include "foundation/json.h"

namespace farm::fifo {

json::Value ToJson(const AllocateResult& r);
json::Value ToJson(const RollbackResult& r);
json::Value ToJson(const ReflowResult& r);
json::Value ToJson(const RecalculateResult& r);

Result<AllocateResult> DecodeAllocateResult(std::string_view text);
Result<RollbackResult> DecodeRollbackResult(std::string_view text);
Result<ReflowResult> DecodeReflowResult(std::string_view text);
Result<RecalculateResult> DecodeRecalculateResult(std::string_view text);

}  // namespace farm::fifo
