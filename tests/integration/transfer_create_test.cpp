// CreateSystemTransfer against a real server: a transfer booked completely, the refusals before
// the transaction (nothing written, no number drawn), failures inside it (nothing left but the
// spent number), the flag group of a line, the closing guard as the service applies it, the
// caller's named source row, and two connections racing for the last stock.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <limits>

#include "support/transfer_fixture.h"
#include "transfer/flag_group.h"
#include "transfer/service.h"

namespace farm::transfer {
namespace {

using farmtest::TransferTest;

class TransferCreate : public TransferTest {
 protected:
  // The next value the sequence would give, without drawing it.
  std::string SequenceState() {
    // The pair is read without drawing a value. With PostgreSQL sequence semantics, "1|f" means no
    // value was ever drawn and "1|t" means exactly one was. A draw survives a rolled-back
    // transaction.
    return Rows("SELECT last_value, is_called FROM stock_transfer_seq");
  }
};

// The arguments of Stocked are product, warehouse, quantity and an optional placement. Each call
// here also gives the row a purchase-item lot, which later shows up as the PURCHASE_ITEMS
// stockable.
TEST_F(TransferCreate, BooksATransferCompletely) {
  // PAKAN from the kandang's placement-bound row into the farm's existing row; OVK, all of it,
  // from the kandang's shared row into the farm, which has no OVK row yet.
  const uint64_t src_pakan = Stocked(pakan_, kandang_warehouse_, 10, placement_);
  const uint64_t src_ovk = Stocked(ovk_, kandang_warehouse_, 6);
  const uint64_t dst_pakan = Stocked(pakan_, farm_warehouse_, 5);
  auto request = Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}, {ovk_, 6}});
  // The reason is stored exactly as given, surrounding spaces included. A movement number, by
  // contrast, is trimmed, as NewDestinationRowTakesTheDestinationKandangsActivePlacement shows.
  request.TransferReason = "  reason kept as given ";

  auto created = service_->CreateSystemTransfer(request);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // No number was given, so one is built from the first sequence value, 00001.
  EXPECT_EQ(created->MovementNumber, "PND-QOR-00001");
  const std::string id = N(created->ID);
  EXPECT_EQ(Rows("SELECT movement_number, from_warehouse_id, to_warehouse_id, transfer_date, "
                 "reason, created_by, deleted_at IS NULL FROM stock_transfers"),
            "PND-QOR-00001|" + N(kandang_warehouse_) + "|" + N(farm_warehouse_) +
                "|2024-03-01 08:00:00+08|  reason kept as given |1|t");

  // The farm had no OVK row, so the transfer creates one. It has a null placement and holds the 6
  // moved in.
  const std::string dst_ovk =
      Value("SELECT id FROM product_warehouses WHERE product_id = " + N(ovk_) +
            " AND warehouse_id = " + N(farm_warehouse_));
  ASSERT_FALSE(dst_ovk.empty());
  EXPECT_EQ(
      Rows("SELECT project_flock_kandang_id IS NULL, qty FROM product_warehouses WHERE id = " +
           dst_ovk),
      "t|6.000");
  // Each line books its whole quantity as usage, so total_qty equals usage_qty and pending is 0.
  // Nothing has consumed the received lot yet, so total_used is 0.
  EXPECT_EQ(Rows("SELECT product_id, source_product_warehouse_id, dest_product_warehouse_id, "
                 "usage_qty, pending_qty, total_qty, total_used, stock_transfer_id FROM "
                 "stock_transfer_details ORDER BY id"),
            N(pakan_) + "|" + N(src_pakan) + "|" + N(dst_pakan) + "|4.000|0.000|4.000|0.000|" + id +
                "\n" + N(ovk_) + "|" + N(src_ovk) + "|" + dst_ovk + "|6.000|0.000|6.000|0.000|" +
                id);
  // The PAKAN line was requested first, so it has the lower detail id.
  const std::string d_pakan = Value("SELECT MIN(id) FROM stock_transfer_details");
  const std::string d_ovk = Value("SELECT MAX(id) FROM stock_transfer_details");

  // On hand follows the lots on both sides.
  EXPECT_EQ(Rows("SELECT id, qty FROM product_warehouses WHERE id IN (" + N(src_pakan) + "," +
                 N(src_ovk) + "," + N(dst_pakan) + ") ORDER BY id"),
            N(src_pakan) + "|6.000\n" + N(src_ovk) + "|0.000\n" + N(dst_pakan) + "|9.000");
  // The source lots are consumed by the lines; nothing consumes the new lots yet.
  EXPECT_EQ(Rows("SELECT sa.product_warehouse_id, sa.stockable_type, sa.usable_type, "
                 "sa.usable_id, sa.qty, sa.flag_group_code, sa.function_code FROM "
                 "stock_allocations sa WHERE sa.status = 'ACTIVE' ORDER BY sa.usable_id"),
            N(src_pakan) + "|PURCHASE_ITEMS|STOCK_TRANSFER_OUT|" + d_pakan +
                "|4.000|PAKAN|STOCK_TRANSFER_OUT\n" + N(src_ovk) +
                "|PURCHASE_ITEMS|STOCK_TRANSFER_OUT|" + d_ovk + "|6.000|OVK|STOCK_TRANSFER_OUT");
  // The purchase lots record the consumed quantity in total_used.
  EXPECT_EQ(Rows("SELECT product_warehouse_id, total_used FROM purchase_items WHERE "
                 "product_warehouse_id IN (" +
                 N(src_pakan) + "," + N(src_ovk) + ") ORDER BY 1"),
            N(src_pakan) + "|4.000\n" + N(src_ovk) + "|6.000");

  // Ledger lines with running balances on both sides; the new row starts from 0.
  EXPECT_EQ(Rows("SELECT product_warehouse_id, increase, decrease, stock, loggable_type, "
                 "loggable_id, notes, created_by FROM stock_logs WHERE loggable_type = 'TRANSFER' "
                 "ORDER BY id"),
            N(src_pakan) + "|0.000|4.000|6.000|TRANSFER|" + d_pakan + "|[auto] test move|1\n" +
                N(dst_pakan) + "|4.000|0.000|9.000|TRANSFER|" + d_pakan + "|[auto] test move|1\n" +
                N(src_ovk) + "|0.000|6.000|0.000|TRANSFER|" + d_ovk + "|[auto] test move|1\n" +
                dst_ovk + "|6.000|0.000|6.000|TRANSFER|" + d_ovk + "|[auto] test move|1");
}

