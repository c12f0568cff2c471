/*
 * Builds the fold plan from a single query. Each row pairs a kandang warehouse's product warehouse
 * for a PAKAN or OVK product (the survivor) with the lowest-id LOKASI warehouse of the kandang's
 * location (the target). Where the target already holds the same product for the same placement,
 * the row also carries that product warehouse (the absorbed one). LoadFoldPlan can merge the rows
 * that pass the allocation filter with unfiltered rows. The remaining functions turn rows into id
 * sets, moves, the survivor-to-target map, comparable plan lines, a fingerprint and a summary,
 * using sorted sets so the output keeps a fixed order.
 */
#include "maintenance/fold_plan.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "dataaccess/nonfinite.h"
#include "foundation/fingerprint.h"
#include "foundation/text.h"

namespace farm::maintenance {
namespace {

// text starts with " AND " when non-empty, and args follows its placeholders in order.
struct Filters {
  std::string text;  // " AND ..." or ""
  db::Params args;
};

// The optional exact name filters, area first.
Filters NameFilters(const FoldOptions& o) {
  std::vector<std::string> conditions;
  Filters f;
  // An empty name adds no condition. The area goes first so the arguments match the placeholders:
  // with both set, the text is " AND a.name = ? AND kl.name = ?".
  if (!o.AreaName.empty()) {
    conditions.push_back("a.name = ?");
    f.args.emplace_back(o.AreaName);
  }
  if (!o.KandangLocationName.empty()) {
    conditions.push_back("kl.name = ?");
    f.args.emplace_back(o.KandangLocationName);
  }
  if (!conditions.empty())
    f.text = " AND " + Join(conditions, " AND ");
  return f;
}

// A std::set is already ascending, so the vector comes out sorted and free of duplicates.
std::vector<uint64_t> Sorted(std::set<uint64_t> ids) {
  return {ids.begin(), ids.end()};
}

}  // namespace

Result<std::vector<FoldRow>> LoadFoldRows(const db::Handle& db, const FoldVariant& v,
                                          const FoldOptions& o, bool allocation_filter) {
  // The name filters are the only bound parameters. Aliases and conditions are put into the SQL
  // text.
  const Filters filters = NameFilters(o);
  const std::string& t = v.target_alias;
  const std::string& a = v.absorbed_alias;
  std::string conditions = "w.deleted_at IS NULL AND w.kandang_id IS NOT NULL";
  // IS DISTINCT FROM counts a warehouse with a null location as being in the wrong location.
  if (v.wrong_location_only)
    conditions += " AND w.location_id IS DISTINCT FROM k.location_id";
  // Without the filter, warehouses whose purchases are still being consumed also enter the plan.
  if (allocation_filter) {
    // No active consumption of the warehouse's purchases of this product. Written as a join
    // from the purchase items to their allocations (the same rows as "stockable_id IN (the
    // warehouse's purchase items)") so the allocation index serves it; the IN form made the
    // planner scan every allocation once per plan row.
    conditions +=
        " AND NOT EXISTS (SELECT 1 FROM purchase_items pi JOIN stock_allocations sa ON "
        "sa.stockable_type = 'PURCHASE_ITEMS' AND sa.stockable_id = pi.id AND "
        "sa.status = 'ACTIVE' AND sa.allocation_purpose = 'CONSUME' AND sa.deleted_at IS NULL "
        "WHERE pi.warehouse_id = w.id AND pi.product_id = p.id)";
  }
  conditions += filters.text;
  if (o.SkipIncompleteLocations)
    conditions += " AND " + t + ".id IS NOT NULL";
  // The LATERAL join picks the lowest-id warehouse whose type is LOKASI, compared
  // case-insensitively with a null type read as empty. The absorbed product warehouse must match
  // product and placement, and IS NOT DISTINCT FROM lets two null placements match. Being a LEFT
  // JOIN, it leaves the absorbed columns null when there is none. Column aliases use source_word
  // and target_word and are read back under the same names below.
  const std::string sql = fmt::format(
      "SELECT a.name AS area_name, kl.name AS kandang_location_name, k.id AS kandang_id, "
      "k.name AS kandang_name, w.id AS {src}_warehouse_id, w.name AS {src}_warehouse_name, "
      "{t}.id AS {tgt}_warehouse_id, {t}.name AS {tgt}_warehouse_name, p.id AS product_id, "
      "p.name AS product_name, wp.project_flock_kandang_id, wp.id AS survivor_pw_id, "
      "COALESCE(wp.qty, 0) AS survivor_current_qty, {a}.id AS absorbed_pw_id, "
      "{a}.qty AS absorbed_current_qty, wp.qty::text AS survivor_qty_text, "
      "{a}.qty::text AS absorbed_qty_text "
      "FROM warehouses w "
      "JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL "
      "JOIN locations kl ON kl.id = k.location_id "
      "JOIN areas a ON a.id = kl.area_id "
      "JOIN LATERAL (SELECT w2.id, w2.name FROM warehouses w2 WHERE w2.location_id = "
      "k.location_id AND UPPER(COALESCE(w2.type, '')) = 'LOKASI' AND w2.deleted_at IS NULL "
      "ORDER BY w2.id ASC LIMIT 1) {t} ON TRUE "
      "JOIN product_warehouses wp ON wp.warehouse_id = w.id "
      "JOIN products p ON p.id = wp.product_id "
      "JOIN flags f ON f.flagable_id = p.id AND f.flagable_type = 'products' AND "
      "UPPER(f.name) IN ('PAKAN', 'OVK') "
      "LEFT JOIN product_warehouses {a} ON {a}.product_id = wp.product_id AND "
      "{a}.warehouse_id = {t}.id AND {a}.project_flock_kandang_id IS NOT DISTINCT FROM "
      "wp.project_flock_kandang_id "
      "WHERE {conditions} "
      "ORDER BY a.name ASC, kl.name ASC, k.name ASC, wp.id ASC, {a}.id ASC NULLS FIRST",
      fmt::arg("src", v.source_word), fmt::arg("tgt", v.target_word), fmt::arg("t", t),
      fmt::arg("a", a), fmt::arg("conditions", conditions));
  const std::string source_id = v.source_word + "_warehouse_id";
  const std::string source_name = v.source_word + "_warehouse_name";
  const std::string target_id = v.target_word + "_warehouse_id";
  const std::string target_name = v.target_word + "_warehouse_name";
  TRY_ASSIGN(db::Rows rows, db.Query(sql, filters.args));
  return db::ScanAll<FoldRow>(rows, [&](const db::Row& r) {
    // Quantities are read as text first: NaN or an infinity stops the plan with the row it
    // sits in instead of entering a report or a sum.
    for (const auto& [text, id] : {std::pair{"survivor_qty_text", "survivor_pw_id"},
                                   std::pair{"absorbed_qty_text", "absorbed_pw_id"}}) {
      if (const auto value = r.GetOpt<std::string>(text); value && db::IsNonFiniteText(*value)) {
        throw db::NonFiniteValue(
            db::NonFiniteQuantity(*value, "product_warehouses", "qty", r.Get<uint64_t>(id))
                .message);
      }
    }
    FoldRow row;
    row.AreaName = r.Get<std::string>("area_name");
    row.KandangLocationName = r.Get<std::string>("kandang_location_name");
    row.KandangID = r.Get<uint64_t>("kandang_id");
    row.KandangName = r.Get<std::string>("kandang_name");
    row.SourceWarehouseID = r.Get<uint64_t>(source_id);
    row.SourceWarehouseName = r.Get<std::string>(source_name);
    row.TargetWarehouseID = r.Get<uint64_t>(target_id);
    row.TargetWarehouseName = r.Get<std::string>(target_name);
    row.ProductID = r.Get<uint64_t>("product_id");
    row.ProductName = r.Get<std::string>("product_name");
    row.ProjectFlockKandangID = r.GetOpt<uint64_t>("project_flock_kandang_id");
    row.SurvivorPWID = r.Get<uint64_t>("survivor_pw_id");
    // The survivor's quantity reaches here through COALESCE, so a null becomes 0. The absorbed
    // quantity stays optional.
    row.SurvivorCurrentQty = r.Get<double>("survivor_current_qty");
    row.AbsorbedPWID = r.GetOpt<uint64_t>("absorbed_pw_id");
    row.AbsorbedCurrentQty = r.GetOpt<double>("absorbed_current_qty");
    return row;
  });
}

// Keeps the first row for each survivor id, in input order, and drops any later row with the same
// survivor.
std::vector<FoldRow> DeduplicatePlanRows(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> seen;
  std::vector<FoldRow> out;
  for (const auto& row : rows) {
    if (seen.insert(row.SurvivorPWID).second)
      out.push_back(row);
  }
  return out;
}

Result<std::vector<FoldRow>> LoadFoldPlan(const db::Handle& db, const FoldVariant& variant,
                                          const FoldOptions& options) {
  auto loaded = LoadFoldRows(db, variant, options, /*allocation_filter=*/true);
  if (!loaded)
    return std::unexpected(Wrap(loaded.error(), variant.load_failure));
  std::vector<FoldRow> rows = std::move(*loaded);
  // Filtered rows come first, so they win in deduplication. For example, survivors {1,2} filtered
  // and {1,2,3} unfiltered merge to {1,2,3}.
  if (options.AllowMovingAllocatedStocks) {
    auto allocated = LoadFoldRows(db, variant, options, /*allocation_filter=*/false);
    if (!allocated)
      return std::unexpected(Wrap(allocated.error(), "failed to load allocated plan rows"));
    rows.insert(rows.end(), allocated->begin(), allocated->end());
    rows = DeduplicatePlanRows(rows);
  }
  return rows;
}

namespace {

// Absent optional ids print as "-". Quantities are left out, so two plans agree here when only
// their quantities differ.
std::string FoldPlanLine(const FoldRow& r) {
  return fmt::format("survivor={} absorbed={} source={} target={} product={} placement={}",
                     r.SurvivorPWID, r.AbsorbedPWID ? std::to_string(*r.AbsorbedPWID) : "-",
                     r.SourceWarehouseID, r.TargetWarehouseID, r.ProductID,
                     r.ProjectFlockKandangID ? std::to_string(*r.ProjectFlockKandangID) : "-");
}

}  // namespace

std::vector<std::string> FoldPlanLines(const std::vector<FoldRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& r : rows)
    lines.push_back(FoldPlanLine(r));
  // Sorting makes the comparison in ApplyFold independent of row order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string FoldPlanFingerprint(const std::vector<FoldRow>& rows) {
  std::vector<std::string> lines;
  lines.reserve(rows.size());
  for (const auto& r : rows) {
    // Quantities are formatted to three decimals, so 2.0004 and 2.0001 both give "2.000" and leave
    // the fingerprint unchanged.
    lines.push_back(
        fmt::format("{} survivor_qty={:.3f} absorbed_qty={}", FoldPlanLine(r), r.SurvivorCurrentQty,
                    r.AbsorbedCurrentQty ? fmt::format("{:.3f}", *r.AbsorbedCurrentQty) : "-"));
  }
  return PlanFingerprint(std::move(lines));
}

