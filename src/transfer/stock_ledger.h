// Appending lines to the stock ledger of a product warehouse with their running balance.
#pragma once

#include <string_view>

#include "domain/stock_records.h"
#include "foundation/error.h"
#include "transfer/stock_log_repository.h"

namespace farm::transfer {

// The words of the two ways an append can fail, as the calling operation gives them.
struct LedgerFailureTexts {
  std::string_view read_failed;    // the latest line could not be read (status 500)
  std::string_view insert_failed;  // the new line could not be inserted (status 500)
  bool log_read_failure = false;   // also log "Failed to get stock logs: %+v" at error level
};

// Inserts line into the ledger of line.ProductWarehouseID with Stock = the stock of the
// product warehouse's latest line (0 when it has none) + Increase - Decrease. A latest stock
// that is not a finite number stops with "non-finite quantity in stock_logs.stock of row %d"
// before anything is written. Two statements on the repository's handle.
Status AppendStockLogLine(const StockLogRepository& logs, StockLog line,
                          const LedgerFailureTexts& texts);

}  // namespace farm::transfer
