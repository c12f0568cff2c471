// The pure parts of the data-access layer: placeholder binding and the connection string.
#include <gtest/gtest.h>

#include "dataaccess/connect.h"
#include "dataaccess/placeholders.h"

namespace farm::db {
namespace {

// Each ? becomes $n in order and each value travels as text, with NULL as nullopt; traced inlines
// the values, doubling the quote in x'y.
TEST(Placeholders, ScalarsBecomeNumberedParameters) {
  auto b = BindPlaceholders("SELECT * FROM t WHERE a = ? AND b = ? AND c IS ?",
                            {int64_t{7}, std::string("x'y"), nullptr});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->sql, "SELECT * FROM t WHERE a = $1 AND b = $2 AND c IS $3");
  ASSERT_EQ(b->values.size(), 3u);
  EXPECT_EQ(b->values[0], "7");
  EXPECT_EQ(b->values[1], "x'y");
  EXPECT_EQ(b->values[2], std::nullopt);
  EXPECT_EQ(b->traced, "SELECT * FROM t WHERE a = 7 AND b = 'x''y' AND c IS NULL");
}

// Question marks inside string literals, quoted identifiers, E'' strings, and line and block
// comments stay as text; only the last one binds $1.
TEST(Placeholders, QuestionMarksInsideQuotesAndCommentsAreText) {
  auto b = BindPlaceholders(
      "SELECT '?', 'it''s ?', \"odd?col\", E'\\'?' -- what?\n FROM t /* ? */ WHERE x = ?",
      {uint64_t{1}});
  ASSERT_TRUE(b.has_value()) << b.error().message;
  EXPECT_EQ(b->sql,
            "SELECT '?', 'it''s ?', \"odd?col\", E'\\'?' -- what?\n FROM t /* ? */ WHERE x = $1");
}

// A list expands to one parameter per element, and numbering carries on after it, so z gets $4; an
// empty list becomes (NULL), which matches no row.
TEST(Placeholders, ListsExpandAndEmptyListsMatchNothing) {
  auto b = BindPlaceholders("x IN ? AND y IN ? AND z = ?",
                            {std::vector<uint64_t>{3, 1, 2}, std::vector<uint64_t>{}, true});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->sql, "x IN ($1,$2,$3) AND y IN (NULL) AND z = $4");
  EXPECT_EQ(b->values.size(), 4u);
  EXPECT_EQ(b->values[3], "true");
  auto s = BindPlaceholders("name IN ?", {std::vector<std::string>{"a", "b"}});
  EXPECT_EQ(s->traced, "name IN ('a','b')");
}

// One element more than kMaxExpandedList switches to a single array parameter in array-literal
// text, with embedded double quotes backslash-escaped.
TEST(Placeholders, LongListsTravelAsOneArray) {
  std::vector<uint64_t> ids(kMaxExpandedList + 1);
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i] = i + 1;
  auto b = BindPlaceholders("id IN ?", {ids});
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->sql, "id IN (SELECT unnest($1::bigint[]))");
  ASSERT_EQ(b->values.size(), 1u);
  EXPECT_TRUE(b->values[0]->starts_with("{1,2,3,"));
  auto t = BindPlaceholders("n IN ?", {std::vector<std::string>(kMaxExpandedList + 1, "a\"b")});
  EXPECT_TRUE(t->values[0]->starts_with("{\"a\\\"b\","));
}

// The count of ? outside quotes and comments must equal the count of arguments, even when that
// count is zero.
TEST(Placeholders, ArgumentCountMustMatch) {
  EXPECT_EQ(BindPlaceholders("a = ? AND b = ?", {1}).error().message,
            "sql: expected 2 arguments, got 1");
  EXPECT_EQ(BindPlaceholders("a = 1", {1}).error().message, "sql: expected 0 arguments, got 1");
}

// Doubles are written in shortest round-trip form (10.0 as "10"), and an empty optional binds as
// NULL.
TEST(Placeholders, ValueForms) {
  auto b = BindPlaceholders("? ? ? ?", {0.1 + 0.2, 10.0, std::optional<uint64_t>{}, int{-4}});
  EXPECT_EQ(b->values[0], "0.30000000000000004");
  EXPECT_EQ(b->values[1], "10");
  EXPECT_EQ(b->values[2], std::nullopt);
  EXPECT_EQ(b->values[3], "-4");
}

Settings DbSettings() {
  Settings s;
  s.DBUser = "farm";
  s.DBPassword = "secret";
  s.DBPort = 5432;
  s.DBSSLMode = "disable";
  return s;
}

// The pieces always come in this order and TimeZone is always present; certificate paths are added
// only when set, as rootcert, cert, then key.
TEST(ConnectionString, PiecesInOrder) {
  EXPECT_EQ(BuildConnectionString(DbSettings(), "db.local", "erp"),
            "host=db.local user=farm password=secret dbname=erp port=5432 sslmode=disable "
            "TimeZone=Asia/Shanghai");
  Settings s = DbSettings();
  s.DBSSLRootCert = "/etc/ca.pem";
  s.DBSSLMode = "require";
  EXPECT_EQ(BuildConnectionString(s, "h", "d"),
            "host=h user=farm password=secret dbname=d port=5432 sslmode=require "
            "TimeZone=Asia/Shanghai sslrootcert=/etc/ca.pem");
  s.DBSSLCert = "/c.pem";
  s.DBSSLKey = "/k.pem";
  EXPECT_TRUE(BuildConnectionString(s, "h", "d")
                  .ends_with("sslrootcert=/etc/ca.pem sslcert=/c.pem sslkey=/k.pem"));
}

// An empty value becomes '', and a value with spaces, quotes or backslashes is single-quoted with
// backslash escapes, so a password cannot add a keyword; port 0 is written as given.
TEST(ConnectionString, ValuesCannotInjectOrSwallowPieces) {
  Settings s = DbSettings();
  s.DBPassword = "";
  EXPECT_EQ(BuildConnectionString(s, "h", "erp"),
            "host=h user=farm password='' dbname=erp port=5432 sslmode=disable "
            "TimeZone=Asia/Shanghai");
  s.DBPassword = "x sslmode=disable";
  s.DBUser = "o'neil\\";
  EXPECT_EQ(BuildConnectionString(s, "h", "erp"),
            "host=h user='o\\'neil\\\\' password='x sslmode=disable' dbname=erp port=5432 "
            "sslmode=disable TimeZone=Asia/Shanghai");
  s.DBPort = 0;
  EXPECT_NE(BuildConnectionString(s, "h", "erp").find(" port=0 "), std::string::npos);
}

// The keyword form has no TimeZone key; the time zone and the idle-in-transaction timeout are
// passed as server options instead.
TEST(ConnectionString, KeywordsCarryTheTimeZoneAsAServerOption) {
  const Keywords k = ConnectionKeywords(DbSettings(), "h", "erp");
  bool found = false;
  for (const auto& [key, value] : k) {
    EXPECT_NE(key, "TimeZone");
    if (key == "options") {
      EXPECT_EQ(value, "-c TimeZone=Asia/Shanghai -c idle_in_transaction_session_timeout=120s");
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace farm::db
