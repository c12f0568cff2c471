// Logger lines, the fatal line, aligned columns and JSON.
#include <gtest/gtest.h>

#include "foundation/fatal.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/tabwriter.h"
#include "foundation/text.h"

namespace farm {
namespace {

// tm_year counts from 1900 and tm_mon from zero. tm_isdst -1 lets mktime decide daylight saving,
// and mktime reads the fields as local time, so the formatted clock fields match h, m and s in any
// time zone.
Timestamp At(int h, int m, int s, int ms) {
  // A local wall-clock instant: build it from local midnight of some day.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  const auto secs = std::mktime(&tm);
  return std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(ms));
}

TEST(LogLine, WarningLayout) {
  // A line is a coloured four-letter level name, the clock time with milliseconds in brackets, the
  // message padded to 44 code points, then a space and a newline.
  const std::string line = log::FormatLine(log::Level::kWarn, At(9, 5, 7, 42),
                                           "No .env file found, using environment variables only");
  EXPECT_EQ(
      line,
      "\x1b[33mWARN\x1b[0m[09:05:07.042] No .env file found, using environment variables only \n");
}

TEST(LogLine, ShortMessagesArePaddedTo44CodePoints) {
  // The trailing newline of the message is dropped. "Café" is 4 code points but 5 bytes, so 40
  // spaces of padding are added.
  const std::string line = log::FormatLine(log::Level::kInfo, At(23, 0, 0, 5), "Café\n");
  EXPECT_EQ(line, "\x1b[36mINFO\x1b[0m[23:00:00.005] Café" + std::string(40, ' ') + " \n");
}

// Error and fatal are red (31), debug is 37, info 36 and warn 33. Fields follow two spaces after
// the message, sorted by key with the keys coloured, and values containing spaces are quoted.
TEST(LogLine, LevelColoursNamesAndFields) {
  EXPECT_TRUE(
      log::FormatLine(log::Level::kError, At(1, 2, 3, 4), "x").starts_with("\x1b[31mERRO\x1b[0m["));
  EXPECT_TRUE(log::FormatLine(log::Level::kFatal, At(1, 2, 3, 4), "x").starts_with("\x1b[31mFATA"));
  EXPECT_TRUE(log::FormatLine(log::Level::kDebug, At(1, 2, 3, 4), "x").starts_with("\x1b[37mDEBU"));
  const std::string line = log::FormatLine(log::Level::kInfo, At(1, 2, 3, 4), "m",
                                           {{"zeta", "plain-1.0"}, {"alpha", "two words"}});
  EXPECT_TRUE(
      line.ends_with("  \x1b[36malpha\x1b[0m=\"two words\" \x1b[36mzeta\x1b[0m=plain-1.0\n"))
      << line;
}

TEST(FatalLine, DatedLocalPrefix) {
  // The fatal line prefixes the message with the local date, slash-separated, and the time to the
  // second, without colour.
  EXPECT_EQ(FatalLine(At(14, 3, 9, 0), "invalid flags: unsupported --output=xml"),
            "2024/03/05 14:03:09 invalid flags: unsupported --output=xml\n");
}

TEST(TabWriter, ColumnsTakeTheWidestCellPlusPadding) {
  // Each column is as wide as its widest cell plus the padding of two. The last cell of a row is
  // not padded.
  TabWriter w(2, 8, 2, ' ');
  w.Write("AREA\tLOKASI\tSTATUS\n");
  w.Write("Jawa Barat\tCikajang\tCLEAN\n");
  EXPECT_EQ(w.Flush(),
            "AREA        LOKASI    STATUS\n"
            "Jawa Barat  Cikajang  CLEAN\n");
}

TEST(TabWriter, WidthsCountCodePointsNotBytes) {
  TabWriter w(2, 8, 2, ' ');
  // Widths count code points, so "Ciléungsi" is 9 wide, not 10, and its column is 11.
  w.Write("Ciléungsi\tx\n");
  w.Write("ab\ty\n");
  EXPECT_EQ(w.Flush(), "Ciléungsi  x\nab         y\n");
}

TEST(TabWriter, MinimumWidthAndEmptyCells) {
  // With no padding, the minimum width of 2 still applies. "a" and the empty cell each take two
  // columns, so "a   b" results, and a leading empty cell becomes two spaces.
  TabWriter w(2, 8, 0, ' ');
  w.Write("a\t\tb\n\tc\n");
  EXPECT_EQ(w.Flush(), "a   b\n  c\n");
  // With a minimum width of 0, an empty cell gets only the padding of two.
  TabWriter zero(0, 0, 2, ' ');
  zero.Write("\tx\n");
  EXPECT_EQ(zero.Flush(), "  x\n");
}

TEST(TabWriter, ColumnBlocksEndAtLinesWithoutThatColumn) {
  // A line without a tab ends the column block, so "c" is aligned on its own rather than to
  // "aaaa".
  TabWriter w(2, 8, 1, ' ');
  w.Write("aaaa\tb\n");
  w.Write("no tabs here\n");
  w.Write("c\td\n");
  EXPECT_EQ(w.Flush(), "aaaa b\nno tabs here\nc d\n");
}

TEST(TabWriter, TextWithoutFinalLineFeedIsKept) {
  TabWriter w(2, 8, 2, ' ');
  // Text after the last newline is still aligned and emitted by Flush.
  w.Write("x\ty");
  EXPECT_EQ(w.Flush(), "x  y");
}

TEST(TabWriter, ControlCharactersInACellCannotBreakTheRow) {
  // CellText escapes newline, tab, carriage return and other control bytes, so a cell cannot start
  // a new row or column. Quotes, <, &, > and UTF-8 letters pass unchanged.
  EXPECT_EQ(CellText("Gudang\nBaru\tA\r\x1f|\"'<&>\xc3\xa9"),
            "Gudang\\nBaru\\tA\\r\\x1f|\"'<&>\xc3\xa9");
  TabWriter w(2, 8, 2, ' ');
  w.Write("NAME\tQTY\n" + CellText("Two\nLines") + "\t1\n");
  EXPECT_EQ(w.Flush(), "NAME        QTY\nTwo\\nLines  1\n");
}

TEST(Json, DocumentLayout) {
  // EncodeDocument indents by two spaces and keeps keys in insertion order, so rows, empty and
  // list are not sorted. It writes 5.0 as 5, escapes <, > and &, prints empty containers as {} and
  // [], and ends with a newline.
  json::Value doc = json::Value::object();
  doc["rows"] = json::Value::array();
  doc["rows"].push_back({{"id", 5u}, {"qty", 5.0}, {"name", "a<b>&c"}, {"opt", nullptr}});
  doc["empty"] = json::Value::object();
  doc["list"] = json::Value::array();
  EXPECT_EQ(json::EncodeDocument(doc),
            "{\n"
            "  \"rows\": [\n"
            "    {\n"
            "      \"id\": 5,\n"
            "      \"qty\": 5,\n"
            "      \"name\": \"a\\u003cb\\u003e\\u0026c\",\n"
            "      \"opt\": null\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"list\": []\n"
            "}\n");
}

TEST(Json, NumberForms) {
  // Numbers use the shortest digits that read back to the same double. They are plain decimals
  // from 1e-6 up to below 1e21, so 1e20 prints in full, and use exponent form outside that range
  // with a signed exponent and no leading zeros.
  const std::pair<double, const char*> cases[] = {{0, "0"},
                                                  {5, "5"},
                                                  {-2.5, "-2.5"},
                                                  {0.1 + 0.2, "0.30000000000000004"},
                                                  {1e-6, "0.000001"},
                                                  {1e-7, "1e-7"},
                                                  {1.5e21, "1.5e+21"},
                                                  {1e20, "100000000000000000000"},
                                                  {123.456, "123.456"},
                                                  {-1e-10, "-1e-10"}};
  for (const auto& [v, want] : cases)
    EXPECT_EQ(json::FormatNumber(v), want) << want;
}

TEST(Json, StringEscapes) {
  EXPECT_EQ(json::EscapeString("q\"b\\n\n\r\t\x01"), "\"q\\\"b\\\\n\\n\\r\\t\\u0001\"");
  EXPECT_EQ(json::EscapeString("\xe2\x80\xa8|é"), "\"\\u2028|é\"");
  EXPECT_EQ(json::EscapeString("bad\xff"), "\"bad\\ufffd\"");
}

TEST(Json, CompactHasNoWhiteSpace) {
  json::Value v = {{"as_of", nullptr}, {"flag_group_code", "AYAM"}, {"product_warehouse_id", 42}};
  // The compact form has no spaces or newlines anywhere, which is the text that CanonicalJson
  // hashes.
  EXPECT_EQ(json::EncodeCompact(v),
            R"({"as_of":null,"flag_group_code":"AYAM","product_warehouse_id":42})");
}

TEST(Quote, GoStyleEscapes) {
  // Quote escapes quote, backslash, \n and \t, writes other control bytes as \x escapes, and
  // leaves UTF-8 letters as they are.
  EXPECT_EQ(Quote("stockable"), "\"stockable\"");
  EXPECT_EQ(Quote("a\"b\\c\n\t\x1f"), "\"a\\\"b\\\\c\\n\\t\\x1f\"");
  EXPECT_EQ(Quote("Café"), "\"Café\"");
}

TEST(Numbers, AutoBaseParsing) {
  // A 0x prefix means hexadecimal and a leading 0 means octal. The unsigned parser refuses any
  // sign, and both parsers refuse values outside their 64-bit range, while INT64_MIN itself
  // parses.
  EXPECT_EQ(ParseUintAutoBase("0x10"), 16u);
  EXPECT_EQ(ParseUintAutoBase("017"), 15u);
  EXPECT_EQ(ParseUintAutoBase("-1"), std::nullopt);
  EXPECT_EQ(ParseUintAutoBase("+1"), std::nullopt);
  EXPECT_EQ(ParseUintAutoBase("18446744073709551616"), std::nullopt);
  EXPECT_EQ(ParseIntAutoBase("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(ParseIntAutoBase("9223372036854775808"), std::nullopt);
  // FixedDecimals rounds to the given number of digits. A small negative value keeps its minus
  // sign as "-0.000".
  EXPECT_EQ(FixedDecimals(1.23456, 3), "1.235");
  EXPECT_EQ(FixedDecimals(-0.0004, 3), "-0.000");
  EXPECT_EQ(FixedDecimals(10, 3), "10.000");
}

}  // namespace
}  // namespace farm
