/*
 * Resolves which product_warehouses row a transfer moves for each (product, warehouse) pair.
 * kResolved builds the resolved relation from two parallel id arrays. Each method adds its own
 * final SELECT: the full row for a single pair, ids for many pairs, or full rows for many pairs.
 * PairParams splits the pairs into the two arrays in the order the statement binds them.
 */
#include "transfer/product_warehouse_repository.h"

#include <string>

namespace farm::transfer {
namespace {

// The resolution of every (product_id, warehouse_id) of the two bound id arrays, as the
// relation "resolved(product_id, warehouse_id, id)" (id NULL when nothing resolves).
constexpr const char* kResolved =
    "WITH pairs AS (SELECT DISTINCT t.product_id, t.warehouse_id FROM "
    "unnest(?::bigint[], ?::bigint[]) AS t(product_id, warehouse_id)), "
    "resolved AS (SELECT pairs.product_id, pairs.warehouse_id, CASE WHEN "
    "COALESCE((SELECT w.kandang_id FROM warehouses w WHERE w.id = pairs.warehouse_id), 0) <> 0 "
    "THEN COALESCE(placed.id, shared.id) ELSE COALESCE(shared.id, placed.id) END AS id "
    "FROM pairs "
    "LEFT JOIN LATERAL (SELECT newest.id FROM (SELECT id, project_flock_kandang_id FROM "
    "product_warehouses WHERE product_id = pairs.product_id AND warehouse_id = "
    "pairs.warehouse_id AND project_flock_kandang_id IS NOT NULL ORDER BY id DESC LIMIT 1) "
    "newest JOIN project_flock_kandangs pfk ON pfk.id = newest.project_flock_kandang_id AND "
    "pfk.closed_at IS NULL) placed ON TRUE "
    "LEFT JOIN LATERAL (SELECT id FROM product_warehouses WHERE product_id = pairs.product_id "
    "AND warehouse_id = pairs.warehouse_id AND project_flock_kandang_id IS NULL ORDER BY id ASC "
    "LIMIT 1) shared ON TRUE) ";

// The two id arrays of the pairs, in kResolved's parameter order.
db::Params PairParams(const std::vector<ProductWarehouseRepository::ProductInWarehouse>& pairs) {
  // Both arrays are built in one pass, so index i of each belongs to the same pair, which is what
  // unnest pairs up.
  std::vector<uint64_t> products;
  std::vector<uint64_t> warehouses;
  for (const auto& [product, warehouse] : pairs) {
    products.push_back(product);
    warehouses.push_back(warehouse);
  }
  return {db::IdArray(products), db::IdArray(warehouses)};
}

}  // namespace

Result<ProductWarehouse> ProductWarehouseRepository::GetProductWarehouseByProductAndWarehouseID(
    uint64_t product_id, uint64_t warehouse_id) const {
  // A one-element array is bound for each side, so the single pair goes through the same statement
  // as the batch.
  return db::First<ProductWarehouse>(
      DB(),
      std::string(kResolved) +
          "SELECT pw.* FROM resolved JOIN product_warehouses pw ON pw.id = resolved.id",
      {db::IdArray({product_id}), db::IdArray({warehouse_id})});
}

Result<std::map<ProductWarehouseRepository::ProductInWarehouse, uint64_t>>
ProductWarehouseRepository::ResolveMany(const std::vector<ProductInWarehouse>& pairs) const {
  std::map<ProductInWarehouse, uint64_t> out;
  // An empty list returns an empty map and skips the statement.
  if (pairs.empty())
    return out;
  // Pairs with a NULL id are filtered in SQL, so only pairs that resolve appear. The statement's
  // DISTINCT also folds duplicate input pairs into one row.
  TRY_ASSIGN(
      db::Rows rows,
      DB().Query(std::string(kResolved) +
                     "SELECT product_id, warehouse_id, id FROM resolved WHERE id IS NOT NULL",
                 PairParams(pairs)));
  TRY(db::ScanAll<int>(rows, [&](const db::Row& r) {
    // For example, warehouse 9 with kandang 3, an open newest placement-bound row 12 and a shared
    // row 4 resolves to 12. If that placement were closed, it would resolve to 4.
    out[{r.Get<uint64_t>("product_id"), r.Get<uint64_t>("warehouse_id")}] = r.Get<uint64_t>("id");
    return 0;
  }));
  return out;
}

Result<std::map<ProductWarehouseRepository::ProductInWarehouse, ProductWarehouse>>
ProductWarehouseRepository::ResolveRows(const std::vector<ProductInWarehouse>& pairs) const {
  std::map<ProductInWarehouse, ProductWarehouse> out;
  if (pairs.empty())
    return out;
  // A resolved row holds the pair's product and warehouse, so the row itself is the key.
  TRY_ASSIGN(
      db::Rows rows,
      DB().Query(std::string(kResolved) + "SELECT pw.* FROM resolved JOIN product_warehouses pw ON "
                                          "pw.id = resolved.id",
                 PairParams(pairs)));
  TRY_ASSIGN(auto found, db::ScanAll<ProductWarehouse>(rows, ProductWarehouse::Scan));
  // Each resolved row carries the product and warehouse of its pair, so keying by its own fields
  // reproduces the input pair; DISTINCT leaves one row per key.
  for (auto& row : found)
    out.emplace(ProductInWarehouse{row.ProductID, row.WarehouseID}, std::move(row));
  return out;
}

}  // namespace farm::transfer
