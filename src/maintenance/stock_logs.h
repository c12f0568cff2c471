// The running balance of the stock ledger, recomputed for whole product warehouses after
// lines were moved between them.
#pragma once

#include <cstdint>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::maintenance {

// Sets stock on every stock_logs line of the listed product warehouses to the sum of increase
// minus decrease (a NULL counting as 0) over the lines of the same product warehouse up to and
// including itself, in created_at, then id order. One statement on the given handle (normally
// the apply transaction); nothing is sent for an empty list. Other columns and other product
// warehouses are left alone; the database error is returned unchanged.
Status RecomputeStockLogs(const db::Handle& tx, const std::vector<uint64_t>& product_warehouse_ids);

}  // namespace farm::maintenance