// The arithmetic: the farm lot of 5 is fully consumed and the recording still waits for 2. The 4
// received cover those 2, so usage goes 5 + 2 = 7, pending drops to 0, the line's total_used
// becomes 2 and on-hand becomes 4 - 2 = 2.
TEST_F(TransferCreate, ReceivedLotCoversWhatTheDestinationWasWaitingFor) {
  Stocked(pakan_, kandang_warehouse_, 10, placement_);
  // The farm's own lot of 5 is used up by a recording of 7 that still waits for 2.
  const uint64_t dst = Stocked(pakan_, farm_warehouse_, 5);
  const std::string own_lot =
      Value("SELECT id FROM purchase_items WHERE product_warehouse_id = " + N(dst));
  const uint64_t recording =
      farm_->Insert("INSERT INTO recordings (project_flock_kandang_id, record_datetime) VALUES (" +
                    N(placement_) + ", '2024-02-01') RETURNING id");
  const uint64_t consumer = farm_->Insert(
      "INSERT INTO recording_stocks (recording_id, product_warehouse_id, usage_qty, pending_qty) "
      "VALUES (" +
      N(recording) + ", " + N(dst) + ", 5, 2) RETURNING id");
  // Writes by hand what the engine would have left: an active consume allocation of the whole own
  // lot, the lot's total_used, and on-hand 0.
  Sql("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, flag_group_code, "
      "function_code) VALUES (" +
      N(dst) + ", 'PURCHASE_ITEMS', " + own_lot + ", 'RECORDING_STOCK', " + N(consumer) +
      ", 5, 'ACTIVE', 'CONSUME', 'v2', 'PAKAN', 'RECORDING_STOCK_OUT');"
      "UPDATE purchase_items SET total_used = 5 WHERE id = " +
      own_lot + "; UPDATE product_warehouses SET qty = 0 WHERE id = " + N(dst));

  auto created =
      service_->CreateSystemTransfer(Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const std::string detail = Value("SELECT id FROM stock_transfer_details");
  // The waiting 2 come out of the received lot; 2 of it are left on hand.
  EXPECT_EQ(Rows("SELECT stockable_type, qty FROM stock_allocations WHERE status = 'ACTIVE' AND "
                 "usable_type = 'RECORDING_STOCK' AND usable_id = " +
                 N(consumer) + " ORDER BY id"),
            "PURCHASE_ITEMS|5.000\nSTOCK_TRANSFER_IN|2.000");
  // The recording's waiting quantity is settled in the same call, not by a later recording.
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "7.000|0.000");
  EXPECT_EQ(Rows("SELECT total_qty, total_used FROM stock_transfer_details"), "4.000|2.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + N(dst)), "2.000");
  EXPECT_EQ(Value("SELECT stockable_id FROM stock_allocations WHERE stockable_type = "
                  "'STOCK_TRANSFER_IN'"),
            detail);
}

// The destination is a kandang warehouse with no PAKAN row yet. The row it gets is bound to that
// kandang's active placement.
TEST_F(TransferCreate, NewDestinationRowTakesTheDestinationKandangsActivePlacement) {
  Stocked(pakan_, farm_warehouse_, 8);
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 3}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(
      Rows("SELECT project_flock_kandang_id, qty FROM product_warehouses WHERE warehouse_id = " +
           N(kandang_warehouse_)),
      N(placement_) + "|3.000");
  // A given movement number is used as given, trimmed, and draws nothing from the sequence.
  auto numbered = Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 1}});
  numbered.MovementNumber = "  MANUAL-7 ";
  auto second = service_->CreateSystemTransfer(numbered);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->MovementNumber, "MANUAL-7");
  // The first transfer drew 1. The manual number draws nothing, so last_value stays 1.
  EXPECT_EQ(Value("SELECT last_value FROM stock_transfer_seq"), "1");
}

