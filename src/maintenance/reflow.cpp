/*
 * Resolves the flag group that a product warehouse's purchases route to, then runs the FIFO
 * engine's Reflow and Recalculate for it inside the caller's transaction.
 * ReflowAndRecalculateProductWarehouse chains ResolveFlagGroupForRepair, which wraps the lookup's
 * error with the id, and ReflowAndRecalculateInGroup, which builds the two requests with the
 * Maintenance*Request helpers. An empty group code ends the chain with success before the engine
 * is called.
 */
#include "maintenance/reflow.h"

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm::maintenance {

Result<std::string> ResolveFlagGroupByProductWarehouse(const db::Handle& tx,
                                                       uint64_t product_warehouse_id) {
  // The EXISTS ties the rule to the product through its flags: the product warehouse's product
  // must carry a flag of the products flagable type whose name is an active member of the rule's
  // group. When several rules match, ORDER BY rr.id with LIMIT 1 picks the lowest id.
  TRY_ASSIGN(const db::Rows rows,
             tx.Query("SELECT rr.flag_group_code FROM fifo_stock_v2_route_rules rr "
                      "JOIN fifo_stock_v2_flag_groups fg ON fg.code = rr.flag_group_code "
                      "AND fg.is_active = TRUE "
                      "WHERE rr.is_active = TRUE AND rr.lane = ? AND rr.function_code = ? "
                      "AND rr.source_table = ? "
                      "AND EXISTS (SELECT 1 FROM product_warehouses pw "
                      "JOIN flags f ON f.flagable_id = pw.product_id "
                      "JOIN fifo_stock_v2_flag_members fm ON fm.flag_name = f.name "
                      "AND fm.is_active = TRUE "
                      "WHERE pw.id = ? AND f.flagable_type = ? "
                      "AND fm.flag_group_code = rr.flag_group_code) "
                      "ORDER BY rr.id ASC LIMIT 1",
                      {fifo::kLaneStockable, "PURCHASE_IN", "purchase_items", product_warehouse_id,
                       fifo::kFlagableTypeProducts}));
  // No matching rule is not an error; the empty string tells callers there is no group to act in.
  if (rows.Empty())
    return std::string();
  TRY_ASSIGN(const auto codes, db::ScanAll<std::string>(rows, [](const db::Row& r) {
               return r.Get<std::string>("flag_group_code");
             }));
  // LIMIT 1 leaves at most one row, so front() is the only code; Trim drops whitespace stored
  // around it.
  return Trim(codes.front());
}

fifo::ReflowRequest MaintenanceReflowRequest(const std::string& flag_group_code,
                                             uint64_t product_warehouse_id, const db::Handle& tx,
                                             fifo::CatalogueCache* catalogue) {
  fifo::ReflowRequest request;
  request.FlagGroupCode = flag_group_code;
  request.ProductWarehouseID = product_warehouse_id;
  // The request carries the caller's transaction handle, so the engine works inside the apply
  // transaction.
  request.Tx = tx;
  request.Catalogue = catalogue;
  return request;
}

fifo::RecalculateRequest MaintenanceRecalculateRequest(const std::string& flag_group_code,
                                                       uint64_t product_warehouse_id,
                                                       const db::Handle& tx,
                                                       fifo::CatalogueCache* catalogue) {
  fifo::RecalculateRequest request;
  request.ProductWarehouseIDs = {product_warehouse_id};
  request.FlagGroupCodes = {flag_group_code};
  request.FixDrift = true;
  request.Tx = tx;
  request.Catalogue = catalogue;
  return request;
}

Status ReflowAndRecalculateProductWarehouse(fifo::Service& engine, const db::Handle& tx,
                                            uint64_t product_warehouse_id,
                                            fifo::CatalogueCache* catalogue) {
  TRY_ASSIGN(const std::string code, ResolveFlagGroupForRepair(tx, product_warehouse_id));
  if (code.empty())
    return Ok();
  return ReflowAndRecalculateInGroup(engine, tx, product_warehouse_id, code, catalogue);
}

Result<std::string> ResolveFlagGroupForRepair(const db::Handle& tx, uint64_t product_warehouse_id) {
  auto code = ResolveFlagGroupByProductWarehouse(tx, product_warehouse_id);
  // Wrapping adds the id, so the message names the product warehouse whose lookup failed.
  if (!code) {
    return std::unexpected(
        Wrap(code.error(),
             fmt::format("resolve flag group for product_warehouse {}", product_warehouse_id)));
  }
  return *code;
}

Status ReflowAndRecalculateInGroup(fifo::Service& engine, const db::Handle& tx,
                                   uint64_t product_warehouse_id, const std::string& code,
                                   fifo::CatalogueCache* catalogue) {
  // Reflow runs first so that Recalculate reads the allocations the reflow left; a failed reflow
  // returns before Recalculate runs.
  if (auto reflowed =
          engine.Reflow(MaintenanceReflowRequest(code, product_warehouse_id, tx, catalogue));
      !reflowed) {
    return std::unexpected(
        Wrap(reflowed.error(), fmt::format("reflow product_warehouse {}", product_warehouse_id)));
  }
  if (auto recalculated = engine.Recalculate(
          MaintenanceRecalculateRequest(code, product_warehouse_id, tx, catalogue));
      !recalculated) {
    return std::unexpected(
        Wrap(recalculated.error(),
             fmt::format("recalculate product_warehouse {}", product_warehouse_id)));
  }
  return Ok();
}

}  // namespace farm::maintenance
