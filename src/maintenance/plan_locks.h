// What makes an apply sound beside other sessions: inside its transaction it locks the rows
// its plan acts on, always in the same order (warehouses by ascending id, then product
// warehouses by ascending id), so two runs queue behind each other instead of deadlocking; then
// it reads its plan again and goes on only when the plan is the one it computed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::maintenance {

// Locks (FOR UPDATE) the warehouses, then the product warehouses, each in ascending id order.
// New stock rows cannot enter a locked warehouse (their foreign key needs its row), and the
// locked product warehouses cannot change until the transaction ends. Ids may repeat.
Status LockPlanRows(const db::Handle& tx, std::vector<uint64_t> warehouse_ids,
                    std::vector<uint64_t> product_warehouse_ids);

// "the plan changed while this apply waited for its locks (<detail>); nothing was written; run
// again": the error an apply returns when the plan it read again under its locks differs.
Error PlanChanged(std::string_view detail);

}  // namespace farm::maintenance
