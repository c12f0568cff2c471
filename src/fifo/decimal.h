// Exact decimal arithmetic for mirroring what the database stores.
//
// Quantities travel to the database as the shortest text of a double; the server adds them to
// numeric values exactly and rounds the result to the column's scale (half away from zero).
// To predict the stored value without asking the server, these helpers do the same: a value
// with a fixed scale is an integer count of 10^-scale units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace farm::fifo {

using Units = int64_t;  // a numeric value of a known scale, in 10^-scale units

// Reads the database's text of a numeric value ("12.500", "-3", "7.1") as units of the scale,
// rounding half away from zero when it carries more decimals; no value for text that is not a
// plain decimal number or that overflows.
std::optional<Units> ParseUnits(std::string_view text, int scale);

// The double the database's text of these units reads back as.
double UnitsToDouble(Units units, int scale);

// The decimal text of the units ("-6.700").
std::string UnitsToText(Units units, int scale);

// What a numeric(_, scale) column holds after "SET col = GREATEST(0, COALESCE(col,0) + d)"
// (clamp true) or "SET col = COALESCE(col,0) + d" (clamp false), d bound as the shortest text
// of the double.
Units AddRounded(Units current, double d, int scale, bool clamp_at_zero);

// What the column holds after "SET col = d" / an insert of d.
Units RoundToScale(double d, int scale);

}  // namespace farm::fifo
