// The repository of flock placements (project_flock_kandangs): the placement by id and the
// open, approved placement of a kandang.
#pragma once

#include <cstdint>

#include "domain/production_records.h"
#include "transfer/base_repository.h"

namespace farm::transfer {

class ProjectFlockKandangRepository : public BaseRepository<ProjectFlockKandang> {
 public:
  using BaseRepository::BaseRepository;

  // The kandang's active placement: the highest-id placement of the kandang that is not
  // closed and whose project flock's latest approval (highest approvals.id of type
  // PROJECT_FLOCKS) is named "Aktif" in any letter case. The project flock's own soft delete
  // is not looked at. Kandang 0 or no such placement: not found. One statement.
  Result<ProjectFlockKandang> GetActiveByKandangID(uint64_t kandang_id) const;
};

}  // namespace farm::transfer
