// Whether a kind of FIFO consumer may run into pending stock, and which configuration said so.
// The transfer service asks it for every consumer downstream of a transfer it is asked to
// delete.
#pragma once

#include <string>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::transfer {

struct FifoPendingPolicyInput {
  std::string Lane;
  std::string FlagGroupCode;
  std::string FunctionCode;
  std::string LegacyTypeKey;
};

inline constexpr const char* kRuleSourceOverconsume = "OVERCONSUME_RULE";
inline constexpr const char* kRuleSourceRouteDefault = "ROUTE_RULE_DEFAULT";
inline constexpr const char* kRuleSourceSafeDefault = "SAFE_DEFAULT_BLOCK";

struct FifoPendingPolicyResult {
  bool AllowPending = false;
  std::string RuleSource;  // one of the kRuleSource values
  bool Found = false;      // false only for the safe default
};

// The four inputs are trimmed and upper-cased (catalogue values must be stored in upper case
// to match). A blank lane blocks without a query. Otherwise the most specific active
// over-consume rule of the lane decides (a named flag group beats a wildcard, then a named
// function code beats a wildcard, then priority, then id; the legacy type key plays no part);
// without one, the allow_pending_default of the first active route rule (by id) of the lane and
// flag group, narrowed by legacy type key and function code when they are given; without that,
// the safe default: not allowed, not found. Database errors come back unchanged; an invalid
// handle gives "invalid db". Changes nothing.
Result<FifoPendingPolicyResult> ResolveFifoPendingPolicy(const db::Handle& tx,
                                                         const FifoPendingPolicyInput& input);

}  // namespace farm::transfer
