/*
 * Turns the rows of a stockhaul run into its printed report, either as one JSON document or as an
 * aligned text table. SummarizeRows derives the row counts from each row's status and takes the
 * group counts from its caller. RenderTransferReport then writes the rows together with that
 * summary, and RenderRollbackReport writes rollback rows with no summary. The per-row JSON helpers
 * use the same field names as the table columns and leave out optional fields that are absent. The
 * table paths pass the name columns through CellText and print quantities with three decimals.
 */
#include "stockhaul/report.h"

#include <fmt/format.h>

#include "foundation/json.h"
#include "foundation/tabwriter.h"

namespace stockhaul {
namespace {

using farm::CellText;
using farm::json::Value;

// Optional ids and names are written only when present, and the reason only when non-empty, so a
// JSON reader must treat those keys as possibly missing rather than null.
Value RowJson(const TransferReportRow& r) {
  Value v = Value::object();
  v["run_id"] = r.RunID;
  v["source_type"] = r.SourceType;
  v["location_id"] = r.LocationID;
  v["location_name"] = r.LocationName;
  v["source_warehouse_id"] = r.SourceWarehouseID;
  v["source_warehouse_name"] = r.SourceWarehouseName;
  if (r.FarmWarehouseID)
    v["farm_warehouse_id"] = *r.FarmWarehouseID;
  if (r.FarmWarehouseName)
    v["farm_warehouse_name"] = *r.FarmWarehouseName;
  v["product_warehouse_id"] = r.ProductWarehouseID;
  v["product_id"] = r.ProductID;
  v["product_name"] = r.ProductName;
  v["on_hand_qty"] = r.OnHandQty;
  v["allocated_qty"] = r.AllocatedQty;
  v["qty"] = r.Qty;
  v["status"] = r.Status;
  if (!r.Reason.empty())
    v["reason"] = r.Reason;
  if (r.TransferID)
    v["transfer_id"] = *r.TransferID;
  if (r.MovementNumber)
    v["movement_number"] = *r.MovementNumber;
  return v;
}

// The key names match the Summary line of the table output, so both forms carry the same seven
// counts.
Value SummaryJson(const ApplySummary& s) {
  Value v = Value::object();
  v["rows_planned"] = s.RowsPlanned;
  v["rows_applied"] = s.RowsApplied;
  v["rows_skipped"] = s.RowsSkipped;
  v["rows_error"] = s.RowsError;
  v["rows_failed"] = s.RowsFailed;
  v["groups_planned"] = s.GroupsPlanned;
  v["groups_applied"] = s.GroupsApplied;
  return v;
}

// Unlike RowJson, the farm warehouse, transfer id and movement number are always written because
// these fields are not optional here; only an empty reason is left out.
Value RollbackJson(const RollbackDetailRow& r) {
  Value v = Value::object();
  v["run_id"] = r.RunID;
  v["transfer_id"] = r.TransferID;
  v["movement_number"] = r.MovementNumber;
  v["location_name"] = r.LocationName;
  v["source_warehouse_name"] = r.SourceWarehouseName;
  v["farm_warehouse_name"] = r.FarmWarehouseName;
  v["product_name"] = r.ProductName;
  v["qty"] = r.Qty;
  v["status"] = r.Status;
  if (!r.Reason.empty())
    v["reason"] = r.Reason;
  return v;
}

// Minimum cell width 0, tab width 0, padding 2, blanks.
farm::TabWriter NewTable() {
  return farm::TabWriter(0, 0, 2, ' ');
}

}  // namespace

// Eligible, applied and failed rows all count as planned; skipped and error rows do not, and any
// other status is counted nowhere. For statuses eligible, applied, failed, skipped and error the
// result is planned 3, applied 1, failed 1, skipped 1, error 1.
ApplySummary SummarizeRows(const std::vector<TransferReportRow>& rows, int64_t groups_planned,
                           int64_t groups_applied) {
  ApplySummary s;
  for (const auto& r : rows) {
    if (r.Status == "eligible") {
      ++s.RowsPlanned;
    } else if (r.Status == "applied") {
      ++s.RowsPlanned;
      ++s.RowsApplied;
    } else if (r.Status == "failed") {
      ++s.RowsPlanned;
      ++s.RowsFailed;
    } else if (r.Status == "skipped") {
      ++s.RowsSkipped;
    } else if (r.Status == "error") {
      ++s.RowsError;
    }
  }
  s.GroupsPlanned = groups_planned;
  s.GroupsApplied = groups_applied;
  return s;
}

std::string RenderTransferReport(const std::string& output,
                                 const std::vector<TransferReportRow>& rows,
                                 const ApplySummary& summary) {
  // "rows" is set to an empty array before the loop, so a run with no rows still writes "rows": []
  // rather than leaving the key out.
  if (output == "json") {
    Value doc = Value::object();
    doc["rows"] = Value::array();
    for (const auto& r : rows)
      doc["rows"].push_back(RowJson(r));
    doc["summary"] = SummaryJson(summary);
    return farm::json::EncodeDocument(doc);
  }
  auto table = NewTable();
  table.Write(
      "RUN_ID\tSOURCE_TYPE\tLOCATION\tSOURCE_WAREHOUSE\tFARM_WAREHOUSE\tPRODUCT\tON_HAND\t"
      "ALLOCATED\tLEFTOVER\tSTATUS\tREASON\tTRANSFER_ID\tMOVEMENT_NUMBER\n");
  for (const auto& r : rows) {
    // The LEFTOVER column shows Qty. A missing farm warehouse prints an empty cell, while a
    // missing transfer id or movement number prints "-".
    table.Write(fmt::format(
        "{}\t{}\t{}\t{}\t{}\t{}\t{:.3f}\t{:.3f}\t{:.3f}\t{}\t{}\t{}\t{}\n", r.RunID, r.SourceType,
        CellText(r.LocationName), CellText(r.SourceWarehouseName),
        CellText(r.FarmWarehouseName.value_or("")), CellText(r.ProductName), r.OnHandQty,
        r.AllocatedQty, r.Qty, r.Status, CellText(r.Reason),
        r.TransferID ? std::to_string(*r.TransferID) : "-", r.MovementNumber.value_or("-")));
  }
  // The summary line is appended after the flush, so it is not aligned with the table's columns.
  std::string out = table.Flush();
  out += fmt::format(
      "\nSummary: rows_planned={} rows_applied={} rows_skipped={} rows_error={} rows_failed={} "
      "groups_planned={} groups_applied={}\n",
      summary.RowsPlanned, summary.RowsApplied, summary.RowsSkipped, summary.RowsError,
      summary.RowsFailed, summary.GroupsPlanned, summary.GroupsApplied);
  return out;
}

std::string RenderRollbackReport(const std::string& output,
                                 const std::vector<RollbackDetailRow>& rows) {
  if (output == "json") {
    Value doc = Value::object();
    doc["rows"] = Value::array();
    for (const auto& r : rows)
      doc["rows"].push_back(RollbackJson(r));
    return farm::json::EncodeDocument(doc);
  }
  auto table = NewTable();
  table.Write(
      "RUN_ID\tTRANSFER_ID\tMOVEMENT_NUMBER\tLOCATION\tSOURCE_WAREHOUSE\tFARM_WAREHOUSE\tPRODUCT\t"
      "QTY\tSTATUS\tREASON\n");
  for (const auto& r : rows) {
    // Only the quantity gets three decimals; the transfer id and movement number are printed as
    // they are, without CellText.
    table.Write(fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{:.3f}\t{}\t{}\n", CellText(r.RunID),
                            r.TransferID, r.MovementNumber, CellText(r.LocationName),
                            CellText(r.SourceWarehouseName), CellText(r.FarmWarehouseName),
                            CellText(r.ProductName), r.Qty, r.Status, CellText(r.Reason)));
  }
  // The rollback report is the table alone, with no summary line.
  return table.Flush();
}

}  // namespace stockhaul
