/*
 * Appends a ledger line after reading the product warehouse's latest line for its running balance.
 * The caller's texts decide the wording of each failure.
 */
#include "transfer/stock_ledger.h"

#include "foundation/log.h"
#include "transfer/quantities.h"

namespace farm::transfer {

Status AppendStockLogLine(const StockLogRepository& logs, StockLog line,
                          const LedgerFailureTexts& texts) {
  auto latest = logs.GetByProductWarehouse(line.ProductWarehouseID, 1);
  if (!latest) {
    if (texts.log_read_failure)
      log::Errorf("Failed to get stock logs: {}", latest.error().Detailed());
    // A non-finite stock error keeps its own text, so the bad row is named instead of the generic
    // read failure.
    if (IsNonFinite(latest.error()))
      return std::unexpected(latest.error());
    return std::unexpected(StatusError(500, std::string(texts.read_failed)));
  }
  double balance = 0;
  if (!latest->empty()) {
    balance = latest->front().Stock;
  }
  // For example, a latest balance of 40 with Increase 5 and Decrease 0 stores 45. An empty ledger
  // starts from 0.
  line.Stock = balance + line.Increase - line.Decrease;
  if (!logs.CreateOne(line))
    return std::unexpected(StatusError(500, std::string(texts.insert_failed)));
  return Ok();
}

}  // namespace farm::transfer
