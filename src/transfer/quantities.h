// Quantities the transfer service reads from the database before it computes with them.
#pragma once

#include "foundation/error.h"

namespace farm::transfer {

// A NaN or infinite quantity in a row the service reads stops the call before anything is
// computed from it. The scan names it ("non-finite quantity NaN in product_warehouses.qty of
// row 7"), and that error is passed on as it is instead of the lookup-failure text.
inline bool IsNonFinite(const Error& e) {
  return e.Is(Sentinel::kNonFiniteQuantity);
}

}  // namespace farm::transfer
