/*
 * Loads the transfers that a stockhaul run created, deletes them through the transfer executor,
 * and fingerprints what a rollback would delete. LoadRollbackDetails yields one row per live
 * transfer line. ExecuteRollback reduces those rows to distinct transfer ids and deletes them in
 * descending id order. It marks the rows of each deleted transfer "rolled_back" in place and
 * records one outcome per transfer. RollbackFingerprint is built from the same rows' transfer,
 * movement, product and quantity.
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "foundation/fingerprint.h"
#include "foundation/progress.h"
#include "stockhaul/identity.h"
#include "stockhaul/run.h"

namespace stockhaul {

farm::Result<std::vector<RollbackDetailRow>> LoadRollbackDetails(const farm::db::Handle& db,
                                                                 const std::string& run_id) {
  // The inner join on live detail lines drops a transfer that has no live lines. The quantity
  // falls back from total_qty to usage_qty to 0. The location is the source warehouse's, else the
  // destination's, else an empty name.
  TRY_ASSIGN(
      farm::db::Rows rows,
      db.Query("SELECT st.id AS transfer_id, st.movement_number AS movement_number, "
               "COALESCE(loc.name, '') AS location_name, ws.name AS source_warehouse_name, "
               "wd.name AS farm_warehouse_name, p.name AS product_name, "
               "COALESCE(std.total_qty, std.usage_qty, 0) AS qty "
               "FROM stock_transfers st "
               "JOIN warehouses ws  ON ws.id  = st.from_warehouse_id "
               "JOIN warehouses wd  ON wd.id  = st.to_warehouse_id "
               "LEFT JOIN locations loc ON loc.id = COALESCE(ws.location_id, wd.location_id) "
               "JOIN stock_transfer_details std ON std.stock_transfer_id = st.id AND "
               "std.deleted_at IS NULL "
               "JOIN products p ON p.id = std.product_id "
               "WHERE st.deleted_at IS NULL AND st.reason LIKE ? "
               "ORDER BY st.id DESC, std.id ASC",
               {BuildRunReasonMatcher(run_id)}));
  // Status and Reason stay empty here; ExecuteRollback sets Status only on the rows it deletes.
  return farm::db::ScanAll<RollbackDetailRow>(rows, [&](const farm::db::Row& r) {
    RollbackDetailRow row;
    row.RunID = run_id;
    row.TransferID = r.Get<uint64_t>("transfer_id");
    row.MovementNumber = r.Get<std::string>("movement_number");
    row.LocationName = r.Get<std::string>("location_name");
    row.SourceWarehouseName = r.Get<std::string>("source_warehouse_name");
    row.FarmWarehouseName = r.Get<std::string>("farm_warehouse_name");
    row.ProductName = r.Get<std::string>("product_name");
    row.Qty = r.Get<double>("qty");
    return row;
  });
}

farm::Status ExecuteRollback(SystemTransferExecutor& executor, std::vector<RollbackDetailRow>& rows,
                             uint64_t actor_id, std::vector<RollbackOutcome>& outcomes,
                             const farm::RunOptions& run) {
  std::vector<uint64_t> ids;
  std::map<uint64_t, std::string> numbers;
  // emplace succeeds only for the first row of a transfer, so a transfer with three lines is
  // attempted once and keeps its first row's movement number.
  for (const auto& r : rows) {
    if (numbers.emplace(r.TransferID, r.MovementNumber).second)
      ids.push_back(r.TransferID);
  }
  std::sort(ids.rbegin(), ids.rend());  // newest transfer first
  outcomes.clear();
  // With no actor, every transfer still gets a not-attempted outcome before the error returns, so
  // the caller can report each one; nothing is deleted.
  if (actor_id == 0) {
    for (const uint64_t id : ids)
      outcomes.push_back({id, numbers[id], "not attempted: --actor-id is required for rollback"});
    return std::unexpected(farm::MakeError("--actor-id is required for rollback"));
  }
  std::optional<farm::Error> first;
  bool connection_lost = false;
  farm::Progress progress("stockhaul: transfers rolled back", static_cast<int64_t>(ids.size()),
                          farm::Progress::ModeOf(run.Progress));
  for (const uint64_t id : ids) {
    // After a lost connection the remaining transfers are recorded but not tried, and the progress
    // count does not advance for them.
    if (connection_lost) {
      outcomes.push_back({id, numbers[id],
                          "not attempted: the connection to the database was lost during an "
                          "earlier transfer"});
      continue;
    }
    auto deleted = executor.DeleteSystemTransfer(id, actor_id);
    if (deleted) {
      for (auto& r : rows) {
        if (r.TransferID == id)
          r.Status = "rolled_back";
      }
      outcomes.push_back({id, numbers[id], "rolled back"});
    } else {
      const farm::Error& e = deleted.error();
      // A failure that keeps the connection leaves the loop going, so later transfers are still
      // attempted; only the first error in this order is returned.
      connection_lost = e.connection_lost;
      outcomes.push_back(
          {id, numbers[id], (e.commit_unknown ? "outcome unknown: " : "failed: ") + e.message});
      if (!first)
        first = e;
    }
    progress.Advance();
  }
  if (first)
    return std::unexpected(*first);
  return farm::Ok();
}

std::string RollbackFingerprint(const std::vector<RollbackDetailRow>& rows) {
  std::vector<std::string> lines;
  // One line per row, in the given order, with the quantity at three decimals, so two loads that
  // differ in any transfer, line, product or quantity give different input lines.
  for (const auto& r : rows) {
    lines.push_back(fmt::format("transfer={} movement={} product={} qty={:.3f}", r.TransferID,
                                r.MovementNumber, r.ProductName, r.Qty));
  }
  return farm::PlanFingerprint(std::move(lines));
}

}  // namespace stockhaul
