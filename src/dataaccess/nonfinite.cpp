/*
 * Detects NaN and infinite values, either in SQL or in returned text, and builds the matching
 * error with the kNonFiniteQuantity sentinel.
 */
#include "dataaccess/nonfinite.h"

#include <fmt/format.h>

namespace farm::db {

std::string NonFiniteCondition(std::string_view expression) {
  // Compares the text form, so "pw.qty" gives COALESCE((pw.qty)::text IN ('NaN', 'Infinity',
  // '-Infinity'), FALSE).
  return fmt::format("COALESCE(({})::text IN ('NaN', 'Infinity', '-Infinity'), FALSE)", expression);
}

bool IsNonFiniteText(std::string_view text) {
  return text == "NaN" || text == "Infinity" || text == "-Infinity";
}

Error NonFiniteQuantity(std::string_view value, std::string_view table, std::string_view column,
                        std::string_view id) {
  Error e = Errorf("non-finite quantity {} in {}.{} of row {}", value, table, column, id);
  e.sentinel = Sentinel::kNonFiniteQuantity;
  return e;
}

Error NonFiniteQuantity(std::string_view value, std::string_view table, std::string_view column,
                        uint64_t id) {
  return NonFiniteQuantity(value, table, column, std::to_string(id));
}

}  // namespace farm::db