// Sources and targets together, ascending, as passed to the locking step.
std::vector<uint64_t> PlanWarehouseIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows) {
    ids.insert(r.SourceWarehouseID);
    ids.insert(r.TargetWarehouseID);
  }
  return Sorted(ids);
}

std::vector<uint64_t> PlanProductWarehouseIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows) {
    ids.insert(r.SurvivorPWID);
    // An absorbed id of 0 is treated as absent here and in the helpers below.
    if (r.AbsorbedPWID && *r.AbsorbedPWID != 0)
      ids.insert(*r.AbsorbedPWID);
  }
  return Sorted(ids);
}

// Lists the locations that have a live kandang warehouse but no live LOKASI warehouse, the ones
// the plan query's LATERAL join leaves out, under the same name filters.
Result<std::vector<std::string>> PassedOverLocations(const db::Handle& db, const FoldOptions& o) {
  const Filters filters = NameFilters(o);
  TRY_ASSIGN(db::Rows rows,
             db.Query("SELECT DISTINCT kl.name AS location_name, a.name AS area_name "
                      "FROM warehouses w "
                      "JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL "
                      "JOIN locations kl ON kl.id = k.location_id "
                      "JOIN areas a ON a.id = kl.area_id "
                      "WHERE w.deleted_at IS NULL AND w.kandang_id IS NOT NULL "
                      "AND NOT EXISTS (SELECT 1 FROM warehouses w2 WHERE w2.location_id = "
                      "k.location_id AND UPPER(COALESCE(w2.type, '')) = 'LOKASI' AND "
                      "w2.deleted_at IS NULL)" +
                          filters.text + " ORDER BY a.name, kl.name",
                      filters.args));
  // Each entry reads "location (area area_name)", ordered by area and then location.
  return db::ScanAll<std::string>(rows, [](const db::Row& r) {
    return fmt::format("{} (area {})", r.Get<std::string>("location_name"),
                       r.Get<std::string>("area_name"));
  });
}

