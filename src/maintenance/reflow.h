// Bringing one product warehouse's FIFO bookkeeping back in line after a repair: the flag
// group its purchases are routed to, then Reflow and Recalculate of the engine inside the
// caller's apply transaction.
#pragma once

#include <cstdint>
#include <string>

#include "dataaccess/session.h"
#include "fifo/service.h"
#include "fifo/types.h"
#include "foundation/error.h"

namespace farm::maintenance {

// The code of the lowest-id active STOCKABLE PURCHASE_IN route rule for purchase_items whose
// active flag group has an active member named like one of the product's flags, trimmed;
// empty (and no error) when there is none.
Result<std::string> ResolveFlagGroupByProductWarehouse(const db::Handle& tx,
                                                       uint64_t product_warehouse_id);

// The requests the repairs send: no as-of time, no idempotency key, the apply transaction and,
// when given, the catalogue shared by all engine calls of that transaction (a repair that
// reflows many survivors reads the rule catalogue once); the recalculation fixes drift of
// this one product warehouse in this one flag group.
fifo::ReflowRequest MaintenanceReflowRequest(const std::string& flag_group_code,
                                             uint64_t product_warehouse_id, const db::Handle& tx,
                                             fifo::CatalogueCache* catalogue = nullptr);
fifo::RecalculateRequest MaintenanceRecalculateRequest(const std::string& flag_group_code,
                                                       uint64_t product_warehouse_id,
                                                       const db::Handle& tx,
                                                       fifo::CatalogueCache* catalogue = nullptr);

// Looks the flag group up; without one the product warehouse is left alone and the call
// succeeds. Otherwise Reflow (every consumer released and re-allocated in FIFO order) and then
// Recalculate with FixDrift (qty set to what the lots have available), both in tx. Errors:
// "resolve flag group for product_warehouse <id>: <cause>", "reflow product_warehouse <id>:
// <cause>", "recalculate product_warehouse <id>: <cause>".
Status ReflowAndRecalculateProductWarehouse(fifo::Service& engine, const db::Handle& tx,
                                            uint64_t product_warehouse_id,
                                            fifo::CatalogueCache* catalogue = nullptr);

// Its two halves, for callers that act on the flag group themselves: the lookup with the
// "resolve flag group for product_warehouse <id>: <cause>" error, and Reflow then Recalculate
// in a known group with the errors above.
Result<std::string> ResolveFlagGroupForRepair(const db::Handle& tx, uint64_t product_warehouse_id);
Status ReflowAndRecalculateInGroup(fifo::Service& engine, const db::Handle& tx,
                                   uint64_t product_warehouse_id, const std::string& code,
                                   fifo::CatalogueCache* catalogue = nullptr);

}  // namespace farm::maintenance
