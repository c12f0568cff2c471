/*
 * Turns tallycheck's check results into a report string, either as one JSON document or as
 * tab-aligned text tables. In JSON mode each check record becomes an object through a ToJson
 * overload, and Array wraps a list of them. In table mode each section builds its own TabWriter,
 * flushes it into the output string and ends with a summary block. Orphan and non-finite sections
 * appear only when they have rows; the summary's overall status is always the last line.
 */
#include "tallycheck/render.h"

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/tabwriter.h"
#include "foundation/text.h"

namespace tallycheck {
namespace {

using farm::json::Value;

std::string DisplayOptionalString(const std::optional<std::string>& v) {
  // A missing value or a whitespace-only string shows as "-".
  return v && !farm::IsBlank(*v) ? *v : "-";
}

Value ToJson(const SourceWarehouseCheck& c) {
  Value v = Value::object();
  v["area_name"] = c.AreaName;
  v["kandang_location_name"] = c.KandangLocationName;
  v["kandang_id"] = c.KandangID;
  v["kandang_name"] = c.KandangName;
  v["source_warehouse_id"] = c.SourceWarehouseID;
  v["source_warehouse_name"] = c.SourceWarehouseName;
  v["case"] = c.Case;
  // A missing deletion time becomes JSON null rather than an empty string.
  v["deleted_at"] = c.DeletedAt ? Value(*c.DeletedAt) : Value(nullptr);
  v["stock_in_product_wh"] = c.StockInProductWH;
  v["active_purchase_items"] = c.ActivePurchaseItems;
  v["status"] = c.Status;
  return v;
}

Value ToJson(const DestinationWarehouseCheck& c) {
  Value v = Value::object();
  v["area_name"] = c.AreaName;
  v["kandang_location_name"] = c.KandangLocationName;
  v["farm_warehouse_id"] = c.FarmWarehouseID;
  v["farm_warehouse_name"] = c.FarmWarehouseName;
  v["product_id"] = c.ProductID;
  v["product_name"] = c.ProductName;
  v["current_qty"] = c.CurrentQty;
  v["stock_logs_total"] = c.StockLogsTotal;
  v["stock_logs_count"] = c.StockLogsCount;
  v["status"] = c.Status;
  return v;
}

Value ToJson(const OrphanedReferenceCheck& c) {
  Value v = Value::object();
  v["table"] = c.Table;
  v["column"] = c.Column;
  v["reference_count"] = c.ReferenceCount;
  v["deleted_warehouse_ids"] = c.DeletedWarehouseIDs;
  return v;
}

Value ToJson(const NonFiniteQuantityCheck& c) {
  Value v = Value::object();
  v["table"] = c.Table;
  v["column"] = c.Column;
  v["row_id"] = c.RowID;
  v["value"] = c.Value;
  return v;
}

Value ToJson(const VerificationSummary& s) {
  Value v = Value::object();
  v["total_source_warehouses"] = s.TotalSourceWarehouses;
  v["clean_source_warehouses"] = s.CleanSourceWarehouses;
  v["dirty_source_warehouses"] = s.DirtySourceWarehouses;
  v["total_destination_warehouses"] = s.TotalDestinationWarehouses;
  v["matching_destinations"] = s.MatchingDestinations;
  v["discrepancy_destinations"] = s.DiscrepancyDestinations;
  v["total_orphaned_references"] = s.TotalOrphanedReferences;
  v["overall_status"] = s.OverallStatus;
  return v;
}

// T must have one of the ToJson overloads above. An empty vector gives an empty JSON array, not
// null.
template <class T>
Value Array(const std::vector<T>& rows) {
  Value a = Value::array();
  for (const auto& r : rows)
    a.push_back(ToJson(r));
  return a;
}

// Tables: minimum cell width 2, tab width 8, padding 2, blanks; each flushed on its own.
farm::TabWriter NewTable() {
  return farm::TabWriter(2, 8, 2, ' ');
}

}  // namespace

std::string RenderVerification(const std::string& output,
                               const std::vector<SourceWarehouseCheck>& sources,
                               const std::vector<DestinationWarehouseCheck>& destinations,
                               const std::optional<std::vector<OrphanedReferenceCheck>>& orphans,
                               const VerificationSummary& summary,
                               const std::vector<NonFiniteQuantityCheck>& non_finite) {
  if (output == "json") {
    Value doc = Value::object();
    doc["destination_warehouses"] = Array(destinations);
    // The non_finite_quantities member is left out entirely when there are none, unlike the other
    // members.
    if (!non_finite.empty())
      doc["non_finite_quantities"] = Array(non_finite);
    // orphaned_references is null only when the orphan result is absent. An empty result gives [].
    doc["orphaned_references"] = orphans ? Array(*orphans) : Value(nullptr);
    doc["source_warehouses"] = Array(sources);
    doc["summary"] = ToJson(summary);
    return farm::json::EncodeDocument(doc);
  }

  std::string out;
  out += "\n=== SOURCE WAREHOUSES VERIFICATION ===\n";
  // An empty list prints a message instead of a table with only a header row.
  if (sources.empty()) {
    out += "No deleted warehouses found\n";
  } else {
    auto table = NewTable();
    table.Write(
        "AREA\tLOKASI\tKANDANG\tWAREHOUSE\tCASE\tDELETED_AT\tSTOCK_IN_PW\tPURCHASE_"
        "ITEMS\tSTATUS\n");
    for (const auto& r : sources) {
      // Quantities print with three decimals, so 12.5 becomes 12.500. Name fields go through
      // CellText, while Case, Status and counts are formatted directly.
      table.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{}\n",
                              farm::CellText(r.AreaName), farm::CellText(r.KandangLocationName),
                              farm::CellText(r.KandangName), farm::CellText(r.SourceWarehouseName),
                              r.Case, DisplayOptionalString(r.DeletedAt), r.StockInProductWH,
                              r.ActivePurchaseItems, r.Status));
    }
    out += table.Flush();
  }

  out += "\n=== DESTINATION WAREHOUSES VERIFICATION ===\n";
  // This mirrors the source section: an empty list gets a message and no header row.
  if (destinations.empty()) {
    out += "No destination warehouses found\n";
  } else {
    auto table = NewTable();
    table.Write(
        "AREA\tLOKASI\tFARM_WAREHOUSE\tPRODUCT\tCURRENT_QTY\tSTOCK_LOGS_TOTAL\tLOGS_"
        "COUNT\tSTATUS\n");
    for (const auto& r : destinations) {
      // Both quantity columns use three decimals, so they can match on screen while differing
      // beyond the third decimal place.
      table.Write(fmt::format("{}\t{}\t{}\t{}\t{:.3f}\t{:.3f}\t{}\t{}\n",
                              farm::CellText(r.AreaName), farm::CellText(r.KandangLocationName),
                              farm::CellText(r.FarmWarehouseName), farm::CellText(r.ProductName),
                              r.CurrentQty, r.StockLogsTotal, r.StockLogsCount, r.Status));
    }
    out += table.Flush();
  }

  // The section is omitted both when the orphan result is absent and when it is empty.
  if (orphans && !orphans->empty()) {
    out += "\n=== ORPHANED REFERENCES (ERRORS) ===\n";
    auto table = NewTable();
    table.Write("TABLE\tCOLUMN\tCOUNT\tWAREHOUSE_IDS\n");
    for (const auto& r : *orphans) {
      table.Write(fmt::format("{}\t{}\t{}\t{}\n", r.Table, r.Column, r.ReferenceCount,
                              r.DeletedWarehouseIDs));
    }
    out += table.Flush();
  }

  if (!non_finite.empty()) {
    out += "\n=== NON-FINITE QUANTITIES (ERRORS) ===\n";
    auto table = NewTable();
    table.Write("TABLE\tCOLUMN\tROW_ID\tVALUE\n");
    for (const auto& r : non_finite)
      table.Write(fmt::format("{}\t{}\t{}\t{}\n", r.Table, r.Column, r.RowID, r.Value));
    out += table.Flush();
  }

  out += "\n=== SUMMARY ===\n";
  out += fmt::format("Source Warehouses: {} total, {} clean, {} dirty\n",
                     summary.TotalSourceWarehouses, summary.CleanSourceWarehouses,
                     summary.DirtySourceWarehouses);
  out += fmt::format("Destination Warehouses: {} total, {} matching, {} discrepancies\n",
                     summary.TotalDestinationWarehouses, summary.MatchingDestinations,
                     summary.DiscrepancyDestinations);
  out += fmt::format("Orphaned References: {}\n", summary.TotalOrphanedReferences);
  // This summary line appears only when the non-finite section above was printed.
  if (!non_finite.empty())
    out += fmt::format("Non-finite Quantities: {}\n", non_finite.size());
  out += fmt::format("Overall Status: {}\n", summary.OverallStatus);
  return out;
}

}  // namespace tallycheck
