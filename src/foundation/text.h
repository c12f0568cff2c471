// Small text helpers shared by every subsystem: trimming, case, quoting and number forms.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace farm {

// Removes ASCII white space (blank, tab, CR, LF, VT, FF) from both ends.
std::string_view TrimView(std::string_view s);
std::string Trim(std::string_view s);
bool IsBlank(std::string_view s);

// ASCII case mapping; other bytes are kept as they are.
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);
bool EqualFold(std::string_view a, std::string_view b);

// Splits on every occurrence of sep (an empty text gives one empty piece).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// The "%q" form: a double-quoted string with backslash escapes.
std::string Quote(std::string_view s);

// "%t": true or false.
inline const char* BoolWord(bool b) {
  return b ? "true" : "false";
}

// Shortest text that reads back to the same double, in plain notation ("5", "0.1", "1e-07").
std::string ShortestDouble(double v);
// Fixed decimals with printf rounding ("%.3f").
std::string FixedDecimals(double v, int decimals);

// Whole numbers written with an optional sign and a base prefix: "0x"/"0X" hexadecimal,
// "0o"/"0O" octal, "0b"/"0B" binary, a leading "0" octal, otherwise decimal. Nothing else is
// accepted (no blanks); out-of-range values give no result either.
std::optional<int64_t> ParseIntAutoBase(std::string_view s);
std::optional<uint64_t> ParseUintAutoBase(std::string_view s);

// Decodes the UTF-8 sequence that starts at s[i]: the code point and its length in bytes,
// or length 0 for an invalid sequence.
std::pair<char32_t, size_t> DecodeUtf8(std::string_view s, size_t i);

// Number of Unicode code points in UTF-8 text (an invalid byte counts as one).
size_t CodePointCount(std::string_view s);

}  // namespace farm
