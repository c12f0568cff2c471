/*
 * Builds and runs the gather statement. For each active route rule of a flag group and lane,
 * BuildGatherSubquery turns the rule and its table's trait into one sub-select with the same
 * column list, and GatherRows joins these with UNION ALL, applies the cursor, orders, limits and
 * scans the page. Every configured table and column name passes MustSafeIdentifier before it is
 * formatted into SQL, and values travel as ? parameters whose order must follow the placeholders.
 * GatherAllRows repeats GatherRows, moving the cursor past each page's last row through
 * SetCursorAfter, until it gets a short or empty page.
 */
#include "fifo/gather.h"

#include <fmt/format.h>

#include "foundation/text.h"

namespace farm::fifo {
namespace {

bool IsWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsWordChar(char c) {
  return IsWordStart(c) || (c >= '0' && c <= '9');
}
bool IsBlankChar(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Blank text counts as an absent value, so an optional column or table name holding only spaces is
// ignored.
bool Present(const std::optional<std::string>& v) {
  return v.has_value() && !IsBlank(*v);
}

GatherRow ScanGatherRow(const db::Row& r, const std::string& flag_group) {
  GatherRow row;
  row.SourceTable = r.Get<std::string>("source_table");
  row.SourceID = r.Get<uint64_t>("source_id");
  row.Ref.Table = row.SourceTable;
  row.Ref.ID = row.SourceID;
  row.Ref.LegacyTypeKey = r.Get<std::string>("legacy_type_key");
  // A null function_code is read as empty text.
  row.Ref.FunctionCode = r.GetOpt<std::string>("function_code").value_or("");
  row.FlagGroupCode = flag_group;
  row.ProductWarehouseID = r.Get<uint64_t>("product_warehouse_id");
  row.SortAt = r.Get<Timestamp>("sort_at");
  row.SortPriority = r.Get<int64_t>("sort_priority");
  row.Quantity = r.Get<double>("quantity");
  row.UsedQuantity = r.Get<double>("used_quantity");
  row.PendingQuantity = r.Get<double>("pending_quantity");
  row.AvailableQuantity = r.Get<double>("available_quantity");
  return row;
}

}  // namespace

std::string NormalizeAllocationPurpose(std::string_view purpose) {
  std::string p = ToUpper(TrimView(purpose));
  // Example: " consume " becomes "CONSUME", and blank text becomes kPurposeConsume.
  return p.empty() ? kPurposeConsume : p;
}

std::string NormalizeScopeSQL(std::string_view scope) {
  const std::string_view s = TrimView(scope);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\'') {
      // Single-quoted literal; a doubled quote continues it.
      size_t j = i + 1;
      while (j < s.size()) {
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unterminated literal runs to the end of the text and is copied as is.
      j = std::min(j + 1, s.size());
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (c == '"') {
      size_t j = s.find('"', i + 1);
      j = j == std::string_view::npos ? s.size() : j + 1;
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (IsWordStart(c)) {
      size_t j = i + 1;
      while (j < s.size() && IsWordChar(s[j]))
        ++j;
      const std::string_view word = s.substr(i, j - i);
      bool qualified = false;
      // Looks back past blanks for a dot, so both x.deleted_at and x . deleted_at count as
      // qualified.
      for (size_t k = i; k > 0; --k) {
        const char before = s[k - 1];
        if (IsBlankChar(before))
          continue;
        qualified = before == '.';
        break;
      }
      // Matches whole words only, ignoring case: "DELETED_AT IS NULL" becomes "src.deleted_at IS
      // NULL", while undeleted_at or a word inside quotes is left untouched.
      if (EqualFold(word, "deleted_at") && !qualified) {
        out += "src.deleted_at";
      } else {
        out.append(word);
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

Result<SortExpr> BuildSortExpr(const TraitRule& trait) {
  TRY_ASSIGN(const std::string date_column, MustSafeIdentifier(trait.DateColumn));
  // The id column is only checked here, so a trait with an unsafe one is refused.
  TRY(MustSafeIdentifier(trait.IDColumn));
  SortExpr out;
  std::string base = "src." + date_column;
  if (Present(trait.DateTable)) {
    if (!Present(trait.DateJoinLeftCol) || !Present(trait.DateJoinRightCol)) {
      return std::unexpected(Errorf("trait {} requires date join columns", trait.SourceTable));
    }
    TRY_ASSIGN(const std::string table, MustSafeIdentifier(*trait.DateTable));
    TRY_ASSIGN(const std::string left, MustSafeIdentifier(*trait.DateJoinLeftCol));
    TRY_ASSIGN(const std::string right, MustSafeIdentifier(*trait.DateJoinRightCol));
    out.join = fmt::format("LEFT JOIN {} dt ON src.{} = dt.{}", table, left, right);
    // The LEFT JOIN keeps source rows that have no date row; their dt date is null and falls
    // through to the fallbacks.
    base = "dt." + date_column;
  }
  if (Present(trait.FallbackDateColumn)) {
    TRY_ASSIGN(const std::string fallback, MustSafeIdentifier(*trait.FallbackDateColumn));
    base = fmt::format("COALESCE({}, src.{})", base, fallback);
  }
  // Example: date table x joined on a = b, date column d and fallback f give
  // COALESCE(COALESCE(dt.d, src.f), '1970-01-01 00:00:00+00'::timestamptz), so sort_at is never
  // null.
  out.expr = fmt::format("COALESCE({}, '1970-01-01 00:00:00+00'::timestamptz)", base);
  return out;
}

Result<SubQuery> BuildGatherSubquery(const RouteRule& rule, const TraitRule& trait,
                                     const GatherRequest& request) {
  TRY_ASSIGN(const std::string table, MustSafeIdentifier(rule.SourceTable));
  TRY_ASSIGN(const std::string id_column, MustSafeIdentifier(rule.SourceIDColumn));
  TRY_ASSIGN(const std::string pw_column, MustSafeIdentifier(rule.ProductWarehouseCol));
  TRY_ASSIGN(const std::string qty_column, MustSafeIdentifier(rule.QuantityCol));

  const std::string purpose = NormalizeAllocationPurpose(request.AllocationPurpose);
  const std::string quantity = fmt::format("COALESCE(src.{},0)::numeric", qty_column);
  std::string used = "0::numeric";
  std::string pending = "0::numeric";
  std::string available = quantity;
  bool allocation_sum = false;
  // Only the stockable lane subtracts use. Used comes from the source's own column, or, when that
  // is ignored or not configured, from the sum of stock_allocations rows of this legacy type and
  // purpose whose status is kStatusActive.
  if (request.Lane == kLaneStockable) {
    if (!request.IgnoreSourceUsed && Present(rule.UsedQuantityCol)) {
      TRY_ASSIGN(const std::string used_column, MustSafeIdentifier(*rule.UsedQuantityCol));
      used = fmt::format("COALESCE(src.{},0)::numeric", used_column);
    } else {
      allocation_sum = true;
      used = fmt::format(
          "(SELECT COALESCE(SUM(sa.qty),0)::numeric FROM stock_allocations sa WHERE "
          "sa.stockable_type = ? AND sa.stockable_id = src.{} AND sa.status = '{}' AND "
          "sa.allocation_purpose = ?)",
          id_column, kStatusActive);
    }
    // Example: quantity 10 and used 3 give available 7. Other lanes keep used at 0 and available
    // equal to quantity.
    available = fmt::format("({} - {})", quantity, used);
  } else if (Present(rule.PendingQuantityCol)) {
    TRY_ASSIGN(const std::string pending_column, MustSafeIdentifier(*rule.PendingQuantityCol));
    pending = fmt::format("COALESCE(src.{},0)::numeric", pending_column);
  }

  TRY_ASSIGN(const SortExpr sort, BuildSortExpr(trait));
  // Rows of the adjustment table keep their own non-empty function_code; every other table reports
  // the rule's.
  const std::string function_code = rule.SourceTable == kAdjustmentTable
                                        ? "COALESCE(NULLIF(src.function_code,''), ?::text)"
                                        : "?::text";

  std::vector<std::string> conditions;
  conditions.push_back(fmt::format("src.{} = ?", pw_column));
  // Limits rows to products carrying a flag that is an active member of the requested flag group.
  conditions.push_back(fmt::format(
      "EXISTS (SELECT 1 FROM product_warehouses pw JOIN flags f ON f.flagable_type = ? AND "
      "f.flagable_id = pw.product_id JOIN fifo_stock_v2_flag_members fm ON fm.flag_name = f.name "
      "AND fm.is_active = TRUE WHERE pw.id = src.{} AND fm.flag_group_code = ?)",
      pw_column));
  // Exhausted stockable rows, with available 0 or less, are left out unless the request includes
  // them.
  const bool available_condition = request.Lane == kLaneStockable && !request.IncludeExhausted;
  if (available_condition)
    conditions.push_back(available + " > 0");
  if (request.AsOf)
    conditions.push_back(sort.expr + " <= ?");
  if (request.From)
    conditions.push_back(sort.expr + " >= ?");
  if (Present(rule.ScopeSQL))
    conditions.push_back("(" + NormalizeScopeSQL(*rule.ScopeSQL) + ")");

  SubQuery out;
  out.sql = fmt::format(
      "SELECT ?::text AS source_table, ?::text AS legacy_type_key, {} AS function_code, "
      "src.{} AS source_id, src.{} AS product_warehouse_id, {} AS sort_at, "
      "?::int AS sort_priority, {} AS quantity, {} AS used_quantity, {} AS pending_quantity, "
      "{} AS available_quantity FROM {} src {} WHERE {}",
      function_code, id_column, pw_column, sort.expr, quantity, used, pending, available, table,
      sort.join, Join(conditions, " AND "));
  // Parameters are pushed in placeholder order: the four select-list values, then the
  // allocation-sum pair twice (for used_quantity and for its copy inside available_quantity), then
  // the WHERE values.
  db::Params& p = out.params;
  p.emplace_back(rule.SourceTable);
  p.emplace_back(rule.LegacyTypeKey);
  p.emplace_back(rule.FunctionCode);
  p.emplace_back(trait.SortPriority);
  if (allocation_sum) {
    for (int i = 0; i < 2; ++i) {  // used and available columns
      p.emplace_back(rule.LegacyTypeKey);
      p.emplace_back(purpose);
    }
  }
  p.emplace_back(request.ProductWarehouseID);
  p.emplace_back(kFlagableTypeProducts);
  p.emplace_back(request.FlagGroupCode);
  // The available > 0 condition repeats the allocation-sum subquery, so it needs its own pair.
  if (allocation_sum && available_condition) {
    p.emplace_back(rule.LegacyTypeKey);
    p.emplace_back(purpose);
  }
  if (request.AsOf)
    p.emplace_back(*request.AsOf);
  if (request.From)
    p.emplace_back(*request.From);
  return out;
}

// Example: requested 0 with default 0 gives 1000, and requested 50 wins over any default.
int64_t EffectiveLimit(int64_t requested, int64_t default_limit) {
  if (requested > 0)
    return requested;
  if (default_limit > 0)
    return default_limit;
  return 1000;
}

Result<std::vector<GatherRow>> GatherRows(CatalogueCache& catalogue, GatherRequest request,
                                          int64_t default_limit) {
  request.AllocationPurpose = NormalizeAllocationPurpose(request.AllocationPurpose);
  TRY_ASSIGN(const auto rules, catalogue.RouteRules(request.FlagGroupCode, request.Lane));
  // No rules means no statement and an empty page.
  if (rules.empty())
    return std::vector<GatherRow>{};
  std::vector<std::string> tables;
  for (const auto& rule : rules)
    tables.push_back(rule.SourceTable);
  TRY_ASSIGN(const auto traits, catalogue.TraitMap(request.Lane, tables));

  std::vector<std::string> parts;
  db::Params params;
  for (const auto& rule : rules) {
    auto trait = traits.find(rule.SourceTable);
    // Every rule's table needs a trait of the lane; one missing trait fails the whole gather.
    if (trait == traits.end()) {
      return std::unexpected(
          Errorf("missing trait for table {} lane {}", rule.SourceTable, request.Lane));
    }
    TRY_ASSIGN(SubQuery sub, BuildGatherSubquery(rule, trait->second, request));
    parts.push_back(std::move(sub.sql));
    for (auto& param : sub.params)
      params.push_back(std::move(param));
  }

  std::string sql = "SELECT * FROM (" + Join(parts, " UNION ALL ") + ") AS g";
  if (request.AfterSortAt) {
    const Timestamp at = *request.AfterSortAt;
    // A full cursor compares the same four keys as the ORDER BY, as one row value.
    if (request.AfterSortPriority) {
      // The cursor follows the page order exactly, so no row is skipped or repeated when
      // rows of equal date carry priorities that disagree with their tables' names.
      sql += " WHERE (g.sort_at, g.sort_priority, g.source_table, g.source_id) > (?, ?, ?, ?)";
      params.emplace_back(at);
      params.emplace_back(*request.AfterSortPriority);
      params.emplace_back(request.AfterSourceTable);
      params.emplace_back(request.AfterSourceID);
    } else {
      // Without a priority, the cursor compares date, then table, then id.
      sql +=
          " WHERE ((g.sort_at > ?) OR (g.sort_at = ? AND g.source_table > ?) OR "
          "(g.sort_at = ? AND g.source_table = ? AND g.source_id > ?))";
      params.emplace_back(at);
      params.emplace_back(at);
      params.emplace_back(request.AfterSourceTable);
      params.emplace_back(at);
      params.emplace_back(request.AfterSourceTable);
      params.emplace_back(request.AfterSourceID);
    }
  }
  sql +=
      " ORDER BY g.sort_at ASC, g.sort_priority ASC, g.source_table ASC, g.source_id ASC "
      "LIMIT ?";
  params.emplace_back(EffectiveLimit(request.Limit, default_limit));

  TRY_ASSIGN(db::Rows rows, catalogue.Tx().Query(sql, params));
  return db::ScanAll<GatherRow>(
      rows, [&](const db::Row& r) { return ScanGatherRow(r, request.FlagGroupCode); });
}

void SetCursorAfter(GatherRequest& request, const GatherRow& row) {
  request.AfterSortAt = row.SortAt;
  request.AfterSortPriority = row.SortPriority;
  request.AfterSourceTable = row.SourceTable;
  request.AfterSourceID = row.SourceID;
}

Result<std::vector<GatherRow>> GatherAllRows(CatalogueCache& catalogue, GatherRequest request,
                                             int64_t default_limit) {
  // The limit is fixed once, so every page asks for the same size and a page shorter than it marks
  // the end. The cursor is cleared so gathering starts from the first row.
  request.Limit = EffectiveLimit(request.Limit, default_limit);
  request.AfterSortAt.reset();
  request.AfterSortPriority.reset();
  request.AfterSourceTable.clear();
  request.AfterSourceID = 0;
  std::vector<GatherRow> all;
  while (true) {
    TRY_ASSIGN(auto page, GatherRows(catalogue, request, default_limit));
    if (page.empty())
      break;
    const bool last = static_cast<int64_t>(page.size()) < request.Limit;
    SetCursorAfter(request, page.back());
    for (auto& row : page)
      all.push_back(std::move(row));
    if (last)
      break;
  }
  return all;
}

}  // namespace farm::fifo
