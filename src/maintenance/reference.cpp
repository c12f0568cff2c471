/*
 * Holds the fixed reference lists the plan checks against, and turns a list into a key set for
 * lookups. Each list is a function-local static, built on first call and returned by reference.
 */
#include "maintenance/reference.h"

namespace farm::maintenance {

ReferenceSet MakeReferenceSet(const std::vector<Reference>& references) {
  ReferenceSet set;
  // Duplicate references collapse into one key, since the set keeps each key once.
  for (const auto& ref : references)
    set.insert(ref.Key());
  return set;
}

const std::vector<Reference>& ExtraProductWarehouseRefs() {
  static const std::vector<Reference> refs = {
      {"fifo_stock_v2_operation_log", "product_warehouse_id"},
      {"fifo_stock_v2_reflow_checkpoints", "product_warehouse_id"},
      {"fifo_stock_v2_shadow_allocations", "product_warehouse_id"},
      {"recording_depletions", "source_product_warehouse_id"},
  };
  return refs;
}

const std::vector<Reference>& AllowedWarehouseRefs() {
  static const std::vector<Reference> refs = {
      {"product_warehouses", "warehouse_id"},
      {"purchase_items", "warehouse_id"},
  };
  return refs;
}

const std::vector<Reference>& BlockedWarehouseRefs() {
  static const std::vector<Reference> refs = {
      {"stock_transfers", "from_warehouse_id"},
      {"stock_transfers", "to_warehouse_id"},
  };
  return refs;
}

}  // namespace farm::maintenance
