/*
 * Renders fold rows and their summary either as one JSON document with "rows" and "summary" keys,
 * or as a tab-aligned table followed by a summary line. Names that differ between variants come
 * from the FoldVariant: the source and target words in JSON keys, the column headers, and the
 * count key and label. Optional row fields are omitted from the JSON when absent and shown as "-"
 * in the table. Maps of updated references are left out of both forms when empty.
 */
#include "maintenance/fold_report.h"

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/tabwriter.h"
#include "maintenance/lists.h"

namespace farm::maintenance {
namespace {

using json::Value;

// Zero is treated like absent, so an id of 0 shows as "-".
std::string DisplayOptionalUint(const std::optional<uint64_t>& v) {
  return v && *v != 0 ? std::to_string(*v) : "-";
}

// Quantities show three decimals, so 12.5 prints as 12.500; absent prints "-".
std::string DisplayOptionalFloat(const std::optional<double>& v) {
  return v ? fmt::format("{:.3f}", *v) : "-";
}

// Warehouse keys follow the variant; a source_word of "kandang" gives kandang_warehouse_id and
// kandang_warehouse_name. The placement id, absorbed id and absorbed quantity are each added only
// when present.
Value RowJson(const FoldVariant& v, const FoldRow& r) {
  Value j = Value::object();
  j["area_name"] = r.AreaName;
  j["kandang_location_name"] = r.KandangLocationName;
  j["kandang_id"] = r.KandangID;
  j["kandang_name"] = r.KandangName;
  j[v.source_word + "_warehouse_id"] = r.SourceWarehouseID;
  j[v.source_word + "_warehouse_name"] = r.SourceWarehouseName;
  j[v.target_word + "_warehouse_id"] = r.TargetWarehouseID;
  j[v.target_word + "_warehouse_name"] = r.TargetWarehouseName;
  j["product_id"] = r.ProductID;
  j["product_name"] = r.ProductName;
  if (r.ProjectFlockKandangID)
    j["project_flock_kandang_id"] = *r.ProjectFlockKandangID;
  j["survivor_pw_id"] = r.SurvivorPWID;
  j["survivor_current_qty"] = r.SurvivorCurrentQty;
  if (r.AbsorbedPWID)
    j["absorbed_pw_id"] = *r.AbsorbedPWID;
  if (r.AbsorbedCurrentQty)
    j["absorbed_current_qty"] = *r.AbsorbedCurrentQty;
  return j;
}

Value CountsJson(const std::map<std::string, int64_t>& counts) {
  Value j = Value::object();
  for (const auto& [key, n] : counts)
    j[key] = n;  // std::map: keys in byte order
  return j;
}

// target_scope is added only when non-empty, the reference maps only when they have entries, and
// the deleted and soft-deleted counts only when nonzero.
Value SummaryJson(const FoldVariant& v, const FoldSummary& s) {
  Value j = Value::object();
  if (!s.TargetScope.empty())
    j["target_scope"] = s.TargetScope;
  j["plan_rows"] = s.PlanRows;
  j[v.count_key] = s.SourceWarehouses;
  j["survivor_product_warehouses"] = s.SurvivorProductWarehouses;
  j["absorbed_product_warehouses"] = s.AbsorbedProductWarehouses;
  j["needs_reflow_product_warehouses"] = s.NeedsReflowProductWarehouses;
  if (!s.UpdatedPWRefs.empty())
    j["updated_pw_refs"] = CountsJson(s.UpdatedPWRefs);
  if (!s.UpdatedWarehouseRefs.empty())
    j["updated_warehouse_refs"] = CountsJson(s.UpdatedWarehouseRefs);
  if (s.DeletedProductWarehouses != 0)
    j["deleted_product_warehouses"] = s.DeletedProductWarehouses;
  if (s.SoftDeletedWarehouses != 0)
    j["soft_deleted_warehouses"] = s.SoftDeletedWarehouses;
  return j;
}

}  // namespace

std::string RenderFold(const FoldVariant& v, const std::string& output,
                       const std::vector<FoldRow>& rows, const FoldSummary& s) {
  if (output == "json") {
    Value doc = Value::object();
    doc["rows"] = Value::array();
    for (const auto& r : rows)
      doc["rows"].push_back(RowJson(v, r));
    doc["summary"] = SummaryJson(v, s);
    return json::EncodeDocument(doc);
  }
  // Cells are tab-separated and are aligned into columns only when Flush runs.
  TabWriter table(2, 8, 2, ' ');
  table.Write(fmt::format(
      "AREA\tLOKASI\tKANDANG\t{}\t{}\tPRODUCT\tPFK_ID\tSURVIVOR_PW\tSURVIVOR_QTY\tABSORBED_PW\t"
      "ABSORBED_QTY\tNEEDS_REFLOW\n",
      v.source_header, v.target_header));
  // NEEDS_REFLOW is "true" exactly when the row has an absorbed product warehouse, and the
  // survivor quantity always prints with three decimals.
  for (const auto& r : rows) {
    table.Write(fmt::format(
        "{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{}\t{}\n", CellText(r.AreaName),
        CellText(r.KandangLocationName), CellText(r.KandangName), CellText(r.SourceWarehouseName),
        CellText(r.TargetWarehouseName), CellText(r.ProductName),
        DisplayOptionalUint(r.ProjectFlockKandangID), r.SurvivorPWID, r.SurvivorCurrentQty,
        DisplayOptionalUint(r.AbsorbedPWID), DisplayOptionalFloat(r.AbsorbedCurrentQty),
        r.AbsorbedPWID.has_value() ? "true" : "false"));
  }
  std::string out = table.Flush();
  out += "\nSummary: ";
  // Unlike the JSON form, the text form decides on target_scope from the variant, so it prints
  // even when the summary's value is empty; the deleted counts are always printed here.
  if (v.target_scope)
    out += fmt::format("target_scope={} ", s.TargetScope);
  out += fmt::format(
      "plan_rows={} {}={} survivor_pws={} absorbed_pws={} needs_reflow_pws={} "
      "deleted_product_warehouses={} soft_deleted_warehouses={}\n",
      s.PlanRows, v.count_label, s.SourceWarehouses, s.SurvivorProductWarehouses,
      s.AbsorbedProductWarehouses, s.NeedsReflowProductWarehouses, s.DeletedProductWarehouses,
      s.SoftDeletedWarehouses);
  // Each map of updated references gets its own block only when it has entries.
  if (!s.UpdatedPWRefs.empty())
    out += "Updated product_warehouse refs:\n" + PrintSortedCounts(s.UpdatedPWRefs);
  if (!s.UpdatedWarehouseRefs.empty()) {
    out += "Updated warehouse refs:\n" + PrintSortedCounts(s.UpdatedWarehouseRefs);
  }
  return out;
}

}  // namespace farm::maintenance
