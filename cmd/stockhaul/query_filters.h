// The location and flag filters of stockhaul's queries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/session.h"
#include "stockhaul/options.h"
#include "stockhaul/plan.h"

namespace stockhaul {

// " AND <alias>.location_id = ?" with a location id, else " AND LOWER(l.name) = LOWER(?)" with
// a location name, else nothing; the value is appended to params.
std::string LocationFilter(const CommandOptions& options, std::string_view alias,
                           farm::db::Params& params);

// " AND EXISTS (a flag of the product named one of the filter's names)" when the flag filter
// is not empty; the list is appended to params.
std::string FlagFilter(const CommandOptions& options, farm::db::Params& params);

}  // namespace stockhaul
