/*
 * Holds the writing steps of the FIFO engine. Allocation covers a consumer's need from lots oldest
 * first; rollback releases its allocations newest first. Both share the column updates on a lot's
 * used column, a consumer's quantity and pending columns, and a product warehouse's qty. Route
 * rules supply the table, id and column names, each checked by MustSafeIdentifier before it is
 * formatted into SQL, while values travel as parameters. AllocateInternal and RollbackInternal
 * write in the catalogue's transaction and mirror each other: allocation raises used and consumer
 * quantities and lowers the warehouse qty, and rollback does the reverse.
 */
#include "fifo/steps.h"

#include <map>
#include <utility>

#include <fmt/format.h>

#include "fifo/gather.h"
#include "foundation/json.h"
#include "foundation/text.h"

namespace farm::fifo {
namespace {

// An unset or blank column name means the rule has no such column, and callers then skip that
// update.
bool HasColumn(const std::optional<std::string>& column) {
  return column.has_value() && !IsBlank(*column);
}

// Creates the list on first use, so a result with no details keeps Details unset.
void AppendDetail(Details& details, AllocationDetail detail) {
  if (!details)
    details.emplace();
  details->push_back(std::move(detail));
}

// The lots' used columns -= the portions listed as {"i": lot id, "d": portion text}, clamped
// at 0; portions of one lot are summed first. For portions of at least 0 this leaves what one
// AdjustStockableUsedQuantity per portion would: the clamp only bites at 0, and the numeric
// sum of the portions' texts is exact.
Status SubtractStockableUsedQuantities(const db::Handle& tx, const RouteRule& lot_rule,
                                       const json::Value& portions) {
  TRY_ASSIGN(const std::string table, MustSafeIdentifier(lot_rule.SourceTable));
  TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(lot_rule.SourceIDColumn));
  TRY_ASSIGN(const std::string used, MustSafeIdentifier(*lot_rule.UsedQuantityCol));
  // Portion texts are cast to numeric and summed per lot id before the subtraction. Example:
  // portions 1.5 and 2 for one lot whose used is 3 give GREATEST(0, 3 - 3.5) = 0. Callers pass
  // only rules that have a used column.
  TRY(tx.Exec(fmt::format("UPDATE {} AS src SET {} = GREATEST(0, COALESCE(src.{},0) - d.delta) "
                          "FROM (SELECT (e.v->>'i')::bigint AS id, SUM((e.v->>'d')::numeric) AS "
                          "delta FROM jsonb_array_elements(?::jsonb) AS e(v) GROUP BY 1) AS d "
                          "WHERE src.{} = d.id",
                          table, used, used, id_column),
              {json::EncodeCompact(portions)}));
  return Ok();
}

}  // namespace

AllocationRow AllocationRow::Scan(const db::Row& r) {
  AllocationRow a;
  a.ID = r.Get<uint64_t>("id");
  a.ProductWarehouseID = r.Get<uint64_t>("product_warehouse_id");
  a.StockableType = r.Get<std::string>("stockable_type");
  a.StockableID = r.Get<uint64_t>("stockable_id");
  a.UsableType = r.Get<std::string>("usable_type");
  a.UsableID = r.Get<uint64_t>("usable_id");
  a.Qty = r.Get<double>("qty");
  a.Status = r.Get<std::string>("status");
  a.CreatedAt = r.Get<Timestamp>("created_at");
  return a;
}

// Adds delta to one lot's used column, clamped at 0: used 2 with delta -5 leaves 0. Does nothing
// for a near-zero delta, a lot id of 0, or a rule without a used column.
Status AdjustStockableUsedQuantity(const db::Handle& tx, const RouteRule& lot_rule, uint64_t lot_id,
                                   double delta) {
  if (NearlyZero(delta) || lot_id == 0 || !HasColumn(lot_rule.UsedQuantityCol))
    return Ok();
  TRY_ASSIGN(const std::string table, MustSafeIdentifier(lot_rule.SourceTable));
  TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(lot_rule.SourceIDColumn));
  TRY_ASSIGN(const std::string used, MustSafeIdentifier(*lot_rule.UsedQuantityCol));
  TRY(tx.Exec(fmt::format("UPDATE {} SET {} = GREATEST(0, COALESCE({},0) + ?) WHERE {} = ?", table,
                          used, used, id_column),
              {delta, lot_id}));
  return Ok();
}