TEST_F(TransferCreate, ProductWarehouseWithoutLedgerGetsANegativeOutgoingBalance) {
  // This row gets a purchase lot but no stock log line, unlike rows made with Stocked.
  const uint64_t src = farm_->ProductWarehouse(pakan_, farm_warehouse_, 7);
  farm_->PurchaseItem(farm_->Purchase(), pakan_, farm_warehouse_, src, 7, 0, "'2024-01-01'");
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 7}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // With no earlier ledger line the outgoing balance starts at 0, so 0 - 7 = -7. It does not start
  // from the stored qty of 7.
  EXPECT_EQ(Value("SELECT stock FROM stock_logs WHERE product_warehouse_id = " + N(src)), "-7.000");
}

// Ordering by time alone could pick the line with balance 100 and give 97. With id as the
// tie-break the latest is 8, so 8 - 3 = 5.
TEST_F(TransferCreate, LatestLedgerLineIsTheNewestByTimeThenById) {
  const uint64_t src = Stocked(pakan_, farm_warehouse_, 10);
  // Two lines with the same time (one transaction wrote both): the higher id is the latest.
  farm_->StockLog(src, std::nullopt, 1, 100, "'2024-02-01'");
  farm_->StockLog(src, std::nullopt, 2, 8, "'2024-02-01'");
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 3}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  EXPECT_EQ(Value("SELECT stock FROM stock_logs WHERE loggable_type = 'TRANSFER' AND "
                  "product_warehouse_id = " +
                  N(src)),
            "5.000");
}

// Failures inside the transaction leave nothing; only the drawn number is spent.
struct UncoveredCase {
  // The case name is also the test-name suffix, through the generator in the instantiation.
  std::string name;
  // Only the first ":pw" is replaced, so each setup may refer to the row only once.
  std::string setup;  // SQL run after the source row is stocked (with :pw for its id)
  // Builds the expected message from the product id, which only exists once the fixture has run.
  std::function<std::string(uint64_t product)> message;
};

// gtest uses this when printing a parameter, so failures show the case name, not raw bytes.
void PrintTo(const UncoveredCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferUncovered : public TransferCreate,
                          public ::testing::WithParamInterface<UncoveredCase> {};

// Requests 5 from a row whose lots hold only 3. The setup makes the stored qty pass the check
// before the transaction, so the refusal happens inside it.
TEST_P(TransferUncovered, NothingOfTheTransferRemains) {
  const uint64_t src = Stocked(pakan_, farm_warehouse_, 3);
  std::string setup = GetParam().setup;
  if (auto at = setup.find(":pw"); at != std::string::npos)
    setup.replace(at, 3, N(src));
  Sql(setup);
  const std::string before = Written();
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 5}}));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, GetParam().message(pakan_));
  EXPECT_EQ(created.error().status, 400);
  EXPECT_EQ(Written(), before);
  // The destination row would have been created inside the transaction. It is gone with the
  // rollback.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM product_warehouses WHERE warehouse_id = " +
                  N(kandang_warehouse_)),
            "0");  // not even the destination row
  // The number was drawn inside the transaction and is not returned by the rollback.
  EXPECT_EQ(SequenceState(), "1|t");
}

