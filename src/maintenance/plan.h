// The reference plan: which warehouse and product-warehouse columns a repair rewrites, built
// from the catalogue after the guards have passed. Only reads.
#pragma once

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "maintenance/reference.h"

namespace farm::maintenance {

// Runs both discoveries and both guards; the first failure is returned unchanged and no plan
// is made. On success the database carries warehouse foreign keys only on the allowed and
// blocked columns, every column named like a warehouse id is one of them, and every column
// named like a product-warehouse id has a single-column foreign key to product_warehouses or
// is one of the extra product-warehouse columns.
Result<ReferencePlan> BuildReferencePlan(const db::Handle& db);

}  // namespace farm::maintenance
