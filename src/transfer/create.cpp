// CreateSystemTransfer: checks outside any transaction, then the whole booking in one.
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "domain/production_records.h"
#include "domain/stock_records.h"
#include "fifo/catalogue.h"
#include "fifo/types.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "transfer/closing_guard.h"
#include "transfer/flag_group.h"
#include "transfer/placement.h"
#include "transfer/product_warehouse_repository.h"
#include "transfer/quantities.h"
#include "transfer/service.h"
#include "transfer/stock_ledger.h"
#include "transfer/stock_log_repository.h"
#include "transfer/stock_transfer_repository.h"

namespace farm::transfer {
namespace {

// The part of a need that stock did not cover may be this small and still count as covered.
constexpr double kUncoveredTolerance = 0.000001;

// What the transaction books: the header and the line made for each product.
struct TransferMovementResult {
  StockTransfer Transfer;
  std::map<uint64_t, StockTransferDetail> DetailByPID;
};

// usage_qty and pending_qty of a line after the source reflow (what stock covered and what it
// did not), and what the line's active allocations on the source hold.
struct UsageSnapshot {
  double UsageQty = 0;
  double PendingQty = 0;
  double AllocatedQty = 0;

  static UsageSnapshot Scan(const db::Row& r) {
    return {db::QuantityOf(r, "usage_qty", StockTransferDetail::kTable),
            db::QuantityOf(r, "pending_qty", StockTransferDetail::kTable),
            db::QuantityOf(r, "allocated_qty", "stock_allocations (active allocations of the line)",
                           "id")};
  }
};

Status ValidateRequest(const SystemTransferRequest& r) {
  if (IsBlank(r.TransferReason))
    return std::unexpected(MakeError("transfer reason is required"));
  if (r.TransferDate == Timestamp{})
    return std::unexpected(MakeError("transfer date is required"));
  if (r.SourceWarehouseID == 0 || r.DestinationWarehouseID == 0)
    return std::unexpected(MakeError("source and destination warehouse are required"));
  if (r.SourceWarehouseID == r.DestinationWarehouseID)
    return std::unexpected(MakeError("source and destination warehouse must be different"));
  if (r.ActorID == 0)
    return std::unexpected(MakeError("actor id is required"));
  return Ok();
}

using ResolvedRows =
    Result<std::map<ProductWarehouseRepository::ProductInWarehouse, ProductWarehouse>>;

// The rows of the products in a warehouse, resolved for all products of the request in one
// statement: resolve each pair once, then answer every product from it as its own lookup would
// (the lookup's error when the statement failed, not found when the pair resolved nothing).
ResolvedRows ResolveAll(const ProductWarehouseRepository& product_warehouses,
                        const SystemTransferRequest& r,
                        std::initializer_list<uint64_t> warehouses) {
  std::vector<ProductWarehouseRepository::ProductInWarehouse> pairs;
  for (const uint64_t warehouse : warehouses) {
    for (const auto& p : r.Products)
      pairs.emplace_back(p.ProductID, warehouse);
  }
  return product_warehouses.ResolveRows(pairs);
}

Result<ProductWarehouse> RowOf(const ResolvedRows& resolved, uint64_t product_id,
                               uint64_t warehouse_id) {
  if (!resolved)
    return std::unexpected(resolved.error());
  const auto it = resolved->find({product_id, warehouse_id});
  if (it == resolved->end())
    return std::unexpected(db::NotFound());
  return it->second;
}

// A caller that names the source row it means to move gets exactly that row or nothing.
Status EnsureNamedSourceRow(const SystemTransferProduct& p, const ProductWarehouse& resolved) {
  if (p.SourceProductWarehouseID == 0 || p.SourceProductWarehouseID == resolved.ID)
    return Ok();
  return std::unexpected(Errorf(
      "source product warehouse {} of product {} is not the row this transfer would move ({})",
      p.SourceProductWarehouseID, p.ProductID, resolved.ID));
}

// Stock on hand, read outside any transaction: a first answer that the source reflow inside the
// transaction confirms or overrules.
Status ValidateTransferWarehousesAndProducts(const db::Handle& root,
                                             const SystemTransferRequest& r) {
  if (r.Products.empty())
    return std::unexpected(MakeError("transfer products are required"));
  const ProductWarehouseRepository product_warehouses(root);
  const ResolvedRows sources = ResolveAll(product_warehouses, r, {r.SourceWarehouseID});
  std::set<uint64_t> named;
  std::vector<uint64_t> source_ids;
  for (const auto& p : r.Products) {
    if (p.ProductID == 0)
      return std::unexpected(MakeError("product id is required"));
    if (!(p.ProductQty > 0))  // NaN too
      return std::unexpected(
          Errorf("product qty must be greater than 0 for product {}", p.ProductID));
    if (!std::isfinite(p.ProductQty))
      return std::unexpected(
          Errorf("product qty must be a finite number for product {}", p.ProductID));
    // Lines are keyed by product: a second line of a product would silently replace the first.
    if (!named.insert(p.ProductID).second) {
      return std::unexpected(
          Errorf("product {} is named more than once in the transfer request", p.ProductID));
    }
    auto source = RowOf(sources, p.ProductID, r.SourceWarehouseID);
    if (!source) {
      if (source.error().Is(Sentinel::kNotFound)) {
        return std::unexpected(StatusError(
            400, fmt::format("Produk dengan ID {} tidak ditemukan di gudang asal (ID: {})",
                             p.ProductID, r.SourceWarehouseID)));
      }
      log::Errorf("Failed to fetch product warehouse for product_id={}, warehouse_id={}: {}",
                  p.ProductID, r.SourceWarehouseID, source.error().Detailed());
      if (IsNonFinite(source.error()))
        return std::unexpected(source.error());
      return std::unexpected(StatusError(500, "Gagal mengecek stok produk"));
    }
    if (auto same_row = EnsureNamedSourceRow(p, *source); !same_row) {
      // The resolution never picks stock bound to a closed placement; when that is why the
      // named row is not the one resolved, the closing refusal says so.
      TRY(EnsureProjectFlockNotClosedForProductWarehouses(root, {p.SourceProductWarehouseID}));
      return same_row;
    }
    if (source->Quantity < p.ProductQty) {
      return std::unexpected(StatusError(
          400,
          fmt::format("Stok produk {} di gudang asal tidak mencukupi. Tersedia: {}, Diminta: {}",
                      p.ProductID, FixedDecimals(source->Quantity, 2),
                      FixedDecimals(p.ProductQty, 2))));
    }
    source_ids.push_back(source->ID);
  }
  TRY(EnsureProjectFlockNotClosedForProductWarehouses(root, source_ids));
  TRY_ASSIGN(const auto placement, ActivePlacementOfWarehouse(root, r.DestinationWarehouseID));
  if (placement && placement->ClosedAt) {
    return std::unexpected(StatusError(
        400, fmt::format("Project flock untuk gudang tujuan sudah ditutup (closing) pada {}",
                         UtcDate(*placement->ClosedAt))));
  }
  return Ok();
}

// The destination's stock row of a product, made (empty, bound to the destination kandang's
// active placement if it has one) when there is none.
Result<ProductWarehouse> DestinationRow(
    const ProductWarehouseRepository& product_warehouses, const ResolvedRows& resolved,
    const SystemTransferRequest& r, uint64_t product_id,
    std::optional<std::optional<ProjectFlockKandang>>& placement) {
  const uint64_t warehouse_id = r.DestinationWarehouseID;
  auto found = RowOf(resolved, product_id, warehouse_id);
  if (found)
    return *found;
  if (!found.error().Is(Sentinel::kNotFound)) {
    log::Errorf("Failed to fetch dest product warehouse for product_id={}, warehouse_id={}: {}",
                product_id, warehouse_id, found.error().Detailed());
    if (IsNonFinite(found.error()))
      return std::unexpected(found.error());
    return std::unexpected(StatusError(500, "Gagal mengambil data stok gudang tujuan"));
  }
  if (!placement) {  // the same for every product of the call: looked up once
    TRY_ASSIGN(auto active, ActivePlacementOfWarehouse(product_warehouses.DB(), warehouse_id));
    placement = std::move(active);
  }
  ProductWarehouse created;
  created.ProductID = product_id;
  created.WarehouseID = warehouse_id;
  if (*placement)
    created.ProjectFlockKandangID = (*placement)->ID;
  created.Quantity = 0;
  if (auto inserted = product_warehouses.CreateOne(created); !inserted) {
    log::Errorf("Failed to create product warehouse for product_id={}, warehouse_id={}: {}",
                product_id, warehouse_id, inserted.error().Detailed());
    return std::unexpected(StatusError(500, "Gagal membuat data stok gudang tujuan"));
  }
  return created;
}

// Header, lines and stock rows, then per product: flag group, seed, both reflows, the covered
// quantity and the two stock-log lines. Runs inside the transaction; any error rolls it back.
Result<TransferMovementResult> CreateTransferMovement(fifo::Service& engine, const db::Handle& tx,
                                                      const SystemTransferRequest& r,
                                                      const std::string& movement_number) {
  if (!tx.Valid() || !tx.InTransaction())
    return std::unexpected(MakeError("transaction is required"));
  const StockTransferRepository transfers(tx);
  const BaseRepository<StockTransferDetail> details(tx);
  const ProductWarehouseRepository product_warehouses(tx);
  const StockLogRepository stock_logs(tx);

  TransferMovementResult result;
  StockTransfer& header = result.Transfer;
  header.MovementNumber = movement_number;
  header.FromWarehouseID = r.SourceWarehouseID;
  header.ToWarehouseID = r.DestinationWarehouseID;
  header.TransferDate = r.TransferDate;
  header.Reason = r.TransferReason;
  header.CreatedBy = r.ActorID;
  TRY(transfers.CreateOne(header));

  std::optional<std::optional<ProjectFlockKandang>> destination_placement;
  std::vector<StockTransferDetail> lines;
  lines.reserve(r.Products.size());
  // Both sides' rows of every product, read again inside the transaction.
  const ResolvedRows resolved =
      ResolveAll(product_warehouses, r, {r.SourceWarehouseID, r.DestinationWarehouseID});
  for (const auto& p : r.Products) {
    auto source = RowOf(resolved, p.ProductID, r.SourceWarehouseID);
    if (!source) {
      if (source.error().Is(Sentinel::kNotFound)) {
        return std::unexpected(
            StatusError(400, fmt::format("Produk {} tidak ditemukan di gudang asal (ID: {})",
                                         p.ProductID, r.SourceWarehouseID)));
      }
      log::Errorf("Failed to fetch source product warehouse for product_id={}, warehouse_id={}: {}",
                  p.ProductID, r.SourceWarehouseID, source.error().Detailed());
      if (IsNonFinite(source.error()))
        return std::unexpected(source.error());
      return std::unexpected(StatusError(500, "Gagal mengambil data stok gudang asal"));
    }
    TRY(EnsureNamedSourceRow(p, *source));
    TRY_ASSIGN(const ProductWarehouse destination,
               DestinationRow(product_warehouses, resolved, r, p.ProductID, destination_placement));
    StockTransferDetail line;
    line.StockTransferID = header.ID;
    line.ProductID = p.ProductID;
    line.SourceProductWarehouseID = source->ID;
    line.DestProductWarehouseID = destination.ID;
    lines.push_back(line);
  }
  TRY(details.CreateMany(lines));
  for (const auto& line : lines)
    result.DetailByPID[line.ProductID] = line;

  // The catalogue is read once for all reflows of the transaction.
  fifo::CatalogueCache catalogue(tx);
  TransferFlagGroups flag_groups(tx);
  std::vector<uint64_t> products;
  for (const auto& p : r.Products)
    products.push_back(p.ProductID);
  TRY(flag_groups.Load(products));
  for (const auto& p : r.Products) {
    const auto entry = result.DetailByPID.find(p.ProductID);
    if (entry == result.DetailByPID.end() ||
        entry->second.SourceProductWarehouseID.value_or(0) == 0 ||
        entry->second.DestProductWarehouseID.value_or(0) == 0) {
      return std::unexpected(StatusError(500, "Data transfer detail tidak valid"));
    }
    const StockTransferDetail& line = entry->second;
    const uint64_t source_id = *line.SourceProductWarehouseID;
    const uint64_t destination_id = *line.DestProductWarehouseID;

    TRY_ASSIGN(const std::string flag_group, flag_groups.Of(p.ProductID));

    if (auto seeded = details.PatchOne(
            line.ID,
            {{"usage_qty", p.ProductQty}, {"pending_qty", 0.0}, {"total_qty", p.ProductQty}});
        !seeded) {
      log::Errorf(
          "Failed to update transfer detail seed fields for detail_id={}, product_id={}: {}",
          line.ID, p.ProductID, seeded.error().Detailed());
      return std::unexpected(StatusError(500, "Gagal memperbarui data tracking"));
    }

    // The source reflow is the authority on stock: whatever the checks before the transaction
    // read, the line gets what the source's lots cover now, under the shard lock.
    if (auto reflowed =
            engine.Reflow({flag_group, source_id, r.TransferDate, std::string(), tx, &catalogue});
        !reflowed) {
      return std::unexpected(StatusError(
          400, fmt::format("Stok tidak mencukupi untuk produk {} di gudang asal. Error: {}",
                           p.ProductID, reflowed.error().message)));
    }
    if (auto reflowed = engine.Reflow(
            {flag_group, destination_id, r.TransferDate, std::string(), tx, &catalogue});
        !reflowed) {
      return std::unexpected(
          StatusError(400, fmt::format("Gagal reflow stok tujuan untuk produk {}. Error: {}",
                                       p.ProductID, reflowed.error().message)));
    }

    auto snapshot = db::First<UsageSnapshot>(
        tx,
        "SELECT d.usage_qty, d.pending_qty, (SELECT COALESCE(SUM(sa.qty), 0) FROM "
        "stock_allocations sa WHERE sa.usable_type = ? AND sa.usable_id = d.id "
        "AND sa.product_warehouse_id = ? AND sa.status = ? AND sa.allocation_purpose = ?) "
        "AS allocated_qty, d.id FROM stock_transfer_details d WHERE d.id = ?",
        {fifo::kStockTransferOut, source_id, fifo::kStatusActive, fifo::kPurposeConsume, line.ID});
    if (!snapshot) {
      log::Errorf("Failed to read transfer usage snapshot detail_id={}, product_id={}: {}", line.ID,
                  p.ProductID, snapshot.error().Detailed());
      if (IsNonFinite(snapshot.error()))
        return std::unexpected(snapshot.error());
      return std::unexpected(StatusError(500, "Gagal mengambil data tracking"));
    }
    if (snapshot->PendingQty > kUncoveredTolerance) {
      return std::unexpected(StatusError(
          400, fmt::format("Stok tidak mencukupi untuk produk {} di gudang asal", p.ProductID)));
    }
    // The engine only sees rows of products that are members of the flag group. A line it did
    // not see keeps its seeded usage without any allocation behind it, while the reflow has set
    // the stock rows' qty from lots it did not see either; booking that would log a movement
    // that never happened.
    if (std::fabs(snapshot->UsageQty - snapshot->AllocatedQty) > kUncoveredTolerance) {
      return std::unexpected(Errorf(
          "transfer detail {} of product {} is not booked by the FIFO engine in flag group {}: "
          "allocated {} of {}",
          line.ID, p.ProductID, flag_group, FixedDecimals(snapshot->AllocatedQty, 3),
          FixedDecimals(snapshot->UsageQty, 3)));
    }

    StockLog out;
    out.ProductWarehouseID = source_id;
    out.CreatedBy = r.ActorID;
    out.Decrease = snapshot->UsageQty;
    out.LoggableType = "TRANSFER";
    out.LoggableID = line.ID;
    out.Notes = r.StockLogNotes;
    TRY(AppendStockLogLine(stock_logs, out,
                           {"Failed to get stock logs", "Gagal membuat log stok keluar", true}));
    StockLog in = out;
    in.ProductWarehouseID = destination_id;
    in.Increase = snapshot->UsageQty;
    in.Decrease = 0;
    TRY(AppendStockLogLine(stock_logs, in,
                           {"Failed to get stock logs", "Gagal membuat log stok masuk", true}));
  }
  return result;
}

}  // namespace

TransferService::TransferService(db::Handle db, std::unique_ptr<fifo::Service> engine)
    : db_(db), engine_(std::move(engine)) {}

Result<StockTransfer> TransferService::CreateSystemTransfer(const SystemTransferRequest& request) {
  TRY(ValidateRequest(request));
  TRY(ValidateTransferWarehousesAndProducts(db_, request));
  // The sequence is not transactional: the number is drawn before the transaction opens and is
  // spent even when the booking rolls back.
  std::string movement_number = Trim(request.MovementNumber);
  if (movement_number.empty()) {
    auto generated = StockTransferRepository(db_).GenerateMovementNumber();
    if (!generated) {
      log::Errorf("Failed to generate movement number: {}", generated.error().Detailed());
      return std::unexpected(StatusError(500, "Gagal membuat nomor transfer"));
    }
    movement_number = std::move(*generated);
  }
  TRY_ASSIGN(TransferMovementResult booked, db::Transaction(db_, [&](db::Handle tx) {
               return CreateTransferMovement(*engine_, tx, request, movement_number);
             }));
  return std::move(booked.Transfer);
}

}  // namespace farm::transfer
