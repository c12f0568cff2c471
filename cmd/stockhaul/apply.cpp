/*
 * Carries out stockhaul's apply step: each transfer group of a plan becomes one system transfer,
 * and the outcome is written back onto every plan row of that group. ServiceExecutor adapts
 * TransferService, backed by the FIFO v2 stock service on the same handle, to the
 * SystemTransferExecutor interface, so ExecuteApply can run against any executor.
 * BuildGroupRequest turns a group's rows into one request whose reason carries the run id.
 * FailureReason shapes the text stored on the rows of a failed group.
 */
#include <fmt/format.h>

#include "fifo/service.h"
#include "foundation/progress.h"
#include "stockhaul/identity.h"
#include "stockhaul/run.h"

namespace stockhaul {
namespace {

class ServiceExecutor final : public SystemTransferExecutor {
 public:
  // The transfer service and the FIFO stock service it uses are both bound to the handle given
  // here.
  explicit ServiceExecutor(farm::db::Handle db)
      : service_(db, farm::fifo::NewFifoStockV2Service(db)) {}
  farm::Result<farm::StockTransfer> CreateSystemTransfer(
      const farm::transfer::SystemTransferRequest& request) override {
    return service_.CreateSystemTransfer(request);
  }
  farm::Status DeleteSystemTransfer(uint64_t transfer_id, uint64_t actor_id) override {
    return service_.DeleteSystemTransfer(transfer_id, actor_id);
  }

 private:
  farm::transfer::TransferService service_;
};

// The reason of a group whose transfer failed. A COMMIT whose connection was lost may have
// booked the transfer: the row says so, and how to find out.
std::string FailureReason(const farm::Error& e, const std::string& run_id) {
  // commit_unknown marks an error where the result of the COMMIT could not be seen. The row then
  // points at the listing mode of --rollback-run-id rather than reporting a plain failure.
  if (e.commit_unknown) {
    return fmt::format(
        "outcome unknown: {}; stockhaul --rollback-run-id={} (without --apply) lists the "
        "transfers of this run that exist",
        e.message, run_id);
  }
  return e.message;
}

}  // namespace

// Returned through the abstract interface; the caller owns the executor.
std::unique_ptr<SystemTransferExecutor> NewSystemTransferService(farm::db::Handle db) {
  return std::make_unique<ServiceExecutor>(db);
}

// One product line per plan row, in group.Rows order, carrying the row's quantity and
// product_warehouse id. The source and farm warehouse, date and actor are shared by the whole
// group.
farm::transfer::SystemTransferRequest BuildGroupRequest(const CommandOptions& options,
                                                        const TransferPlan& plan,
                                                        const TransferGroup& group) {
  farm::transfer::SystemTransferRequest request;
  for (const size_t i : group.Rows) {
    const TransferReportRow& row = plan.Rows[i];
    request.Products.push_back({row.ProductID, row.Qty, row.ProductWarehouseID});
  }
  // The reason begins with the prefix and "|run_id=<id>|", which is exactly what
  // BuildRunReasonMatcher's LIKE pattern looks for, so this run's transfers can be found again
  // later.
  request.TransferReason =
      BuildTransferReason(options.RunID, group.LocationName, group.SourceWarehouseName,
                          group.FarmWarehouseName, options.TransferDate);
  request.StockLogNotes =
      BuildStockLogNotes(options.RunID, group.LocationName, group.SourceWarehouseName,
                         group.FarmWarehouseName, options.TransferDate, group.SourceType);
  request.TransferDate = options.TransferDate;
  request.SourceWarehouseID = group.SourceWarehouseID;
  request.DestinationWarehouseID = group.FarmWarehouseID;
  request.ActorID = options.ActorID;
  return request;
}

// Returns how many groups got a transfer. Groups are tried once each, in plan order. A failure
// affects only its own group, unless the error has connection_lost set; in that case every later
// group is marked failed without a call.
int64_t ExecuteApply(SystemTransferExecutor& executor, const CommandOptions& options,
                     TransferPlan& plan, const farm::RunOptions& run) {
  int64_t applied = 0;
  bool connection_lost = false;
  farm::Progress progress("stockhaul: transfer groups", static_cast<int64_t>(plan.Groups.size()),
                          farm::Progress::ModeOf(run.Progress));
  for (const TransferGroup& group : plan.Groups) {
    std::string reason;
    std::optional<farm::StockTransfer> created;
    if (connection_lost) {
      reason = "not attempted: the connection to the database was lost during an earlier group";
    } else if (auto transfer =
                   executor.CreateSystemTransfer(BuildGroupRequest(options, plan, group));
               transfer) {
      created = std::move(*transfer);
    } else {
      // After a lost connection, later groups cannot reach the database, so they are skipped with
      // their own reason instead of piling up further errors.
      connection_lost = transfer.error().connection_lost;
      reason = FailureReason(transfer.error(), options.RunID);
    }
    // Every row of the group gets the same outcome: applied rows carry the transfer's id and
    // movement number, and failed rows carry the group's reason.
    for (const size_t i : group.Rows) {
      TransferReportRow& row = plan.Rows[i];
      if (created) {
        row.Status = "applied";
        row.TransferID = created->ID;
        row.MovementNumber = created->MovementNumber;
      } else {
        row.Status = "failed";
        row.Reason = reason;
      }
    }
    if (created)
      ++applied;
    // Advances once per group, whatever its outcome, so the count matches plan.Groups.size().
    progress.Advance();
  }
  return applied;
}

}  // namespace stockhaul
