/*
 * Finds the FIFO flag group under which a product's outgoing transfer lines run, using one SQL
 * statement that takes a whole list of product ids. FlagGroupsOfProducts runs that statement.
 * ResolveTransferFlagGroup uses it for a single product. TransferFlagGroups keeps found codes in
 * known_ and ruleless ids in missing_, so a product answered once is not queried again on that
 * handle. Load fills both ahead of time. Of answers from them and looks up on its own any product
 * it was not given, turning every no-route case into the same 400 error.
 */
#include "transfer/flag_group.h"

#include <fmt/format.h>

#include "domain/vocabulary.h"
#include "fifo/types.h"
#include "foundation/text.h"

namespace farm::transfer {

namespace {

// For each product id of the array: the code of its first rule, NULL when it has none.
constexpr const char* kFlagGroupsOfProducts =
    "SELECT want.id AS product_id, g.code AS code FROM unnest(?::bigint[]) AS want(id) "
    "LEFT JOIN LATERAL (SELECT rr.flag_group_code AS code FROM fifo_stock_v2_route_rules rr "
    "JOIN fifo_stock_v2_flag_groups fg ON fg.code = rr.flag_group_code AND fg.is_active = TRUE "
    "WHERE rr.is_active = TRUE AND rr.lane = ? AND rr.function_code = ? "
    "AND rr.source_table = ? "
    "AND EXISTS (SELECT 1 FROM products p "
    "LEFT JOIN product_categories pc ON pc.id = p.product_category_id "
    "WHERE p.id = want.id AND ("
    "EXISTS (SELECT 1 FROM flags f JOIN fifo_stock_v2_flag_members fm "
    "ON fm.flag_name = f.name AND fm.is_active = TRUE "
    "AND fm.flag_group_code = rr.flag_group_code "
    "WHERE f.flagable_type = ? AND f.flagable_id = p.id) "
    "OR (NOT EXISTS (SELECT 1 FROM flags f WHERE f.flagable_type = ? "
    "AND f.flagable_id = p.id) "
    "AND rr.flag_group_code = ? AND UPPER(COALESCE(pc.code, '')) = 'EGG'))) "
    "ORDER BY rr.id ASC LIMIT 1) g ON TRUE";

// Product id -> trimmed code; products without a rule are absent.
Result<std::map<uint64_t, std::string>> FlagGroupsOfProducts(
    const db::Handle& h, const std::vector<uint64_t>& product_ids) {
  std::map<uint64_t, std::string> out;
  // An empty list returns an empty map without touching the database.
  if (product_ids.empty())
    return out;
  // The parameters follow the placeholders in order: the id array, lane, function code and source
  // table, then the flagable type twice (once for the flag-member test, once for the no-flag
  // test), then the group code the legacy category EGG maps to.
  TRY_ASSIGN(const db::Rows rows, h.Query(kFlagGroupsOfProducts,
                                          {db::IdArray(product_ids), fifo::kLaneUsable,
                                           fifo::kStockTransferOut, "stock_transfer_details",
                                           fifo::kFlagableTypeProducts, fifo::kFlagableTypeProducts,
                                           LegacyFlagGroupCodeByProductCategoryCode("EGG")}));
  // The LEFT JOIN returns one row per wanted id, with a NULL code when no rule matches; those rows
  // are skipped, which is why ruleless products are absent from the map.
  TRY(db::ScanAll<int>(rows, [&](const db::Row& r) {
    if (const auto code = r.GetOpt<std::string>("code"))
      out[r.Get<uint64_t>("product_id")] = Trim(*code);
    return 0;
  }));
  return out;
}

// Keeps the lookup's own message after the product id, so a database failure stays visible inside
// the 400.
Error NoRoute(uint64_t product_id, const Error& lookup) {
  return StatusError(400, fmt::format("FIFO v2 route tidak ditemukan untuk produk {}: {}",
                                      product_id, lookup.message));
}

}  // namespace

Result<std::string> ResolveTransferFlagGroup(const db::Handle& h, uint64_t product_id) {
  // Id 0 is refused before any query runs.
  if (product_id == 0)
    return std::unexpected(MakeError("product id is required"));
  TRY_ASSIGN(const auto found, FlagGroupsOfProducts(h, {product_id}));
  if (found.empty())
    return std::unexpected(db::NotFound());
  // Only one id was asked for, so the map holds at most that one entry.
  return found.begin()->second;
}

Status TransferFlagGroups::Load(const std::vector<uint64_t>& product_ids) {
  std::vector<uint64_t> wanted;
  // Skips id 0 and every id already answered either way, so a repeated Load queries only new
  // products.
  for (const uint64_t id : product_ids) {
    if (id != 0 && !known_.contains(id) && !missing_.contains(id))
      wanted.push_back(id);
  }
  // When nothing is wanted, FlagGroupsOfProducts returns at once without running a query.
  TRY_ASSIGN(const auto found, FlagGroupsOfProducts(tx_, wanted));
  // Every wanted id ends up in exactly one of known_ and missing_; a duplicate id in the input is
  // simply ignored by emplace and insert.
  for (const uint64_t id : wanted) {
    if (const auto it = found.find(id); it != found.end())
      known_.emplace(id, it->second);
    else
      missing_.insert(id);
  }
  return Ok();
}

Result<std::string> TransferFlagGroups::Of(uint64_t product_id) {
  if (auto it = known_.find(product_id); it != known_.end())
    return it->second;
  // A product Load found no rule for is answered from missing_, with the same not-found text a
  // live lookup would give.
  if (missing_.contains(product_id))
    return std::unexpected(NoRoute(product_id, db::NotFound()));
  // A product never loaded is looked up alone. A failed lookup is not recorded, so asking again
  // queries again.
  auto resolved = ResolveTransferFlagGroup(tx_, product_id);
  if (!resolved)
    return std::unexpected(NoRoute(product_id, resolved.error()));
  known_.emplace(product_id, *resolved);
  return *resolved;
}

}  // namespace farm::transfer
