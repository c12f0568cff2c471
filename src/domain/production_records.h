// Entity records of the production tables the transfer service reads: the placement of a flock
// project in a kandang for one period. Fields follow the columns in table order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "dataaccess/rows.h"
#include "foundation/timefmt.h"

namespace farm {

// project_flock_kandangs: one placement of a project flock in a kandang; closed once closed_at
// is set. Physically deleted.
struct ProjectFlockKandang {
  static constexpr std::string_view kTable = "project_flock_kandangs";
  static constexpr bool kManagedSoftDelete = false;

  uint64_t ID = 0;
  uint64_t ProjectFlockID = 0;
  uint64_t KandangID = 0;
  int Period = 0;
  std::optional<Timestamp> ClosedAt;
  Timestamp CreatedAt{};

  static ProjectFlockKandang Scan(const db::Row& row);
};

}  // namespace farm
