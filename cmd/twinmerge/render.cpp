/*
 * Builds twinmerge's report from the duplicate groups and the summary. With output "json", each
 * group and the summary become objects under "groups" and "summary" in one encoded document. Any
 * other output gives an aligned table, one row per group, followed by a plain-text summary block.
 */
#include "twinmerge/render.h"

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/tabwriter.h"
#include "maintenance/lists.h"

namespace twinmerge {
namespace {

using farm::json::Value;

Value ToJson(const DuplicateGroup& g) {
  Value v = Value::object();
  v["warehouse_id"] = g.WarehouseID;
  v["warehouse_name"] = g.WarehouseName;
  v["product_id"] = g.ProductID;
  v["product_name"] = g.ProductName;
  v["area_name"] = g.AreaName;
  v["location_name"] = g.LocationName;
  // A missing placement leaves the key out rather than writing null, so readers must take absence
  // as no placement.
  if (g.ProjectFlockKandangID)
    v["project_flock_kandang_id"] = *g.ProjectFlockKandangID;
  v["survivor_id"] = g.SurvivorID;
  v["survivor_qty"] = g.SurvivorQty;
  v["absorbed_count"] = g.AbsorbedCount;
  v["total_merged_qty"] = g.TotalMergedQty;
  v["absorbed_ids"] = g.AbsorbedIDs;
  return v;
}

Value ToJson(const ConsolidateSummary& s) {
  Value v = Value::object();
  v["total_duplicate_groups"] = s.TotalDuplicateGroups;
  v["total_product_warehouses"] = s.TotalProductWarehouses;
  // updated_references and deleted_product_warehouses appear only when nonzero, so a summary with
  // no reference counts and no deletions carries just the totals and the status.
  if (!s.UpdatedReferences.empty()) {
    Value counts = Value::object();
    for (const auto& [key, count] : s.UpdatedReferences)
      counts[key] = count;
    v["updated_references"] = std::move(counts);
  }
  if (s.DeletedProductWarehouses != 0)
    v["deleted_product_warehouses"] = s.DeletedProductWarehouses;
  v["overall_status"] = s.OverallStatus;
  return v;
}

// The placement cell is the id in decimal, or "-" when the group has none.
std::string PlacementCell(const std::optional<uint64_t>& id) {
  return id ? std::to_string(*id) : "-";
}

}  // namespace

std::string RenderConsolidation(const std::string& output,
                                const std::vector<DuplicateGroup>& groups,
                                const ConsolidateSummary& summary) {
  if (output == "json") {
    Value list = Value::array();
    for (const auto& g : groups)
      list.push_back(ToJson(g));
    Value doc = Value::object();
    doc["groups"] = std::move(list);
    doc["summary"] = ToJson(summary);
    return farm::json::EncodeDocument(doc);
  }

  // Minimum cell width 2, tab width 8, padding 2, blanks.
  farm::TabWriter table(2, 8, 2, ' ');
  table.Write(
      "AREA\tLOCATION\tWAREHOUSE\tPRODUCT\tPFK_ID\tSURVIVOR_ID\tSURVIVOR_QTY\tABSORBED_"
      "COUNT\tTOTAL_"
      "MERGED_QTY\tABSORBED_IDS\n");
  for (const auto& g : groups) {
    // Quantities print with three decimals, so 2.5 shows as 2.500. The cell order must match the
    // header written above.
    table.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{:.3f}\t{}\n",
                            farm::CellText(g.AreaName), farm::CellText(g.LocationName),
                            farm::CellText(g.WarehouseName), farm::CellText(g.ProductName),
                            PlacementCell(g.ProjectFlockKandangID), g.SurvivorID, g.SurvivorQty,
                            g.AbsorbedCount, g.TotalMergedQty, g.AbsorbedIDs));
  }
  std::string out = table.Flush();
  out += "\n=== SUMMARY ===\n";
  out += fmt::format("Duplicate groups found: {}\n", summary.TotalDuplicateGroups);
  out += fmt::format("Product warehouses to delete: {}\n", summary.TotalProductWarehouses);
  out += fmt::format("Overall status: {}\n", summary.OverallStatus);
  // The reference counts follow only when the summary holds any.
  if (!summary.UpdatedReferences.empty()) {
    out += "\nUpdated references:\n";
    out += farm::maintenance::PrintSortedCounts(summary.UpdatedReferences);
  }
  return out;
}

}  // namespace twinmerge
