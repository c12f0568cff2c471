// NaN and the infinities in the database. PostgreSQL's numeric holds NaN (numeric and double
// precision hold infinities too); no quantity may be computed with one, so queries that sum or
// compare quantities find such values first and name them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/error.h"

namespace farm::db {

// SQL condition that holds when the expression is NaN or an infinity (numeric or double
// precision); NULL does not match, and the condition itself is never NULL (so NOT works).
std::string NonFiniteCondition(std::string_view expression);

// True for the database's texts of NaN and the infinities.
bool IsNonFiniteText(std::string_view text);

// "non-finite quantity <value> in <table>.<column> of row <id>", with the sentinel
// kNonFiniteQuantity.
Error NonFiniteQuantity(std::string_view value, std::string_view table, std::string_view column,
                        std::string_view id);
Error NonFiniteQuantity(std::string_view value, std::string_view table, std::string_view column,
                        uint64_t id);

}  // namespace farm::db
