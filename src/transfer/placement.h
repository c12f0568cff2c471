// The flock placement stock entering a warehouse is bound to.
#pragma once

#include <cstdint>
#include <optional>

#include "dataaccess/session.h"
#include "domain/production_records.h"
#include "foundation/error.h"

namespace farm::transfer {

// The active placement of the warehouse's kandang; none (and no error) for a warehouse without
// kandang. The warehouse is read live: a missing or soft-deleted one gives 404 "Gudang dengan ID
// %d tidak ditemukan"; a kandang without active placement gives 400 "Tidak ada project flock
// aktif untuk kandang %d"; lookup failures are logged and give 500 "Gagal mengambil data gudang"
// or "Gagal mengambil data project flock".
Result<std::optional<ProjectFlockKandang>> ActivePlacementOfWarehouse(const db::Handle& h,
                                                                      uint64_t warehouse_id);

}  // namespace farm::transfer
