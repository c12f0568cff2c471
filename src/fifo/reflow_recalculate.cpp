// Reflow and Recalculate: repairing the allocations and quantities of product warehouses.
#include <cmath>

#include "fifo/engine.h"
#include "fifo/gather.h"
#include "fifo/oplog.h"
#include "fifo/reflow_memory.h"
#include "fifo/result_json.h"
#include "fifo/steps.h"
#include "foundation/text.h"

namespace farm::fifo {
namespace {

// Appends from's entries to into, creating into only when there is something to add, so a result
// whose steps produced no details keeps Details unset (written as null) rather than an empty list.
void AppendAll(Details& into, const Details& from) {
  if (!from || from->empty())
    return;
  if (!into)
    into.emplace();
  into->insert(into->end(), from->begin(), from->end());
}

// An empty list means every product warehouse, read in ascending id order; a non-empty list is
// returned as given, order and duplicates included.
Result<std::vector<uint64_t>> ResolveRecalculateWarehouseIDs(const db::Handle& tx,
                                                             const std::vector<uint64_t>& ids) {
  if (!ids.empty())
    return ids;
  TRY_ASSIGN(db::Rows rows, tx.Query("SELECT id FROM product_warehouses ORDER BY id ASC"));
  return db::ScanAll<uint64_t>(rows, [](const db::Row& r) { return r.Get<uint64_t>("id"); });
}

// An empty list means every active flag group, ordered by priority and then code; a given list is
// used as is, without checking that its groups are active.
Result<std::vector<std::string>> ResolveRecalculateGroupCodes(
    const db::Handle& tx, const std::vector<std::string>& codes) {
  if (!codes.empty())
    return codes;
  TRY_ASSIGN(db::Rows rows, tx.Query("SELECT code FROM fifo_stock_v2_flag_groups WHERE "
                                     "is_active = TRUE ORDER BY priority ASC, code ASC"));
  return db::ScanAll<std::string>(rows,
                                  [](const db::Row& r) { return r.Get<std::string>("code"); });
}

// Request hash input: an empty list becomes null rather than [], so the hash of an "all
// warehouses" request does not depend on which rows exist when it runs.
json::Value IdsOrNull(const std::vector<uint64_t>& ids) {
  if (ids.empty())
    return nullptr;
  json::Value list = json::Value::array();
  for (uint64_t id : ids)
    list.push_back(id);
  return list;
}

// Same rule as IdsOrNull, for text lists: empty becomes null, otherwise a JSON array in the given
// order.
json::Value TextsOrNull(const std::vector<std::string>& texts) {
  if (texts.empty())
    return nullptr;
  json::Value list = json::Value::array();
  for (const auto& t : texts)
    list.push_back(t);
  return list;
}

// Every consumer released and re-allocated in FIFO order, one step after the other.
Result<ReflowResult> ReflowStepByStep(CatalogueCache& catalogue, const ReflowRequest& request,
                                      int64_t limit) {
  // The consumers and their quantities are gathered once, before any release, so the releases and
  // re-allocations below change neither which consumers are visited nor how much each one is
  // given.
  GatherRequest consumers;
  consumers.FlagGroupCode = request.FlagGroupCode;
  consumers.Lane = kLaneUsable;
  consumers.ProductWarehouseID = request.ProductWarehouseID;
  TRY_ASSIGN(const auto rows, GatherAllRows(catalogue, consumers, limit));
  ReflowResult result;
  // Counts every gathered consumer, including those whose need is 0 and that are therefore only
  // released.
  result.ProcessedUsables = static_cast<int64_t>(rows.size());
  for (const GatherRow& row : rows) {
    RollbackRequest reset;
    reset.ProductWarehouseID = request.ProductWarehouseID;
    reset.Usable = row.Ref;
    reset.Reason = "reflow reset";
    // With no ReleaseQty set, RollbackInternal releases all of the consumer's active allocations,
    // notes them with the reason, and zeroes its quantity and pending columns.
    TRY_ASSIGN(const RollbackResult released,
               RollbackInternal(catalogue, request.FlagGroupCode, reset));
    result.Rollback.ReleasedQty += released.ReleasedQty;
    AppendAll(result.Rollback.Details, released.Details);
    // What the consumer had consumed plus what it still wanted, as gathered before the
    // release reset both.
    const double need = row.Quantity + row.PendingQuantity;
    // Consumers are re-allocated in the gathered order, so earlier ones claim the oldest lots
    // first. Example: quantity 3 and pending 2 give need 5, taken from the lots oldest first; a
    // consumer with need 0 stays released.
    if (need > 0) {
      AllocateRequest again;
      again.FlagGroupCode = request.FlagGroupCode;
      again.ProductWarehouseID = request.ProductWarehouseID;
      again.Usable = row.Ref;
      again.NeedQty = need;
      // When over-consume is not allowed and the lots cannot cover the need, this fails with
      // insufficient stock and the TRY ends the whole reflow with that error.
      TRY_ASSIGN(const AllocateResult allocated, AllocateInternal(catalogue, limit, again));
      result.Allocate.AllocatedQty += allocated.AllocatedQty;
      result.Allocate.PendingQty += allocated.PendingQty;
      AppendAll(result.Allocate.Details, allocated.Details);
    }
  }
  return result;
}

}  // namespace

// Sums AvailableQuantity over every lot of one group in one product warehouse, page by page. A
// page shorter than Limit ends the loop. Example: with Limit 50000, pages of 50000 and 120 rows
// take two queries. A last page that is exactly full costs one more query, which returns an empty
// page.
Result<double> CalculateWarehouseAvailableForGroup(CatalogueCache& catalogue,
                                                   uint64_t product_warehouse_id,
                                                   const std::string& flag_group,
                                                   const std::optional<Timestamp>& as_of,
                                                   int64_t page_limit) {
  GatherRequest lots;
  lots.FlagGroupCode = flag_group;
  lots.Lane = kLaneStockable;
  lots.ProductWarehouseID = product_warehouse_id;
  lots.AsOf = as_of;
  lots.Limit = page_limit;
  double sum = 0;
  while (true) {
    TRY_ASSIGN(auto page, GatherRows(catalogue, lots, page_limit));
    for (const auto& lot : page)
      sum += lot.AvailableQuantity;
    // Every lot counts: a full page is followed by the next one.
    if (static_cast<int64_t>(page.size()) < lots.Limit)
      break;
    SetCursorAfter(lots, page.back());
  }
  return sum;
}

// Returns the stored qty, reading NULL as 0.
Result<double> LoadWarehouseQty(const db::Handle& tx, uint64_t product_warehouse_id) {
  return db::Scalar<double>(
      tx, "SELECT COALESCE(qty,0) AS qty FROM product_warehouses WHERE id = ? LIMIT 1",
      {product_warehouse_id});
}

// Validates the request, then, inside one transaction: loads the allocation columns, locks the
// shard, and runs the body under the operation log. The body reflows in memory or step by step,
// then aligns the warehouse qty with what the group's lots have available.
Result<ReflowResult> FifoStockV2Service::Reflow(const ReflowRequest& request) {
  // A blank group code or a zero warehouse id is rejected before any transaction is opened.
  if (IsBlank(request.FlagGroupCode) || request.ProductWarehouseID == 0) {
    return std::unexpected(SentinelDetail(Sentinel::kInvalidRequest, "invalid reflow request"));
  }
  return WithTransaction<ReflowResult>(request.Tx, [&](db::Handle tx) -> Result<ReflowResult> {
    CatalogueCache own(tx);
    CatalogueCache& catalogue = OperationCatalogue(request.Catalogue, request.Tx, own);
    // The value is discarded: the call is made only for its error, acting as the schema guard
    // before the lock is taken.
    TRY(catalogue.StockAllocationColumns());
    // The lock is taken before RunLogged, so both the log lookup and the body run while the shard
    // is held.
    TRY(LockShard(tx, request.FlagGroupCode, request.ProductWarehouseID));
    // The idempotency hash covers the group, the warehouse and as_of.
    const std::map<std::string, json::Value> payload = {
        {"flag_group_code", request.FlagGroupCode},
        {"product_warehouse_id", request.ProductWarehouseID},
        {"as_of", TimeOrNull(request.AsOf)},
    };
    auto body = [&]() -> Result<ReflowResult> {
      ReflowResult result;
      bool done = false;
      // kAuto tries in memory and falls back to step by step when the shard is declined. kInMemory
      // turns a refusal into an error that carries the reason. kStepByStep never tries memory.
      if (options_.reflow_path != ReflowPath::kStepByStep) {
        TRY_ASSIGN(InMemoryOutcome outcome, ReflowInMemory(catalogue, request, options_));
        if (outcome.result) {
          result = std::move(*outcome.result);
          done = true;
        } else if (options_.reflow_path == ReflowPath::kInMemory) {
          return std::unexpected(Errorf("shard cannot be reflowed in memory: {}", outcome.reason));
        }
      }
      if (!done) {
        TRY_ASSIGN(result, ReflowStepByStep(catalogue, request, options_.default_gather_limit));
      }
      // Availability is taken as of now (no as_of), for this group only. Example: available 40
      // against a stored 42.5 applies a delta of -2.5. Differences under 0.000001 are left in
      // place.
      TRY_ASSIGN(const double available,
                 CalculateWarehouseAvailableForGroup(catalogue, request.ProductWarehouseID,
                                                     request.FlagGroupCode, std::nullopt,
                                                     options_.availability_page_limit));
      TRY_ASSIGN(const double actual, LoadWarehouseQty(tx, request.ProductWarehouseID));
      if (std::fabs(available - actual) >= 0.000001) {
        TRY(AdjustProductWarehouseQty(tx, request.ProductWarehouseID, available - actual));
      }
      return result;
    };
    // The stored result is written with ToJson and read back with DecodeReflowResult, so the two
    // must round-trip a ReflowResult.
    return RunLogged<ReflowResult>(tx, kOperationReflow, request.IdempotencyKey,
                                   RequestHash(payload), request.ProductWarehouseID,
                                   request.FlagGroupCode, "", 0,
                                   "idempotent reflow has empty payload", body, DecodeReflowResult,
                                   [](const ReflowResult& r) { return ToJson(r); });
  });
}

// For each warehouse, the expected qty is the sum of every group's available quantity as of
// request.AsOf, compared with the stored qty. Drifts are recorded, and corrected only when
// FixDrift is set. No shard lock is taken.
Result<RecalculateResult> FifoStockV2Service::Recalculate(const RecalculateRequest& request) {
  return WithTransaction<RecalculateResult>(
      request.Tx, [&](db::Handle tx) -> Result<RecalculateResult> {
        const std::map<std::string, json::Value> payload = {
            {"product_warehouse_ids", IdsOrNull(request.ProductWarehouseIDs)},
            {"flag_group_codes", TextsOrNull(request.FlagGroupCodes)},
            {"as_of", TimeOrNull(request.AsOf)},
            {"fix_drift", request.FixDrift},
        };
        auto body = [&]() -> Result<RecalculateResult> {
          CatalogueCache own(tx);
          CatalogueCache& catalogue = OperationCatalogue(request.Catalogue, request.Tx, own);
          // Empty request lists expand here, after hashing, so the payload still holds null for
          // them.
          TRY_ASSIGN(const auto ids,
                     ResolveRecalculateWarehouseIDs(tx, request.ProductWarehouseIDs));
          TRY_ASSIGN(const auto codes, ResolveRecalculateGroupCodes(tx, request.FlagGroupCodes));
          RecalculateResult result;
          for (const uint64_t id : ids) {
            double expected = 0;
            for (const auto& code : codes) {
              TRY_ASSIGN(const double available,
                         CalculateWarehouseAvailableForGroup(catalogue, id, code, request.AsOf,
                                                             options_.availability_page_limit));
              expected += available;
            }
            TRY_ASSIGN(const double actual, LoadWarehouseQty(tx, id));
            // Counts every warehouse checked, whether or not it drifted.
            ++result.Checked;
            const double delta = expected - actual;
            // Example: expected 10 against actual 12 gives delta -2. It is recorded, and with
            // FixDrift the qty is lowered by 2 to 10. A delta within NearlyZero is neither
            // reported nor fixed.
            if (NearlyZero(delta))
              continue;
            // Drifts stays unset when nothing drifted, which ToJson writes as null.
            if (!result.Drifts)
              result.Drifts.emplace();
            result.Drifts->push_back({id, expected, actual, delta});
            if (request.FixDrift) {
              TRY(AdjustProductWarehouseQty(tx, id, delta));
              ++result.Fixed;
            }
          }
          return result;
        };
        // Logged with product warehouse 0 and the operation name in the group slot, since one run
        // spans warehouses and groups.
        return RunLogged<RecalculateResult>(
            tx, kOperationRecalculate, request.IdempotencyKey, RequestHash(payload), 0,
            kOperationRecalculate, "", 0, "idempotent recalculate has empty payload", body,
            DecodeRecalculateResult, [](const RecalculateResult& r) { return ToJson(r); });
      });
}

}  // namespace farm::fifo
