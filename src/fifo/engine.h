// The engine's one implementation of Service, and the helpers its operations share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "fifo/catalogue.h"
#include "fifo/service.h"

namespace farm::fifo {

class FifoStockV2Service final : public Service {
 public:
  FifoStockV2Service(db::Handle db, ServiceOptions options) : db_(db), options_(options) {}

  Result<AllocateResult> Allocate(const AllocateRequest& request) override;
  Result<std::vector<GatherRow>> Gather(const GatherRequest& request) override;
  Result<RecalculateResult> Recalculate(const RecalculateRequest& request) override;
  Result<ReflowResult> Reflow(const ReflowRequest& request) override;
  Result<RollbackResult> Rollback(const RollbackRequest& request) override;

 private:
  // Runs body on the caller's transaction when given (commit and rollback stay with the
  // caller), else in a transaction of the engine's own.
  template <class R, class Body>
  Result<R> WithTransaction(const std::optional<db::Handle>& tx, Body&& body) {
    if (tx)
      return body(*tx);
    return db::Transaction(db_, [&](db::Handle own) { return body(own); });
  }

  db::Handle db_;
  ServiceOptions options_;
};

// The catalogue an operation reads through: the caller's shared one when it came with the
// caller's transaction (and is bound to it), else the operation's own.
inline CatalogueCache& OperationCatalogue(CatalogueCache* shared,
                                          const std::optional<db::Handle>& caller_tx,
                                          CatalogueCache& own) {
  const bool same_transaction = shared != nullptr && caller_tx &&
                                shared->Tx().session() == caller_tx->session() &&
                                shared->Tx().InTransaction() == caller_tx->InTransaction();
  return same_transaction ? *shared : own;
}

// The flag group a rollback works in: the consumer's latest version-2 allocation decides,
// else its only USABLE rule, else the one rule group the product belongs to.
Result<std::string> ResolveRollbackFlagGroup(const db::Handle& tx, const RollbackRequest& request);

// The available lot quantity of one flag group in one product warehouse: the first page of
// lots, and further pages while they come full, so every lot counts.
Result<double> CalculateWarehouseAvailableForGroup(CatalogueCache& catalogue,
                                                   uint64_t product_warehouse_id,
                                                   const std::string& flag_group,
                                                   const std::optional<Timestamp>& as_of,
                                                   int64_t page_limit);
// The stored qty of a product warehouse (not-found error when the row is missing).
Result<double> LoadWarehouseQty(const db::Handle& tx, uint64_t product_warehouse_id);

Status ValidateAllocateRequest(const AllocateRequest& request);
Status ValidateRollbackRequest(const RollbackRequest& request);

}  // namespace farm::fifo
