// The repository of the stock ledger (stock_logs): base operations and the latest lines of a
// product warehouse.
#pragma once

#include <cstdint>
#include <vector>

#include "domain/stock_records.h"
#include "transfer/base_repository.h"

namespace farm::transfer {

class StockLogRepository : public BaseRepository<StockLog> {
 public:
  using BaseRepository::BaseRepository;

  // The lines of a product warehouse, newest first: created_at descending and, among lines
  // with equal created_at (two lines written by one transaction, say), the higher id first,
  // so the latest line does not depend on the plan the server picks. At most limit lines when
  // limit is positive.
  Result<std::vector<StockLog>> GetByProductWarehouse(uint64_t product_warehouse_id,
                                                      int64_t limit) const;
};

}  // namespace farm::transfer
