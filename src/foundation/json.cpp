/*
 * Turns an nlohmann ordered JSON tree into text by a recursive walk that appends to one output
 * string. Numbers and strings are written through FormatNumber and EscapeString, which are also
 * public. EncodeDocument and EncodeCompact differ only in the indent they pass: 2 puts each
 * element on its own line and 0 adds no white space at all. Object members come out in the tree's
 * stored order.
 */
#include "foundation/json.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm::json {
namespace {

// Appends v to out. indent is the number of spaces per level and depth is v's nesting level, so an
// element of a top-level array (depth 1, indent 2) follows a line feed and 2 spaces.
void Encode(const Value& v, std::string& out, int indent, int depth) {
  auto newline = [&](int level) {
    if (indent == 0)
      return;
    out += '\n';
    out.append(static_cast<size_t>(level * indent), ' ');
  };
  switch (v.type()) {
    case Value::value_t::null:
    // Discarded values, and binary values further down, have no JSON form and are written as null.
    case Value::value_t::discarded:
      out += "null";
      return;
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      out += std::to_string(v.get<int64_t>());
      return;
    case Value::value_t::number_unsigned:
      out += std::to_string(v.get<uint64_t>());
      return;
    case Value::value_t::number_float:
      out += FormatNumber(v.get<double>());
      return;
    case Value::value_t::string:
      out += EscapeString(v.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      out += "null";
      return;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      // The comma goes before the line break, so with indent 2 the array [1,2] at depth 0 comes
      // out as "[\n  1,\n  2\n]".
      for (const auto& element : v) {
        if (!first)
          out += ',';
        first = false;
        newline(depth + 1);
        Encode(element, out, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first)
          out += ',';
        first = false;
        newline(depth + 1);
        out += EscapeString(key);
        // Compact output has no space after the colon ({"a":1}); indented output has one ("a": 1).
        out += indent == 0 ? ":" : ": ";
        Encode(member, out, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      return;
    }
  }
}

}  // namespace

// Non-finite doubles become null. Zero and magnitudes in [1e-6, 1e21) use fixed notation with the
// shortest round-trip digits, so 0.5 gives "0.5" and 1e20 gives twenty-one digits; everything else
// uses scientific notation.
std::string FormatNumber(double v) {
  if (!std::isfinite(v))
    return "null";
  char buf[64];
  const double a = std::fabs(v);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    (void)ec;
    return std::string(buf, ptr);
  }
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  std::string s(buf, ptr);
  // "1e-07" becomes "1e-7"; two-digit exponents keep their digits.
  const size_t e = s.find('e');
  // Only a two-digit exponent with a leading zero is shortened. In "1e-07" the e is at index 1,
  // s[3] is '0' and the size is 5, so the zero is erased; "1.5e+21" and three-digit exponents stay
  // as they are.
  if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 4 == s.size()) {
    s.erase(e + 2, 1);
  }
  return s;
}

// Bytes below 0x80 are escaped one at a time; longer sequences go through DecodeUtf8 and are
// copied unchanged unless they are U+2028 or U+2029.
std::string EscapeString(std::string_view s) {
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
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '<':
          out += "\\u003c";
          break;
        case '>':
          out += "\\u003e";
          break;
        case '&':
          out += "\\u0026";
          break;
        default:
          if (c < 0x20) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const auto [cp, len] = DecodeUtf8(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      out += fmt::format("\\u{:04x}", static_cast<uint32_t>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string EncodeDocument(const Value& value) {
  std::string out;
  Encode(value, out, 2, 0);
  out += '\n';
  return out;
}

std::string EncodeCompact(const Value& value) {
  std::string out;
  Encode(value, out, 0, 0);
  return out;
}

}  // namespace farm::json
