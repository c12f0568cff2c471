// DeleteSystemTransfer against a real server: the stock goes back on both sides with
// compensating ledger lines, the downstream policy refuses before anything changes, a deleted
// transfer is gone (404), and two connections deleting one transfer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <tuple>
#include <vector>

#include "fifo/service.h"
#include "support/transfer_fixture.h"
#include "transfer/service.h"

namespace farm::transfer {
namespace {

using farmtest::TransferTest;

// Fixed start of the 400 refusal message; each blocked case appends its own dependency summary and
// block reason to it.
constexpr const char* kBlocked =
    "Transfer stock tidak dapat dihapus karena stok transfer sudah dipakai transaksi turunan. "
    "Hapus dependensi terkait secara manual terlebih dahulu. Dependensi aktif: ";

// Every test starts with PAKAN stocked at 10 in the kandang warehouse and 5 in the farm warehouse,
// so a transfer of 4 leaves 6 and 9.
class TransferDelete : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    src_ = Stocked(pakan_, kandang_warehouse_, 10, placement_);
    dst_ = Stocked(pakan_, farm_warehouse_, 5);
  }
  // A transfer of qty PAKAN from the kandang to the farm; its id.
  uint64_t Transfer(double qty) {
    // Each request moves a single product, so the created transfer has exactly one detail line.
    auto created = service_->CreateSystemTransfer(
        Request(kandang_warehouse_, farm_warehouse_, {{pakan_, qty}}));
    EXPECT_TRUE(created.has_value()) << created.error().message;
    // On failure the expectation has already been recorded, and 0 is returned so the test fails on
    // its later checks rather than crashing here.
    return created ? created->ID : 0;
  }
  uint64_t DetailOf(uint64_t transfer) {
    // Works because every transfer made here has one detail row; std::stoull throws if the query
    // returns no value.
    return std::stoull(
        Value("SELECT id FROM stock_transfer_details WHERE stock_transfer_id = " + N(transfer)));
  }
  std::string Qty(uint64_t pw) {
    return Value("SELECT qty FROM product_warehouses WHERE id = " + N(pw));
  }
  uint64_t src_ = 0;
  uint64_t dst_ = 0;
};

TEST_F(TransferDelete, GivesTheStockBackOnBothSides) {
  const uint64_t transfer = Transfer(4);
  const uint64_t detail = DetailOf(transfer);
  // A delivery with one item covering the whole 4 lets the test check that deliveries are
  // soft-deleted and their items removed.
  const uint64_t delivery = farm_->Insert(
      "INSERT INTO stock_transfer_deliveries (stock_transfer_id, driver_name) VALUES (" +
      N(transfer) + ", 'Budi') RETURNING id");
  Sql("INSERT INTO stock_transfer_delivery_items (stock_transfer_delivery_id, "
      "stock_transfer_detail_id, quantity) VALUES (" +
      N(delivery) + ", " + N(detail) + ", 4)");
  ASSERT_EQ(Qty(src_), "6.000");
  ASSERT_EQ(Qty(dst_), "9.000");

  // Nothing consumes the received lot: no pending policy is read.
  std::FILE* trace = std::tmpfile();
  // Every statement the service runs during the delete is written to the temporary file, so the
  // test can check which tables were queried.
  session_->SetTrace(trace);
  auto deleted = service_->DeleteSystemTransfer(transfer, 1);
  session_->SetTrace(nullptr);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  std::rewind(trace);
  std::string statements;
  char buffer[4096];
  while (const size_t n = std::fread(buffer, 1, sizeof buffer, trace))
    statements.append(buffer, n);
  std::fclose(trace);
  // Nothing consumed the received lot, so the delete has no reason to look up the overconsume or
  // pending policies, and neither table may appear in the trace.
  EXPECT_EQ(statements.find("SELECT allow_overconsume FROM"), std::string::npos) << statements;
  EXPECT_EQ(statements.find("SELECT allow_pending_default FROM"), std::string::npos);

  // Both sides return to their starting stock: 6 + 4 = 10 at the source and 9 - 4 = 5 at the
  // destination.
  EXPECT_EQ(Qty(src_), "10.000");
  EXPECT_EQ(Qty(dst_), "5.000");
  EXPECT_EQ(Value("SELECT total_used FROM purchase_items WHERE product_warehouse_id = " + N(src_)),
            "0.000");
  // The transfer's consumption of the source lot is kept as an allocation row marked released, not
  // deleted, and its note carries the transfer number.
  EXPECT_EQ(Rows("SELECT status, note FROM stock_allocations"),
            "RELEASED|transfer delete #PND-QOR-00001");
  // Compensating lines continue each ledger.
  EXPECT_EQ(Rows("SELECT product_warehouse_id, increase, decrease, stock, loggable_id, notes "
                 "FROM stock_logs WHERE notes LIKE 'TRANSFER DELETE%' ORDER BY id"),
            N(src_) + "|4.000|0.000|10.000|" + N(detail) + "|TRANSFER DELETE #PND-QOR-00001\n" +
                N(dst_) + "|0.000|4.000|5.000|" + N(detail) + "|TRANSFER DELETE #PND-QOR-00001");
  // One timestamp for header, lines and deliveries; delivery items are gone.
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT deleted_at) || '/' || COUNT(*) FROM ("
                  "SELECT deleted_at FROM stock_transfers UNION ALL "
                  "SELECT deleted_at FROM stock_transfer_details UNION ALL "
                  "SELECT deleted_at FROM stock_transfer_deliveries UNION ALL "
                  "SELECT updated_at FROM stock_transfers) t WHERE deleted_at IS NOT NULL"),
            "1/4");
  // The outer filter uses the first column name, deleted_at, so updated_at rows count too; "1/4"
  // means all four values are set and equal.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfer_delivery_items"), "0");

  // The header is now soft-deleted, so a second delete treats the transfer as missing and returns
  // 404 instead of reversing the stock twice.
  auto again = service_->DeleteSystemTransfer(transfer, 1);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message, "Transfer dengan ID " + N(transfer) + " tidak ditemukan");
  EXPECT_EQ(again.error().status, 404);
}

