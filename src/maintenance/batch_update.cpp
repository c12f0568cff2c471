/*
 * Runs a reference-column rewrite as batched statements inside a savepoint of tx, and falls back
 * to its single updates in order when any batch fails.
 */
#include "maintenance/batch_update.h"

#include <map>

namespace farm::maintenance {

Status RunRewrite(const db::Handle& tx, const std::vector<BatchUpdate>& batches,
                  const std::function<std::vector<SingleUpdate>()>& singles,
                  std::map<std::string, int64_t>& counts) {
  // Counts are gathered apart and added to counts only after the savepoint succeeds, so a
  // rolled-back attempt adds nothing before the singles count again.
  std::map<std::string, int64_t> batched;
  auto together = db::Transaction(tx, [&](db::Handle sp) -> Status {
    for (const auto& batch : batches) {
      TRY_ASSIGN(const int64_t n, sp.Exec(batch.sql, batch.params));
      if (n > 0)
        batched[batch.count_key] += n;
    }
    return Ok();
  });
  if (together) {
    for (const auto& [key, n] : batched)
      counts[key] += n;
    return Ok();
  }
  // The single updates are built only on this path, and their first error is what the caller
  // receives.
  return RunSingles(tx, singles(), counts);
}

Status RunSingles(const db::Handle& tx, const std::vector<SingleUpdate>& singles,
                  std::map<std::string, int64_t>& counts) {
  for (const auto& single : singles) {
    auto n = tx.Exec(single.sql, single.params);
    if (!n)
      return std::unexpected(Wrap(n.error(), single.context));
    if (*n > 0)
      counts[single.count_key] += *n;
  }
  return Ok();
}

}  // namespace farm::maintenance