std::vector<uint64_t> UniqueSourceWarehouseIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows)
    ids.insert(r.SourceWarehouseID);
  return Sorted(ids);
}

std::vector<uint64_t> UniqueSurvivorIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows)
    ids.insert(r.SurvivorPWID);
  return Sorted(ids);
}

std::vector<uint64_t> UniqueAbsorbedIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows) {
    if (r.AbsorbedPWID && *r.AbsorbedPWID != 0)
      ids.insert(*r.AbsorbedPWID);
  }
  return Sorted(ids);
}

// Survivors that actually absorb a product warehouse. These are the ones whose stock logs and FIFO
// are rebuilt.
std::vector<uint64_t> UniqueDuplicateSurvivorIDs(const std::vector<FoldRow>& rows) {
  std::set<uint64_t> ids;
  for (const auto& r : rows) {
    if (r.AbsorbedPWID && *r.AbsorbedPWID != 0)
      ids.insert(r.SurvivorPWID);
  }
  return Sorted(ids);
}

std::vector<PWMove> UniquePWMoves(const std::vector<FoldRow>& rows) {
  std::vector<PWMove> moves;
  std::set<std::pair<uint64_t, uint64_t>> seen;
  for (const auto& r : rows) {
    // Rows with no absorbed id, an id of 0, or a self-move are skipped. Exact repeated pairs are
    // dropped, but one source with two targets stays twice.
    if (!r.AbsorbedPWID || *r.AbsorbedPWID == 0 || *r.AbsorbedPWID == r.SurvivorPWID)
      continue;
    if (seen.insert({*r.AbsorbedPWID, r.SurvivorPWID}).second) {
      moves.push_back({*r.AbsorbedPWID, r.SurvivorPWID});
    }
  }
  return moves;
}

