// DeleteSystemTransfer: the whole undo of a transfer in one transaction.
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "domain/stock_records.h"
#include "fifo/catalogue.h"
#include "fifo/types.h"
#include "foundation/text.h"
#include "transfer/downstream.h"
#include "transfer/flag_group.h"
#include "transfer/quantities.h"
#include "transfer/service.h"
#include "transfer/stock_ledger.h"
#include "transfer/stock_log_repository.h"

namespace farm::transfer {
namespace {

// Quantities at or below this count as zero, and the completeness check below allows this much
// slack.
constexpr double kTolerance = 0.000001;

// A compensating ledger line of a deletion; nothing when there is no product warehouse or no
// quantity worth a line.
Status AppendDeletionStockLog(const StockLogRepository& logs, uint64_t product_warehouse_id,
                              uint64_t actor_id, double increase, double decrease,
                              uint64_t detail_id, const std::string& movement_number) {
  if (product_warehouse_id == 0 || (increase <= kTolerance && decrease <= kTolerance))
    return Ok();
  StockLog line;
  line.ProductWarehouseID = product_warehouse_id;
  line.CreatedBy = actor_id;
  line.Increase = increase;
  line.Decrease = decrease;
  line.LoggableType = "TRANSFER";
  line.LoggableID = detail_id;
  // The note carries the header's movement number, while LoggableID points at the single transfer
  // line being undone.
  line.Notes = "TRANSFER DELETE #" + movement_number;
  return AppendStockLogLine(
      logs, line,
      {"Failed to get stock logs", "Gagal membuat stock log saat delete transfer", false});
}

// Runs the whole deletion inside the caller's transaction in a fixed order: lock the header and
// its lines, check downstream consumption, then per line release the source's FIFO consumption and
// write compensating ledger lines. After that it removes delivery items, soft-deletes deliveries
// and lines, reflows every affected destination, and soft-deletes the header last. It returns the
// lines as they were read, with their in-memory fields untouched by the soft delete.
Result<std::vector<StockTransferDetail>> DeleteTransferCore(fifo::Service& engine,
                                                            const db::Handle& tx,
                                                            uint64_t transfer_id,
                                                            uint64_t actor_id) {
  // The header lock serialises deletions of one transfer: a second one waits here and then no
  // longer finds a live header.
  auto header = db::First<StockTransfer>(tx,
                                         "SELECT * FROM stock_transfers WHERE id = ? "
                                         "AND deleted_at IS NULL ORDER BY id LIMIT 1 FOR UPDATE",
                                         {transfer_id});
  // A missing or already soft-deleted header gives 404; any other lookup failure gives a generic
  // 500.
  if (!header) {
    if (header.error().Is(Sentinel::kNotFound)) {
      return std::unexpected(
          StatusError(404, fmt::format("Transfer dengan ID {} tidak ditemukan", transfer_id)));
    }
    return std::unexpected(StatusError(500, "Gagal mengambil data transfer"));
  }
  // Locking the lines in ascending id order keeps them fixed while their allocations are released
  // and they are soft-deleted.
  auto lines = db::Select<StockTransferDetail>(tx,
                                               "SELECT * FROM stock_transfer_details "
                                               "WHERE stock_transfer_id = ? AND deleted_at IS NULL "
                                               "ORDER BY id ASC FOR UPDATE",
                                               {header->ID});
  if (!lines) {
    // A non-finite-value error is passed through as it is rather than being replaced by the
    // generic 500.
    if (IsNonFinite(lines.error()))
      return std::unexpected(lines.error());
    return std::unexpected(StatusError(500, "Gagal mengambil detail transfer"));
  }
  // A transfer with no live lines is refused with 400 instead of being deleted as an empty shell.
  if (lines->empty())
    return std::unexpected(StatusError(400, "Transfer tidak memiliki detail produk"));
  std::vector<uint64_t> detail_ids;
  for (const auto& line : *lines)
    detail_ids.push_back(line.ID);

  // The downstream check runs before any release or ledger write, so a refusal leaves nothing
  // written by this function.
  TRY(EnsureDeletePolicyForDownstreamConsumption(tx, detail_ids));

  const StockLogRepository stock_logs(tx);
  // The catalogue is read once for all releases and reflows of the transaction.
  fifo::CatalogueCache catalogue(tx);
  TransferFlagGroups flag_groups(tx);
  std::vector<uint64_t> products;
  for (const auto& line : *lines)
    products.push_back(line.ProductID);
  // Flag groups for all products are loaded in one call; Of then answers per line inside the loop.
  TRY(flag_groups.Load(products));
  // The ordered set keeps each (flag group, destination) pair once, so a destination fed by
  // several lines is reflowed once per flag group.
  std::set<std::pair<std::string, uint64_t>> destinations_to_reflow;
  for (const auto& line : *lines) {
    const uint64_t source_id = line.SourceProductWarehouseID.value_or(0);
    const uint64_t destination_id = line.DestProductWarehouseID.value_or(0);
    // A line missing either warehouse is refused outright, and the whole deletion stops at the
    // first such line.
    if (source_id == 0) {
      return std::unexpected(StatusError(
          400, fmt::format("Detail transfer {} tidak memiliki source product warehouse valid",
                           line.ID)));
    }
    if (destination_id == 0) {
      return std::unexpected(StatusError(
          400, fmt::format("Detail transfer {} tidak memiliki destination product warehouse valid",
                           line.ID)));
    }
    TRY_ASSIGN(const std::string flag_group, flag_groups.Of(line.ProductID));

    fifo::RollbackRequest release;
    release.ProductWarehouseID = source_id;
    // Targets the allocations this line took from the source as a STOCK_TRANSFER_OUT usage.
    release.Usable = {"", line.ID, fifo::kStockTransferOut, fifo::kStockTransferOut};
    release.Reason = "transfer delete #" + header->MovementNumber;
    release.Tx = tx;
    release.Catalogue = &catalogue;
    auto released = engine.Rollback(release);
    if (!released) {
      return std::unexpected(
          StatusError(400, fmt::format("Gagal rollback FIFO v2 transfer detail {}: {}", line.ID,
                                       released.error().message)));
    }
    const double released_qty = released->ReleasedQty;
    if (!std::isfinite(released_qty)) {
      return std::unexpected(Errorf(
          "non-finite quantity in stock_allocations.qty released for stock_transfer_details row {}",
          line.ID));
    }
    // The check applies only when the line recorded usage. Example: UsageQty 10 and released 9.5
    // give 400 with "Dibutuhkan 10.000, terlepas 9.500", while released 9.9999995 passes because
    // the bound is 9.999999.
    if (line.UsageQty > kTolerance && released_qty < line.UsageQty - kTolerance) {
      return std::unexpected(StatusError(
          400,
          fmt::format("Rollback FIFO v2 source transfer detail {} tidak lengkap. Dibutuhkan "
                      "{}, terlepas {}",
                      line.ID, FixedDecimals(line.UsageQty, 3), FixedDecimals(released_qty, 3))));
    }
    if (released_qty > kTolerance) {
      // The source is credited with what was actually released, which may exceed UsageQty.
      TRY(AppendDeletionStockLog(stock_logs, source_id, actor_id, released_qty, 0, line.ID,
                                 header->MovementNumber));
    }
    // The destination is debited TotalQty when it is positive, otherwise UsageQty. Example:
    // TotalQty 0 and UsageQty 5 give a decrease of 5.
    const double received = line.TotalQty > kTolerance ? line.TotalQty : line.UsageQty;
    if (received > kTolerance) {
      TRY(AppendDeletionStockLog(stock_logs, destination_id, actor_id, 0, received, line.ID,
                                 header->MovementNumber));
    }
    // The pair is recorded even when no destination ledger line was written.
    destinations_to_reflow.emplace(flag_group, destination_id);
  }

  // One timestamp is shared by every soft delete of this run.
  const Timestamp now = Now();
  // Delivery items are removed outright, whereas deliveries, lines and the header keep their rows
  // with deleted_at set.
  if (!tx.Exec("DELETE FROM stock_transfer_delivery_items WHERE stock_transfer_detail_id IN ?",
               {detail_ids})) {
    return std::unexpected(StatusError(500, "Gagal menghapus item delivery transfer"));
  }
  if (!tx.Exec("UPDATE stock_transfer_deliveries SET deleted_at = ?, updated_at = ? "
               "WHERE stock_transfer_id = ? AND deleted_at IS NULL",
               {now, now, header->ID})) {
    return std::unexpected(StatusError(500, "Gagal menghapus delivery transfer"));
  }
  if (!tx.Exec("UPDATE stock_transfer_details SET deleted_at = ?, updated_at = ? "
               "WHERE id IN ? AND deleted_at IS NULL",
               {now, now, detail_ids})) {
    return std::unexpected(StatusError(500, "Gagal menghapus detail transfer"));
  }
  // After the soft delete the lines' lots no longer count: the destinations' consumers are
  // matched again to what remains.
  for (const auto& [flag_group, destination_id] : destinations_to_reflow) {
    // A reflow failure aborts with 400 carrying the engine's message, and the header is then not
    // soft-deleted by this run.
    if (auto reflowed = engine.Reflow(
            {flag_group, destination_id, header->TransferDate, std::string(), tx, &catalogue});
        !reflowed) {
      return std::unexpected(
          StatusError(400, fmt::format("Gagal reflow stok tujuan saat delete transfer: {}",
                                       reflowed.error().message)));
    }
  }
  // The header goes last, so every earlier step still sees a live header under the lock.
  if (!tx.Exec("UPDATE stock_transfers SET deleted_at = ?, updated_at = ? "
               "WHERE id = ? AND deleted_at IS NULL",
               {now, now, header->ID})) {
    return std::unexpected(StatusError(500, "Gagal menghapus transfer"));
  }
  return std::move(*lines);
}

}  // namespace

// Zero ids are rejected before any transaction is opened; the lines returned by the core are
// discarded here.
Status TransferService::DeleteSystemTransfer(uint64_t transfer_id, uint64_t actor_id) {
  if (transfer_id == 0)
    return std::unexpected(MakeError("transfer id is required"));
  if (actor_id == 0)
    return std::unexpected(MakeError("actor id is required"));
  TRY(db::Transaction(
      db_, [&](db::Handle tx) { return DeleteTransferCore(*engine_, tx, transfer_id, actor_id); }));
  return Ok();
}

}  // namespace farm::transfer
