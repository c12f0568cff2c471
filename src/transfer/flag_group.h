// The FIFO flag group a transfer line of a product runs in.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::transfer {

// The flag group code (trimmed) of the first active USABLE route rule, by id, that routes
// outgoing transfer lines (function code STOCK_TRANSFER_OUT, table stock_transfer_details) in
// an active flag group the product belongs to: one of its flags is an active member of the
// group, or, for a product without any flag, the group is the one the legacy category EGG maps
// to and the product's category code is EGG. No such rule: the not-found error ("record not
// found"). Product 0: "product id is required". One statement.
Result<std::string> ResolveTransferFlagGroup(const db::Handle& h, uint64_t product_id);

// The flag groups of the products of one transaction, each looked up once: Load reads those
// of many products in one statement, Of answers from what was loaded (or looks a product up
// on its own). A product without a route gives 400 "FIFO v2 route tidak ditemukan untuk produk
// %d: %v" with the lookup's text.
class TransferFlagGroups {
 public:
  explicit TransferFlagGroups(db::Handle tx) : tx_(tx) {}
  Status Load(const std::vector<uint64_t>& product_ids);
  Result<std::string> Of(uint64_t product_id);

 private:
  db::Handle tx_;
  std::map<uint64_t, std::string> known_;
  std::set<uint64_t> missing_;
};

}  // namespace farm::transfer
