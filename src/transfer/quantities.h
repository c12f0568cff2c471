// Quantities the transfer service reads from the database before it computes with them.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "foundation/error.h"

namespace farm::transfer {

// A NaN or infinite quantity stops the call before anything is computed from it:
// "non-finite quantity in <table>.<column> of row <id>".
inline Status EnsureFiniteQuantity(double value, std::string_view table, std::string_view column,
                                   uint64_t row_id) {
  if (std::isfinite(value))
    return Ok();
  return std::unexpected(Errorf("non-finite quantity in {}.{} of row {}", table, column, row_id));
}

}  // namespace farm::transfer
