#include "maintenance/stock_logs.h"

namespace farm::maintenance {

Status RecomputeStockLogs(const db::Handle& tx,
                          const std::vector<uint64_t>& product_warehouse_ids) {
  if (product_warehouse_ids.empty())
    return Ok();
  // id is unique, so the window's ORDER BY has no peers and every line sums exactly the lines
  // up to itself.
  TRY(tx.Exec(
      "WITH recalculated AS ("
      "SELECT id, SUM(COALESCE(increase, 0) - COALESCE(decrease, 0)) "
      "OVER (PARTITION BY product_warehouse_id ORDER BY created_at ASC, id ASC) AS running_stock "
      "FROM stock_logs WHERE product_warehouse_id IN ?) "
      "UPDATE stock_logs sl SET stock = recalculated.running_stock "
      "FROM recalculated WHERE sl.id = recalculated.id",
      {product_warehouse_ids}));
  return Ok();
}

}  // namespace farm::maintenance
