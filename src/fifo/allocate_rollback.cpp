// Allocate, Rollback and Gather: the single-consumer operations and the public page reader.
#include <fmt/format.h>

#include "fifo/engine.h"
#include "fifo/gather.h"
#include "fifo/oplog.h"
#include "fifo/result_json.h"
#include "fifo/steps.h"
#include "foundation/text.h"

namespace farm::fifo {

// Checked before any transaction is opened. It refuses a blank flag group, product warehouse 0,
// usable id 0, a blank usable type or a negative need qty, each as kInvalidRequest. A need qty of
// 0 passes.
Status ValidateAllocateRequest(const AllocateRequest& r) {
  if (IsBlank(r.FlagGroupCode) || r.ProductWarehouseID == 0) {
    return std::unexpected(
        SentinelDetail(Sentinel::kInvalidRequest, "missing flag group or product warehouse"));
  }
  if (r.Usable.ID == 0 || IsBlank(r.Usable.LegacyTypeKey)) {
    return std::unexpected(
        SentinelDetail(Sentinel::kInvalidRequest, "usable id and type are required"));
  }
  if (r.NeedQty < 0) {
    return std::unexpected(SentinelDetail(Sentinel::kInvalidRequest, "need qty must be >= 0"));
  }
  return Ok();
}

// No flag group is required here, because Rollback resolves it from the database. ReleaseQty may
// be absent; only a present negative value is refused.
Status ValidateRollbackRequest(const RollbackRequest& r) {
  if (r.ProductWarehouseID == 0) {
    return std::unexpected(
        SentinelDetail(Sentinel::kInvalidRequest, "product warehouse is required"));
  }
  if (r.Usable.ID == 0 || IsBlank(r.Usable.LegacyTypeKey)) {
    return std::unexpected(
        SentinelDetail(Sentinel::kInvalidRequest, "usable id and type are required"));
  }
  if (r.ReleaseQty && *r.ReleaseQty < 0) {
    return std::unexpected(SentinelDetail(Sentinel::kInvalidRequest, "release qty must be >= 0"));
  }
  return Ok();
}

// Validation runs first. Then, inside the transaction WithTransaction gives for request.Tx, the
// allocation columns are checked, the shard is locked and the work runs through RunLogged under
// the idempotency key and the payload hash.
Result<AllocateResult> FifoStockV2Service::Allocate(const AllocateRequest& request) {
  TRY(ValidateAllocateRequest(request));
  return WithTransaction<AllocateResult>(request.Tx, [&](db::Handle tx) -> Result<AllocateResult> {
    TRY(EnsureStockAllocationColumns(tx));
    // The lock is taken before RunLogged, so the logged lookup and the allocation both come after
    // it in this transaction.
    TRY(LockShard(tx, request.FlagGroupCode, request.ProductWarehouseID));
    // Only these fields feed the request hash; Tx and IdempotencyKey do not. An unset
    // AllowOverConsume hashes as null, which differs from false.
    const std::map<std::string, json::Value> payload = {
        {"flag_group_code", request.FlagGroupCode},
        {"product_warehouse_id", request.ProductWarehouseID},
        {"usable_type", request.Usable.LegacyTypeKey},
        {"usable_id", request.Usable.ID},
        {"need_qty", request.NeedQty},
        {"as_of", TimeOrNull(request.AsOf)},
        {"allow_over_consume",
         request.AllowOverConsume ? json::Value(*request.AllowOverConsume) : json::Value(nullptr)},
    };
    // The copy carries the open handle, so AllocateInternal works in this transaction and not on
    // the caller's request.Tx.
    AllocateRequest step = request;
    step.Tx = tx;
    return RunLogged<AllocateResult>(
        tx, kOperationAllocate, request.IdempotencyKey, RequestHash(payload),
        request.ProductWarehouseID, request.FlagGroupCode, request.Usable.LegacyTypeKey,
        request.Usable.ID, "idempotent allocate has empty payload",
        [&] {
          // A fresh cache bound to tx, so the rules it reads come from inside this transaction.
          CatalogueCache catalogue(tx);
          return AllocateInternal(catalogue, options_.default_gather_limit, step);
        },
        DecodeAllocateResult, [](const AllocateResult& r) { return ToJson(r); });
  });
}

// Finds the flag group of a rollback. It first takes the newest v2 consume allocation of this
// usable that has a nonblank group, matching the function code when one is given. Failing that, it
// uses the active usable-lane route rules for the legacy type. When there are several rules, only
// groups with an active member matching a flag of the warehouse's product count. Exactly one such
// group wins; otherwise several rules are an error.
Result<std::string> ResolveRollbackFlagGroup(const db::Handle& tx, const RollbackRequest& r) {
  const std::string function_code = Trim(r.Usable.FunctionCode);
  const std::string& type = r.Usable.LegacyTypeKey;

  std::string latest_sql =
      "SELECT flag_group_code FROM stock_allocations WHERE usable_type = ? AND usable_id = ? "
      "AND engine_version = 'v2' AND allocation_purpose = ? AND flag_group_code IS NOT NULL "
      "AND flag_group_code <> ''";
  db::Params latest_params{type, r.Usable.ID, kPurposeConsume};
  if (!function_code.empty()) {
    latest_sql += " AND function_code = ?";
    latest_params.emplace_back(function_code);
  }
  latest_sql += " ORDER BY id DESC LIMIT 1";
  auto latest = db::Scalar<std::string>(tx, latest_sql, latest_params);
  if (latest && !IsBlank(*latest))
    return *latest;
  // No allocation row (kNotFound) or a blank code falls through to the route rules. Any other
  // error stops here.
  if (!latest && !latest.error().Is(Sentinel::kNotFound))
    return std::unexpected(latest.error());

  std::string rules_sql =
      "SELECT flag_group_code FROM fifo_stock_v2_route_rules WHERE is_active = TRUE AND "
      "lane = ? AND legacy_type_key = ?";
  db::Params rules_params{kLaneUsable, type};
  if (!function_code.empty()) {
    rules_sql += " AND function_code = ?";
    rules_params.emplace_back(function_code);
  }
  TRY_ASSIGN(db::Rows rules, tx.Query(rules_sql, rules_params));
  if (rules.Empty()) {
    return std::unexpected(Errorf("cannot resolve flag group for usable type {}", type));
  }
  // Narrowing needs a product warehouse. With id 0, several rules go straight to the ambiguity
  // error.
  if (rules.Size() > 1 && r.ProductWarehouseID != 0) {
    std::string candidates_sql =
        "SELECT DISTINCT rr.flag_group_code FROM fifo_stock_v2_route_rules rr "
        "JOIN fifo_stock_v2_flag_groups fg ON fg.code = rr.flag_group_code AND "
        "fg.is_active = TRUE WHERE rr.is_active = TRUE AND rr.lane = ? AND "
        "rr.legacy_type_key = ? AND EXISTS (SELECT 1 FROM product_warehouses pw JOIN flags f "
        "ON f.flagable_id = pw.product_id JOIN fifo_stock_v2_flag_members fm ON "
        "fm.flag_name = f.name AND fm.is_active = TRUE WHERE pw.id = ? AND "
        "f.flagable_type = 'products' AND fm.flag_group_code = rr.flag_group_code)";
    db::Params candidate_params{kLaneUsable, type, r.ProductWarehouseID};
    if (!function_code.empty()) {
      candidates_sql += " AND rr.function_code = ?";
      candidate_params.emplace_back(function_code);
    }
    candidates_sql += " ORDER BY rr.flag_group_code ASC";
    TRY_ASSIGN(db::Rows candidates, tx.Query(candidates_sql, candidate_params));
    // Zero or several candidates fall through to the ambiguity error below.
    if (candidates.Size() == 1) {
      TRY_ASSIGN(auto codes, db::ScanAll<std::string>(candidates, [](const db::Row& row) {
                   return row.Get<std::string>("flag_group_code");
                 }));
      return Trim(codes.front());
    }
  }
  if (rules.Size() > 1) {
    return std::unexpected(Errorf("ambiguous rollback flag group for usable type {}", type));
  }
  TRY_ASSIGN(auto codes, db::ScanAll<std::string>(rules, [](const db::Row& row) {
               return row.Get<std::string>("flag_group_code");
             }));
  // Exactly one rule is left here. Its code is returned untrimmed, whereas the candidate path
  // trims.
  return codes.front();
}

// The flag group must be resolved before the lock, since the shard key needs it, and it also goes
// into the hashed payload. OperationCatalogue picks between request.Catalogue and the local cache.
Result<RollbackResult> FifoStockV2Service::Rollback(const RollbackRequest& request) {
  TRY(ValidateRollbackRequest(request));
  return WithTransaction<RollbackResult>(request.Tx, [&](db::Handle tx) -> Result<RollbackResult> {
    CatalogueCache own(tx);
    CatalogueCache& catalogue = OperationCatalogue(request.Catalogue, request.Tx, own);
    TRY(catalogue.StockAllocationColumns());
    TRY_ASSIGN(const std::string flag_group, ResolveRollbackFlagGroup(tx, request));
    TRY(LockShard(tx, flag_group, request.ProductWarehouseID));
    const std::map<std::string, json::Value> payload = {
        {"product_warehouse_id", request.ProductWarehouseID},
        {"usable_type", request.Usable.LegacyTypeKey},
        {"usable_id", request.Usable.ID},
        {"release_qty",
         request.ReleaseQty ? json::Value(*request.ReleaseQty) : json::Value(nullptr)},
        {"reason", request.Reason},
        {"flag_group_code", flag_group},
    };
    return RunLogged<RollbackResult>(
        tx, kOperationRollback, request.IdempotencyKey, RequestHash(payload),
        request.ProductWarehouseID, flag_group, request.Usable.LegacyTypeKey, request.Usable.ID,
        "idempotent rollback has empty payload",
        [&] { return RollbackInternal(catalogue, flag_group, request); }, DecodeRollbackResult,
        [](const RollbackResult& r) { return ToJson(r); });
  });
}

// A read with no shard lock and no RunLogged here. A blank flag group, product warehouse 0 or a
// lane other than stockable or usable is refused before a transaction is opened.
Result<std::vector<GatherRow>> FifoStockV2Service::Gather(const GatherRequest& request) {
  if (IsBlank(request.FlagGroupCode) || request.ProductWarehouseID == 0) {
    return std::unexpected(
        SentinelDetail(Sentinel::kInvalidRequest, "flag group and product warehouse are required"));
  }
  if (request.Lane != kLaneStockable && request.Lane != kLaneUsable) {
    return std::unexpected(SentinelDetail(Sentinel::kInvalidRequest,
                                          fmt::format("unsupported lane {}", Quote(request.Lane))));
  }
  return WithTransaction<std::vector<GatherRow>>(request.Tx, [&](db::Handle tx) {
    CatalogueCache catalogue(tx);
    return GatherRows(catalogue, request, options_.default_gather_limit);
  });
}

}  // namespace farm::fifo
