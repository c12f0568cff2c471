/*
 * Converts warehouses, product_warehouses and stock_logs rows into records, and records back into
 * insert parameters. Scan reads by column name, so column order in the query does not matter.
 * InsertValues must list its values in the order of kInsertColumns. Quantities go through
 * QuantityOf, so NULL reads as 0 and NaN or infinity throws NonFiniteValue with the row's id.
 */
#include "domain/stock_records.h"

namespace farm {

Warehouse Warehouse::Scan(const db::Row& r) {
  Warehouse w;
  w.ID = r.Get<uint64_t>("id");
  w.Name = r.Get<std::string>("name");
  w.Type = r.GetOpt<std::string>("type").value_or("");
  w.AreaID = r.GetOpt<uint64_t>("area_id").value_or(0);
  w.LocationID = r.GetOpt<uint64_t>("location_id");
  w.KandangID = r.GetOpt<uint64_t>("kandang_id");
  w.CreatedBy = r.GetOpt<uint64_t>("created_by").value_or(0);
  w.CreatedAt = r.GetOpt<Timestamp>("created_at").value_or(Timestamp{});
  w.UpdatedAt = r.GetOpt<Timestamp>("updated_at").value_or(Timestamp{});
  w.DeletedAt = r.GetOpt<Timestamp>("deleted_at");
  return w;
}

ProductWarehouse ProductWarehouse::Scan(const db::Row& r) {
  ProductWarehouse pw;
  pw.ID = r.Get<uint64_t>("id");
  pw.ProductID = r.Get<uint64_t>("product_id");
  pw.WarehouseID = r.Get<uint64_t>("warehouse_id");
  pw.ProjectFlockKandangID = r.GetOpt<uint64_t>("project_flock_kandang_id");
  // The default id column "id" names the row in a non-finite quantity error.
  pw.Quantity = db::QuantityOf(r, "qty", kTable);
  return pw;
}

db::Params ProductWarehouse::InsertValues() const {
  // The order must match kInsertColumns: product_id, warehouse_id, project_flock_kandang_id, qty.
  return {ProductID, WarehouseID, ProjectFlockKandangID, Quantity};
}

StockLog StockLog::Scan(const db::Row& r) {
  StockLog l;
  l.ID = r.Get<uint64_t>("id");
  l.ProductWarehouseID = r.Get<uint64_t>("product_warehouse_id");
  l.CreatedBy = r.GetOpt<uint64_t>("created_by").value_or(0);
  l.Increase = db::QuantityOf(r, "increase", kTable);
  l.Decrease = db::QuantityOf(r, "decrease", kTable);
  l.Stock = db::QuantityOf(r, "stock", kTable);
  l.LoggableType = r.GetOpt<std::string>("loggable_type").value_or("");
  l.LoggableID = r.GetOpt<uint64_t>("loggable_id").value_or(0);
  l.Notes = r.GetOpt<std::string>("notes").value_or("");
  l.CreatedAt = r.GetOpt<Timestamp>("created_at").value_or(Timestamp{});
  return l;
}

void StockLog::Stamp(Timestamp now) {
  // Only a zero CreatedAt is replaced, so a time already set survives. Stamp must run before
  // InsertValues, or the zero time is inserted.
  if (CreatedAt == Timestamp{})
    CreatedAt = now;
}

db::Params StockLog::InsertValues() const {
  // These nine values pair position by position with kInsertColumns; reordering either one alone
  // shifts every column after it.
  return {ProductWarehouseID, CreatedBy,  Increase, Decrease, Stock,
          LoggableType,       LoggableID, Notes,    CreatedAt};
}

}  // namespace farm