// Builds one UPDATE that sets only the columns whose delta is not near zero, each clamped at 0.
// The parameters follow the SET order, then the id. A pending delta is dropped when the rule has
// no pending column.
Status ApplyUsableDeltas(const db::Handle& tx, const RouteRule& rule, uint64_t usable_id,
                         double usage_delta, double pending_delta) {
  if (usable_id == 0 || (NearlyZero(usage_delta) && NearlyZero(pending_delta)))
    return Ok();
  TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule.SourceTable));
  TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule.SourceIDColumn));
  std::vector<std::string> sets;
  db::Params params;
  if (!NearlyZero(usage_delta)) {
    TRY_ASSIGN(const std::string qty, MustSafeIdentifier(rule.QuantityCol));
    sets.push_back(fmt::format("{} = GREATEST(0, COALESCE({},0) + ?)", qty, qty));
    params.emplace_back(usage_delta);
  }
  if (HasColumn(rule.PendingQuantityCol) && !NearlyZero(pending_delta)) {
    TRY_ASSIGN(const std::string pending, MustSafeIdentifier(*rule.PendingQuantityCol));
    sets.push_back(fmt::format("{} = GREATEST(0, COALESCE({},0) + ?)", pending, pending));
    params.emplace_back(pending_delta);
  }
  if (sets.empty())
    return Ok();
  params.emplace_back(usable_id);
  TRY(tx.Exec(fmt::format("UPDATE {} SET {} WHERE {} = ?", table, Join(sets, ", "), id_column),
              params));
  return Ok();
}

// Zeroes the quantity column and, when the rule has one, the pending column; used when all of a
// consumer's allocations are taken back.
Status ResetUsableQuantities(const db::Handle& tx, const RouteRule& rule, uint64_t usable_id) {
  if (usable_id == 0)
    return Ok();
  TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule.SourceTable));
  TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule.SourceIDColumn));
  TRY_ASSIGN(const std::string qty, MustSafeIdentifier(rule.QuantityCol));
  std::string sets = qty + " = 0";
  if (HasColumn(rule.PendingQuantityCol)) {
    TRY_ASSIGN(const std::string pending, MustSafeIdentifier(*rule.PendingQuantityCol));
    sets += ", " + pending + " = 0";
  }
  TRY(tx.Exec(fmt::format("UPDATE {} SET {} WHERE {} = ?", table, sets, id_column), {usable_id}));
  return Ok();
}

// Unlike the other adjusters, qty is not clamped and follows the signed delta. Only an exact zero
// is skipped, so even a tiny delta is written.
Status AdjustProductWarehouseQty(const db::Handle& tx, uint64_t product_warehouse_id,
                                 double delta) {
  if (product_warehouse_id == 0 || delta == 0)
    return Ok();
  TRY(tx.Exec("UPDATE product_warehouses SET qty = COALESCE(qty,0) + ? WHERE id = ?",
              {delta, product_warehouse_id}));
  return Ok();
}

// Flock-population lots are passed over for consumers of type kUsableChickin or kStockTransferOut,
// and for those with function kFunctionChickinOut or kStockTransferOut. Every value is trimmed and
// upper-cased before it is compared.
bool ShouldSkipStockableForUsable(const Ref& usable, std::string_view lot_type) {
  if (ToUpper(TrimView(lot_type)) != kStockableFlockPopulation)
    return false;
  const std::string type = ToUpper(TrimView(usable.LegacyTypeKey));
  const std::string function = ToUpper(TrimView(usable.FunctionCode));
  return type == kUsableChickin || function == kFunctionChickinOut || type == kStockTransferOut ||
         function == kStockTransferOut;
}

// Returns only active consume allocations, newest first by created_at and then id, which is the
// order rollback releases them in. A warehouse id of 0 drops the warehouse filter.
Result<std::vector<AllocationRow>> LoadActiveAllocations(const db::Handle& tx,
                                                         const std::string& usable_type,
                                                         uint64_t usable_id,
                                                         uint64_t product_warehouse_id) {
  std::string sql =
      "SELECT id, product_warehouse_id, stockable_type, stockable_id, usable_type, usable_id, "
      "qty, status, created_at FROM stock_allocations WHERE usable_type = ? AND usable_id = ? "
      "AND status = ? AND allocation_purpose = ?";
  db::Params params{usable_type, usable_id, kStatusActive, kPurposeConsume};
  if (product_warehouse_id != 0) {
    sql += " AND product_warehouse_id = ?";
    params.emplace_back(product_warehouse_id);
  }
  sql += " ORDER BY created_at DESC, id DESC";
  return db::Select<AllocationRow>(tx, sql, params);
}

