/*
 * Maps a warehouse to the flock placement its kandang currently runs. The warehouse is read first,
 * and its kandang id then selects the open, approved placement. Each failure becomes a StatusError
 * whose status shows whether the record was absent or the read failed.
 */
#include "transfer/placement.h"

#include <fmt/format.h>

#include "domain/stock_records.h"
#include "foundation/log.h"
#include "transfer/base_repository.h"
#include "transfer/project_flock_kandang_repository.h"

namespace farm::transfer {

Result<std::optional<ProjectFlockKandang>> ActivePlacementOfWarehouse(const db::Handle& h,
                                                                      uint64_t warehouse_id) {
  auto warehouse = BaseRepository<Warehouse>(h).GetByID(warehouse_id);
  if (!warehouse) {
    // A missing warehouse is the caller's error (404). Any other read failure is logged with
    // detail and hidden behind a generic 500.
    if (warehouse.error().Is(Sentinel::kNotFound)) {
      return std::unexpected(
          StatusError(404, fmt::format("Gudang dengan ID {} tidak ditemukan", warehouse_id)));
    }
    log::Errorf("Failed to fetch warehouse by ID {}: {}", warehouse_id,
                warehouse.error().Detailed());
    return std::unexpected(StatusError(500, "Gagal mengambil data gudang"));
  }
  // A NULL kandang id counts as 0, meaning a warehouse outside any kandang: the result is empty,
  // not an error.
  const uint64_t kandang = warehouse->KandangID.value_or(0);
  if (kandang == 0)
    return std::optional<ProjectFlockKandang>();
  auto placement = ProjectFlockKandangRepository(h).GetActiveByKandangID(kandang);
  if (!placement) {
    // Here not found is a 400: the kandang exists, but nothing active is placed in it.
    if (placement.error().Is(Sentinel::kNotFound)) {
      return std::unexpected(
          StatusError(400, fmt::format("Tidak ada project flock aktif untuk kandang {}", kandang)));
    }
    log::Errorf("Failed to fetch active project flock kandang for kandang_id={}: {}", kandang,
                placement.error().Detailed());
    return std::unexpected(StatusError(500, "Gagal mengambil data project flock"));
  }
  return std::optional<ProjectFlockKandang>(std::move(*placement));
}

}  // namespace farm::transfer
