// Identifier safety: every table or column name that reaches SQL text is either a literal of
// the program or a name that passed IsSafeIdentifier.
#pragma once

#include <string>
#include <string_view>

#include "foundation/error.h"

namespace farm::maintenance {

// True when the value, without surrounding white space, is lower-case ASCII letters, digits
// and underscores, not starting with a digit (^[a-z_][a-z0-9_]*$). An empty value is unsafe.
bool IsSafeIdentifier(std::string_view value);

// The value (untrimmed) between double quotes, or "unsafe SQL identifier: <value>".
Result<std::string> QuotedIdentifier(std::string_view value);

}  // namespace farm::maintenance
