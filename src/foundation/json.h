// JSON output of reports and stored payloads. Values are built as ordered JSON trees
// (members keep the order they were added in: records add fields in field order, maps add
// keys sorted) and written here:
// - strings escape ", \, \n, \r, \t, other control bytes as \u00XX, <, >, & as \u003c,
//   \u003e, \u0026, U+2028/U+2029 as \u2028/\u2029, and invalid UTF-8 as \ufffd;
// - doubles take the shortest text that reads back to the same value, in plain notation when
//   0 or of magnitude in [1e-6, 1e21), else exponent notation ("1e-7", "1.5e+21");
// - empty arrays and objects are written as [] and {}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace farm::json {

using Value = nlohmann::ordered_json;

// Two-space indentation, no prefix, a line feed after the closing brace.
std::string EncodeDocument(const Value& value);

// The same encoding without any white space.
std::string EncodeCompact(const Value& value);

// The number form used for doubles.
std::string FormatNumber(double v);

// A JSON string literal (with the quotes).
std::string EscapeString(std::string_view s);

}  // namespace farm::json
