/*
 * Reads a product warehouse's stock-log lines newest first, with an optional row limit.
 */
#include "transfer/stock_log_repository.h"

namespace farm::transfer {

Result<std::vector<StockLog>> StockLogRepository::GetByProductWarehouse(
    uint64_t product_warehouse_id, int64_t limit) const {
  constexpr const char* kNewestFirst =
      "SELECT * FROM stock_logs WHERE product_warehouse_id = ? "
      "ORDER BY created_at DESC, id DESC";
  // A limit of zero or less adds no LIMIT clause and returns every line.
  if (limit > 0) {
    return db::Select<StockLog>(DB(), std::string(kNewestFirst) + " LIMIT ?",
                                {product_warehouse_id, limit});
  }
  return db::Select<StockLog>(DB(), kNewestFirst, {product_warehouse_id});
}

}  // namespace farm::transfer
