#include "transfer/flag_group.h"

#include <fmt/format.h>

#include "domain/vocabulary.h"
#include "fifo/types.h"
#include "foundation/text.h"

namespace farm::transfer {

Result<std::string> ResolveTransferFlagGroup(const db::Handle& h, uint64_t product_id) {
  if (product_id == 0)
    return std::unexpected(MakeError("product id is required"));
  TRY_ASSIGN(const std::string code,
             db::Scalar<std::string>(
                 h,
                 "SELECT rr.flag_group_code FROM fifo_stock_v2_route_rules rr "
                 "JOIN fifo_stock_v2_flag_groups fg ON fg.code = rr.flag_group_code "
                 "AND fg.is_active = TRUE "
                 "WHERE rr.is_active = TRUE AND rr.lane = ? AND rr.function_code = ? "
                 "AND rr.source_table = ? "
                 "AND EXISTS (SELECT 1 FROM products p "
                 "LEFT JOIN product_categories pc ON pc.id = p.product_category_id "
                 "WHERE p.id = ? AND ("
                 "EXISTS (SELECT 1 FROM flags f JOIN fifo_stock_v2_flag_members fm "
                 "ON fm.flag_name = f.name AND fm.is_active = TRUE "
                 "AND fm.flag_group_code = rr.flag_group_code "
                 "WHERE f.flagable_type = ? AND f.flagable_id = p.id) "
                 "OR (NOT EXISTS (SELECT 1 FROM flags f WHERE f.flagable_type = ? "
                 "AND f.flagable_id = p.id) "
                 "AND rr.flag_group_code = ? AND UPPER(COALESCE(pc.code, '')) = 'EGG'))) "
                 "ORDER BY rr.id ASC LIMIT 1",
                 {fifo::kLaneUsable, fifo::kStockTransferOut, "stock_transfer_details", product_id,
                  fifo::kFlagableTypeProducts, fifo::kFlagableTypeProducts,
                  LegacyFlagGroupCodeByProductCategoryCode("EGG")}));
  return Trim(code);
}

Result<std::string> TransferFlagGroups::Of(uint64_t product_id) {
  if (auto it = known_.find(product_id); it != known_.end())
    return it->second;
  auto resolved = ResolveTransferFlagGroup(tx_, product_id);
  if (!resolved) {
    return std::unexpected(
        StatusError(400, fmt::format("FIFO v2 route tidak ditemukan untuk produk {}: {}",
                                     product_id, resolved.error().message)));
  }
  known_.emplace(product_id, *resolved);
  return *resolved;
}

}  // namespace farm::transfer
