/*
 * Reads the FIFO catalogue tables (route rules, trait rules and over-consume rules) and the column
 * lists of information_schema. It checks the identifiers and scope SQL in those rules before
 * anything builds a query from them. Every rule loaded by LoadRouteRules,
 * LoadRouteRuleByLegacyType and LoadTraitMap is validated, and one bad rule fails the whole load.
 * CatalogueCache wraps these loaders for one transaction handle and memoises each successful
 * result by its arguments. StockableRuleMap and RouteRuleByLegacyType reuse lists that RouteRules
 * has already read.
 */
#include "fifo/catalogue.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "fifo/types.h"
#include "foundation/text.h"

namespace farm::fifo {

// Required columns use Get; nullable ones become optionals or defaults. A NULL legacy_type_key
// gives an empty string, which ValidateRouteRule then refuses. A NULL allow_pending_default gives
// false.
RouteRule RouteRule::Scan(const db::Row& r) {
  RouteRule rule;
  rule.ID = r.Get<uint64_t>("id");
  rule.FlagGroupCode = r.Get<std::string>("flag_group_code");
  rule.Lane = r.Get<std::string>("lane");
  rule.FunctionCode = r.GetOpt<std::string>("function_code").value_or("");
  rule.SourceTable = r.Get<std::string>("source_table");
  rule.SourceIDColumn = r.Get<std::string>("source_id_column");
  rule.ProductWarehouseCol = r.Get<std::string>("product_warehouse_col");
  rule.QuantityCol = r.Get<std::string>("quantity_col");
  rule.UsedQuantityCol = r.GetOpt<std::string>("used_quantity_col");
  rule.PendingQuantityCol = r.GetOpt<std::string>("pending_quantity_col");
  rule.ScopeSQL = r.GetOpt<std::string>("scope_sql");
  rule.LegacyTypeKey = r.GetOpt<std::string>("legacy_type_key").value_or("");
  rule.AllowPendingDefault = r.GetOpt<bool>("allow_pending_default").value_or(false);
  return rule;
}

// A NULL date_column or id_column becomes an empty string, which ValidateTraitRule then refuses.
// sort_priority defaults to 0.
TraitRule TraitRule::Scan(const db::Row& r) {
  TraitRule t;
  t.ID = r.Get<uint64_t>("id");
  t.SourceTable = r.Get<std::string>("source_table");
  t.Lane = r.Get<std::string>("lane");
  t.DateTable = r.GetOpt<std::string>("date_table");
  t.DateJoinLeftCol = r.GetOpt<std::string>("date_join_left_col");
  t.DateJoinRightCol = r.GetOpt<std::string>("date_join_right_col");
  t.DateColumn = r.GetOpt<std::string>("date_column").value_or("");
  t.FallbackDateColumn = r.GetOpt<std::string>("fallback_date_column");
  t.SortPriority = r.GetOpt<int64_t>("sort_priority").value_or(0);
  t.IDColumn = r.GetOpt<std::string>("id_column").value_or("");
  return t;
}

// After trimming, it accepts only ASCII letters and underscores, plus digits after the first
// character. For example "qty_2" passes, while "2qty", "a.b", a blank value and any non-ASCII byte
// fail.
bool IsSafeIdentifier(std::string_view value) {
  const std::string_view v = TrimView(value);
  if (v.empty())
    return false;
  for (size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0))
      return false;
  }
  return true;
}

// On success it returns the trimmed text, and the error message quotes the trimmed text too.
Result<std::string> MustSafeIdentifier(std::string_view value) {
  std::string trimmed = Trim(value);
  if (!IsSafeIdentifier(trimmed))
    return std::unexpected(Errorf("unsafe identifier: {}", trimmed));
  return trimmed;
}

