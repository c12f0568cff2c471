/*
 * Builds the reference plan from the foreign keys discovered on product_warehouses and warehouses,
 * merged with or checked against the fixed lists. After each discovery, EnsureHandledColumns
 * checks that every column matching a name pattern is covered. The steps run in order and stop at
 * the first error.
 */
#include "maintenance/plan.h"

#include "maintenance/discovery.h"
#include "maintenance/lists.h"

namespace farm::maintenance {

Result<ReferencePlan> BuildReferencePlan(const db::Handle& db) {
  ReferencePlan plan;

  TRY_ASSIGN(const auto product_warehouse_keys,
             DiscoverSingleColumnFKReferences(db, "product_warehouses"));
  plan.ProductWarehouseRefs =
      MergeReferences({product_warehouse_keys, ExtraProductWarehouseRefs()});
  // The empty exclusion list means every column matching the product-warehouse pattern must be in
  // the merged list.
  TRY(EnsureHandledColumns(db, "%product_warehouse_id%", plan.ProductWarehouseRefs, {}));

  TRY_ASSIGN(const auto warehouse_keys, DiscoverSingleColumnFKReferences(db, "warehouses"));
  const ReferenceSet allowed = MakeReferenceSet(AllowedWarehouseRefs());
  const ReferenceSet blocked = MakeReferenceSet(BlockedWarehouseRefs());
  // An allowed key is kept in discovery order, a blocked one is skipped, and any other key ends
  // the build.
  for (const auto& ref : warehouse_keys) {
    const std::string key = ref.Key();
    if (allowed.contains(key)) {
      plan.WarehouseRefs.push_back(ref);
    } else if (!blocked.contains(key)) {
      return std::unexpected(
          Errorf("unsupported warehouse foreign-key reference discovered: {}", key));
    }
  }
  // %warehouse_id% also matches product_warehouse_id columns, which the first check already
  // covers, so that pattern is excluded here.
  TRY(EnsureHandledColumns(db, "%warehouse_id%",
                           MergeReferences({plan.WarehouseRefs, BlockedWarehouseRefs()}),
                           {"%product_warehouse_id%"}));

  plan.BlockedWarehouseRefs = BlockedWarehouseRefs();
  return plan;
}

}  // namespace farm::maintenance
