/*
 * Converts rows of the stock transfer tables into StockTransfer and StockTransferDetail and back
 * again. Scan reads each column by name. A NULL becomes 0, an empty string or a default Timestamp,
 * unless the field is an optional. Stamp fills in timestamps that are still unset, and
 * InsertValues lists the fields in the order of the type's kInsertColumns. Call Stamp before
 * InsertValues, or default timestamps go into created_at and updated_at.
 */
#include "domain/transfer_records.h"

namespace farm {
namespace {

// Each timestamp is set only while it still equals a default Timestamp. A value already read by
// Scan or stamped earlier is kept, so a second call changes nothing.
void StampBoth(Timestamp& created, Timestamp& updated, Timestamp now) {
  if (created == Timestamp{})
    created = now;
  if (updated == Timestamp{})
    updated = now;
}

}  // namespace

StockTransfer StockTransfer::Scan(const db::Row& r) {
  StockTransfer t;
  t.ID = r.Get<uint64_t>("id");
  t.MovementNumber = r.Get<std::string>("movement_number");
  // Here a NULL warehouse turns into 0 and can no longer be told apart from a stored 0. The
  // detail's warehouse ids stay optional instead.
  t.FromWarehouseID = r.GetOpt<uint64_t>("from_warehouse_id").value_or(0);
  t.ToWarehouseID = r.GetOpt<uint64_t>("to_warehouse_id").value_or(0);
  t.TransferDate = r.GetOpt<Timestamp>("transfer_date").value_or(Timestamp{});
  t.Reason = r.GetOpt<std::string>("reason").value_or("");
  t.CreatedBy = r.GetOpt<uint64_t>("created_by").value_or(0);
  t.CreatedAt = r.GetOpt<Timestamp>("created_at").value_or(Timestamp{});
  t.UpdatedAt = r.GetOpt<Timestamp>("updated_at").value_or(Timestamp{});
  t.DeletedAt = r.GetOpt<Timestamp>("deleted_at");
  return t;
}

void StockTransfer::Stamp(Timestamp now) {
  StampBoth(CreatedAt, UpdatedAt, now);
}

// The order must match kInsertColumns position by position. A reordered field would be bound to
// another column.
db::Params StockTransfer::InsertValues() const {
  return {MovementNumber, FromWarehouseID, ToWarehouseID, TransferDate,
          Reason,         CreatedBy,       CreatedAt,     UpdatedAt};
}

StockTransferDetail StockTransferDetail::Scan(const db::Row& r) {
  StockTransferDetail d;
  d.ID = r.Get<uint64_t>("id");
  d.StockTransferID = r.GetOpt<uint64_t>("stock_transfer_id").value_or(0);
  d.ProductID = r.GetOpt<uint64_t>("product_id").value_or(0);
  // Kept optional, so a NULL source or destination product warehouse stays distinct from id 0.
  d.SourceProductWarehouseID = r.GetOpt<uint64_t>("source_product_warehouse_id");
  d.UsageQty = db::QuantityOf(r, "usage_qty", kTable);
  d.PendingQty = db::QuantityOf(r, "pending_qty", kTable);
  d.DestProductWarehouseID = r.GetOpt<uint64_t>("dest_product_warehouse_id");
  d.TotalQty = db::QuantityOf(r, "total_qty", kTable);
  d.TotalUsed = db::QuantityOf(r, "total_used", kTable);
  d.ExpenseNonstockID = r.GetOpt<uint64_t>("expense_nonstock_id");
  d.CreatedAt = r.GetOpt<Timestamp>("created_at").value_or(Timestamp{});
  d.UpdatedAt = r.GetOpt<Timestamp>("updated_at").value_or(Timestamp{});
  d.DeletedAt = r.GetOpt<Timestamp>("deleted_at");
  return d;
}

void StockTransferDetail::Stamp(Timestamp now) {
  StampBoth(CreatedAt, UpdatedAt, now);
}

// The order must match the 11 names of kInsertColumns, with the optional ids passed through as
// they are.
db::Params StockTransferDetail::InsertValues() const {
  return {StockTransferID, ProductID,  SourceProductWarehouseID,
          UsageQty,        PendingQty, DestProductWarehouseID,
          TotalQty,        TotalUsed,  ExpenseNonstockID,
          CreatedAt,       UpdatedAt};
}

}  // namespace farm
