// Quantities must be finite numbers. PostgreSQL's numeric holds NaN (and numeric and double
// precision hold infinities); computing with one drops consumption or spreads NaN into totals
// and running balances. An apply checks the quantities it is about to work with before it
// writes anything.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::maintenance {

// Looks at every quantity tied to these product warehouses: their qty, their stock logs'
// increase, decrease and stock, their stock allocations' qty, and the quantity, used and
// pending columns of the FIFO engine's lots and consumers routed to them (every active route
// rule). The first non-finite one found is the error, naming table, column and row id.
Status EnsureFiniteQuantities(const db::Handle& h,
                              const std::vector<uint64_t>& product_warehouse_ids);

}  // namespace farm::maintenance
