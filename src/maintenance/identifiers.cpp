/*
 * Checks SQL table and column names against a lower-case identifier pattern and wraps accepted
 * names in double quotes.
 */
#include "maintenance/identifiers.h"

#include <regex>

#include "foundation/text.h"

namespace farm::maintenance {
namespace {

const std::regex& SqlIdentifierPattern() {
  // The pattern is compiled once, on first use, and shared by every call.
  static const std::regex pattern("^[a-z_][a-z0-9_]*$");
  return pattern;
}

}  // namespace

bool IsSafeIdentifier(std::string_view value) {
  const std::string_view trimmed = TrimView(value);
  if (trimmed.empty())
    return false;
  // regex_match needs the whole trimmed range to match: "stock_transfers" passes, while "Stock"
  // and "1col" fail.
  return std::regex_match(trimmed.begin(), trimmed.end(), SqlIdentifierPattern());
}

Result<std::string> QuotedIdentifier(std::string_view value) {
  if (!IsSafeIdentifier(value))
    return std::unexpected(Errorf("unsafe SQL identifier: {}", value));
  return "\"" + std::string(value) + "\"";
}

}  // namespace farm::maintenance