std::vector<WarehouseMove> UniqueWarehouseMoves(const std::vector<FoldRow>& rows) {
  std::vector<WarehouseMove> moves;
  std::set<uint64_t> seen;
  for (const auto& r : rows) {
    // The first target seen for a source wins. Later rows with other targets are ignored.
    if (seen.insert(r.SourceWarehouseID).second) {
      moves.push_back({r.SourceWarehouseID, r.TargetWarehouseID});
    }
  }
  return moves;
}

std::map<uint64_t, uint64_t> BuildSurvivorWarehouseMap(const std::vector<FoldRow>& rows) {
  std::map<uint64_t, uint64_t> map;
  // A later row overwrites an earlier one, so the last target seen for a survivor wins.
  for (const auto& r : rows)
    map[r.SurvivorPWID] = r.TargetWarehouseID;
  return map;
}

FoldSummary SummarizePlan(const FoldVariant& v, const std::vector<FoldRow>& rows) {
  FoldSummary s;
  // The scope is set only for variants with target_scope, and is "farm".
  if (v.target_scope)
    s.TargetScope = "farm";
  s.PlanRows = static_cast<int64_t>(rows.size());
  // Each count is the size of the sorted, de-duplicated id set from the helpers above.
  s.SourceWarehouses = static_cast<int64_t>(UniqueSourceWarehouseIDs(rows).size());
  s.SurvivorProductWarehouses = static_cast<int64_t>(UniqueSurvivorIDs(rows).size());
  s.AbsorbedProductWarehouses = static_cast<int64_t>(UniqueAbsorbedIDs(rows).size());
  s.NeedsReflowProductWarehouses = static_cast<int64_t>(UniqueDuplicateSurvivorIDs(rows).size());
  return s;
}

}  // namespace farm::maintenance
