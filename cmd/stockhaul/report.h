// The two reports of stockhaul, as aligned tables or as one JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stockhaul/plan.h"

namespace stockhaul {

struct ApplySummary {
  int64_t RowsPlanned = 0;
  int64_t RowsApplied = 0;
  int64_t RowsSkipped = 0;
  int64_t RowsError = 0;
  int64_t RowsFailed = 0;
  int64_t GroupsPlanned = 0;
  int64_t GroupsApplied = 0;
};

struct RollbackDetailRow {
  std::string RunID;
  uint64_t TransferID = 0;
  std::string MovementNumber;
  std::string LocationName;
  std::string SourceWarehouseName;
  std::string FarmWarehouseName;
  std::string ProductName;
  double Qty = 0;
  std::string Status;
  std::string Reason;
};

// The row counts of the printed rows; the group counts are the caller's.
ApplySummary SummarizeRows(const std::vector<TransferReportRow>& rows, int64_t groups_planned,
                           int64_t groups_applied);

// "json" writes JSON, anything else the table.
std::string RenderTransferReport(const std::string& output,
                                 const std::vector<TransferReportRow>& rows,
                                 const ApplySummary& summary);
std::string RenderRollbackReport(const std::string& output,
                                 const std::vector<RollbackDetailRow>& rows);

}  // namespace stockhaul
