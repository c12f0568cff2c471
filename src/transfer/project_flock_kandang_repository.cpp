#include "transfer/project_flock_kandang_repository.h"

namespace farm::transfer {

Result<ProjectFlockKandang> ProjectFlockKandangRepository::GetActiveByKandangID(
    uint64_t kandang_id) const {
  if (kandang_id == 0)
    return std::unexpected(db::NotFound());
  // The latest approval of each project flock, read through the approvals index for the
  // flocks of this kandang only.
  return db::First<ProjectFlockKandang>(
      DB(),
      "SELECT project_flock_kandangs.* FROM project_flock_kandangs "
      "JOIN project_flocks ON project_flocks.id = project_flock_kandangs.project_flock_id "
      "JOIN LATERAL (SELECT approvals.step_name FROM approvals "
      "WHERE approvals.approvable_type = ? AND approvals.approvable_id = project_flocks.id "
      "ORDER BY approvals.id DESC LIMIT 1) AS latest_approval ON TRUE "
      "WHERE project_flock_kandangs.kandang_id = ? "
      "AND project_flock_kandangs.closed_at IS NULL "
      "AND LOWER(latest_approval.step_name) = LOWER(?) "
      "ORDER BY project_flock_kandangs.id DESC LIMIT 1",
      {"PROJECT_FLOCKS", kandang_id, "Aktif"});
}

}  // namespace farm::transfer