namespace {

// Bytes of 0x80 and above count as word characters, so an E after a UTF-8 letter is taken as the
// end of a word and not as a literal prefix.
bool IdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Why the scope cannot stand between parentheses on its own; empty when it can.
std::string ScopeProblem(std::string_view s) {
  // Scans once, skipping over quoted literals and quoted identifiers, and counts parentheses
  // outside quotes. For example "a = 'x)' AND (b > 1)" passes, because the quoted ')' is skipped
  // and depth ends at 0. "a) OR (b" fails at its first ')'.
  int depth = 0;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'' || c == '"') {
      // An E'...' literal reads backslash escapes, so its end is not where a plain scan sees
      // it; such literals are refused rather than parsed.
      if (c == '\'' && i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
          (i == 1 || !IdentifierChar(s[i - 2]))) {
        return "escape-string literals (E'...') are not allowed";
      }
      // A doubled quote continues the literal or identifier.
      size_t j = i + 1;
      for (;;) {
        if (j >= s.size())
          return c == '\'' ? "a quoted literal is not closed" : "a quoted identifier is not closed";
        if (s[j] == c) {
          if (j + 1 < s.size() && s[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Scanning resumes after the closing quote, so semicolons, markers and parentheses inside
      // quotes are never examined.
      i = j + 1;
      continue;
    }
    if (c == ';')
      return "a semicolon is not allowed";
    if (c == '$')
      return "a dollar sign (dollar quoting or a parameter) is not allowed";
    if ((c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
        (c == '/' && i + 1 < s.size() && s[i + 1] == '*')) {
      return "comment markers are not allowed";
    }
    if (c == '(')
      ++depth;
    // Depth is tested as soon as it drops, so ")(" fails here even though the counts balance.
    if (c == ')' && --depth < 0)
      return "a closing parenthesis has no opening one";
    ++i;
  }
  if (depth != 0)
    return "an opening parenthesis is not closed";
  return "";
}

}  // namespace

// An absent or blank scope is accepted without scanning. The rule id is put into any error.
Status ValidateScopeSQL(uint64_t rule_id, std::string_view scope) {
  if (IsBlank(scope))
    return Ok();
  if (std::string problem = ScopeProblem(scope); !problem.empty())
    return std::unexpected(Errorf("unsafe scope_sql of route rule {}: {}", rule_id, problem));
  return Ok();
}

// Checks run in a fixed order, and the first failure is returned. The four required identifier
// columns come first, then the quantity columns only when present, then a nonblank legacy key,
// then the scope. FlagGroupCode, Lane and FunctionCode are not checked.
Status ValidateRouteRule(const RouteRule& rule) {
  for (const std::string* id :
       {&rule.SourceTable, &rule.SourceIDColumn, &rule.ProductWarehouseCol, &rule.QuantityCol}) {
    TRY(MustSafeIdentifier(*id));
  }
  if (rule.UsedQuantityCol)
    TRY(MustSafeIdentifier(*rule.UsedQuantityCol));
  if (rule.PendingQuantityCol)
    TRY(MustSafeIdentifier(*rule.PendingQuantityCol));
  if (IsBlank(rule.LegacyTypeKey)) {
    return std::unexpected(MakeError("route rule has empty legacy type key"));
  }
  if (rule.ScopeSQL)
    TRY(ValidateScopeSQL(rule.ID, *rule.ScopeSQL));
  return Ok();
}

// DateColumn and IDColumn are always checked, so a trait whose row left them empty fails. A date
// table requires both join columns.
Status ValidateTraitRule(const TraitRule& t) {
  TRY(MustSafeIdentifier(t.SourceTable));
  TRY(MustSafeIdentifier(t.DateColumn));
  TRY(MustSafeIdentifier(t.IDColumn));
  if (t.DateTable) {
    TRY(MustSafeIdentifier(*t.DateTable));
    if (!t.DateJoinLeftCol || !t.DateJoinRightCol) {
      return std::unexpected(Errorf("trait {} requires date join columns", t.SourceTable));
    }
    TRY(MustSafeIdentifier(*t.DateJoinLeftCol));
    TRY(MustSafeIdentifier(*t.DateJoinRightCol));
  }
  if (t.FallbackDateColumn)
    TRY(MustSafeIdentifier(*t.FallbackDateColumn));
  return Ok();
}

namespace {

// Shared by both route rule queries, so RouteRule::Scan finds every column it reads.
constexpr const char* kRuleColumns =
    "id, flag_group_code, lane, function_code, source_table, source_id_column, "
    "product_warehouse_col, quantity_col, used_quantity_col, pending_quantity_col, scope_sql, "
    "legacy_type_key, allow_pending_default";

}  // namespace

// Active rules of one group and lane in id order. RouteRuleByLegacyType relies on this order when
// it picks the first match from a cached list.
Result<std::vector<RouteRule>> LoadRouteRules(const db::Handle& tx, const std::string& flag_group,
                                              const std::string& lane) {
  TRY_ASSIGN(auto rules, db::Select<RouteRule>(
                             tx,
                             fmt::format("SELECT {} FROM fifo_stock_v2_route_rules WHERE "
                                         "is_active = TRUE AND flag_group_code = ? AND lane = ? "
                                         "ORDER BY id ASC",
                                         kRuleColumns),
                             {flag_group, lane}));
  for (const auto& rule : rules)
    TRY(ValidateRouteRule(rule));
  return rules;
}

// Lowest id among the matching active rules. The limit means a duplicate key never reaches the
// caller.
Result<RouteRule> LoadRouteRuleByLegacyType(const db::Handle& tx, const std::string& lane,
                                            const std::string& flag_group,
                                            const std::string& legacy_type_key) {
  TRY_ASSIGN(RouteRule rule,
             db::First<RouteRule>(
                 tx,
                 fmt::format("SELECT {} FROM fifo_stock_v2_route_rules WHERE is_active = TRUE "
                             "AND lane = ? AND flag_group_code = ? AND legacy_type_key = ? "
                             "ORDER BY id ASC LIMIT 1",
                             kRuleColumns),
                 {lane, flag_group, legacy_type_key}));
  TRY(ValidateRouteRule(rule));
  return rule;
}

// When two rules share a legacy type key, the later one replaces the earlier. With id order the
// highest id is kept.
std::map<std::string, RouteRule> StockableRuleMapOf(std::vector<RouteRule> rules) {
  std::map<std::string, RouteRule> map;
  for (auto& rule : rules)
    map[rule.LegacyTypeKey] = std::move(rule);
  return map;
}

Result<std::map<std::string, RouteRule>> LoadStockableRuleMap(const db::Handle& tx,
                                                              const std::string& flag_group) {
  TRY_ASSIGN(auto rules, LoadRouteRules(tx, flag_group, kLaneStockable));
  return StockableRuleMapOf(std::move(rules));
}

Result<std::map<std::string, TraitRule>> LoadTraitMap(const db::Handle& tx, const std::string& lane,
                                                      const std::vector<std::string>& tables) {
  std::map<std::string, TraitRule> map;
  // An empty table list returns an empty map without any query.
  if (tables.empty())
    return map;
  TRY_ASSIGN(auto traits,
             db::Select<TraitRule>(
                 tx,
                 "SELECT id, source_table, lane, date_table, date_join_left_col, "
                 "date_join_right_col, date_column, fallback_date_column, sort_priority, "
                 "id_column FROM fifo_stock_v2_traits WHERE is_active = TRUE AND lane = ? "
                 "AND source_table IN ?",
                 {lane, tables}));
  // Keyed by source table. With several active traits for one table, the last row read is kept.
  for (auto& trait : traits) {
    TRY(ValidateTraitRule(trait));
    std::string key = trait.SourceTable;
    map[key] = std::move(trait);
  }
  return map;
}

Result<std::optional<bool>> FindOverConsumeRule(const db::Handle& tx, const std::string& flag_group,
                                                const std::string& function_code,
                                                const std::string& lane) {
  // The most specific active rule wins. A rule naming the flag group beats a NULL group, then one
  // naming the function code beats NULL, then the lower priority, then the lower id. For group G
  // and function X, (G, NULL) beats (NULL, X), because the group is compared first.
  auto found = db::Scalar<bool>(
      tx,
      "SELECT allow_overconsume FROM fifo_stock_v2_overconsume_rules WHERE is_active = TRUE "
      "AND lane = ? AND (flag_group_code IS NULL OR flag_group_code = ?) "
      "AND (function_code IS NULL OR function_code = ?) "
      "ORDER BY CASE WHEN flag_group_code IS NULL THEN 1 ELSE 0 END ASC, "
      "CASE WHEN function_code IS NULL THEN 1 ELSE 0 END ASC, priority ASC, id ASC LIMIT 1",
      {lane, flag_group, function_code});
  // No matching rule gives nullopt rather than an error, so ResolveOverConsume can fall back to
  // its default.
  if (!found) {
    if (found.error().Is(Sentinel::kNotFound))
      return std::nullopt;
    return std::unexpected(found.error());
  }
  return *found;
}

Result<bool> ResolveOverConsume(const db::Handle& tx, const std::string& flag_group,
                                const std::string& function_code, const std::string& lane,
                                bool def) {
  TRY_ASSIGN(const auto rule, FindOverConsumeRule(tx, flag_group, function_code, lane));
  return rule.value_or(def);
}

Status EnsureStockAllocationColumns(const db::Handle& tx) {
  // One look at the catalogue; a missing column is named in this order, first one first.
  static constexpr std::array<const char*, 5> kColumns = {"engine_version", "flag_group_code",
                                                          "function_code", "idempotency_key",
                                                          "allocation_purpose"};
  TRY_ASSIGN(db::Rows rows,
             tx.Query("SELECT column_name::text AS column_name FROM information_schema.columns "
                      "WHERE table_schema = 'public' AND table_name = 'stock_allocations' "
                      "AND column_name IN ?",
                      {std::vector<std::string>(kColumns.begin(), kColumns.end())}));
  TRY_ASSIGN(auto present, db::ScanAll<std::string>(rows, [](const db::Row& r) {
               return r.Get<std::string>("column_name");
             }));
  for (const char* column : kColumns) {
    if (std::find(present.begin(), present.end(), column) == present.end()) {
      return std::unexpected(
          Errorf("stock_allocations.{} does not exist, run fifo_stock_v2 migration first", column));
    }
  }
  return Ok();
}

// Keyed by (table, column). numeric_scale stays optional because information_schema leaves it NULL
// for non-numeric types.
Result<std::map<TableColumn, ColumnType>> LoadColumnTypes(const db::Handle& tx,
                                                          const std::set<std::string>& tables) {
  std::vector<std::string> names(tables.begin(), tables.end());
  TRY_ASSIGN(db::Rows rows, tx.Query("SELECT table_name, column_name, data_type, numeric_scale "
                                     "FROM information_schema.columns WHERE table_schema = "
                                     "'public' AND table_name IN ?",
                                     {names}));
  std::map<TableColumn, ColumnType> out;
  // ScanAll serves only to walk the rows and surface errors. The 0 results are discarded, and out
  // is filled as a side effect.
  TRY(db::ScanAll<int>(rows, [&](const db::Row& r) {
    out[{r.Get<std::string>("table_name"), r.Get<std::string>("column_name")}] = {
        r.Get<std::string>("data_type"), r.GetOpt<int>("numeric_scale")};
    return 0;
  }));
  return out;
}

// Only successful loads are cached, so a failed read is retried on the next call.
Result<std::vector<RouteRule>> CatalogueCache::RouteRules(const std::string& flag_group,
                                                          const std::string& lane) {
  const auto key = std::make_pair(flag_group, lane);
  if (auto it = rules_.find(key); it != rules_.end())
    return it->second;
  TRY_ASSIGN(auto rules, LoadRouteRules(tx_, flag_group, lane));
  rules_.emplace(key, rules);
  return rules;
}

Result<RouteRule> CatalogueCache::RouteRuleByLegacyType(const std::string& lane,
                                                        const std::string& flag_group,
                                                        const std::string& legacy_type_key) {
  const auto key = std::make_tuple(lane, flag_group, legacy_type_key);
  if (auto it = rule_by_key_.find(key); it != rule_by_key_.end())
    return it->second;
  // When the lane's rules of the group are already read (in id order), the first with the key
  // is the rule the single read would return.
  if (auto it = rules_.find(std::make_pair(flag_group, lane)); it != rules_.end()) {
    const auto& rules = it->second;
    const auto found = std::ranges::find(rules, legacy_type_key, &RouteRule::LegacyTypeKey);
    // A cached list without the key answers NotFound with no query. This relies on the list
    // holding every active rule of that group and lane.
    if (found == rules.end())
      return std::unexpected(db::NotFound());
    rule_by_key_.emplace(key, *found);
    return *found;
  }
  TRY_ASSIGN(RouteRule rule, LoadRouteRuleByLegacyType(tx_, lane, flag_group, legacy_type_key));
  rule_by_key_.emplace(key, rule);
  return rule;
}

Result<std::map<std::string, RouteRule>> CatalogueCache::StockableRuleMap(
    const std::string& flag_group) {
  if (auto it = stockable_maps_.find(flag_group); it != stockable_maps_.end())
    return it->second;
  // Built from the same read as RouteRules(flag_group, STOCKABLE).
  TRY_ASSIGN(auto rules, RouteRules(flag_group, kLaneStockable));
  auto map = StockableRuleMapOf(std::move(rules));
  stockable_maps_.emplace(flag_group, map);
  return map;
}

Result<std::map<std::string, TraitRule>> CatalogueCache::TraitMap(
    const std::string& lane, const std::vector<std::string>& tables) {
  // The key uses the table list as given, so the same tables in another order are read again.
  const auto key = std::make_pair(lane, tables);
  if (auto it = traits_.find(key); it != traits_.end())
    return it->second;
  TRY_ASSIGN(auto map, LoadTraitMap(tx_, lane, tables));
  traits_.emplace(key, map);
  return map;
}

Result<bool> CatalogueCache::OverConsume(const std::string& flag_group,
                                         const std::string& function_code, const std::string& lane,
                                         bool def) {
  // The default is part of the key, because with no matching rule a different default resolves to
  // a different answer.
  const auto key = std::make_tuple(flag_group, function_code, lane, def);
  if (auto it = over_consume_.find(key); it != over_consume_.end())
    return it->second;
  TRY_ASSIGN(bool allow, ResolveOverConsume(tx_, flag_group, function_code, lane, def));
  over_consume_.emplace(key, allow);
  return allow;
}

// Only a passing check is remembered; a failed one runs again on the next call.
Status CatalogueCache::StockAllocationColumns() {
  if (allocation_columns_checked_)
    return Ok();
  TRY(EnsureStockAllocationColumns(tx_));
  allocation_columns_checked_ = true;
  return Ok();
}

Result<std::map<TableColumn, ColumnType>> CatalogueCache::ColumnTypes(
    const std::set<std::string>& tables) {
  // Keyed by the whole set, so a subset of tables already read still triggers a new query.
  if (auto it = column_types_.find(tables); it != column_types_.end())
    return it->second;
  TRY_ASSIGN(auto types, LoadColumnTypes(tx_, tables));
  column_types_.emplace(tables, types);
  return types;
}

}  // namespace farm::fifo
