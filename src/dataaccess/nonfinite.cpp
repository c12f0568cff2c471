#include "dataaccess/nonfinite.h"

#include <fmt/format.h>

namespace farm::db {

std::string NonFiniteCondition(std::string_view expression) {
  return fmt::format("COALESCE(({})::text IN ('NaN', 'Infinity', '-Infinity'), FALSE)", expression);
}

bool IsNonFiniteText(std::string_view text) {
  return text == "NaN" || text == "Infinity" || text == "-Infinity";
}

}  // namespace farm::db