INSTANTIATE_TEST_SUITE_P(
    , TransferUncovered,
    ::testing::Values(
        // The stored quantity claims 10 (the check before the transaction passes); the lots hold
        // 3 and an outgoing transfer may not go pending.
        UncoveredCase{"EngineRefusesTheShortfall",
                      "UPDATE product_warehouses SET qty = 10 WHERE id = :pw",
                      [](uint64_t p) {
                        // The engine's own shortfall text, requested against allocated, is
                        // appended to the service message.
                        return "Stok tidak mencukupi untuk produk " + std::to_string(p) +
                               " di gudang asal. Error: insufficient stock: requested 5.000, "
                               "allocated 3.000";
                      }},
        // A configuration that lets outgoing transfers go pending: the line's pending part is
        // what refuses it.
        UncoveredCase{"PendingLeftByTheReflow",
                      "UPDATE product_warehouses SET qty = 10 WHERE id = :pw;"
                      "INSERT INTO fifo_stock_v2_overconsume_rules (lane, flag_group_code, "
                      "function_code, allow_overconsume, priority, is_active) VALUES ('USABLE', "
                      "'PAKAN', 'STOCK_TRANSFER_OUT', true, 1, true)",
                      [](uint64_t p) {
                        // This rule lets the line go pending. The service then refuses the pending
                        // part itself, without any engine detail.
                        return "Stok tidak mencukupi untuk produk " + std::to_string(p) +
                               " di gudang asal";
                      }}),
    [](const auto& param_info) { return param_info.param.name; });

// Refusals before the transaction: exact text and status, nothing written, no number drawn.
class TransferRefusal;

struct RefusalCase {
  std::string name;
  std::function<void(TransferRefusal& t, SystemTransferRequest& r)> change;
  std::function<std::string(TransferRefusal& t, const SystemTransferRequest& r)> message;
  // std::nullopt expects the returned error to carry no status. A number expects exactly that
  // status.
  std::optional<int> status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

// The case lambdas are free functions, so these public forwarders give them access to the
// fixture's protected members and helpers.
class TransferRefusal : public TransferCreate, public ::testing::WithParamInterface<RefusalCase> {
 public:
  void RunSql(const std::string& sql) { Sql(sql); }
  std::string Query(const std::string& sql) { return Value(sql); }
  uint64_t source_row() const { return source_row_; }
  uint64_t pakan() const { return pakan_; }
  uint64_t ovk() const { return ovk_; }
  uint64_t kandang_warehouse() const { return kandang_warehouse_; }
  uint64_t farm_warehouse() const { return farm_warehouse_; }
  farmtest::FarmBuilder& farm() { return *farm_; }
  uint64_t area() const { return area_; }
  uint64_t location() const { return location_; }

 protected:
  uint64_t source_row_ = 0;
};

TEST_P(TransferRefusal, WritesNothing) {
  // Stocking happens before the change so a case can refer to source_row(). Written() is taken
  // after the change, so rows the case itself adds are part of the baseline.
  source_row_ = Stocked(pakan_, kandang_warehouse_, 10, placement_);
  auto request = Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}});
  GetParam().change(*this, request);
  const std::string before = Written();
  auto created = service_->CreateSystemTransfer(request);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, GetParam().message(*this, request));
  EXPECT_EQ(created.error().status, GetParam().status);
  EXPECT_EQ(Written(), before);
  // All of these refusals happen before the transaction, so the sequence has never been drawn.
  EXPECT_EQ(SequenceState(), "1|f");
}

std::string P(uint64_t v) {
  return std::to_string(v);
}