Result<AllocateResult> AllocateInternal(CatalogueCache& catalogue, int64_t default_limit,
                                        const AllocateRequest& request) {
  const db::Handle& tx = catalogue.Tx();
  TRY_ASSIGN(const RouteRule usable_rule,
             catalogue.RouteRuleByLegacyType(kLaneUsable, request.FlagGroupCode,
                                             request.Usable.LegacyTypeKey));
  // An explicit AllowOverConsume on the request wins; otherwise the catalogue decides per group
  // and function, using the rule's AllowPendingDefault as its default.
  bool allow_over_consume = false;
  if (request.AllowOverConsume) {
    allow_over_consume = *request.AllowOverConsume;
  } else {
    TRY_ASSIGN(allow_over_consume,
               catalogue.OverConsume(request.FlagGroupCode, request.Usable.FunctionCode,
                                     kLaneUsable, usable_rule.AllowPendingDefault));
  }

  GatherRequest lots;
  lots.FlagGroupCode = request.FlagGroupCode;
  lots.Lane = kLaneStockable;
  lots.ProductWarehouseID = request.ProductWarehouseID;
  lots.AsOf = request.AsOf;
  lots.Limit = EffectiveLimit(0, default_limit);
  TRY_ASSIGN(auto page, GatherRows(catalogue, lots, default_limit));
  TRY_ASSIGN(const auto stockable_rules, catalogue.StockableRuleMap(request.FlagGroupCode));

  const Timestamp now = Now();
  // A blank idempotency key is stored as NULL.
  const std::optional<std::string> key = IsBlank(request.IdempotencyKey)
                                             ? std::nullopt
                                             : std::optional<std::string>(request.IdempotencyKey);
  AllocateResult result;
  result.Details.emplace();
  double remaining = request.NeedQty;
  while (true) {
    // Example: need 5 against lots with 3 and 4 available gives portions 3 and 2, with one
    // allocation row per portion; the second lot keeps 2 available.
    for (const GatherRow& lot : page) {
      if (remaining <= 0)
        break;
      // Skipped lots still count toward the page size, so the paging test below is unaffected.
      if (ShouldSkipStockableForUsable(request.Usable, lot.Ref.LegacyTypeKey))
        continue;
      if (lot.AvailableQuantity <= 0)
        continue;
      const double portion = std::min(remaining, lot.AvailableQuantity);
      if (NearlyZero(portion))
        continue;
      TRY(tx.Exec(
          "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, "
          "stockable_id, usable_type, usable_id, qty, status, allocation_purpose, "
          "created_at, updated_at, engine_version, flag_group_code, function_code, "
          "idempotency_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          {request.ProductWarehouseID, lot.Ref.LegacyTypeKey, lot.Ref.ID,
           request.Usable.LegacyTypeKey, request.Usable.ID, portion, kStatusActive, kPurposeConsume,
           now, now, kEngineVersion, request.FlagGroupCode, request.Usable.FunctionCode, key}));
      // The rule is looked up after the insert; a lot type without a stockable rule ends the
      // allocation with an error before its used column is changed.
      auto lot_rule = stockable_rules.find(lot.Ref.LegacyTypeKey);
      if (lot_rule == stockable_rules.end()) {
        return std::unexpected(
            Errorf("missing stockable route rule for type {}", lot.Ref.LegacyTypeKey));
      }
      TRY(AdjustStockableUsedQuantity(tx, lot_rule->second, lot.Ref.ID, portion));
      result.Details->push_back({lot.Ref.LegacyTypeKey, lot.Ref.ID, portion, lot.SortAt});
      result.AllocatedQty += portion;
      remaining -= portion;
    }
    // The next page only when this one was full and the need is still open.
    if (remaining <= 0.000001 || static_cast<int64_t>(page.size()) < lots.Limit)
      break;
    SetCursorAfter(lots, page.back());
    TRY_ASSIGN(page, GatherRows(catalogue, lots, default_limit));
  }

  // Example: need 5 against lots holding 3.5. Without over-consume the call fails with
  // kInsufficientStock, reporting both figures to three decimals. With over-consume, 3.5 is
  // allocated and 1.5 becomes PendingQty.
  if (remaining > 0.000001) {
    if (!allow_over_consume) {
      return std::unexpected(SentinelDetail(
          Sentinel::kInsufficientStock,
          fmt::format("requested {:.3f}, allocated {:.3f}", request.NeedQty, result.AllocatedQty)));
    }
    result.PendingQty = remaining;
  }
  // Raises the consumer's quantity by what was allocated and its pending column by the uncovered
  // rest, then lowers the warehouse qty by the allocated amount only.
  TRY(ApplyUsableDeltas(tx, usable_rule, request.Usable.ID, result.AllocatedQty,
                        result.PendingQty));
  TRY(AdjustProductWarehouseQty(tx, request.ProductWarehouseID, -result.AllocatedQty));
  return result;
}

