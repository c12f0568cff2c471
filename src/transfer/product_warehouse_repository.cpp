#include "transfer/product_warehouse_repository.h"

namespace farm::transfer {

Result<ProductWarehouse> ProductWarehouseRepository::GetProductWarehouseByProductAndWarehouseID(
    uint64_t product_id, uint64_t warehouse_id) const {
  return db::First<ProductWarehouse>(
      DB(),
      "WITH owner AS ("
      "SELECT COALESCE((SELECT kandang_id FROM warehouses WHERE id = ?), 0) <> 0 AS kandang_owned"
      "), placed AS ("
      "SELECT pw.* FROM (SELECT * FROM product_warehouses WHERE product_id = ? "
      "AND warehouse_id = ? AND project_flock_kandang_id IS NOT NULL ORDER BY id DESC LIMIT 1) pw "
      "JOIN project_flock_kandangs pfk ON pfk.id = pw.project_flock_kandang_id "
      "AND pfk.closed_at IS NULL"
      "), shared AS ("
      "SELECT * FROM product_warehouses WHERE product_id = ? AND warehouse_id = ? "
      "AND project_flock_kandang_id IS NULL ORDER BY id ASC LIMIT 1"
      ") "
      "SELECT candidate.* FROM ("
      "SELECT placed.*, CASE WHEN owner.kandang_owned THEN 0 ELSE 1 END AS preference "
      "FROM placed CROSS JOIN owner "
      "UNION ALL "
      "SELECT shared.*, CASE WHEN owner.kandang_owned THEN 1 ELSE 0 END AS preference "
      "FROM shared CROSS JOIN owner"
      ") candidate ORDER BY candidate.preference LIMIT 1",
      {warehouse_id, product_id, warehouse_id, product_id, warehouse_id});
}

}  // namespace farm::transfer
