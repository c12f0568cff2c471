// The two steps that change allocations, and the quantity writers that keep lots, consumers
// and product warehouses in step with them. Both steps run on the calling operation's
// transaction, under the shard lock the operation holds.
#pragma once

#include <string>
#include <vector>

#include "fifo/catalogue.h"
#include "fifo/types.h"

namespace farm::fifo {

// One active allocation as the release step reads it.
struct AllocationRow {
  uint64_t ID = 0;
  uint64_t ProductWarehouseID = 0;
  std::string StockableType;
  uint64_t StockableID = 0;
  std::string UsableType;
  uint64_t UsableID = 0;
  double Qty = 0;
  std::string Status;
  Timestamp CreatedAt{};

  static AllocationRow Scan(const db::Row& row);
};

// The lot's used column += delta (clamped at 0); nothing for a zero delta, lot 0 or a rule
// without used column.
Status AdjustStockableUsedQuantity(const db::Handle& tx, const RouteRule& lot_rule, uint64_t lot_id,
                                   double delta);
// The consumer's quantity and pending columns += their deltas (clamped at 0), in one update.
Status ApplyUsableDeltas(const db::Handle& tx, const RouteRule& rule, uint64_t usable_id,
                         double usage_delta, double pending_delta);
// The consumer's quantity and pending columns set to 0.
Status ResetUsableQuantities(const db::Handle& tx, const RouteRule& rule, uint64_t usable_id);
// product_warehouses.qty += delta (not clamped).
Status AdjustProductWarehouseQty(const db::Handle& tx, uint64_t product_warehouse_id, double delta);

// Flock-population lots are never consumed by chick-ins or by outgoing transfers.
bool ShouldSkipStockableForUsable(const Ref& usable, std::string_view lot_type);

// Newest first; every engine version; product warehouse 0 means any.
Result<std::vector<AllocationRow>> LoadActiveAllocations(const db::Handle& tx,
                                                         const std::string& usable_type,
                                                         uint64_t usable_id,
                                                         uint64_t product_warehouse_id);

// Gives one consumer its need from the shard's lots, oldest first. Pages through the lots
// until the need is covered.
Result<AllocateResult> AllocateInternal(CatalogueCache& catalogue, int64_t default_limit,
                                        const AllocateRequest& request);
// Takes back all (resetting the consumer) or part of one consumer's active allocations,
// newest first. The statements it sends do not grow with the number of allocations: the
// released rows, the partly released one and each routed table's used columns are written with
// one update each.
Result<RollbackResult> RollbackInternal(CatalogueCache& catalogue, const std::string& flag_group,
                                        const RollbackRequest& request);

}  // namespace farm::fifo