using R = SystemTransferRequest;
using T = TransferRefusal;
// NaN fails the greater-than-zero comparison and gets the same message as zero. Infinity passes
// that comparison and is caught by the finiteness check.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    , TransferRefusal,
    ::testing::Values(
        RefusalCase{"BlankReason", [](T&, R& r) { r.TransferReason = " \t"; },
                    [](T&, const R&) { return std::string("transfer reason is required"); },
                    std::nullopt},
        RefusalCase{"NoDate", [](T&, R& r) { r.TransferDate = Timestamp{}; },
                    [](T&, const R&) { return std::string("transfer date is required"); },
                    std::nullopt},
        RefusalCase{"NoSource", [](T&, R& r) { r.SourceWarehouseID = 0; },
                    [](T&, const R&) {
                      return std::string("source and destination warehouse are required");
                    },
                    std::nullopt},
        RefusalCase{"SameWarehouse",
                    [](T&, R& r) { r.DestinationWarehouseID = r.SourceWarehouseID; },
                    [](T&, const R&) {
                      return std::string("source and destination warehouse must be different");
                    },
                    std::nullopt},
        RefusalCase{"NoActor", [](T&, R& r) { r.ActorID = 0; },
                    [](T&, const R&) { return std::string("actor id is required"); }, std::nullopt},
        RefusalCase{"NoProducts", [](T&, R& r) { r.Products.clear(); },
                    [](T&, const R&) { return std::string("transfer products are required"); },
                    std::nullopt},
        RefusalCase{"NoProductID", [](T&, R& r) { r.Products[0].ProductID = 0; },
                    [](T&, const R&) { return std::string("product id is required"); },
                    std::nullopt},
        RefusalCase{"ZeroQty", [](T&, R& r) { r.Products[0].ProductQty = 0; },
                    [](T&, const R& r) {
                      return "product qty must be greater than 0 for product " +
                             P(r.Products[0].ProductID);
                    },
                    std::nullopt},
        RefusalCase{"NaNQty", [](T&, R& r) { r.Products[0].ProductQty = kNaN; },
                    [](T&, const R& r) {
                      return "product qty must be greater than 0 for product " +
                             P(r.Products[0].ProductID);
                    },
                    std::nullopt},
        RefusalCase{"InfiniteQty", [](T&, R& r) { r.Products[0].ProductQty = kInf; },
                    [](T&, const R& r) {
                      return "product qty must be a finite number for product " +
                             P(r.Products[0].ProductID);
                    },
                    std::nullopt},
        RefusalCase{"ProductNamedTwice",
                    [](T&, R& r) {
                      // Repeats the same product id with quantity 1, which is refused before any
                      // stock is looked at.
                      r.Products.push_back({r.Products[0].ProductID, 1, 0});
                    },
                    [](T&, const R& r) {
                      return "product " + P(r.Products[0].ProductID) +
                             " is named more than once in the transfer request";
                    },
                    std::nullopt},
        RefusalCase{"NoSourceRow",
                    [](T& fx, R& r) {
                      // The kandang warehouse has no OVK row, so the second line has nothing to
                      // move. The status is 400.
                      r.Products.push_back({fx.ovk(), 1, 0});
                    },
                    [](T&, const R& r) {
                      return "Produk dengan ID " + P(r.Products[1].ProductID) +
                             " tidak ditemukan di gudang asal (ID: " + P(r.SourceWarehouseID) + ")";
                    },
                    400},
        RefusalCase{"NotEnoughOnHand", [](T&, R& r) { r.Products[0].ProductQty = 10.5; },
                    [](T&, const R& r) {
                      return "Stok produk " + P(r.Products[0].ProductID) +
                             " di gudang asal tidak mencukupi. Tersedia: 10.00, Diminta: 10.50";
                    },
                    400},
        RefusalCase{"NonFiniteOnHand",
                    [](T& fx, R&) {
                      // NaN is a legal value of a PostgreSQL numeric column, so the stored
                      // quantity can be non-finite, and the service names the column and row.
                      fx.RunSql("UPDATE product_warehouses SET qty = 'NaN' WHERE id = " +
                                P(fx.source_row()));
                    },
                    [](T& fx, const R&) {
                      return "non-finite quantity NaN in product_warehouses.qty of row " +
                             P(fx.source_row());
                    },
                    std::nullopt},
        RefusalCase{"NamedSourceRowIsAnother",
                    [](T& fx, R& r) {
                      // A shared row of the same product: the placement-bound one is resolved.
                      r.Products[0].SourceProductWarehouseID =
                          fx.farm().ProductWarehouse(fx.pakan(), fx.kandang_warehouse(), 3);
                    },
                    [](T& fx, const R& r) {
                      return "source product warehouse " +
                             P(r.Products[0].SourceProductWarehouseID) + " of product " +
                             P(r.Products[0].ProductID) +
                             " is not the row this transfer would move (" + P(fx.source_row()) +
                             ")";
                    },
                    std::nullopt},
        RefusalCase{"NamedSourceRowOfAClosedPlacement",
                    [](T& fx, R& r) {
                      // The kandang's earlier flock, closed, still holds stock: that stock is
                      // the closed project's. The resolution passes it over for the shared row.
                      const uint64_t kandang =
                          std::stoull(fx.Query("SELECT kandang_id FROM warehouses WHERE id = " +
                                               P(fx.kandang_warehouse())));
                      const uint64_t closed =
                          fx.farm().Placement(fx.area(), fx.location(), kandang, true, "now()");
                      r.Products[0].SourceProductWarehouseID =
                          fx.farm().ProductWarehouse(fx.pakan(), fx.kandang_warehouse(), 3, closed);
                      // The unbound row of 8 is the one resolution picks. Naming the closed
                      // placement's row gives the closing refusal with status 400 instead of the
                      // mismatch message.
                      fx.farm().ProductWarehouse(fx.pakan(), fx.kandang_warehouse(), 8);
                    },
                    [](T&, const R&) { return std::string("Project sudah closing"); }, 400},
        RefusalCase{
            "DestinationMissing", [](T&, R& r) { r.DestinationWarehouseID = 999999; },
            [](T&, const R&) { return std::string("Gudang dengan ID 999999 tidak ditemukan"); },
            404},
        RefusalCase{"DestinationKandangWithoutActivePlacement",
                    [](T& fx, R& r) {
                      const uint64_t idle = fx.farm().Kandang("Kandang Kosong", fx.location());
                      // The new kandang's placement is built with false as its fourth argument,
                      // and the refusal names the kandang id read back from the destination
                      // warehouse.
                      fx.farm().Placement(fx.area(), fx.location(), idle, false);
                      r.DestinationWarehouseID = fx.farm().KandangWarehouse(
                          "Gudang Kosong", fx.area(), fx.location(), idle);
                    },
                    [](T& fx, const R& r) {
                      return "Tidak ada project flock aktif untuk kandang " +
                             fx.Query("SELECT kandang_id FROM warehouses WHERE id = " +
                                      P(r.DestinationWarehouseID));
                    },
                    400}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TransferCreate, LookupFailureBeforeTheTransactionIsLoggedAndGives500) {
  Stocked(pakan_, kandang_warehouse_, 10, placement_);
  // Renaming the table makes the source-row lookup fail as a query error, not as a row that was
  // not found.
  Sql("ALTER TABLE project_flock_kandangs RENAME TO project_flock_kandangs_away");
  auto created =
      service_->CreateSystemTransfer(Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}}));
  ASSERT_FALSE(created.has_value());
  // The caller gets a generic text with status 500. The product, the warehouse and the database
  // error go to the log at error level.
  EXPECT_EQ(created.error().message, "Gagal mengecek stok produk");
  EXPECT_EQ(created.error().status, 500);
  const std::string log = LogText();
  EXPECT_NE(log.find("Failed to fetch product warehouse for product_id=" + N(pakan_) +
                     ", warehouse_id=" + N(kandang_warehouse_) + ": "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("project_flock_kandangs"), std::string::npos) << log;  // the cause
  EXPECT_NE(log.find("ERRO"), std::string::npos) << log;
}

