// Points in time and their text forms.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace farm {

// Database timestamps carry microseconds; so do ours.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

Timestamp Now();

// Local wall-clock forms used by the logger ("15:04:05.000") and the fatal stop
// ("2006/01/02 15:04:05").
std::string LocalClockMillis(Timestamp t);
std::string LocalDateTime(Timestamp t);

// RFC 3339 in UTC with "Z" and fractional seconds only as far as needed.
std::string Rfc3339(Timestamp t);
// "YYYY-MM-DD" of the UTC calendar day.
std::string UtcDate(Timestamp t);
// "YYYY-MM-DD HH:MM:SS.ffffff+00", the form bound to the database.
std::string SqlTimestamp(Timestamp t);

// Reads the database's text form of timestamptz/timestamp/date values
// ("2024-01-02 03:04:05.678+08", "2024-01-02 03:04:05", "2024-01-02"). Values without a zone
// are read as UTC.
std::optional<Timestamp> ParseSqlTimestamp(std::string_view s);

}  // namespace farm
