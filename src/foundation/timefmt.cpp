/*
 * Converts microsecond timestamps to the text forms used by the logger, reports and the database,
 * and reads the database's text form back. Local forms go through localtime_r on the whole
 * seconds. UTC forms split the time into calendar day and time of day with std::chrono.
 * ParseSqlTimestamp accepts a date, an optional time with an optional fraction and an optional
 * zone offset, and returns UTC.
 */
#include "foundation/timefmt.h"

#include <charconv>
#include <ctime>

#include <fmt/format.h>

namespace farm {
namespace {

using std::chrono::duration_cast;
using std::chrono::floor;
using std::chrono::microseconds;
using std::chrono::seconds;

std::tm LocalTm(Timestamp t) {
  // Whole seconds are taken by flooring, so a time before the epoch with a fraction falls into the
  // earlier second, which matches the millisecond part LocalClockMillis computes.
  const std::time_t secs = std::chrono::system_clock::to_time_t(floor<seconds>(t));
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Requires exactly len ASCII digits at pos; the digit check rejects a leading "-", which
// from_chars would accept for an int.
bool ReadInt(std::string_view s, size_t pos, size_t len, int& out) {
  if (pos + len > s.size())
    return false;
  for (size_t i = pos; i < pos + len; ++i) {
    if (s[i] < '0' || s[i] > '9')
      return false;
  }
  auto [p, ec] = std::from_chars(s.data() + pos, s.data() + pos + len, out);
  return ec == std::errc() && p == s.data() + pos + len;
}

}  // namespace

Timestamp Now() {
  return floor<microseconds>(std::chrono::system_clock::now());
}

std::string LocalClockMillis(Timestamp t) {
  const std::tm tm = LocalTm(t);
  // The sub-second microseconds divided by 1000, truncated: 12:00:00.123456 gives 123.
  const auto millis = (t.time_since_epoch() - floor<seconds>(t).time_since_epoch()).count() / 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

std::string LocalDateTime(Timestamp t) {
  const std::tm tm = LocalTm(t);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string Rfc3339(Timestamp t) {
  const auto day = floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  auto frac = hms.subseconds().count();
  if (frac != 0) {
    std::string digits = fmt::format("{:06}", frac);
    // Trailing zeros are dropped: 500000 microseconds becomes ".5", and 120 becomes ".00012".
    while (!digits.empty() && digits.back() == '0')
      digits.pop_back();
    out += "." + digits;
  }
  out += "Z";
  return out;
}

std::string UtcDate(Timestamp t) {
  const std::chrono::year_month_day ymd{floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string SqlTimestamp(Timestamp t) {
  const auto day = floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}+00", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

std::optional<Timestamp> ParseSqlTimestamp(std::string_view s) {
  int y = 0;
  int mo = 0;
  int d = 0;
  if (!ReadInt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !ReadInt(s, 5, 2, mo) ||
      s[7] != '-' || !ReadInt(s, 8, 2, d)) {
    return std::nullopt;
  }
  const std::chrono::year_month_day ymd{std::chrono::year{y},
                                        std::chrono::month{static_cast<unsigned>(mo)},
                                        std::chrono::day{static_cast<unsigned>(d)}};
  // Impossible dates such as 2023-02-30 are rejected rather than carried into the next month.
  if (!ymd.ok())
    return std::nullopt;
  Timestamp t = std::chrono::sys_days{ymd};
  size_t pos = 10;
  if (pos == s.size())
    return t;
  if (s[pos] != ' ' && s[pos] != 'T')
    return std::nullopt;
  int h = 0;
  int mi = 0;
  int se = 0;
  // After the separator the time must be HH:MM:SS, so nine characters including the separator.
  if (!ReadInt(s, pos + 1, 2, h) || s.size() < pos + 9 || s[pos + 3] != ':' ||
      !ReadInt(s, pos + 4, 2, mi) || s[pos + 6] != ':' || !ReadInt(s, pos + 7, 2, se)) {
    return std::nullopt;
  }
  t += std::chrono::hours{h} + std::chrono::minutes{mi} + seconds{se};
  pos += 9;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    int64_t micros = 0;
    int digits = 0;
    // Any number of fraction digits is consumed, but only the first six are kept and shorter ones
    // are padded: ".678" becomes 678000 microseconds.
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (digits < 6) {
        micros = micros * 10 + (s[pos] - '0');
        ++digits;
      }
      ++pos;
    }
    while (digits < 6) {
      micros *= 10;
      ++digits;
    }
    t += microseconds{micros};
  }
  if (pos == s.size())
    return t;
  if (s[pos] == 'Z')
    return pos + 1 == s.size() ? std::optional<Timestamp>(t) : std::nullopt;
  if (s[pos] != '+' && s[pos] != '-')
    return std::nullopt;
  const int sign = s[pos] == '-' ? -1 : 1;
  ++pos;
  int oh = 0;
  int om = 0;
  int os = 0;
  if (!ReadInt(s, pos, 2, oh))
    return std::nullopt;
  pos += 2;
  // The offset may be HH, HH:MM or HH:MM:SS.
  if (pos < s.size() && s[pos] == ':') {
    if (!ReadInt(s, pos + 1, 2, om))
      return std::nullopt;
    pos += 3;
    if (pos < s.size() && s[pos] == ':') {
      if (!ReadInt(s, pos + 1, 2, os))
        return std::nullopt;
      pos += 3;
    }
  }
  if (pos != s.size())
    return std::nullopt;
  const auto offset = std::chrono::hours{oh} + std::chrono::minutes{om} + seconds{os};
  // Subtracting the offset gives UTC: "2024-01-02 03:04:05+08" becomes 2024-01-01 19:04:05.
  return t - sign * duration_cast<microseconds>(offset);
}

}  // namespace farm