TEST_F(TransferCreate, FlagGroupOfALine) {
  // A flag that is a member of a group; a product without flags in category EGG; a product
  // whose flags belong to no group with an outgoing-transfer route.
  const uint64_t vitamin = farm_->Product("Vitamin B", {"VITAMIN"}, "VTM");
  const uint64_t egg = farm_->Product("Telur Utuh", {}, "EGG");
  const uint64_t odd = farm_->Product("Barang Lain", {"LAINNYA"});
  // A flag that is a member of a group gives that group.
  EXPECT_EQ(ResolveTransferFlagGroup(h(), vitamin).value_or("?"), "OVK");
  // A product without flags falls back to its category EGG.
  EXPECT_EQ(ResolveTransferFlagGroup(h(), egg).value_or("?"), "TELUR");
  // Flags that belong to no group give the not-found error.
  EXPECT_EQ(ResolveTransferFlagGroup(h(), odd).error().message, "record not found");
  // An id of 0 is refused before any lookup.
  EXPECT_EQ(ResolveTransferFlagGroup(h(), 0).error().message, "product id is required");
  // A flagged egg does not fall back: its flags decide.
  const uint64_t flagged_egg = farm_->Product("Telur Pakan", {"PAKAN"}, "EGG");
  EXPECT_EQ(ResolveTransferFlagGroup(h(), flagged_egg).value_or("?"), "PAKAN");

  const uint64_t vitamin_src = Stocked(vitamin, farm_warehouse_, 5);
  Stocked(egg, farm_warehouse_, 5);
  Stocked(odd, farm_warehouse_, 5);
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{vitamin, 2}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // The allocation carries the group resolved for the line, not the product's own flag.
  EXPECT_EQ(Rows("SELECT product_warehouse_id, flag_group_code FROM stock_allocations"),
            N(vitamin_src) + "|OVK");

  const std::string before = Written();
  // The first line resolves and reflows, then the second line has no route. The whole transfer
  // fails with status 400, and the first line's work is rolled back.
  auto no_route = service_->CreateSystemTransfer(
      Request(farm_warehouse_, kandang_warehouse_, {{vitamin, 1}, {odd, 1}}));
  ASSERT_FALSE(no_route.has_value());
  EXPECT_EQ(no_route.error().message,
            "FIFO v2 route tidak ditemukan untuk produk " + N(odd) + ": record not found");
  EXPECT_EQ(no_route.error().status, 400);
  EXPECT_EQ(Written(), before);  // the first line's reflows are gone with the rest

  // The engine sees only rows of products that are members of the group, so it books nothing
  // for the unflagged egg: refused rather than logged as moved.
  auto unbooked =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{egg, 3}}));
  ASSERT_FALSE(unbooked.has_value());
  // The refused detail was inserted and then rolled back, so its id can only be read from the
  // sequence, which keeps the drawn value.
  const std::string detail = Value("SELECT last_value FROM stock_transfer_details_id_seq");
  EXPECT_EQ(unbooked.error().message, "transfer detail " + detail + " of product " + N(egg) +
                                          " is not booked by the FIFO engine in flag group TELUR: "
                                          "allocated 0.000 of 3.000");
  EXPECT_EQ(Written(), before);
}