TEST_F(TransferDelete, DownstreamConsumersThatMayGoPendingAreRematched) {
  const uint64_t transfer = Transfer(4);
  // A recording of 7: 5 from the farm's own lot, 2 from the transfer's.
  const uint64_t recording = RecordingConsumesLot(DetailOf(transfer), dst_, 2);
  const std::string own_lot =
      Value("SELECT id FROM purchase_items WHERE product_warehouse_id = " + N(dst_));
  // Adds the recording's 5 from the farm's own lot by hand. The farm goes from 9, minus 2 from the
  // transferred lot, minus 5, to the asserted 2.
  Sql("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, flag_group_code, "
      "function_code) VALUES (" +
      N(dst_) + ", 'PURCHASE_ITEMS', " + own_lot + ", 'RECORDING_STOCK', " + N(recording) +
      ", 5, 'ACTIVE', 'CONSUME', 'v2', 'PAKAN', 'RECORDING_STOCK_OUT');"
      "UPDATE purchase_items SET total_used = 5 WHERE id = " +
      own_lot + "; UPDATE recording_stocks SET usage_qty = 7 WHERE id = " + N(recording) +
      "; UPDATE product_warehouses SET qty = qty - 5 WHERE id = " + N(dst_));
  ASSERT_EQ(Qty(dst_), "2.000");
  auto deleted = service_->DeleteSystemTransfer(transfer, 1);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  // The recording keeps what the farm's own lot (5) gives and waits for the rest.
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks WHERE id = " + N(recording)),
            "5.000|2.000");
  // The recording's 2 are handed back before the 4 leave, so 2 + 2 - 4 = 0, and the missing 2
  // become the recording's pending quantity.
  EXPECT_EQ(Qty(dst_), "0.000");
  EXPECT_EQ(Qty(src_), "10.000");
}

// One refusal scenario. The expected text lists consumer ids grouped by type in ascending order,
// whatever order they were inserted in.
struct BlockCase {
  std::string name;
  std::vector<std::string> flags;  // of the moved product
  // Consumers of the received lot: usable type, id, flag group, function code.
  std::vector<std::tuple<std::string, uint64_t, std::string, std::string>> consumers;
  // Runs after the allocations, for example to change overconsume rules; an empty string skips it.
  std::string extra_sql;
  std::string summary_and_reason;
};

// Makes gtest print a failing parameter by its case name instead of a byte dump.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferDeleteBlocked : public TransferDelete,
                              public ::testing::WithParamInterface<BlockCase> {};

