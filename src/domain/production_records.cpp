/*
 * Reads one project_flock_kandangs row into a ProjectFlockKandang; a NULL created_at becomes the
 * zero Timestamp.
 */
#include "domain/production_records.h"

namespace farm {

ProjectFlockKandang ProjectFlockKandang::Scan(const db::Row& r) {
  ProjectFlockKandang p;
  p.ID = r.Get<uint64_t>("id");
  p.ProjectFlockID = r.Get<uint64_t>("project_flock_id");
  p.KandangID = r.Get<uint64_t>("kandang_id");
  p.Period = r.Get<int>("period");
  p.ClosedAt = r.GetOpt<Timestamp>("closed_at");
  p.CreatedAt = r.GetOpt<Timestamp>("created_at").value_or(Timestamp{});
  return p;
}

}  // namespace farm