// When the source row is named explicitly, the closed placement does not block moving stock that
// has no placement binding.
TEST_F(TransferCreate, ClosedFlockDoesNotHoldBackStockThatIsNotBoundToIt) {
  // A kandang whose only (latest) placement is closed: its shared stock moves.
  const uint64_t ended = farm_->Kandang("Kandang Selesai", location_);
  farm_->Placement(area_, location_, ended, true, "now()");
  const uint64_t ended_warehouse =
      farm_->KandangWarehouse("Gudang Selesai", area_, location_, ended);
  const uint64_t shared = Stocked(pakan_, ended_warehouse, 9);
  auto request = Request(ended_warehouse, farm_warehouse_, {{pakan_, 9}});
  request.Products[0].SourceProductWarehouseID = shared;
  auto created = service_->CreateSystemTransfer(request);
  ASSERT_TRUE(created.has_value()) << created.error().message;
  // All 9 moved, so the shared row is empty.
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + N(shared)), "0.000");
}

TEST_F(TransferCreate, NamedSourceRowIsCheckedAgainInsideTheTransaction) {
  // The placement-bound row is resolved before the transaction; a trigger closes its placement
  // as the header is written, so inside the transaction the shared row would be moved instead.
  const uint64_t bound = Stocked(pakan_, kandang_warehouse_, 10, placement_);
  const uint64_t shared = Stocked(pakan_, kandang_warehouse_, 10);
  // The trigger fires on the header insert, after the source row was resolved outside the
  // transaction. The re-resolution inside the transaction then picks the shared row.
  Sql("CREATE FUNCTION close_placement() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "UPDATE project_flock_kandangs SET closed_at = now() WHERE id = " +
      N(placement_) +
      "; RETURN NEW; END $$;"
      "CREATE TRIGGER close_on_transfer AFTER INSERT ON stock_transfers FOR EACH ROW EXECUTE "
      "FUNCTION close_placement()");
  const std::string before = Written();
  auto request = Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}});
  request.Products[0].SourceProductWarehouseID = bound;
  auto created = service_->CreateSystemTransfer(request);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, "source product warehouse " + N(bound) + " of product " +
                                         N(pakan_) + " is not the row this transfer would move (" +
                                         N(shared) + ")");
  EXPECT_EQ(Written(), before);
  // The trigger's update was part of the failed transaction, so the placement is open again.
  EXPECT_EQ(
      Value("SELECT closed_at IS NULL FROM project_flock_kandangs WHERE id = " + N(placement_)),
      "t");  // the trigger's change went with the rest
  // Without a named row the same call moves the shared row: the service's own resolution.
  auto unnamed =
      service_->CreateSystemTransfer(Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}}));
  ASSERT_TRUE(unnamed.has_value()) << unnamed.error().message;
  EXPECT_EQ(Value("SELECT source_product_warehouse_id FROM stock_transfer_details"), N(shared));
}

