// Rewrites SQL written with "?" placeholders into the server's "$n" form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/param.h"
#include "foundation/error.h"

namespace farm::db {

struct BoundStatement {
  std::string sql;                                 // with $1..$n
  std::vector<std::optional<std::string>> values;  // text of each $n, nullopt for NULL
  std::string traced;                              // the statement with the values written in
};

// Lists longer than this travel as one array parameter: "(SELECT unnest($n::bigint[]))".
inline constexpr size_t kMaxExpandedList = 1000;

// Each "?" outside quoted literals ('...'), quoted identifiers ("...") and comments takes the
// next parameter. A list becomes "($i, $i+1, ...)", an empty list "(NULL)" (which matches
// nothing). The number of placeholders must equal the number of parameters.
Result<BoundStatement> BindPlaceholders(std::string_view sql, const Params& params);

}  // namespace farm::db
