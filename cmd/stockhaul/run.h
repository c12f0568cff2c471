// The two writing modes of stockhaul: one system transfer per planned group, and the rollback
// of every transfer of an earlier run, newest first, each in its own transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "domain/transfer_records.h"
#include "foundation/error.h"
#include "foundation/run_options.h"
#include "stockhaul/options.h"
#include "stockhaul/plan.h"
#include "stockhaul/report.h"
#include "transfer/service.h"

namespace stockhaul {

// What stockhaul needs of the transfer service.
class SystemTransferExecutor {
 public:
  virtual ~SystemTransferExecutor() = default;
  virtual farm::Result<farm::StockTransfer> CreateSystemTransfer(
      const farm::transfer::SystemTransferRequest& request) = 0;
  virtual farm::Status DeleteSystemTransfer(uint64_t transfer_id, uint64_t actor_id) = 0;
};

// The transfer service over the root handle, with the FIFO engine it books through.
std::unique_ptr<SystemTransferExecutor> NewSystemTransferService(farm::db::Handle db);

// The transfer request of a group: one product line per row, each naming the row's own
// product warehouse, so a transfer never takes a row's quantity out of another row.
farm::transfer::SystemTransferRequest BuildGroupRequest(const CommandOptions& options,
                                                        const TransferPlan& plan,
                                                        const TransferGroup& group);

// Creates the groups' transfers in group order; every row of a group becomes "applied" with
// the transfer's id and movement number, or "failed" with the error text. Never fails as a
// whole: a failing group leaves nothing and the run goes on. Once the connection is lost the
// remaining groups are not attempted (their rows fail saying so); a transfer whose COMMIT
// outcome is unknown says that. Returns the number of groups applied.
int64_t ExecuteApply(SystemTransferExecutor& executor, const CommandOptions& options,
                     TransferPlan& plan, const farm::RunOptions& run);

// The live transfers of a run and their live lines, newest transfer first, lines by id.
farm::Result<std::vector<RollbackDetailRow>> LoadRollbackDetails(const farm::db::Handle& db,
                                                                 const std::string& run_id);

// One outcome per transfer of a rollback, in processing order.
struct RollbackOutcome {
  uint64_t TransferID = 0;
  std::string MovementNumber;
  std::string Outcome;  // "rolled back", "failed: <reason>", "not attempted: <reason>"
};

// Deletes the run's transfers, newest first; every one is attempted (unless the actor id is
// 0 or the connection is lost) and the rows of a deleted one become "rolled_back". The first
// failure in processing order is the error.
farm::Status ExecuteRollback(SystemTransferExecutor& executor, std::vector<RollbackDetailRow>& rows,
                             uint64_t actor_id, std::vector<RollbackOutcome>& outcomes,
                             const farm::RunOptions& run);

// The fingerprint of a rollback: the transfers and lines it would delete.
std::string RollbackFingerprint(const std::vector<RollbackDetailRow>& rows);

}  // namespace stockhaul
