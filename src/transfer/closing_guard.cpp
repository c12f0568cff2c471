/*
 * Checks that none of the given product warehouses belongs to a closed flock placement. It loads
 * the product warehouses, their warehouses and their own placements with one query each into
 * id-keyed maps. It then walks the ids in request order, checking each row's own placement and,
 * once per kandang, the kandang's active placement through ProjectFlockKandangRepository.
 */
#include "transfer/closing_guard.h"
#include "transfer/quantities.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "dataaccess/entity.h"
#include "domain/production_records.h"
#include "domain/stock_records.h"
#include "transfer/project_flock_kandang_repository.h"

namespace farm::transfer {
namespace {

// Indexes rows by ID; on a repeated ID, emplace keeps the first row.
template <class T>
std::map<uint64_t, T> ByID(std::vector<T> rows) {
  std::map<uint64_t, T> out;
  for (auto& row : rows)
    out.emplace(row.ID, std::move(row));
  return out;
}

// Keeps first-seen order while dropping 0 and repeats, so {4,0,2,4} gives {4,2} and the check
// fails on the earliest bad id of the request.
std::vector<uint64_t> Unique(const std::vector<uint64_t>& ids) {
  std::vector<uint64_t> out;
  std::set<uint64_t> seen;
  for (const uint64_t id : ids) {
    if (id != 0 && seen.insert(id).second)
      out.push_back(id);
  }
  return out;
}

Error ProjectClosing() {
  return StatusError(400, "Project sudah closing");
}

}  // namespace

Status EnsureProjectFlockNotClosedForProductWarehouses(
    const db::Handle& db, const std::vector<uint64_t>& product_warehouse_ids) {
  const std::vector<uint64_t> ids = Unique(product_warehouse_ids);
  if (ids.empty())
    return Ok();

  auto found_pws = db::FindWhere<ProductWarehouse>(db, "id IN ?", {ids});
  if (!found_pws) {
    // A non-finite error is passed on unchanged; any other lookup failure becomes the generic 500.
    if (IsNonFinite(found_pws.error()))
      return std::unexpected(found_pws.error());
    return std::unexpected(StatusError(500, "Failed to validate product warehouse"));
  }
  const auto pws = ByID(std::move(*found_pws));

  std::vector<uint64_t> warehouse_ids;
  std::vector<uint64_t> placement_ids;
  for (const auto& [id, pw] : pws) {
    warehouse_ids.push_back(pw.WarehouseID);
    // A row without a placement adds 0, which Unique drops before the query.
    placement_ids.push_back(pw.ProjectFlockKandangID.value_or(0));
  }
  auto found_warehouses = db::FindWhere<Warehouse>(db, "id IN ?", {Unique(warehouse_ids)});
  if (!found_warehouses)
    return std::unexpected(StatusError(500, "Failed to validate warehouse"));
  const auto warehouses = ByID(std::move(*found_warehouses));

  std::map<uint64_t, ProjectFlockKandang> own_placements;
  // When no row has a placement, the placement query is skipped and the map stays empty.
  if (const auto wanted = Unique(placement_ids); !wanted.empty()) {
    auto found = db::FindWhere<ProjectFlockKandang>(db, "id IN ?", {wanted});
    if (!found)
      return std::unexpected(StatusError(500, "Failed to validate project flock"));
    own_placements = ByID(std::move(*found));
  }

  const ProjectFlockKandangRepository placements(db);
  std::set<uint64_t> kandangs_seen;
  for (const uint64_t id : ids) {
    const auto pw = pws.find(id);
    // An id missing from the map means the IN query returned no row for it.
    if (pw == pws.end())
      return std::unexpected(
          StatusError(400, fmt::format("Product warehouse {} tidak ditemukan", id)));
    const auto warehouse = warehouses.find(pw->second.WarehouseID);
    if (warehouse == warehouses.end()) {
      return std::unexpected(
          StatusError(400, fmt::format("Warehouse {} tidak ditemukan", pw->second.WarehouseID)));
    }
    // Stock bound to a placement belongs to that project, whatever the kandang holds now.
    if (const uint64_t own = pw->second.ProjectFlockKandangID.value_or(0); own != 0) {
      const auto placement = own_placements.find(own);
      if (placement == own_placements.end())
        return std::unexpected(StatusError(500, "Failed to validate project flock"));
      if (placement->second.ClosedAt)
        return std::unexpected(ProjectClosing());
    }
    const uint64_t kandang = warehouse->second.KandangID.value_or(0);
    // kandangs_seen makes later product warehouses of the same kandang skip the active-placement
    // lookup; a warehouse without a kandang skips it too.
    if (kandang == 0 || !kandangs_seen.insert(kandang).second)
      continue;
    auto active = placements.GetActiveByKandangID(kandang);
    if (!active) {
      if (active.error().Is(Sentinel::kNotFound))
        continue;  // no open placement: nothing to guard
      return std::unexpected(StatusError(500, "Failed to validate project flock"));
    }
    // The active placement is open by construction; the test stays as the guard's contract.
    if (active->ClosedAt)
      return std::unexpected(ProjectClosing());
  }
  return Ok();
}

}  // namespace farm::transfer