TEST_F(TransferCreate, SourceRowGoneInsideTheTransactionRollsEverythingBack) {
  // Only placement-bound stock; its placement closes as the header is written, so inside the
  // transaction the kandang has no stock row the transfer may move.
  Stocked(pakan_, kandang_warehouse_, 10, placement_);
  // This trigger closes every placement, which leaves the only stocked row, the placement-bound
  // one, with nothing movable.
  Sql("CREATE FUNCTION close_placement() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "UPDATE project_flock_kandangs SET closed_at = now(); RETURN NEW; END $$;"
      "CREATE TRIGGER close_on_transfer AFTER INSERT ON stock_transfers FOR EACH ROW EXECUTE "
      "FUNCTION close_placement()");
  const std::string before = Written();
  auto created =
      service_->CreateSystemTransfer(Request(kandang_warehouse_, farm_warehouse_, {{pakan_, 4}}));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message,
            "Produk " + N(pakan_) +
                " tidak ditemukan di gudang asal (ID: " + N(kandang_warehouse_) + ")");
  EXPECT_EQ(created.error().status, 400);
  EXPECT_EQ(Written(), before);
  // The refusal comes inside the transaction, after the number was drawn.
  EXPECT_EQ(SequenceState(), "1|t");
}

TEST_F(TransferCreate, NonFiniteLedgerBalanceStopsTheBooking) {
  const uint64_t src = Stocked(pakan_, farm_warehouse_, 10);
  const std::string line =
      Value("SELECT id FROM stock_logs WHERE product_warehouse_id = " + N(src));
  // A NaN balance on the latest line would make the new running balance NaN. The service refuses
  // it and names the line.
  Sql("UPDATE stock_logs SET stock = 'NaN' WHERE id = " + line);
  const std::string before = Written();
  auto created =
      service_->CreateSystemTransfer(Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 4}}));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message, "non-finite quantity NaN in stock_logs.stock of row " + line);
  EXPECT_EQ(Written(), before);
}

TEST_F(TransferCreate, TwoConnectionsRaceForTheLastStock) {
  const uint64_t src = Stocked(pakan_, farm_warehouse_, 6);
  // Each service gets its own connection, so the two transfers run in separate transactions that
  // overlap in time.
  auto first_session = db_->Open();
  auto second_session = db_->Open();
  auto first = ServiceOn(*first_session);
  auto second = ServiceOn(*second_session);
  // Both pass the check before the transaction; the engine's shard lock orders the reflows.
  auto run = [&](TransferService& service) {
    return service.CreateSystemTransfer(
        Request(farm_warehouse_, kandang_warehouse_, {{pakan_, 6}}));
  };
  auto a = std::async(std::launch::async, [&] { return run(*first); });
  auto b = std::async(std::launch::async, [&] { return run(*second); });
  auto ra = a.get();
  auto rb = b.get();
  // If both calls agree, the message tells whether both succeeded or both failed. In the
  // both-failed case it prints both errors.
  ASSERT_NE(ra.has_value(), rb.has_value())
      << (ra ? std::string("both succeeded") : ra.error().message + " / " + rb.error().message);
  // Picks the failing side's error.
  const auto& failure = ra ? rb.error() : ra.error();
  EXPECT_EQ(failure.status, 400) << failure.message;
  EXPECT_NE(failure.message.find("Stok tidak mencukupi untuk produk " + N(pakan_)),
            std::string::npos)
      << failure.message;
  // One transfer, one line, one pair of ledger lines; the source is empty, not negative.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfer_details"), "1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_logs WHERE loggable_type = 'TRANSFER'"), "2");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + N(src)), "0.000");
  EXPECT_EQ(Value("SELECT SUM(qty) FROM stock_allocations WHERE status = 'ACTIVE'"), "6.000");
}

}  // namespace
}  // namespace farm::transfer
