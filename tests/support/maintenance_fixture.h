// Helpers for the maintenance kit and twinmerge tests: rows that reference a product warehouse
// through every column a merge repoints, and a fingerprint of the database's data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/database.h"
#include "support/farm_builder.h"

namespace farmtest {

// One row of table whose column holds the referenced product warehouse id.
struct ReferenceRow {
  std::string Table;
  std::string Column;
  uint64_t ID = 0;

  std::string Key() const { return Table + "." + Column; }
};

// Inserts one row per product-warehouse reference column (stock_allocations, stock_logs, ...,
// fifo_stock_v2_shadow_allocations; recording_depletions and stock_transfer_details once per
// column), each pointing at product_warehouse, with zero quantities. Parent rows (a recording
// of the placement, a chick-in, a laying transfer, a purchase) are made on the way.
std::vector<ReferenceRow> InsertOneReferencePerColumn(FarmBuilder& f, uint64_t product_warehouse,
                                                      uint64_t product, uint64_t warehouse,
                                                      uint64_t placement);

// The value of row.Column in that row, as text ("NULL" for NULL).
std::string ReferencedValue(const TestDatabase& db, const ReferenceRow& row);

// "table md5\n" for every base table of schema public, each md5 over the table's rows in text
// order: equal fingerprints mean equal data.
std::string DataFingerprint(const TestDatabase& db);

}  // namespace farmtest
