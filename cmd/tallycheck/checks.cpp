/*
 * Runs tallycheck's read-only checks against the database and turns their rows into statuses and
 * one summary. BuildFilters and AndClause turn the optional area and location names into SQL
 * conditions with positional arguments, and each caller names the columns of its own query.
 * VerifySourceWarehouses finds soft-deleted kandang warehouses and marks each one CLEAN or DIRTY.
 * Its result feeds VerifyFiniteQuantities and VerifyOrphanedReferences, which look only at those
 * warehouse ids. VerifyDestinationWarehouses compares each feed or medicine stock row of a farm
 * warehouse with its ledger, and BuildSummary folds all four results into PASS or FAIL.
 */
#include "tallycheck/checks.h"

#include <cmath>

#include <fmt/format.h>

#include "dataaccess/nonfinite.h"
#include "foundation/text.h"

namespace tallycheck {

using farm::db::Row;

// The column names must match the aliases in VerifySourceWarehouses' select list; deleted_at
// arrives as text the query has already formatted, or as no value. Status is left for
// SourceStatus.
SourceWarehouseCheck SourceWarehouseCheck::Scan(const Row& r) {
  SourceWarehouseCheck c;
  c.AreaName = r.Get<std::string>("area_name");
  c.KandangLocationName = r.Get<std::string>("kandang_location_name");
  c.KandangID = r.Get<uint64_t>("kandang_id");
  c.KandangName = r.Get<std::string>("kandang_name");
  c.SourceWarehouseID = r.Get<uint64_t>("source_warehouse_id");
  c.SourceWarehouseName = r.Get<std::string>("source_warehouse_name");
  c.Case = r.Get<std::string>("case_type");
  c.DeletedAt = r.GetOpt<std::string>("deleted_at");
  c.StockInProductWH = r.Get<double>("stock_in_product_wh");
  c.ActivePurchaseItems = r.Get<int64_t>("active_purchase_items");
  c.NonFiniteRows = r.Get<int64_t>("non_finite_rows");
  return c;
}

// The column names must match the aliases in VerifyDestinationWarehouses' select list; Status is
// left for DestinationStatus.
DestinationWarehouseCheck DestinationWarehouseCheck::Scan(const Row& r) {
  DestinationWarehouseCheck c;
  c.AreaName = r.Get<std::string>("area_name");
  c.KandangLocationName = r.Get<std::string>("kandang_location_name");
  c.FarmWarehouseID = r.Get<uint64_t>("farm_warehouse_id");
  c.FarmWarehouseName = r.Get<std::string>("farm_warehouse_name");
  c.ProductID = r.Get<uint64_t>("product_id");
  c.ProductName = r.Get<std::string>("product_name");
  c.CurrentQty = r.Get<double>("current_qty");
  c.StockLogsTotal = r.Get<double>("stock_logs_total");
  c.StockLogsCount = r.Get<int64_t>("stock_logs_count");
  c.NonFiniteValues = r.Get<int64_t>("non_finite_values");
  return c;
}

// Area comes before location in both conditions and args, matching their order in the SQL text. An
// empty name adds nothing: an area of "North" with no location gives one condition, area_column
// followed by " = ?", and the single argument "North".
Filters BuildFilters(const Options& o, const std::string& area_column,
                     const std::string& location_column) {
  Filters f;
  if (!o.AreaName.empty()) {
    f.conditions.push_back(area_column + " = ?");
    f.args.emplace_back(o.AreaName);
  }
  if (!o.KandangLocationName.empty()) {
    f.conditions.push_back(location_column + " = ?");
    f.args.emplace_back(o.KandangLocationName);
  }
  return f;
}

std::string AndClause(const std::vector<std::string>& conditions) {
  if (conditions.empty())
    return "";
  return " AND " + farm::Join(conditions, " AND ");
}

std::string SourceStatus(double stock, int64_t purchase_items, int64_t non_finite_rows) {
  // Any nonzero value, negative stock included, makes the warehouse DIRTY; stock 0 with no
  // purchase items and one non-finite row is DIRTY.
  return stock != 0 || purchase_items != 0 || non_finite_rows != 0 ? "DIRTY" : "CLEAN";
}

std::string DestinationStatus(double current_qty, double stock_logs_total,
                              int64_t non_finite_values) {
  // The checks run in this order, so a non-finite value wins over an empty row, and an empty row
  // is never compared with its ledger: quantity 0 with a ledger total of 5 is EMPTY.
  if (non_finite_values != 0)
    return "DISCREPANCY";
  if (current_qty <= 0)
    return "EMPTY";
  // With the 0.001 tolerance, a quantity of 10 against a total of 10.0004 is MATCHED, and against
  // 10.002 it is a DISCREPANCY.
  return std::fabs(current_qty - stock_logs_total) < 0.001 ? "MATCHED" : "DISCREPANCY";
}

namespace {

// The FROM and WHERE of the destination rows: feed and medicine stock rows of live farm
// warehouses with a location, under the filters (whose arguments come in filter order).
std::string DestinationRows(const Filters& filters, std::string_view extra_join) {
  // extra_join goes right after the products join so it can use pw and p. The filters are appended
  // to the WHERE, so callers must build them over a.name and kl.name. The warehouse type and the
  // flag names are compared upper-cased.
  return fmt::format(
      "FROM warehouses fw "
      "JOIN locations kl ON kl.id = fw.location_id "
      "JOIN areas a ON a.id = kl.area_id "
      "JOIN product_warehouses pw ON pw.warehouse_id = fw.id "
      "JOIN products p ON p.id = pw.product_id{} "
      "WHERE fw.deleted_at IS NULL AND UPPER(COALESCE(fw.type, '')) = 'LOKASI' "
      "AND EXISTS (SELECT 1 FROM flags f WHERE f.flagable_type = 'products' "
      "AND f.flagable_id = p.id AND UPPER(f.name) IN ('PAKAN', 'OVK')){} ",
      extra_join, AndClause(filters.conditions));
}

}  // namespace

farm::Result<std::vector<SourceWarehouseCheck>> VerifySourceWarehouses(const farm::db::Handle& db,
                                                                       const Options& options) {
  // The filters name columns of the candidates CTE because they apply in the outer query. A
  // warehouse that meets both cases comes back twice, once per case. Case B uses IS DISTINCT FROM,
  // so a warehouse with no location counts as filed under another location.
  const Filters filters = BuildFilters(options, "c.area_name", "c.kandang_location_name");
  // Stock and purchase items are counted by correlated sub-selects, so each product
  // warehouse and each purchase item counts once whatever else matches. Rows equal on area,
  // location and warehouse name keep a stable order (warehouse id, then case).
  const std::string sql = fmt::format(
      "WITH candidates AS ("
      "SELECT w.id AS warehouse_id, a.name AS area_name, kl.name AS kandang_location_name, "
      "k.id AS kandang_id, k.name AS kandang_name, 'A' AS case_type "
      "FROM warehouses w "
      "JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL "
      "JOIN locations kl ON kl.id = k.location_id "
      "JOIN areas a ON a.id = kl.area_id "
      "WHERE w.deleted_at IS NOT NULL AND w.kandang_id IS NOT NULL "
      "AND UPPER(COALESCE(w.type, '')) <> 'LOKASI' "
      "UNION ALL "
      "SELECT w.id, a.name, kl.name, k.id, k.name, 'B' "
      "FROM warehouses w "
      "JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL "
      "JOIN locations kl ON kl.id = k.location_id "
      "JOIN areas a ON a.id = kl.area_id "
      "WHERE w.deleted_at IS NOT NULL AND w.kandang_id IS NOT NULL "
      "AND w.location_id IS DISTINCT FROM k.location_id) "
      "SELECT c.area_name, c.kandang_location_name, c.kandang_id, c.kandang_name, "
      "w.id AS source_warehouse_id, w.name AS source_warehouse_name, c.case_type, "
      "TO_CHAR(w.deleted_at, 'YYYY-MM-DD') AS deleted_at, "
      "COALESCE((SELECT SUM(pw.qty) FROM product_warehouses pw WHERE pw.warehouse_id = w.id "
      "AND NOT {bad_qty}), 0) AS stock_in_product_wh, "
      "(SELECT COUNT(*) FROM product_warehouses pw WHERE pw.warehouse_id = w.id AND {bad_qty}) "
      "AS non_finite_rows, "
      "(SELECT COUNT(DISTINCT pi.id) FROM purchase_items pi WHERE pi.warehouse_id = w.id) "
      "AS active_purchase_items "
      "FROM candidates c JOIN warehouses w ON w.id = c.warehouse_id "
      "WHERE TRUE{filters} "
      "ORDER BY c.area_name ASC, c.kandang_location_name ASC, w.name ASC, w.id ASC, "
      "c.case_type ASC",
      fmt::arg("filters", AndClause(filters.conditions)),
      fmt::arg("bad_qty", farm::db::NonFiniteCondition("pw.qty")));
  TRY_ASSIGN(auto rows, farm::db::Select<SourceWarehouseCheck>(db, sql, filters.args));
  std::vector<SourceWarehouseCheck> kept;
  for (auto& row : rows) {
    // The status is set before the case filter, and the case filter is applied here rather than in
    // SQL, so the query is the same for every VerifyCase; "ALL" keeps both cases.
    row.Status = SourceStatus(row.StockInProductWH, row.ActivePurchaseItems, row.NonFiniteRows);
    if (options.VerifyCase == "ALL" || row.Case == options.VerifyCase) {
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

farm::Result<std::vector<DestinationWarehouseCheck>> VerifyDestinationWarehouses(
    const farm::db::Handle& db, const Options& options) {
  // Here the filters apply to the area and location joined inside DestinationRows.
  const Filters filters = BuildFilters(options, "a.name", "kl.name");
  // The ledger total of a stock row is its net movement, the sum of increase minus decrease
  // over its stock logs: what the ledger says the row holds, whatever the stored running
  // balances say. Flags are tested with EXISTS so that a product flagged both PAKAN and OVK
  // does not count its logs twice.
  // NaN or an infinity is left out of the quantity and the total and counted instead.
  const std::string sql = fmt::format(
      "SELECT a.name AS area_name, kl.name AS kandang_location_name, "
      "fw.id AS farm_warehouse_id, fw.name AS farm_warehouse_name, "
      "p.id AS product_id, p.name AS product_name, "
      "CASE WHEN {bad_qty} THEN 0 ELSE COALESCE(pw.qty, 0) END AS current_qty, "
      "COALESCE(SUM(COALESCE(sl.increase, 0) - COALESCE(sl.decrease, 0)) "
      "FILTER (WHERE NOT ({bad_inc} OR {bad_dec})), 0) AS stock_logs_total, "
      "COUNT(DISTINCT sl.id) AS stock_logs_count, "
      "(CASE WHEN {bad_qty} THEN 1 ELSE 0 END) + "
      "COUNT(*) FILTER (WHERE {bad_inc}) + COUNT(*) FILTER (WHERE {bad_dec}) + "
      "COUNT(*) FILTER (WHERE {bad_stock}) AS non_finite_values "
      "{rows}"
      "GROUP BY a.name, kl.name, fw.id, fw.name, p.id, p.name, pw.qty "
      "ORDER BY a.name ASC, kl.name ASC, fw.name ASC, p.name ASC",
      fmt::arg("rows", DestinationRows(filters,
                                       " LEFT JOIN stock_logs sl ON "
                                       "sl.product_warehouse_id = pw.id")),
      fmt::arg("bad_qty", farm::db::NonFiniteCondition("pw.qty")),
      fmt::arg("bad_inc", farm::db::NonFiniteCondition("sl.increase")),
      fmt::arg("bad_dec", farm::db::NonFiniteCondition("sl.decrease")),
      fmt::arg("bad_stock", farm::db::NonFiniteCondition("sl.stock")));
  // Because stock logs are left-joined, a row with no logs has count 0 and total 0. The quantity
  // check sits outside the aggregates with pw.qty grouped on, so a non-finite quantity adds 1
  // once, not once per log: a NaN quantity with three logs, one of them with an infinite stock,
  // gives non_finite_values 2.
  TRY_ASSIGN(auto rows, farm::db::Select<DestinationWarehouseCheck>(db, sql, filters.args));
  for (auto& row : rows)
    row.Status = DestinationStatus(row.CurrentQty, row.StockLogsTotal, row.NonFiniteValues);
  return rows;
}

farm::Result<std::vector<NonFiniteQuantityCheck>> VerifyFiniteQuantities(
    const farm::db::Handle& db, const Options& options,
    const std::vector<SourceWarehouseCheck>& sources) {
  // Only the warehouses in sources are searched, so the caller passes VerifySourceWarehouses'
  // result after its case filter.
  std::vector<uint64_t> source_ids;
  for (const auto& s : sources)
    source_ids.push_back(s.SourceWarehouseID);
  const Filters filters = BuildFilters(options, "a.name", "kl.name");
  // All source ids travel as one array parameter, matched by ANY (?::bigint[]).
  const std::string ids = farm::db::IdArray(source_ids);
  // UNION, unlike UNION ALL, merges a stock row that is both a source row and a destination row
  // into one. Stock logs are searched only for destination rows, while source rows contribute only
  // their qty. Values are cast to text so that NaN and infinities are reported as the database
  // prints them.
  const std::string sql = fmt::format(
      "WITH destination AS (SELECT DISTINCT pw.id, pw.qty {rows}), "
      "stock_rows AS (SELECT pw.id, pw.qty FROM product_warehouses pw "
      "WHERE pw.warehouse_id = ANY (?::bigint[]) UNION SELECT id, qty FROM destination) "
      "SELECT * FROM ("
      "SELECT 'product_warehouses' AS tbl, 'qty' AS col, id, qty::text AS value FROM stock_rows "
      "WHERE {bad_qty} "
      // One pass over the ledger lines, each line's three quantities side by side.
      "UNION ALL SELECT 'stock_logs', v.col, sl.id, v.value::text FROM stock_logs sl "
      "CROSS JOIN LATERAL (VALUES ('increase', sl.increase), ('decrease', sl.decrease), "
      "('stock', sl.stock)) AS v(col, value) "
      "WHERE sl.product_warehouse_id IN (SELECT id FROM destination) AND {bad_value}"
      ") found ORDER BY tbl, col, id",
      fmt::arg("rows", DestinationRows(filters, "")),
      fmt::arg("bad_qty", farm::db::NonFiniteCondition("qty")),
      fmt::arg("bad_value", farm::db::NonFiniteCondition("v.value")));
  // The CTE's source-id parameter comes after the destination filters in the text.
  farm::db::Params ordered = filters.args;
  ordered.emplace_back(ids);
  TRY_ASSIGN(farm::db::Rows rows, db.Query(sql, ordered));
  return farm::db::ScanAll<NonFiniteQuantityCheck>(rows, [](const Row& r) {
    return NonFiniteQuantityCheck{r.Get<std::string>("tbl"), r.Get<std::string>("col"),
                                  r.Get<uint64_t>("id"), r.Get<std::string>("value")};
  });
}

farm::Result<std::optional<std::vector<OrphanedReferenceCheck>>> VerifyOrphanedReferences(
    const farm::db::Handle& db, const std::vector<SourceWarehouseCheck>& sources) {
  if (sources.empty())
    return std::vector<OrphanedReferenceCheck>{};
  std::vector<uint64_t> ids;
  for (const auto& s : sources)
    ids.push_back(s.SourceWarehouseID);
  struct RefCheck {
    const char* table;
    const char* column;
  };
  static constexpr RefCheck kRefChecks[] = {
      {"purchase_items", "warehouse_id"},
      {"stock_transfers", "from_warehouse_id"},
      {"stock_transfers", "to_warehouse_id"},
  };
  // found stays without a value until some count is positive, so it is returned as no value when
  // no table references any of the ids.
  std::optional<std::vector<OrphanedReferenceCheck>> found;
  // Each table and column pair is counted first, and its distinct referenced ids are fetched only
  // when the count is positive. The count is of referencing rows, not of warehouses: two purchase
  // items on warehouse 7 give an entry with count 2 and ids "7".
  for (const auto& ref : kRefChecks) {
    TRY_ASSIGN(
        int64_t count,
        farm::db::Scalar<int64_t>(
            db, fmt::format("SELECT COUNT(*) AS cnt FROM {} WHERE {} IN ?", ref.table, ref.column),
            {ids}));
    if (count <= 0)
      continue;
    TRY_ASSIGN(farm::db::Rows distinct,
               db.Query(fmt::format("SELECT DISTINCT {} FROM {} WHERE {} IN ?", ref.column,
                                    ref.table, ref.column),
                        {ids}));
    TRY_ASSIGN(auto referenced, farm::db::ScanAll<std::string>(distinct, [&](const Row& r) {
                 return r.Get<std::string>(ref.column);
               }));
    if (!found)
      found.emplace();
    found->push_back({ref.table, ref.column, count, farm::Join(referenced, ", ")});
  }
  return found;
}

VerificationSummary BuildSummary(const std::vector<SourceWarehouseCheck>& sources,
                                 const std::vector<DestinationWarehouseCheck>& destinations,
                                 const std::optional<std::vector<OrphanedReferenceCheck>>& orphans,
                                 const std::vector<NonFiniteQuantityCheck>& non_finite) {
  VerificationSummary s;
  // Any status other than CLEAN counts as dirty.
  s.TotalSourceWarehouses = static_cast<int64_t>(sources.size());
  for (const auto& row : sources) {
    if (row.Status == "CLEAN") {
      ++s.CleanSourceWarehouses;
    } else {
      ++s.DirtySourceWarehouses;
    }
  }
  s.TotalDestinationWarehouses = static_cast<int64_t>(destinations.size());
  // MATCHED and EMPTY count as matching, and DISCREPANCY as a discrepancy; any other status counts
  // in neither.
  for (const auto& row : destinations) {
    if (row.Status == "MATCHED" || row.Status == "EMPTY")
      ++s.MatchingDestinations;
    if (row.Status == "DISCREPANCY")
      ++s.DiscrepancyDestinations;
  }
  // FAIL depends on the number of orphan entries, not on TotalOrphanedReferences, which only sums
  // their counts for the report.
  const size_t orphan_entries = orphans ? orphans->size() : 0;
  if (orphans) {
    for (const auto& o : *orphans)
      s.TotalOrphanedReferences += o.ReferenceCount;
  }
  // A single dirty source, discrepancy, orphan entry or non-finite value fails the run. Three
  // CLEAN sources, destinations MATCHED and EMPTY, no orphan value and no non-finite quantities
  // give PASS.
  const bool fail = s.DirtySourceWarehouses > 0 || s.DiscrepancyDestinations > 0 ||
                    orphan_entries > 0 || !non_finite.empty();
  s.OverallStatus = fail ? "FAIL" : "PASS";
  return s;
}

}  // namespace tallycheck