Result<RollbackResult> RollbackInternal(CatalogueCache& catalogue, const std::string& flag_group,
                                        const RollbackRequest& request) {
  const db::Handle& tx = catalogue.Tx();
  TRY_ASSIGN(
      const RouteRule usable_rule,
      catalogue.RouteRuleByLegacyType(kLaneUsable, flag_group, request.Usable.LegacyTypeKey));
  TRY_ASSIGN(const auto allocations,
             LoadActiveAllocations(tx, request.Usable.LegacyTypeKey, request.Usable.ID,
                                   request.ProductWarehouseID));
  RollbackResult result;
  // With no active allocations, a full rollback still zeroes the consumer's columns, while a
  // partial one returns 0 released without error, whatever ReleaseQty asks.
  if (allocations.empty()) {
    if (!request.ReleaseQty)
      TRY(ResetUsableQuantities(tx, usable_rule, request.Usable.ID));
    return result;
  }
  TRY_ASSIGN(const auto stockable_rules, catalogue.StockableRuleMap(flag_group));

  // By default the target is everything held: rows of 2 and 3 give 5. A ReleaseQty replaces it and
  // must not be negative.
  double target = 0;
  for (const auto& a : allocations)
    target += a.Qty;
  if (request.ReleaseQty) {
    target = *request.ReleaseQty;
    if (target < 0) {
      return std::unexpected(SentinelDetail(Sentinel::kInvalidRequest, "release qty must be >= 0"));
    }
  }
  // A target of zero writes nothing, not even the reset of the consumer's columns.
  if (NearlyZero(target))
    return result;

  // The rows' fates are decided first and written set-based: the released rows in one update,
  // the one partly released row (only the last row touched can be) in another, and the lots'
  // used columns in one update per routed table, whatever the number of rows.
  double remaining = target;
  std::vector<uint64_t> released;
  std::vector<std::pair<uint64_t, double>> lowered;  // id, qty left
  std::map<const RouteRule*, json::Value> used_by_rule;
  for (const auto& a : allocations) {
    if (remaining <= 0)
      break;
    // Example: rows newest first with qty 2 and then 3, and a target of 4. The first row is
    // released whole, and the second keeps 1 after a portion of 2.
    const double portion = std::min(remaining, a.Qty);
    if (NearlyZero(portion))
      continue;
    auto lot_rule = stockable_rules.find(a.StockableType);
    if (lot_rule == stockable_rules.end()) {
      return std::unexpected(Errorf("missing stockable route rule for type {}", a.StockableType));
    }
    // A leftover within NearlyZero releases the row rather than keeping a near-empty allocation.
    if (NearlyZero(a.Qty - portion))
      released.push_back(a.ID);
    else
      lowered.emplace_back(a.ID, a.Qty - portion);
    // Keyed by pointers into stockable_rules, which outlives the writes below. Portions are sent
    // as shortest decimal text, so the numeric sum in SQL matches the doubles.
    if (a.StockableID != 0 && HasColumn(lot_rule->second.UsedQuantityCol)) {
      auto& list = used_by_rule[&lot_rule->second];
      if (list.is_null())
        list = json::Value::array();
      list.push_back({{"i", a.StockableID}, {"d", ShortestDouble(portion)}});
    }
    result.ReleasedQty += portion;
    AppendDetail(result.Details, {a.StockableType, a.StockableID, portion, a.CreatedAt});
    remaining -= portion;
  }

  const Timestamp now = Now();
  if (!released.empty()) {
    // The reason is written to note only when it is non-blank; otherwise note is left as it was.
    if (!IsBlank(request.Reason)) {
      TRY(
          tx.Exec("UPDATE stock_allocations SET status = ?, released_at = ?, updated_at = ?, "
                  "note = ? WHERE id IN ?",
                  {kStatusReleased, now, now, request.Reason, released}));
    } else {
      TRY(
          tx.Exec("UPDATE stock_allocations SET status = ?, released_at = ?, updated_at = ? "
                  "WHERE id IN ?",
                  {kStatusReleased, now, now, released}));
    }
  }
  for (const auto& [id, left] : lowered) {
    TRY(tx.Exec("UPDATE stock_allocations SET qty = ?, updated_at = ? WHERE id = ?",
                {left, now, id}));
  }
  for (const auto& [rule, list] : used_by_rule)
    TRY(SubtractStockableUsedQuantities(tx, *rule, list));

  // A partial release must be covered in full. Example: ReleaseQty 6 over rows holding 5 fails
  // with "unable to release 6.000; only 5.000 allocation exists", after the row updates above have
  // run.
  if (request.ReleaseQty) {
    if (remaining > 0.000001) {
      return std::unexpected(Errorf("unable to release {:.3f}; only {:.3f} allocation exists",
                                    target, result.ReleasedQty));
    }
    // A partial release lowers only the consumer's quantity by what was released and leaves
    // pending as it is; a full release zeroes both.
    TRY(ApplyUsableDeltas(tx, usable_rule, request.Usable.ID, -result.ReleasedQty, 0));
  } else {
    TRY(ResetUsableQuantities(tx, usable_rule, request.Usable.ID));
  }
  // The warehouse qty gets back exactly what was released.
  TRY(AdjustProductWarehouseQty(tx, request.ProductWarehouseID, result.ReleasedQty));
  return result;
}

}  // namespace farm::fifo
