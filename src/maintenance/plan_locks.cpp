/*
 * Locks the rows an apply will touch, and builds the error for a plan that changed under those
 * locks. LockPlanRows sorts and dedups each id list, then takes FOR UPDATE locks table by table
 * inside the caller's transaction.
 */
#include "maintenance/plan_locks.h"

#include <algorithm>

#include <fmt/format.h>

#include "maintenance/batch_update.h"

namespace farm::maintenance {
namespace {

std::vector<uint64_t> SortedUnique(std::vector<uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  // std::unique only collapses adjacent repeats, so the sort must come first: {5,3,5} becomes
  // {3,5}.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

Status LockPlanRows(const db::Handle& tx, std::vector<uint64_t> warehouse_ids,
                    std::vector<uint64_t> product_warehouse_ids) {
  // The sort sits below the row locks in the plan, so rows are locked in id order.
  for (const auto& [table, ids] :
       {std::pair<const char*, std::vector<uint64_t>>{"warehouses", SortedUnique(warehouse_ids)},
        {"product_warehouses", SortedUnique(product_warehouse_ids)}}) {
    // An empty list sends no statement, so a plan without warehouses locks only product
    // warehouses.
    if (ids.empty())
      continue;
    auto locked = tx.Exec(
        fmt::format("SELECT id FROM {} WHERE id = ANY (?::bigint[]) ORDER BY id FOR UPDATE", table),
        {IdArray(ids)});
    // The first failing table ends the call; locks already taken stay held until the transaction
    // ends.
    if (!locked)
      return std::unexpected(Wrap(locked.error(), fmt::format("lock {}", table)));
  }
  return Ok();
}

Error PlanChanged(std::string_view detail) {
  return Errorf(
      "the plan changed while this apply waited for its locks ({}); nothing was written; run "
      "again",
      detail);
}

}  // namespace farm::maintenance
