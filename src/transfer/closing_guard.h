// The closing guard: a stock movement may not touch stock that belongs to a closed flock
// placement, nor stock whose product warehouse, warehouse or kandang placement cannot be
// validated.
#pragma once

#include <cstdint>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::transfer {

// Checks the listed product warehouses in list order (0 and repeated ids skipped; an empty
// list queries nothing). For each:
// - the product warehouse must exist: else 400 "Product warehouse %d tidak ditemukan";
// - its warehouse must exist and be live: else 400 "Warehouse %d tidak ditemukan";
// - when the row is bound to a placement of its own, that placement is the project the stock
//   belongs to: closed gives 400 "Project sudah closing" (a dangling reference cannot be
//   validated: 500 "Failed to validate project flock");
// - when the warehouse is a kandang's (each kandang once), the kandang's active placement is
//   looked up: a lookup failure gives 500 "Failed to validate project flock"; no active
//   placement, or an open one, passes.
// A shared row (no placement) of a kandang whose latest placement is closed therefore passes:
// that stock is not bound to the closed project. Lookup failures give 500 "Failed to validate
// product warehouse" / "Failed to validate warehouse" / "Failed to validate project flock".
// All errors are StatusErrors; the first failing id ends the check. Reads only: the product
// warehouses, their warehouses and their own placements with one statement each, then one
// statement per kandang.
Status EnsureProjectFlockNotClosedForProductWarehouses(
    const db::Handle& db, const std::vector<uint64_t>& product_warehouse_ids);

}  // namespace farm::transfer
