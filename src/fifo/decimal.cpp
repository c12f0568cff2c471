/*
 * Predicts what a numeric column stores by doing the server's decimal arithmetic in 128-bit
 * integers. Doubles become exact values through their shortest text, every value is held in 10^-20
 * units, and RoundWide brings it to a column's scale, half away from zero.
 */
#include "fifo/decimal.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm::fifo {
namespace {

__extension__ typedef __int128 Wide;

// Every exact value is held with this many decimals.
constexpr int kWideScale = 20;

Wide Pow10(int n) {
  Wide p = 1;
  for (int i = 0; i < n; ++i)
    p *= 10;
  return p;
}

// The exact value of the shortest text of d, in 10^-20 units. Values too small to matter at
// any scale used here count as zero; the magnitude is bounded by the callers' quantities.
Wide ExactWide(double d) {
  // Anything below 1e-15 in magnitude counts as zero. From 1e17 up, the result saturates at
  // ±10^17, which is ±10^37 units.
  if (d == 0 || std::fabs(d) < 1e-15)
    return 0;
  if (std::fabs(d) >= 1e17)
    return d < 0 ? -Pow10(37) : Pow10(37);
  const std::string text = ShortestDouble(d);
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  int exponent = 0;
  if (const size_t e = s.find_first_of("eE"); e != std::string_view::npos) {
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
    s = s.substr(0, e);
  }
  Wide digits = 0;
  int decimals = 0;
  bool after_point = false;
  for (const char c : s) {
    if (c == '.') {
      after_point = true;
      continue;
    }
    digits = digits * 10 + (c - '0');
    if (after_point)
      ++decimals;
  }
  // Example: 0.1 gives digits 1, decimals 1, shift 19, value 10^19; 1e-07 gives exponent -7, shift
  // 13, value 10^13.
  const int shift = kWideScale - decimals + exponent;  // value = digits * 10^(shift - 20)
  Wide value = 0;
  if (shift >= 0) {
    value = digits * Pow10(shift);
  } else {
    value = digits / Pow10(-shift);  // below 10^-20: beyond any scale we round to
  }
  return negative ? -value : value;
}

// Rounds a 10^-20 value to 10^-scale units, half away from zero.
Units RoundWide(Wide value, int scale) {
  // Example at scale 3: 1.2345 is 12345·10^16, and dividing by 10^17 leaves q 1234 with remainder
  // 5·10^16. Twice the remainder equals the divisor, so q becomes 1235.
  const Wide divisor = Pow10(kWideScale - scale);
  Wide q = value / divisor;
  const Wide r = value % divisor;
  const Wide twice = (r < 0 ? -r : r) * 2;
  if (twice >= divisor)
    q += value < 0 ? -1 : 1;
  return static_cast<Units>(q);
}

}  // namespace

std::optional<Units> ParseUnits(std::string_view text, int scale) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return std::nullopt;
  Wide digits = 0;
  int decimals = 0;
  bool after_point = false;
  for (const char c : text) {
    if (c == '.' && !after_point) {
      after_point = true;
      continue;
    }
    // A second point, any other non-digit, or more than 20 decimals makes the text unreadable. For
    // example, "12.500" at scale 3 yields 12500 units.
    if (c < '0' || c > '9' || decimals >= kWideScale)
      return std::nullopt;
    digits = digits * 10 + (c - '0');
    if (after_point)
      ++decimals;
    if (digits > Pow10(36))
      return std::nullopt;
  }
  const Wide wide = digits * Pow10(kWideScale - decimals);
  return RoundWide(negative ? -wide : wide, scale);
}

double UnitsToDouble(Units units, int scale) {
  return static_cast<double>(units) / static_cast<double>(static_cast<int64_t>(Pow10(scale)));
}

std::string UnitsToText(Units units, int scale) {
  const bool negative = units < 0;
  // Negating as -(units+1)+1 avoids overflow at the smallest int64. Example: -6700 at scale 3
  // prints -6, then .700.
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(units + 1)) + 1 : static_cast<uint64_t>(units);
  const auto divisor = static_cast<uint64_t>(Pow10(scale));
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / divisor);
  if (scale > 0)
    out += fmt::format(".{:0{}}", magnitude % divisor, scale);
  return out;
}

Units AddRounded(Units current, double d, int scale, bool clamp_at_zero) {
  // The sum is exact at 10^-20 and is clamped before rounding, as GREATEST wraps the unrounded
  // sum.
  Wide sum = static_cast<Wide>(current) * Pow10(kWideScale - scale) + ExactWide(d);
  if (clamp_at_zero && sum < 0)
    sum = 0;
  return RoundWide(sum, scale);
}

Units RoundToScale(double d, int scale) {
  return RoundWide(ExactWide(d), scale);
}

}  // namespace farm::fifo
