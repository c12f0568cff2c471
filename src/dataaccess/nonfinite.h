// NaN and the infinities in the database. PostgreSQL's numeric holds NaN (numeric and double
// precision hold infinities too); no quantity may be computed with one, so queries that sum or
// compare quantities find such values first and name them.
#pragma once

#include <string>
#include <string_view>

namespace farm::db {

// SQL condition that holds when the expression is NaN or an infinity (numeric or double
// precision); NULL does not match, and the condition itself is never NULL (so NOT works).
std::string NonFiniteCondition(std::string_view expression);

// True for the database's texts of NaN and the infinities.
bool IsNonFiniteText(std::string_view text);

}  // namespace farm::db
