/*
 * ASCII-only text helpers, UTF-8 decoding and whole-number parsing shared across the program.
 * DecodeUtf8 underlies Quote, which escapes control and invisible characters, and CodePointCount.
 * ParseIntAutoBase and ParseUintAutoBase share BaseAndDigits to choose the base from the prefix
 * and ParseDigits to read the rest with std::from_chars.
 */
#include "foundation/text.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace farm {
namespace {

// Only the six ASCII white-space bytes count, so no byte of a multi-byte UTF-8 sequence is ever
// trimmed.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

template <class T>
std::optional<T> ParseDigits(std::string_view digits, int base) {
  // A bare prefix such as "0x" leaves no digits and is rejected here.
  if (digits.empty())
    return std::nullopt;
  T value{};
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // A partial read such as "12a", a value past the type's range, or a second sign (which
  // from_chars does not take for unsigned) makes the text invalid.
  if (ec != std::errc() || ptr != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

// Splits a base prefix off; returns the base and the digits.
std::pair<int, std::string_view> BaseAndDigits(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0') {
    const char p = s[1];
    if (p == 'x' || p == 'X')
      return {16, s.substr(2)};
    if (p == 'o' || p == 'O')
      return {8, s.substr(2)};
    if (p == 'b' || p == 'B')
      return {2, s.substr(2)};
    // Any other text after a leading zero is octal: "017" gives base 8 and digits "17", that is
    // 15, while "09" then fails because 9 is no octal digit.
    return {8, s.substr(1)};
  }
  return {10, s};
}

}  // namespace

std::pair<char32_t, size_t> DecodeUtf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80)
    return {b0, 1};
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    // Continuation bytes and the bytes 0xF8 to 0xFF cannot start a sequence.
    return {0, 0};
  }
  if (i + len > s.size())
    return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80)
      return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and UTF-16
  // surrogates are rejected.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return {0, 0};
  return {cp, len};
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && IsSpace(s[b]))
    ++b;
  while (e > b && IsSpace(s[e - 1]))
    --e;
  return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
  return std::string(TrimView(s));
}

bool IsBlank(std::string_view s) {
  return TrimView(s).empty();
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return ToLower(a) == ToLower(b);
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(sep, start);
    // With an empty separator find would match at start every time and never advance, so the rest
    // is returned as one piece.
    if (pos == std::string_view::npos || sep.empty()) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // An invalid sequence is escaped one byte at a time, and decoding resumes at the next byte.
    auto [cp, len] = DecodeUtf8(s, i);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string ShortestDouble(double v) {
  char buf[64];
  // 64 bytes hold any shortest form of a double, so the error code is not checked.
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, ptr);
}

std::string FixedDecimals(double v, int decimals) {
  return fmt::format("{:.{}f}", v, decimals);
}

std::optional<int64_t> ParseIntAutoBase(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  auto [base, digits] = BaseAndDigits(s);
  // A lone zero, with or without a sign, gives 0 at once.
  if (s == "0")
    return 0;
  auto magnitude = ParseDigits<uint64_t>(digits, base);
  if (!magnitude)
    return std::nullopt;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    // The magnitude is read unsigned so that "-9223372036854775808", magnitude kMax + 1, can map
    // to the most negative value, which negating a signed number could not produce.
    if (*magnitude > kMax + 1)
      return std::nullopt;
    if (*magnitude == kMax + 1)
      return std::numeric_limits<int64_t>::min();
    return -static_cast<int64_t>(*magnitude);
  }
  if (*magnitude > kMax)
    return std::nullopt;
  return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> ParseUintAutoBase(std::string_view s) {
  // No sign is accepted here: a leading "+" or "-" reaches from_chars and fails.
  if (s == "0")
    return 0;
  auto [base, digits] = BaseAndDigits(s);
  return ParseDigits<uint64_t>(digits, base);
}

size_t CodePointCount(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = DecodeUtf8(s, i);
    (void)cp;
    // An invalid byte counts as one code point and the scan steps past just that byte, so the loop
    // always advances.
    i += len == 0 ? 1 : len;
    ++n;
  }
  return n;
}

}  // namespace farm
