// Columns that hold a warehouse id or a product-warehouse id, and the plan of which of them a
// repair rewrites and which it only counts.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace farm::maintenance {

// One column of a table in schema public.
struct Reference {
  std::string Table;
  std::string Column;

  // "table.column". Two references name the same column exactly when their keys are equal.
  std::string Key() const { return Table + "." + Column; }
  bool operator==(const Reference&) const = default;
};

// A set of references, held as their keys.
using ReferenceSet = std::set<std::string>;
ReferenceSet MakeReferenceSet(const std::vector<Reference>& references);

// What an apply rewrites, and what it leaves alone.
struct ReferencePlan {
  // Columns holding a product_warehouses id; rewritten when product warehouses are merged.
  std::vector<Reference> ProductWarehouseRefs;
  // Columns holding a warehouses id; rewritten when a warehouse is replaced by another.
  std::vector<Reference> WarehouseRefs;
  // Columns holding a warehouses id that are never rewritten, only counted by a precheck.
  std::vector<Reference> BlockedWarehouseRefs;
};

// Product-warehouse columns without a foreign key that are rewritten all the same.
const std::vector<Reference>& ExtraProductWarehouseRefs();
// The only warehouse foreign keys a repair may rewrite.
const std::vector<Reference>& AllowedWarehouseRefs();
// Warehouse foreign keys that are known and left alone.
const std::vector<Reference>& BlockedWarehouseRefs();

}  // namespace farm::maintenance
