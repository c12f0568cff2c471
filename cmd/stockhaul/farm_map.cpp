/*
 * For each location that has a live KANDANG warehouse, finds the live LOKASI (farm) warehouses of
 * the same location and settles which one stockhaul transfers into. LoadFarmWarehouseMap fills a
 * FarmMap keyed by location id and chooses automatically where there is exactly one candidate.
 * ApplyFarmWarehouseOverride settles locations with two or more candidates from the
 * --farm-warehouse-id value. ListUnresolvedLocations reports the locations still open, and
 * ListFarmWarehouses formats the candidates for messages.
 */
#include <algorithm>

#include <fmt/format.h>

#include "foundation/text.h"
#include "stockhaul/plan.h"
#include "stockhaul/query_filters.h"

namespace stockhaul {
// Formats the entries in the given order and joins them; for example, ids 7 and 9 named "Farm A"
// and "Farm B" with ", " give "Farm A (id=7), Farm B (id=9)".
std::string ListFarmWarehouses(const std::vector<FarmWarehouseEntry>& entries,
                               std::string_view sep) {
  std::vector<std::string> parts;
  for (const auto& e : entries)
    parts.push_back(fmt::format("{} (id={})", e.Name, e.ID));
  return farm::Join(parts, sep);
}

farm::Result<FarmMap> LoadFarmWarehouseMap(const farm::db::Handle& db,
                                           const CommandOptions& options) {
  farm::db::Params params;
  // LocationFilter returns conditions on the kw alias and pushes their values onto params. That
  // text is appended after the WHERE clause, and the same params must go to this Query.
  const std::string filter = LocationFilter(options, "kw", params);
  // DISTINCT collapses the many kandangs of one location. The LEFT JOIN keeps a location that has
  // no live LOKASI warehouse, as a row with a null farm id. Ordering by fw.id fills AllFarm in
  // ascending id order.
  TRY_ASSIGN(farm::db::Rows rows,
             db.Query("SELECT DISTINCT kw.location_id AS location_id, l.name AS location_name, "
                      "fw.id AS farm_wh_id, fw.name AS farm_wh_name "
                      "FROM warehouses kw "
                      "JOIN locations l ON l.id = kw.location_id "
                      "LEFT JOIN warehouses fw ON fw.location_id = kw.location_id AND "
                      "UPPER(fw.type) = 'LOKASI' AND fw.deleted_at IS NULL "
                      "WHERE UPPER(kw.type) = 'KANDANG' AND kw.deleted_at IS NULL" +
                          filter + " ORDER BY kw.location_id ASC, fw.id ASC",
                      params));
  FarmMap map;
  TRY(farm::db::ScanAll<int>(rows, [&](const farm::db::Row& r) {
    FarmWarehouseInfo& info = map[r.Get<uint64_t>("location_id")];
    info.LocationID = r.Get<uint64_t>("location_id");
    info.LocationName = r.Get<std::string>("location_name");
    // A null farm id reads as 0 and adds no entry, so such a location is kept with an empty
    // AllFarm. The none_of check keeps ids unique in the list.
    const uint64_t farm_id = r.GetOpt<uint64_t>("farm_wh_id").value_or(0);
    if (farm_id != 0 &&
        std::none_of(info.AllFarm.begin(), info.AllFarm.end(),
                     [&](const FarmWarehouseEntry& e) { return e.ID == farm_id; })) {
      info.AllFarm.push_back({farm_id, r.GetOpt<std::string>("farm_wh_name").value_or("")});
    }
    return 0;
  }));
  // Only a lone candidate is chosen here; locations with none or several are left for the override
  // and the unresolved report.
  for (auto& [id, info] : map) {
    if (info.FarmCount() == 1) {
      info.ChosenID = info.AllFarm.front().ID;
      info.ChosenName = info.AllFarm.front().Name;
    }
  }
  return map;
}

// Zero means no override was given. The id is applied only to locations with two or more
// candidates; any such location that does not list it fails the call. For example, locations with
// farms {3,5} and {8,9} and override 5: the first is set, then the call fails on the second.
farm::Status ApplyFarmWarehouseOverride(FarmMap& map, uint64_t override_id) {
  if (override_id == 0)
    return farm::Ok();
  for (auto& [id, info] : map) {
    if (info.FarmCount() < 2)
      continue;
    const auto chosen =
        std::find_if(info.AllFarm.begin(), info.AllFarm.end(),
                     [&](const FarmWarehouseEntry& e) { return e.ID == override_id; });
    if (chosen == info.AllFarm.end()) {
      return std::unexpected(farm::Errorf(
          "warehouse id {} is not a LOKASI warehouse for location {} (id={})\n  available farm "
          "warehouses: {}",
          override_id, farm::Quote(info.LocationName), info.LocationID,
          ListFarmWarehouses(info.AllFarm, ", ")));
    }
    info.ChosenID = chosen->ID;
    info.ChosenName = chosen->Name;
    // OtherFarm is rebuilt as every candidate except the chosen one, in AllFarm order.
    info.OtherFarm.clear();
    for (const auto& e : info.AllFarm) {
      if (e.ID != override_id)
        info.OtherFarm.push_back(e);
    }
  }
  return farm::Ok();
}

// Lists locations that have two or more farm warehouses and are not resolved; locations with none
// are not listed here. The messages are sorted as whole strings, so the order follows the quoted
// location name rather than the id.
std::vector<std::string> ListUnresolvedLocations(const FarmMap& map) {
  std::vector<std::string> out;
  for (const auto& [id, info] : map) {
    if (info.FarmCount() >= 2 && !info.IsResolved()) {
      out.push_back(
          fmt::format("location {} (id={}) has {} LOKASI warehouses \u2014 rerun with "
                      "--farm-warehouse-id=<id> to choose one: {}",
                      farm::Quote(info.LocationName), info.LocationID, info.FarmCount(),
                      ListFarmWarehouses(info.AllFarm, ", ")));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace stockhaul
