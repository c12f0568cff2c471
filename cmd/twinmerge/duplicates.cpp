/*
 * Finds sets of product_warehouses rows that share a warehouse, product and placement, and returns
 * one DuplicateGroup per set. In each set the lowest id is the survivor and the other rows are
 * absorbed. A single SQL query does the grouping, and Scan maps each result row, throwing when the
 * set holds a non-finite quantity. ParseAbsorbedIDs turns the query's comma-separated id text back
 * into numbers for the merge.
 */
#include "twinmerge/duplicates.h"

#include <charconv>

#include <fmt/format.h>

#include "dataaccess/nonfinite.h"
#include "foundation/text.h"

namespace twinmerge {

DuplicateGroup DuplicateGroup::Scan(const farm::db::Row& r) {
  // NaN or an infinity in a row of the set would make its totals meaningless: the row is named.
  if (const auto id = r.GetOpt<uint64_t>("non_finite_id")) {
    // This throws instead of returning an error. The message names the table, the column and the
    // lowest bad row id of the set.
    throw farm::db::NonFiniteValue(
        farm::db::NonFiniteQuantity(r.Get<std::string>("non_finite_value"), "product_warehouses",
                                    "qty", *id)
            .message);
  }
  DuplicateGroup g;
  g.WarehouseID = r.Get<uint64_t>("warehouse_id");
  g.WarehouseName = r.Get<std::string>("warehouse_name");
  g.ProductID = r.Get<uint64_t>("product_id");
  g.ProductName = r.Get<std::string>("product_name");
  g.AreaName = r.Get<std::string>("area_name");
  g.LocationName = r.Get<std::string>("location_name");
  g.ProjectFlockKandangID = r.GetOpt<uint64_t>("project_flock_kandang_id");
  g.SurvivorID = r.Get<uint64_t>("survivor_id");
  // survivor_qty and total_merged_qty are given 0 by the query when SQL yields NULL.
  g.SurvivorQty = r.Get<double>("survivor_qty");
  // absorbed_count is the set size minus one, so a set of 3 rows gives 2.
  g.AbsorbedCount = r.Get<int64_t>("absorbed_count");
  g.TotalMergedQty = r.Get<double>("total_merged_qty");
  // An absent aggregate becomes an empty string, which ParseAbsorbedIDs reads as no ids.
  g.AbsorbedIDs = r.GetOpt<std::string>("absorbed_ids").value_or("");
  return g;
}

farm::Result<std::vector<DuplicateGroup>> FindDuplicateProductWarehouses(const farm::db::Handle& db,
                                                                         const Options& options) {
  std::string area_filter;
  farm::db::Params params;
  // The area filter sits inside the CTE, before the window functions, so only rows in that area
  // are counted, summed or considered as survivors. Rows with no area never match it.
  if (!options.AreaName.empty()) {
    area_filter = "WHERE a.name = ? ";
    params.emplace_back(options.AreaName);
  }
  // The window partitions and the grouping both treat a missing placement as one value. The
  // survivor's quantity is read from the group's own survivor row (d.survivor_id of the outer
  // row). Absorbed ids are ordered as text in byte order, so 100 comes before 9.
  const std::string sql = fmt::format(
      "WITH duplicates AS ("
      "SELECT pw.warehouse_id, w.name AS warehouse_name, pw.product_id, p.name AS product_name, "
      "COALESCE(a.name, 'N/A') AS area_name, COALESCE(l.name, 'N/A') AS location_name, "
      "pw.project_flock_kandang_id, pw.id, pw.qty, "
      "MIN(pw.id) OVER (PARTITION BY pw.warehouse_id, pw.product_id, pw.project_flock_kandang_id) "
      "AS survivor_id, "
      "COUNT(*) OVER (PARTITION BY pw.warehouse_id, pw.product_id, pw.project_flock_kandang_id) "
      "AS duplicate_count, "
      "SUM(pw.qty) OVER (PARTITION BY pw.warehouse_id, pw.product_id, pw.project_flock_kandang_id) "
      "AS total_qty "
      "FROM product_warehouses pw "
      "JOIN warehouses w ON w.id = pw.warehouse_id "
      "JOIN products p ON p.id = pw.product_id "
      "LEFT JOIN locations l ON l.id = w.location_id "
      "LEFT JOIN areas a ON a.id = l.area_id "
      "{area}) "
      "SELECT d.warehouse_id, d.warehouse_name, d.product_id, d.product_name, d.area_name, "
      "d.location_name, d.project_flock_kandang_id, d.survivor_id, "
      "COALESCE((SELECT d2.qty FROM duplicates d2 WHERE d2.id = d.survivor_id LIMIT 1), 0) "
      "AS survivor_qty, "
      "d.duplicate_count - 1 AS absorbed_count, "
      "COALESCE(d.total_qty, 0) AS total_merged_qty, "
      "STRING_AGG(d.id::text, ', ' ORDER BY d.id::text COLLATE \"C\") "
      "FILTER (WHERE d.id <> d.survivor_id) AS absorbed_ids, "
      "MIN(d.id) FILTER (WHERE {bad}) AS non_finite_id, "
      "MIN(d.qty::text) FILTER (WHERE {bad}) AS non_finite_value "
      "FROM duplicates d WHERE d.duplicate_count > 1 "
      "GROUP BY d.warehouse_id, d.warehouse_name, d.product_id, d.product_name, d.area_name, "
      "d.location_name, d.project_flock_kandang_id, d.survivor_id, d.total_qty, "
      "d.duplicate_count "
      "ORDER BY d.area_name, d.location_name, d.warehouse_name, d.product_name, "
      "d.warehouse_id, d.product_id, d.project_flock_kandang_id NULLS FIRST",
      fmt::arg("area", area_filter), fmt::arg("bad", farm::db::NonFiniteCondition("d.qty")));
  return farm::db::Select<DuplicateGroup>(db, sql, params);
}

farm::Result<std::vector<uint64_t>> ParseAbsorbedIDs(const std::string& absorbed_ids) {
  std::vector<uint64_t> ids;
  // A blank or empty list gives no ids and no error.
  if (farm::IsBlank(absorbed_ids))
    return ids;
  // The separator matches the ", " that the query's STRING_AGG puts between ids.
  for (const auto& piece : farm::Split(absorbed_ids, ", ")) {
    uint64_t id = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    // A piece is rejected if it is empty, has trailing characters or does not fit the type. For
    // example, "12,15" fails because parsing stops at the comma, and "12, x" fails on x.
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty()) {
      return std::unexpected(farm::Errorf("invalid absorbed id {}", farm::Quote(piece)));
    }
    // Ids keep the order of the text, so "100, 9" yields 100 and then 9.
    ids.push_back(id);
  }
  return ids;
}

}  // namespace twinmerge
