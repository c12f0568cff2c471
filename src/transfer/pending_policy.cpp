/*
 * Decides whether a FIFO consumer may fall back to pending stock. Checks run in order: an
 * over-consume rule of the lane first, then the allow_pending_default of the first matching route
 * rule, and otherwise a blocking safe default. Only the last has Found false.
 */
#include "transfer/pending_policy.h"

#include "fifo/catalogue.h"
#include "foundation/text.h"

namespace farm::transfer {

Result<FifoPendingPolicyResult> ResolveFifoPendingPolicy(const db::Handle& tx,
                                                         const FifoPendingPolicyInput& input) {
  if (!tx.Valid())
    return std::unexpected(SentinelError(Sentinel::kInvalidDb));
  const std::string lane = ToUpper(TrimView(input.Lane));
  const std::string flag_group = ToUpper(TrimView(input.FlagGroupCode));
  const std::string function_code = ToUpper(TrimView(input.FunctionCode));
  const std::string legacy_type_key = ToUpper(TrimView(input.LegacyTypeKey));
  // A blank lane stops before any query; the other blank inputs are still passed on as empty
  // strings.
  if (lane.empty())
    return FifoPendingPolicyResult{false, kRuleSourceSafeDefault, false};

  TRY_ASSIGN(const auto overconsume,
             fifo::FindOverConsumeRule(tx, flag_group, function_code, lane));
  if (overconsume)
    return FifoPendingPolicyResult{*overconsume, kRuleSourceOverconsume, true};

  std::string sql =
      "SELECT allow_pending_default FROM fifo_stock_v2_route_rules "
      "WHERE is_active = TRUE AND lane = ? AND flag_group_code = ?";
  // Legacy type key and function code narrow the route query only when they are given. For
  // example, lane USABLE with group AYAM and nothing else matches that group's first rule of any
  // function.
  db::Params params{lane, flag_group};
  if (!legacy_type_key.empty()) {
    sql += " AND legacy_type_key = ?";
    params.emplace_back(legacy_type_key);
  }
  if (!function_code.empty()) {
    sql += " AND function_code = ?";
    params.emplace_back(function_code);
  }
  sql += " ORDER BY id ASC LIMIT 1";
  TRY_ASSIGN(const db::Rows route, tx.Query(sql, params));
  if (route.Empty())
    return FifoPendingPolicyResult{false, kRuleSourceSafeDefault, false};
  // The first row exists, having passed the emptiness check above; a NULL default counts as not
  // allowed.
  TRY_ASSIGN(const auto allow, db::ScanAll<bool>(route, [](const db::Row& r) {
               return r.GetOpt<bool>("allow_pending_default").value_or(false);
             }));
  return FifoPendingPolicyResult{allow.front(), kRuleSourceRouteDefault, true};
}

}  // namespace farm::transfer
