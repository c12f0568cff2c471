// The FIFO rule catalogue: route rules, traits, flag groups and over-consume rules, with the
// identifier rule that makes configured table and column names safe to put into SQL.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::fifo {

// One route: the rows of one source table in one lane of one flag group.
struct RouteRule {
  uint64_t ID = 0;
  std::string FlagGroupCode;
  std::string Lane;
  std::string FunctionCode;
  std::string SourceTable;
  std::string SourceIDColumn;
  std::string ProductWarehouseCol;
  std::string QuantityCol;
  std::optional<std::string> UsedQuantityCol;
  std::optional<std::string> PendingQuantityCol;
  std::optional<std::string> ScopeSQL;
  std::string LegacyTypeKey;
  bool AllowPendingDefault = false;

  static RouteRule Scan(const db::Row& row);
};

// Date and ordering traits of a source table in a lane.
struct TraitRule {
  uint64_t ID = 0;
  std::string SourceTable;
  std::string Lane;
  std::optional<std::string> DateTable;
  std::optional<std::string> DateJoinLeftCol;
  std::optional<std::string> DateJoinRightCol;
  std::string DateColumn;
  std::optional<std::string> FallbackDateColumn;
  int64_t SortPriority = 0;
  std::string IDColumn;

  static TraitRule Scan(const db::Row& row);
};

// True when the text, trimmed, is a plain SQL identifier: ^[a-zA-Z_][a-zA-Z0-9_]*$.
bool IsSafeIdentifier(std::string_view value);
// The trimmed identifier, or "unsafe identifier: %s".
Result<std::string> MustSafeIdentifier(std::string_view value);

// A route rule's scope is written into the gather as "(<scope>)". It must stay one balanced
// expression inside those parentheses: outside quoted literals and identifiers its
// parentheses balance, and it holds no comment marker, semicolon, dollar sign (dollar quoting,
// parameters) or escape-string literal (E'...'), and no quote is left open. A blank scope is
// none. Functions may still be called. The reason of a refusal: "unsafe scope_sql of route rule %d:
// <why>".
Status ValidateScopeSQL(uint64_t rule_id, std::string_view scope);

// The identifiers and the scope of a rule.
Status ValidateRouteRule(const RouteRule& rule);
Status ValidateTraitRule(const TraitRule& trait);

// Active rules of (flag group, lane) in id order; each validated.
Result<std::vector<RouteRule>> LoadRouteRules(const db::Handle& tx, const std::string& flag_group,
                                              const std::string& lane);
// The first active rule of (lane, flag group, legacy type key); record-not-found when none.
Result<RouteRule> LoadRouteRuleByLegacyType(const db::Handle& tx, const std::string& lane,
                                            const std::string& flag_group,
                                            const std::string& legacy_type_key);
// Rules by legacy type key, a later rule replacing an earlier one.
std::map<std::string, RouteRule> StockableRuleMapOf(std::vector<RouteRule> rules);
// Active STOCKABLE rules of the group by legacy type key (a later rule replaces an earlier).
Result<std::map<std::string, RouteRule>> LoadStockableRuleMap(const db::Handle& tx,
                                                              const std::string& flag_group);
// Active traits of the lane for those tables; no tables, no query.
Result<std::map<std::string, TraitRule>> LoadTraitMap(const db::Handle& tx, const std::string& lane,
                                                      const std::vector<std::string>& tables);
// The most specific active over-consume rule for a consumer kind (flag group named beats
// wildcard, then function code named beats wildcard, then priority, then id): its
// allow_overconsume, or nothing when none matches. Values are compared as received.
Result<std::optional<bool>> FindOverConsumeRule(const db::Handle& tx, const std::string& flag_group,
                                                const std::string& function_code,
                                                const std::string& lane);
// That rule's decision, or the default when none matches.
Result<bool> ResolveOverConsume(const db::Handle& tx, const std::string& flag_group,
                                const std::string& function_code, const std::string& lane,
                                bool def);

// Refuses to work when stock_allocations lacks one of the version-2 columns.
Status EnsureStockAllocationColumns(const db::Handle& tx);

// A column's type as the system catalogue gives it.
struct ColumnType {
  std::string DataType;
  std::optional<int> Scale;  // numeric_scale
};
using TableColumn = std::pair<std::string, std::string>;  // table, column

// The types of every column of these tables of schema public.
Result<std::map<TableColumn, ColumnType>> LoadColumnTypes(const db::Handle& tx,
                                                          const std::set<std::string>& tables);

// The catalogue as read within one engine operation, or within one transaction of a caller
// that shares it between its operations (a request's Catalogue, bound to the request's Tx).
// Neither the rule catalogue nor the schema changes while a transaction of the engine's
// callers runs, so each piece is read at most once: the rules, traits and over-consume
// decisions, the schema guard's answer and the column types the in-memory reflow checks.
class CatalogueCache {
 public:
  explicit CatalogueCache(db::Handle tx) : tx_(tx) {}

  Result<std::vector<RouteRule>> RouteRules(const std::string& flag_group, const std::string& lane);
  Result<RouteRule> RouteRuleByLegacyType(const std::string& lane, const std::string& flag_group,
                                          const std::string& legacy_type_key);
  Result<std::map<std::string, RouteRule>> StockableRuleMap(const std::string& flag_group);
  Result<std::map<std::string, TraitRule>> TraitMap(const std::string& lane,
                                                    const std::vector<std::string>& tables);
  Result<bool> OverConsume(const std::string& flag_group, const std::string& function_code,
                           const std::string& lane, bool def);
  // EnsureStockAllocationColumns, once it has passed.
  Status StockAllocationColumns();
  Result<std::map<TableColumn, ColumnType>> ColumnTypes(const std::set<std::string>& tables);

  const db::Handle& Tx() const { return tx_; }

 private:
  db::Handle tx_;
  std::map<std::pair<std::string, std::string>, std::vector<RouteRule>> rules_;
  std::map<std::tuple<std::string, std::string, std::string>, RouteRule> rule_by_key_;
  std::map<std::string, std::map<std::string, RouteRule>> stockable_maps_;
  std::map<std::pair<std::string, std::vector<std::string>>, std::map<std::string, TraitRule>>
      traits_;
  std::map<std::tuple<std::string, std::string, std::string, bool>, bool> over_consume_;
  bool allocation_columns_checked_ = false;
  std::map<std::set<std::string>, std::map<TableColumn, ColumnType>> column_types_;
};

}  // namespace farm::fifo
