/*
 * Loads the stock rows a run plans to move: positive-quantity product warehouses of live kandang
 * warehouses, and of the non-chosen farm warehouses listed in the farm map's OtherFarm entries.
 * Each query builds its WHERE text from filter helpers that push their values onto the same Params
 * list, so conditions must be appended in the order their "?" placeholders appear. Both loaders
 * scan through ScanRow and then stamp each row's SourceType. ResolveTransferSources runs last over
 * the combined rows and fills the TransferSourceID that the plan compares with each row's own
 * product warehouse id.
 */
#include <fmt/format.h>

#include "foundation/text.h"
#include "stockhaul/identity.h"
#include "stockhaul/plan.h"
#include "stockhaul/query_filters.h"
#include "transfer/product_warehouse_repository.h"

namespace stockhaul {
namespace {

// ACTIVE consumption of the stock row: shown in the report, not subtracted. The engine keeps
// product_warehouses.qty equal to what the row's lots still hold, so the quantity on hand
// already excludes what consumers took; subtracting it again would strand stock for good.
constexpr const char* kAllocated =
    "COALESCE((SELECT SUM(sa.qty) FROM stock_allocations sa WHERE sa.product_warehouse_id = "
    "pw.id AND sa.status = 'ACTIVE' AND sa.allocation_purpose = 'CONSUME' AND "
    "sa.deleted_at IS NULL), 0)";

// Maps one result row. location_id is optional because the extra-farm query does not select it.
// LeftoverQty is a plain copy of OnHandQty, so the allocated quantity never lowers what moves.
KandangStockRow ScanRow(const farm::db::Row& r) {
  KandangStockRow row;
  // Rows of extra farm warehouses take their location from the farm map instead.
  if (r.Has("location_id")) {
    row.LocationID = r.Get<uint64_t>("location_id");
    row.LocationName = r.Get<std::string>("location_name");
  }
  row.SourceWarehouseID = r.Get<uint64_t>("source_warehouse_id");
  row.SourceWarehouseName = r.Get<std::string>("source_warehouse_name");
  row.ProductWarehouseID = r.Get<uint64_t>("product_warehouse_id");
  row.ProductID = r.Get<uint64_t>("product_id");
  row.ProductName = r.Get<std::string>("product_name");
  // A NaN or infinite quantity stops the plan naming its stock row.
  row.OnHandQty = farm::db::QuantityOf(r, "qty", "product_warehouses", "product_warehouse_id");
  row.AllocatedQty = farm::db::QuantityOf(
      r, "allocated_qty", "stock_allocations (ACTIVE consumption of product warehouse)",
      "product_warehouse_id");
  row.LeftoverQty = row.OnHandQty;
  return row;
}

}  // namespace

// An id wins over a name, though NormalizeOptions already rejects both together. The name branch
// matches case-insensitively and always refers to the alias "l" rather than the given alias, so
// the calling query must join locations as l. With no filter it returns "" and pushes nothing.
std::string LocationFilter(const CommandOptions& o, std::string_view alias,
                           farm::db::Params& params) {
  if (o.LocationID != 0) {
    params.emplace_back(o.LocationID);
    return fmt::format(" AND {}.location_id = ?", alias);
  }
  if (!o.LocationName.empty()) {
    params.emplace_back(o.LocationName);
    return " AND LOWER(l.name) = LOWER(?)";
  }
  return "";
}

// The whole upper-cased name list is bound as one parameter to "IN ?". A product passes if any of
// its flags, upper-cased, is in that list; for example, ["PAKAN","OVK"] keeps a product flagged
// "Pakan".
std::string FlagFilter(const CommandOptions& o, farm::db::Params& params) {
  if (o.FlagFilter.empty())
    return "";
  params.emplace_back(o.FlagFilter);
  return " AND EXISTS (SELECT 1 FROM flags f WHERE f.flagable_id   = p.id AND "
         "f.flagable_type = 'products' AND UPPER(f.name)   IN ?)";
}

farm::Result<std::vector<KandangStockRow>> LoadKandangLeftoverStocks(const farm::db::Handle& db,
                                                                     const CommandOptions& o) {
  farm::db::Params params;
  std::string conditions = "UPPER(kw.type) = 'KANDANG' AND COALESCE(pw.qty, 0) > 0";
  // The location value is pushed before the flag value, matching the placeholder order in the
  // WHERE clause; kAllocated binds nothing. For example, --location-id=5 --flags=pakan gives
  // params [5, ["PAKAN"]].
  conditions += LocationFilter(o, "kw", params);
  conditions += FlagFilter(o, params);
  TRY_ASSIGN(farm::db::Rows rows,
             db.Query(fmt::format(
                          "SELECT kw.location_id AS location_id, l.name AS location_name, "
                          "kw.id AS source_warehouse_id, kw.name AS source_warehouse_name, "
                          "pw.id AS product_warehouse_id, pw.product_id AS product_id, "
                          "p.name AS product_name, COALESCE(pw.qty, 0) AS qty, "
                          "{allocated} AS allocated_qty "
                          "FROM product_warehouses pw "
                          "JOIN warehouses kw ON kw.id = pw.warehouse_id AND kw.deleted_at IS NULL "
                          "JOIN locations l ON l.id = kw.location_id "
                          "JOIN products p ON p.id = pw.product_id AND p.deleted_at IS NULL "
                          "WHERE {conditions} "
                          "ORDER BY l.name ASC, kw.name ASC, p.name ASC",
                          fmt::arg("allocated", kAllocated), fmt::arg("conditions", conditions)),
                      params));
  TRY_ASSIGN(auto out, farm::db::ScanAll<KandangStockRow>(rows, ScanRow));
  // ScanRow never reads a source type, so it is set here for every kandang row.
  for (auto& row : out)
    row.SourceType = kSourceKandang;
  return out;
}

// OtherFarm is only filled by the override, so without --farm-warehouse-id this usually returns an
// empty list and runs no query.
farm::Result<std::vector<KandangStockRow>> LoadExtraFarmLeftoverStocks(const farm::db::Handle& db,
                                                                       const FarmMap& map,
                                                                       const CommandOptions& o) {
  struct ExtraSource {
    uint64_t LocationID = 0;
    std::string LocationName;
  };
  std::map<uint64_t, ExtraSource> sources;  // by non-chosen farm warehouse id
  std::vector<uint64_t> ids;
  for (const auto& [id, info] : map) {
    for (const auto& other : info.OtherFarm) {
      // emplace's second flag keeps ids free of duplicates. A warehouse listed under two locations
      // keeps the first one, in ascending location-id order of the map.
      if (sources.emplace(other.ID, ExtraSource{info.LocationID, info.LocationName}).second)
        ids.push_back(other.ID);
    }
  }
  if (ids.empty())
    return std::vector<KandangStockRow>{};
  // The ids are bound first, because "fw.id IN ?" comes before the appended flag condition.
  farm::db::Params params = {ids};
  const std::string flags = FlagFilter(o, params);
  TRY_ASSIGN(farm::db::Rows rows,
             db.Query(fmt::format(
                          "SELECT fw.id AS source_warehouse_id, fw.name AS source_warehouse_name, "
                          "pw.id AS product_warehouse_id, pw.product_id AS product_id, "
                          "p.name AS product_name, COALESCE(pw.qty, 0) AS qty, "
                          "{allocated} AS allocated_qty "
                          "FROM product_warehouses pw "
                          "JOIN warehouses fw ON fw.id = pw.warehouse_id AND fw.deleted_at IS NULL "
                          "JOIN products p ON p.id = pw.product_id AND p.deleted_at IS NULL "
                          "WHERE fw.id IN ? AND COALESCE(pw.qty, 0) > 0{flags} "
                          "ORDER BY fw.name ASC, p.name ASC",
                          fmt::arg("allocated", kAllocated), fmt::arg("flags", flags)),
                      params));
  TRY_ASSIGN(auto out, farm::db::ScanAll<KandangStockRow>(rows, ScanRow));
  for (auto& row : out) {
    // Every returned source_warehouse_id came from ids, so this lookup finds the entry recorded
    // above and takes the location from the map.
    const ExtraSource& source = sources[row.SourceWarehouseID];
    row.LocationID = source.LocationID;
    row.LocationName = source.LocationName;
    row.SourceType = kSourceFarmConsolidation;
  }
  return out;
}

// Pairs follow row order and may repeat. Any pair the repository does not resolve gets 0, which
// the plan reports as not_transfer_source. Two rows of one product in one warehouse receive the
// same id, so at most one of them can equal its own product warehouse id.
farm::Status ResolveTransferSources(const farm::db::Handle& db,
                                    std::vector<KandangStockRow>& rows) {
  std::vector<farm::transfer::ProductWarehouseRepository::ProductInWarehouse> pairs;
  for (const auto& r : rows)
    pairs.emplace_back(r.ProductID, r.SourceWarehouseID);
  // The transfer service's own rule, for every row of the plan in one statement.
  TRY_ASSIGN(const auto resolved,
             farm::transfer::ProductWarehouseRepository(db).ResolveMany(pairs));
  for (auto& row : rows) {
    const auto it = resolved.find({row.ProductID, row.SourceWarehouseID});
    row.TransferSourceID = it == resolved.end() ? 0 : it->second;
  }
  return farm::Ok();
}

}  // namespace stockhaul
