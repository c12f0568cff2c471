// Strict calendar dates.
#pragma once

#include <string_view>

#include "foundation/error.h"
#include "foundation/timefmt.h"

namespace farm {

// "YYYY-MM-DD" exactly (four-digit year, two-digit month and day, a real calendar day, no
// blanks, no time) gives midnight UTC of that day. Errors: "date string is empty",
// "invalid date format, expected YYYY-MM-DD".
Result<Timestamp> ParseDateString(std::string_view date);

}  // namespace farm
