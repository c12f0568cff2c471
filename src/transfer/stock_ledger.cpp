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
    return std::unexpected(StatusError(500, std::string(texts.read_failed)));
  }
  double balance = 0;
  if (!latest->empty()) {
    const StockLog& last = latest->front();
    TRY(EnsureFiniteQuantity(last.Stock, StockLog::kTable, "stock", last.ID));
    balance = last.Stock;
  }
  line.Stock = balance + line.Increase - line.Decrease;
  if (!logs.CreateOne(line))
    return std::unexpected(StatusError(500, std::string(texts.insert_failed)));
  return Ok();
}

}  // namespace farm::transfer
