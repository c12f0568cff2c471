// Rewrites of reference columns made set-based without changing what they do or what their
// errors say. A rewrite is described as the ordered list of single updates it stands for; it
// runs as a few batched statements, and when one of them fails everything the rewrite did is
// undone and the single updates run one by one in their order, so the error (and its context)
// is exactly the one the first failing single update gives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"

namespace farm::maintenance {

// One update of the rewrite: the statement, its parameters and the words an error is wrapped
// with ("move purchase_items.product_warehouse_id from pw 5 to 3").
struct SingleUpdate {
  std::string sql;
  db::Params params;
  std::string context;
  std::string count_key;  // where its row count is added
};

// One batched statement standing for several single updates; its row count goes to count_key.
struct BatchUpdate {
  std::string sql;
  db::Params params;
  std::string count_key;
};

// Runs the batches (all in a savepoint of tx); on failure rolls them back and runs the singles.
// Adds the positive row counts per key into counts.
Status RunRewrite(const db::Handle& tx, const std::vector<BatchUpdate>& batches,
                  const std::function<std::vector<SingleUpdate>()>& singles,
                  std::map<std::string, int64_t>& counts);

// Runs the single updates one by one, in order; the first failure is wrapped with its context.
Status RunSingles(const db::Handle& tx, const std::vector<SingleUpdate>& singles,
                  std::map<std::string, int64_t>& counts);

using db::IdArray;

}  // namespace farm::maintenance