TEST_P(TransferDeleteBlocked, RefusesBeforeAnythingChanges) {
  const auto& c = GetParam();
  // Each case gets its own product with the case's flags, so the flag decides which policy group
  // the consumers fall under.
  const uint64_t product = farm_->Product("Produk " + c.name, c.flags);
  Stocked(product, kandang_warehouse_, 10, placement_);
  auto created =
      service_->CreateSystemTransfer(Request(kandang_warehouse_, farm_warehouse_, {{product, 4}}));
  ASSERT_TRUE(created.has_value()) << created.error().message;
  const uint64_t detail = DetailOf(created->ID);
  // The received lot lives at the detail's destination product warehouse; consumers are allocated
  // against that lot.
  const uint64_t lot_pw = std::stoull(Value(
      "SELECT dest_product_warehouse_id FROM stock_transfer_details WHERE id = " + N(detail)));
  for (const auto& [type, id, group, function] : c.consumers)
    AllocateLot(detail, lot_pw, type, id, 1, group, function);
  if (!c.extra_sql.empty())
    Sql(c.extra_sql);
  // Snapshot of the written data; comparing it after the call proves the refusal happens before
  // any write.
  const std::string before = Written();
  auto deleted = service_->DeleteSystemTransfer(created->ID, 1);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message, kBlocked + c.summary_and_reason);
  EXPECT_EQ(deleted.error().status, 400);
  EXPECT_EQ(Written(), before);
  // The transfer header must still be live after the refusal.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE deleted_at IS NULL"), "1");
}

INSTANTIATE_TEST_SUITE_P(
    , TransferDeleteBlocked,
    ::testing::Values(
        // Poultry stock once consumed is never given back, whatever the policies allow.
        BlockCase{"Ayam",
                  {"DOC"},
                  {{"PROJECT_CHICKIN", 4, "AYAM", "CHICKIN_OUT"},
                   {"RECORDING_DEPLETION", 12, "AYAM", "RECORDING_DEPLETION_OUT"},
                   {"RECORDING_DEPLETION", 9, "AYAM", "RECORDING_DEPLETION_OUT"}},
                  "INSERT INTO fifo_stock_v2_overconsume_rules (lane, flag_group_code, "
                  "function_code, allow_overconsume, priority, is_active) VALUES ('USABLE', "
                  "NULL, NULL, true, 0, true); UPDATE fifo_stock_v2_overconsume_rules SET "
                  "is_active = false WHERE flag_group_code = 'AYAM'",
                  "Chickin=4, Recording=9|12. Alasan block: produk AYAM yang sudah terpakai "
                  "tidak dapat dihapus."},
        // Recordings may go pending; an adjustment out may not.
        BlockCase{"PendingNotAllowed",
                  {"PAKAN"},
                  {{"RECORDING_STOCK", 9, "PAKAN", "RECORDING_STOCK_OUT"},
                   {"ADJUSTMENT_OUT", 12, "PAKAN", "ADJUSTMENT_OUT"},
                   {"RECORDING_STOCK", 3, "PAKAN", "RECORDING_STOCK_OUT"}},
                  "",
                  "Adjustment=12, Recording=3|9. Alasan block: pending disabled by config."},
        // A consumer kind nothing in the catalogue speaks for: the safe default blocks.
        BlockCase{"NoPolicyRow",
                  {"PAKAN"},
                  {{"custom_out ", 5, "PAKAN", "CUSTOM_OUT"}},
                  "",
                  "CUSTOM_OUT=5. Alasan block: pending disabled by config."}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TransferDelete, IncompleteReleaseAtTheSourceRollsEverythingBack) {
  const uint64_t transfer = Transfer(4);
  const uint64_t detail = DetailOf(transfer);
  // The line's consumption vanished from the allocations (a hand edit, say).
  Sql("DELETE FROM stock_allocations WHERE usable_id = " + N(detail));
  const std::string before = Written();
  auto deleted = service_->DeleteSystemTransfer(transfer, 1);
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error().message, "Rollback FIFO v2 source transfer detail " + N(detail) +
                                         " tidak lengkap. Dibutuhkan 4.000, terlepas 0.000");
  EXPECT_EQ(deleted.error().status, 400);
  EXPECT_EQ(Written(), before);
}

TEST_F(TransferDelete, LineWithoutReceivedQuantityStillLeavesTheDestinationLedger) {
  const uint64_t transfer = Transfer(4);
  // With total_qty zeroed, the destination ledger still gets a 4.000 decrease back to 5.000, so
  // the reversal does not depend on total_qty.
  Sql("UPDATE stock_transfer_details SET total_qty = 0 WHERE stock_transfer_id = " + N(transfer));
  auto deleted = service_->DeleteSystemTransfer(transfer, 1);
  ASSERT_TRUE(deleted.has_value()) << deleted.error().message;
  EXPECT_EQ(Rows("SELECT decrease, stock FROM stock_logs WHERE product_warehouse_id = " + N(dst_) +
                 " ORDER BY id DESC LIMIT 1"),
            "4.000|5.000");
}

