// The repository of product warehouses: base operations and the resolution of the one stock
// row a transfer moves for a product in a warehouse.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "domain/stock_records.h"
#include "transfer/base_repository.h"

namespace farm::transfer {

class ProductWarehouseRepository : public BaseRepository<ProductWarehouse> {
 public:
  using BaseRepository::BaseRepository;

  // The stock row of a product in a warehouse. Two candidates:
  // - placement-bound: the newest row (highest id) bound to a flock placement, accepted only
  //   when that placement is open (closed_at NULL); older placement-bound rows are never
  //   looked at, so a closed newest row falls back to the shared one;
  // - shared: the oldest row (lowest id) without placement.
  // A kandang's own warehouse (kandang_id set and not 0, read without a deleted filter) tries
  // the placement-bound candidate first; any other warehouse, including one that does not
  // exist, the shared one first. Neither: not found. One statement.
  Result<ProductWarehouse> GetProductWarehouseByProductAndWarehouseID(uint64_t product_id,
                                                                      uint64_t warehouse_id) const;

  // The same rule for many (product id, warehouse id) pairs in one statement: the id of the row
  // each pair resolves to; pairs that resolve to nothing are left out.
  using ProductInWarehouse = std::pair<uint64_t, uint64_t>;
  Result<std::map<ProductInWarehouse, uint64_t>> ResolveMany(
      const std::vector<ProductInWarehouse>& pairs) const;
  // The same with the whole rows, keyed by (product id, warehouse id).
  Result<std::map<ProductInWarehouse, ProductWarehouse>> ResolveRows(
      const std::vector<ProductInWarehouse>& pairs) const;
};

}  // namespace farm::transfer
