// The pure parts of the FIFO engine: identifiers, scope rewrite, sort and sub-select SQL,
// hashing, shard keys, the special lot rule and stored results.
#include <gtest/gtest.h>

#include "fifo/catalogue.h"
#include "fifo/decimal.h"
#include "fifo/gather.h"
#include "fifo/oplog.h"
#include "fifo/result_json.h"
#include "fifo/steps.h"

namespace farm::fifo {
namespace {

// Here IsSafeIdentifier accepts mixed case and blanks around the name, but refuses empty or
// all-blank text, schema-qualified or quoted names, a leading digit, hyphens, inner spaces and
// semicolons. MustSafeIdentifier returns the trimmed name on success. On failure its message also
// carries the trimmed text, so " public.t " is reported as "public.t".
TEST(FifoIdentifiers, SafeAndUnsafe) {
  for (const char* ok : {"purchase_items", " total_qty ", "_x1", "Mixed_Case"}) {
    EXPECT_TRUE(IsSafeIdentifier(ok)) << ok;
  }
  for (const char* bad :
       {"", "  ", "public.purchase_items", "\"quoted\"", "1abc", "a-b", "a b", "x;DROP TABLE y"}) {
    EXPECT_FALSE(IsSafeIdentifier(bad)) << bad;
  }
  EXPECT_EQ(*MustSafeIdentifier("  qty "), "qty");
  EXPECT_EQ(MustSafeIdentifier(" public.t ").error().message, "unsafe identifier: public.t");
}

// Builds a route rule that passes ValidateRouteRule with PendingQuantityCol left unset. Each
// validation case copies it and breaks exactly one field, so each failure can be traced to that
// field.
RouteRule GoodRule() {
  RouteRule r;
  r.SourceTable = "purchase_items";
  r.SourceIDColumn = "id";
  r.ProductWarehouseCol = "product_warehouse_id";
  r.QuantityCol = "total_qty";
  r.UsedQuantityCol = "total_used";
  r.LegacyTypeKey = "PURCHASE_ITEMS";
  r.FunctionCode = "PURCHASE_IN";
  r.Lane = kLaneStockable;
  return r;
}

TEST(FifoCatalogue, RouteRuleValidation) {
  EXPECT_TRUE(ValidateRouteRule(GoodRule()).has_value());
  RouteRule empty_used = GoodRule();
  // An empty used-quantity column is required and fails the identifier check, which gives an error
  // message ending right after the colon.
  empty_used.UsedQuantityCol = "";
  EXPECT_EQ(ValidateRouteRule(empty_used).error().message, "unsafe identifier: ");
  RouteRule blank_key = GoodRule();
  // A blank legacy type key has its own message rather than the identifier one, so it is checked
  // after trimming.
  blank_key.LegacyTypeKey = "  ";
  EXPECT_EQ(ValidateRouteRule(blank_key).error().message, "route rule has empty legacy type key");
  RouteRule bad_pending = GoodRule();
  // PendingQuantityCol may stay unset, as in GoodRule, but once it is given it is
  // identifier-checked like the required columns.
  bad_pending.PendingQuantityCol = "x\"y";
  EXPECT_EQ(ValidateRouteRule(bad_pending).error().message, "unsafe identifier: x\"y");
}

// A trait with no DateTable needs no join columns. Setting DateTable makes the join columns
// required, and once they are present each of them is identifier-checked.
TEST(FifoCatalogue, TraitValidation) {
  TraitRule t;
  t.SourceTable = "stock_transfer_details";
  t.DateColumn = "transfer_date";
  t.IDColumn = "id";
  EXPECT_TRUE(ValidateTraitRule(t).has_value());
  t.DateTable = "stock_transfers";
  EXPECT_EQ(ValidateTraitRule(t).error().message,
            "trait stock_transfer_details requires date join columns");
  t.DateJoinLeftCol = "stock_transfer_id";
  t.DateJoinRightCol = "id; --";
  EXPECT_EQ(ValidateTraitRule(t).error().message, "unsafe identifier: id; --");
}

// NormalizeScopeSQL trims the text and prefixes the bare word deleted_at with "src.", matching the
// word in any case and writing it in lower case, while the rest of the text keeps its case. It
// leaves the word alone when it is already qualified (even with a space after the dot), when it
// sits inside a single-quoted literal (doubled quotes included) or a double-quoted identifier, or
// when it is only part of a longer word. All-blank input becomes an empty string.
TEST(FifoScope, DeletedAtIsQualified) {
  const std::pair<const char*, const char*> cases[] = {
      {"deleted_at IS NULL", "src.deleted_at IS NULL"},
      {"  DELETED_AT is null  ", "src.deleted_at is null"},
      {"x.deleted_at IS NULL", "x.deleted_at IS NULL"},
      {"x. deleted_at IS NULL", "x. deleted_at IS NULL"},
      {"note = 'deleted_at' AND deleted_at IS NULL",
       "note = 'deleted_at' AND src.deleted_at IS NULL"},
      {"note = 'it''s deleted_at' OR \"deleted_at\" IS NULL",
       "note = 'it''s deleted_at' OR \"deleted_at\" IS NULL"},
      {"my_deleted_at IS NULL AND deleted_at2 > 0", "my_deleted_at IS NULL AND deleted_at2 > 0"},
      {"function_code = 'ADJUSTMENT_IN' AND deleted_at IS NULL",
       "function_code = 'ADJUSTMENT_IN' AND src.deleted_at IS NULL"},
      {"   ", ""},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(NormalizeScopeSQL(in), want) << in;
}

// ValidateScopeSQL accepts empty text, nested parentheses, quoted parentheses and function calls.
// It refuses anything that could end the surrounding expression early or hide text: an unbalanced
// parenthesis, an unclosed quote, comment markers, semicolons, any dollar sign, and E'...'
// literals in either case.
TEST(FifoScope, OnlyOneBalancedExpressionIsAccepted) {
  const struct {
    const char* scope;
    const char* problem;  // empty: accepted
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"src.total_qty > 0 AND (deleted_at IS NULL OR x IN (1, 2))", ""},
      {"name = 'a) OR (b' AND \"odd)col\" = 1", ""},     // parentheses inside quotes
      {"note = 'it''s (fine'", ""},                      // a doubled quote continues the literal
      {"lower(name) = 'x' AND coalesce(a, b) > 0", ""},  // functions may be called
      {"type='X'", ""},
      {"1=1) OR (1=1", "a closing parenthesis has no opening one"},
      {"(1=1", "an opening parenthesis is not closed"},
      {"x = 'open", "a quoted literal is not closed"},
      {"\"open = 1", "a quoted identifier is not closed"},
      {"1=1 -- ) OR (", "comment markers are not allowed"},
      {"1=1 /* ) */", "comment markers are not allowed"},
      {"1=1; DELETE FROM flags", "a semicolon is not allowed"},
      {"x = $$)$$", "a dollar sign (dollar quoting or a parameter) is not allowed"},
      {"x = $1", "a dollar sign (dollar quoting or a parameter) is not allowed"},
      {"x = E'\\'' ) OR (1=1 AND y = E'\\''", "escape-string literals (E'...') are not allowed"},
      {"x = e'a'", "escape-string literals (E'...') are not allowed"},
  };
  for (const auto& c : cases) {
    // The 7 is the route rule id, and it appears in every error prefix. An empty problem string
    // marks a case that must be accepted.
    const auto r = ValidateScopeSQL(7, c.scope);
    if (std::string(c.problem).empty()) {
      EXPECT_TRUE(r.has_value()) << c.scope << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.scope;
      EXPECT_EQ(r.error().message, std::string("unsafe scope_sql of route rule 7: ") + c.problem)
          << c.scope;
    }
  }
}

// Without a DateTable, the sort key is src.<DateColumn> with an epoch fallback and no join.
TEST(FifoSort, ExpressionForms) {
  TraitRule t;
  t.SourceTable = "purchase_items";
  t.DateColumn = "received_date";
  t.IDColumn = "id";
  EXPECT_EQ(BuildSortExpr(t)->expr,
            "COALESCE(src.received_date, '1970-01-01 00:00:00+00'::timestamptz)");
  EXPECT_EQ(BuildSortExpr(t)->join, "");
  // With a DateTable, the date comes from a LEFT JOIN aliased dt on src.<left> = dt.<right>. When
  // dt's column is null it falls back to src.<FallbackDateColumn>, and only then to the epoch.
  t.DateTable = "recordings";
  t.DateJoinLeftCol = "recording_id";
  t.DateJoinRightCol = "id";
  t.DateColumn = "record_datetime";
  t.FallbackDateColumn = "created_at";
  auto sort = BuildSortExpr(t);
  EXPECT_EQ(sort->join, "LEFT JOIN recordings dt ON src.recording_id = dt.id");
  EXPECT_EQ(sort->expr,
            "COALESCE(COALESCE(dt.record_datetime, src.created_at), "
            "'1970-01-01 00:00:00+00'::timestamptz)");
  // IDColumn is validated as well, even though it appears in neither the expression nor the join.
  t.IDColumn = "bad id";
  EXPECT_EQ(BuildSortExpr(t).error().message, "unsafe identifier: bad id");
}

// BuildGatherSubquery binds values through '?' placeholders. The test counts the '?' characters in
// the SQL and requires exactly one parameter per placeholder, in order.
TEST(FifoGatherSql, ParametersFollowThePlaceholders) {
  RouteRule rule = GoodRule();
  TraitRule trait;
  trait.SourceTable = "purchase_items";
  trait.DateColumn = "received_date";
  trait.IDColumn = "id";
  trait.SortPriority = 7;
  GatherRequest req;
  req.FlagGroupCode = "PAKAN";
  req.Lane = kLaneStockable;
  req.ProductWarehouseID = 42;
  req.IgnoreSourceUsed = true;
  // A default Timestamp is the epoch. It reaches the last parameter as text with microseconds and
  // a +00 offset.
  req.AsOf = Timestamp{};
  auto sub = BuildGatherSubquery(rule, trait, req);
  ASSERT_TRUE(sub.has_value());
  size_t placeholders = 0;
  for (char c : sub->sql)
    placeholders += c == '?';
  ASSERT_EQ(placeholders, sub->params.size());
  std::vector<std::string> values;
  // value_or("NULL") would show an unbound null parameter as the word NULL. The expected list has
  // none, so every parameter carries a value.
  for (const auto& p : sub->params)
    values.push_back(p.Values().front().value_or("NULL"));
  // The expected order shows some values repeated for different placeholders: the source table,
  // the legacy key, FunctionCode, SortPriority 7, the product warehouse id 42, the literal
  // "products" and the flag group code.
  EXPECT_EQ(values, (std::vector<std::string>{
                        "purchase_items", "PURCHASE_ITEMS", "PURCHASE_IN", "7", "PURCHASE_ITEMS",
                        "CONSUME", "PURCHASE_ITEMS", "CONSUME", "42", "products", "PAKAN",
                        "PURCHASE_ITEMS", "CONSUME", "1970-01-01 00:00:00.000000+00"}));
  // The ACTIVE status filter is written into the SQL as a literal, not passed as a parameter.
  EXPECT_NE(sub->sql.find("sa.status = 'ACTIVE'"), std::string::npos);

  // After switching the source to adjustment_stocks, turning IgnoreSourceUsed off and clearing
  // AsOf, the SQL reads two values from src. function_code falls back to the FunctionCode
  // parameter when it is null or empty, and the used quantity is the used column coalesced to 0.
  rule.SourceTable = "adjustment_stocks";
  req.IgnoreSourceUsed = false;
  req.AsOf.reset();
  sub = BuildGatherSubquery(rule, trait, req);
  EXPECT_NE(sub->sql.find("COALESCE(NULLIF(src.function_code,''), ?::text) AS function_code"),
            std::string::npos);
  EXPECT_NE(sub->sql.find("COALESCE(src.total_used,0)::numeric AS used_quantity"),
            std::string::npos);
}

// CanonicalJson writes compact JSON with keys in sorted order, so as_of comes first, and writes
// null for nullptr. RequestHash is a 64-character digest of that text.
TEST(FifoHash, CanonicalJsonAndDigest) {
  const std::map<std::string, json::Value> reflow = {
      {"flag_group_code", "AYAM"}, {"product_warehouse_id", 42}, {"as_of", nullptr}};
  EXPECT_EQ(CanonicalJson(reflow),
            R"({"as_of":null,"flag_group_code":"AYAM","product_warehouse_id":42})");
  EXPECT_EQ(RequestHash(reflow).size(), 64u);
  // 10 and 10.0 hash alike, but a change in the seventh decimal gives a different hash, so numbers
  // are not rounded before hashing.
  auto need = [](double q) { return RequestHash({{"need_qty", q}, {"usable_type", "A<B"}}); };
  EXPECT_EQ(need(10), need(10.0));
  EXPECT_NE(need(10), need(10.0000001));
  EXPECT_EQ(CanonicalJson({{"usable_type", "A<B&C>"}}),
            R"({"usable_type":"A\u003cB\u0026C\u003e"})");
  // The fixed digest of an empty map pins both the canonical form and the digest function, so any
  // change to either breaks this line.
  EXPECT_EQ(RequestHash({}), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

// The group code is trimmed and case-folded before hashing, so " ayam ", "ayam" and "AYAM" give
// the same key. The product warehouse id is part of the key.
TEST(FifoShard, LockKeyIsFnv1aOfTheNormalisedShard) {
  EXPECT_EQ(ShardLockKey(" ayam ", 42), -6763239370830891331LL);
  EXPECT_EQ(ShardLockKey("AYAM", 42), ShardLockKey("ayam", 42));
  EXPECT_NE(ShardLockKey("AYAM", 42), ShardLockKey("AYAM", 43));
}

// A stockable lot is skipped only when the lot, trimmed and in any case, is
// PROJECT_FLOCK_POPULATION and the usable is a chick-in or an outgoing transfer. The usable counts
// as one when its type is PROJECT_CHICKIN or STOCK_TRANSFER_OUT, or when its function code is
// CHICKIN_OUT or STOCK_TRANSFER_OUT. The function alone is enough, as with RECORDING_DEPLETION
// plus STOCK_TRANSFER_OUT.
TEST(FifoSteps, FlockPopulationLotsAreSkippedForChickinsAndTransfersOut) {
  const struct {
    const char* type;
    const char* function;
    const char* lot;
    bool skip;
  } cases[] = {
      {"PROJECT_CHICKIN", "X", "PROJECT_FLOCK_POPULATION", true},
      {"other", " chickin_out ", "PROJECT_FLOCK_POPULATION", true},
      {"stock_transfer_out", "", " project_flock_population ", true},
      {"RECORDING_DEPLETION", "STOCK_TRANSFER_OUT", "PROJECT_FLOCK_POPULATION", true},
      {"RECORDING_DEPLETION", "RECORDING_DEPLETION_OUT", "PROJECT_FLOCK_POPULATION", false},
      {"PROJECT_CHICKIN", "CHICKIN_OUT", "PURCHASE_ITEMS", false},
  };
  for (const auto& c : cases) {
    // The third and fourth fields of the Ref carry the usable type and function code that the rule
    // inspects.
    Ref usable{"t", 1, c.type, c.function};
    EXPECT_EQ(ShouldSkipStockableForUsable(usable, c.lot), c.skip) << c.type << " " << c.lot;
  }
}

TEST(FifoResults, StoredResultsRoundTrip) {
  ReflowResult r;
  r.ProcessedUsables = 2;
  r.Rollback.ReleasedQty = 1.5;
  r.Allocate.AllocatedQty = 0.30000000000000004;
  r.Allocate.Details = std::vector<AllocationDetail>{
      {"PURCHASE_ITEMS", 9, 0.30000000000000004, Timestamp{std::chrono::seconds(86400)}}};
  // Keys in the encoded text are the member names. An unset optional Details is written as null,
  // and a Timestamp becomes UTC text with a Z suffix, so 86400 seconds after the epoch gives the
  // next day at midnight.
  const std::string text = json::EncodeCompact(ToJson(r));
  EXPECT_NE(text.find(R"("Rollback":{"ReleasedQty":1.5,"Details":null})"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("SortAt":"1970-01-02T00:00:00Z")"), std::string::npos);
  auto back = DecodeReflowResult(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->ProcessedUsables, 2);
  EXPECT_FALSE(back->Rollback.Details.has_value());
  ASSERT_TRUE(back->Allocate.Details.has_value());
  EXPECT_EQ(back->Allocate.Details->front().StockableID, 9u);
  // 0.30000000000000004 survives the round trip exactly, so doubles are written with enough digits
  // to read back unchanged.
  EXPECT_EQ(back->Allocate.Details->front().Qty, 0.30000000000000004);
  EXPECT_EQ(back->Allocate.Details->front().SortAt, Timestamp{std::chrono::seconds(86400)});
  // Malformed text gives an error value instead of throwing.
  EXPECT_FALSE(DecodeAllocateResult("{not json").has_value());

  RecalculateResult rec;
  rec.Checked = 1;
  // An unset RecalculateResult encodes Fixed as 0 and Drifts as null.
  EXPECT_EQ(json::EncodeCompact(ToJson(rec)), R"({"Checked":1,"Fixed":0,"Drifts":null})");
}

}  // namespace
}  // namespace farm::fifo

namespace farm::fifo {
namespace {

TEST(FifoDecimal, MirrorsTheDatabasesNumericRounding) {
  // ParseUnits turns decimal text into an integer count of 10^-scale units, rounding half away
  // from zero. For example, "0.0005" at scale 3 is half a unit and becomes 1, and "-0.0005"
  // becomes -1. Exponent notation is refused.
  EXPECT_EQ(ParseUnits("12.500", 3), 12500);
  EXPECT_EQ(ParseUnits("-3", 3), -3000);
  EXPECT_EQ(ParseUnits("0.0005", 3), 1);  // half away from zero
  EXPECT_EQ(ParseUnits("-0.0005", 3), -1);
  EXPECT_EQ(ParseUnits("1e3", 3), std::nullopt);
  // UnitsToText zero-pads the fraction, so 5 at scale 3 is "0.005". At scale 0 there is no decimal
  // point.
  EXPECT_EQ(UnitsToText(-6700, 3), "-6.700");
  EXPECT_EQ(UnitsToText(5, 3), "0.005");
  EXPECT_EQ(UnitsToText(42, 0), "42");
  EXPECT_EQ(UnitsToDouble(6700, 3), 6.7);

  // RoundToScale takes the nearest unit count of a double. 0.1+0.2 gives 300, and 1e-7 is far
  // below half a unit, so it gives 0.
  EXPECT_EQ(RoundToScale(0.1 + 0.2, 3), 300);
  EXPECT_EQ(RoundToScale(-2.9999999999999996, 3), -3000);
  EXPECT_EQ(RoundToScale(1e-7, 3), 0);
  EXPECT_EQ(RoundToScale(0.0015, 3), 2);
  // The sum is rounded, not the delta: 0.002 - 0.0015 = 0.0005 rounds to 0.001.
  EXPECT_EQ(AddRounded(2, -0.0015, 3, true), 1);
  // Without clamping, 0.001 - 0.0015 = -0.0005 rounds away from zero to -1. With clamping,
  // GREATEST(0, -0.0005) is 0 before rounding.
  EXPECT_EQ(AddRounded(1, -0.0015, 3, false), -1);
  EXPECT_EQ(AddRounded(1, -0.0015, 3, true), 0);  // GREATEST(0, ...) first
  EXPECT_EQ(AddRounded(0, 1e-9, 3, true), 0);
  // 4.000 + 6.699999999999999 rounds to 10700, so float noise in the delta disappears in the
  // rounded sum.
  EXPECT_EQ(AddRounded(4000, 6.699999999999999, 3, true), 10700);
}

}  // namespace
}  // namespace farm::fifo