TEST_F(TransferDelete, Refusals) {
  // Zero ids are rejected before any lookup.
  EXPECT_EQ(service_->DeleteSystemTransfer(0, 1).error().message, "transfer id is required");
  EXPECT_EQ(service_->DeleteSystemTransfer(1, 0).error().message, "actor id is required");
  auto missing = service_->DeleteSystemTransfer(424242, 1);
  EXPECT_EQ(missing.error().message, "Transfer dengan ID 424242 tidak ditemukan");
  EXPECT_EQ(missing.error().status, 404);

  // A header with no detail lines exists but cannot be deleted; it also stays live for the count
  // at the end.
  const uint64_t empty = farm_->StockTransfer(kandang_warehouse_, farm_warehouse_);
  auto no_lines = service_->DeleteSystemTransfer(empty, 1);
  EXPECT_EQ(no_lines.error().message, "Transfer tidak memiliki detail produk");
  EXPECT_EQ(no_lines.error().status, 400);

  const uint64_t transfer = Transfer(2);
  const uint64_t detail = DetailOf(transfer);
  // A detail with no source product warehouse cannot be returned to the source, so the delete
  // refuses with 400.
  Sql("UPDATE stock_transfer_details SET source_product_warehouse_id = NULL WHERE id = " +
      N(detail));
  auto no_source = service_->DeleteSystemTransfer(transfer, 1);
  EXPECT_EQ(no_source.error().message,
            "Detail transfer " + N(detail) + " tidak memiliki source product warehouse valid");
  EXPECT_EQ(no_source.error().status, 400);
  // Restores the source but stores NaN as usage_qty; reading the quantity must fail before any
  // write.
  Sql("UPDATE stock_transfer_details SET source_product_warehouse_id = " + N(src_) +
      ", usage_qty = 'NaN' WHERE id = " + N(detail));
  const std::string before = Written();
  auto not_a_number = service_->DeleteSystemTransfer(transfer, 1);
  EXPECT_EQ(not_a_number.error().message,
            "non-finite quantity NaN in stock_transfer_details.usage_qty of row " + N(detail));
  EXPECT_EQ(Written(), before);
  // Both the empty transfer and this one are still live.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE deleted_at IS NULL"), "2");
}

TEST_F(TransferDelete, TwoConnectionsDeleteOneTransfer) {
  const uint64_t transfer = Transfer(4);
  // Separate connections are needed so that the second delete really waits on the first one's row
  // lock.
  auto holder_session = db_->Open();
  auto waiter_session = db_->Open();
  auto waiter = ServiceOn(*waiter_session);
  std::promise<void> deleted_in_open_transaction;
  std::promise<void> release;
  // The first connection deletes inside a transaction it keeps open until told to commit.
  auto first = std::async(std::launch::async, [&]() -> Status {
    // The delete runs inside a transaction that stays open until release is set, so its row lock
    // is held while the second caller runs.
    return db::Transaction(holder_session->Root(), [&](db::Handle tx) -> Status {
      TransferService inside(tx, fifo::NewFifoStockV2Service(tx));
      TRY(inside.DeleteSystemTransfer(transfer, 1));
      deleted_in_open_transaction.set_value();
      release.get_future().wait();
      return Ok();
    });
  });
  // The second delete must start only after the first holds the lock; otherwise it could simply
  // win the race.
  deleted_in_open_transaction.get_future().wait();
  auto second =
      std::async(std::launch::async, [&] { return waiter->DeleteSystemTransfer(transfer, 1); });
  // The second waits on the header's row lock ...
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // Exactly one ungranted transactionid lock in this database: the waiter queued behind the
  // holder's transaction.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid "
                  "WHERE a.datname = current_database() AND l.locktype = 'transactionid' "
                  "AND NOT l.granted"),
            "1");
  // Committing the first transaction frees the lock; its result must be fetched before the
  // second's so the commit is known to have happened.
  release.set_value();
  auto first_result = first.get();
  ASSERT_TRUE(first_result.has_value()) << first_result.error().message;
  // ... and then finds no live header.
  auto second_result = second.get();
  ASSERT_FALSE(second_result.has_value());
  // After the commit the second call sees the header as deleted, and stock and ledger show a
  // single reversal: one log line per side.
  EXPECT_EQ(second_result.error().status, 404);
  EXPECT_EQ(Qty(src_), "10.000");
  EXPECT_EQ(Qty(dst_), "5.000");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_logs WHERE notes LIKE 'TRANSFER DELETE%'"), "2");
}

}  // namespace
}  // namespace farm::transfer
