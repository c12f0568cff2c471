/*
 * Parses a strict "YYYY-MM-DD" date into a Timestamp at midnight of that day, checking both the
 * layout and the calendar.
 */
#include "domain/dates.h"

#include <chrono>

namespace farm {

Result<Timestamp> ParseDateString(std::string_view date) {
  if (date.empty())
    return std::unexpected(MakeError("date string is empty"));
  auto bad = [] { return std::unexpected(MakeError("invalid date format, expected YYYY-MM-DD")); };
  // The length and dash checks come first, so the digit loop below only reads indexes 0–9.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-')
    return bad();
  int parts[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8};
  const size_t lens[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
      if (date[i] < '0' || date[i] > '9')
        return bad();
      // For example, "2024-02-29" accumulates the parts {2024, 2, 29}.
      parts[p] = parts[p] * 10 + (date[i] - '0');
    }
  }
  const std::chrono::year_month_day ymd{std::chrono::year{parts[0]},
                                        std::chrono::month{static_cast<unsigned>(parts[1])},
                                        std::chrono::day{static_cast<unsigned>(parts[2])}};
  // ok() refuses days that do not exist, such as 2023-02-29 or month 13, although each is well
  // formed.
  if (!ymd.ok())
    return bad();
  return Timestamp{std::chrono::sys_days{ymd}};
}

}  // namespace farm
