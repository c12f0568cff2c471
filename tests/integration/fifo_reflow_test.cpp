// Reflow and Recalculate, rollback flag-group resolution, idempotency by key, the schema
// guard, the caller's transaction and shard locks across two connections.
#include <gtest/gtest.h>

#include <future>

#include "fifo/catalogue.h"
#include "fifo/engine.h"
#include "fifo/oplog.h"
#include "fifo/service.h"
#include "support/database.h"
#include "support/shard_builder.h"

namespace farm::fifo {
namespace {

using farmtest::DbTest;
using farmtest::ShardBuilder;

// Each test gets a shard and a service. Active() lists the ACTIVE allocations as pipe-separated
// rows ordered by usable and then stockable id, so expectations are exact strings.
class FifoReflow : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    shard_ = std::make_unique<ShardBuilder>(*db_);
    engine_ = NewService(h());
  }
  uint64_t pw() const { return shard_->ProductWarehouse(); }
  std::string id(uint64_t v) const { return std::to_string(v); }
  std::string Active() {
    return Rows(
        "SELECT stockable_type, stockable_id, usable_type, usable_id, qty FROM "
        "stock_allocations WHERE status = 'ACTIVE' ORDER BY usable_id, stockable_id");
  }
  Result<ReflowResult> Reflow(const std::string& key = "") {
    // Group PAKAN, this shard's product warehouse, no timestamp and the given key, outside any
    // caller transaction.
    return engine_->Reflow({"PAKAN", pw(), std::nullopt, key, std::nullopt});
  }
  std::unique_ptr<ShardBuilder> shard_;
  std::unique_ptr<Service> engine_;
};

// The back-dated adjustment lot (01-15) now sorts ahead of the purchase lot (02-01). Reflow
// releases the 6 + 1 allocated, then refills the recording need of 8 as 5 from the adjustment and
// 3 from the purchase, and the transfer's 1 from the purchase.
TEST_F(FifoReflow, RematchesConsumersInFifoOrderAfterLotsChange) {
  auto& s = *shard_;
  const auto late_lot = s.PurchaseLot(10, "'2024-02-01'", 9);
  const auto first = s.RecordingConsumer(6, 2, "'2024-02-10'");  // asks for 8
  const auto second = s.TransferOutConsumer(1, 0, "'2024-02-11'");
  // The starting allocations cover 6 of the recording's 8, with 2 left pending, plus the
  // transfer's 1.
  s.Allocation("PURCHASE_ITEMS", late_lot, "RECORDING_STOCK", first, 6);
  s.Allocation("PURCHASE_ITEMS", late_lot, "STOCK_TRANSFER_OUT", second, 1, "PAKAN",
               "STOCK_TRANSFER_OUT");
  // An older lot turns up later (a back-dated purchase); the transfer's first lot is at the
  // back of the queue now.
  const auto early_lot = s.AdjustmentLot(5, "'2024-01-15'");
  // Brings the purchase's used column in line with the 6 + 1 actually allocated, so the start
  // state is consistent.
  Sql("UPDATE purchase_items SET total_used = 7");
  auto res = Reflow();
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ProcessedUsables, 2);
  // Released is the 6 + 1 of the two original allocations.
  EXPECT_EQ(res->Rollback.ReleasedQty, 7);
  // 5 + 3 + 1 = 9. The extra 2 came from the older lot, so nothing stays pending.
  EXPECT_EQ(res->Allocate.AllocatedQty, 9);
  EXPECT_EQ(res->Allocate.PendingQty, 0);
  EXPECT_EQ(Active(), "ADJUSTMENT_IN|" + id(early_lot) + "|RECORDING_STOCK|" + id(first) +
                          "|5.000\n" + "PURCHASE_ITEMS|" + id(late_lot) + "|RECORDING_STOCK|" +
                          id(first) + "|3.000\n" + "PURCHASE_ITEMS|" + id(late_lot) +
                          "|STOCK_TRANSFER_OUT|" + id(second) + "|1.000");
  // Both original allocation rows remain as RELEASED history with the reset note.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations WHERE status = 'RELEASED' AND "
                  "note = 'reflow reset'"),
            "2");
  // The recording's pending 2 moves into usage once stock covers it.
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "8.000|0.000");
  EXPECT_EQ(Value("SELECT total_used FROM adjustment_stocks"), "5.000");
  // The purchase keeps 3 + 1 = 4 used; the adjustment's 5 are all used.
  EXPECT_EQ(Value("SELECT total_used FROM purchase_items"), "4.000");
  // 15 received, 9 used: the stored quantity follows the lots.
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "6.000");
}

// No consumers: no allocations change, and the stored quantity is overwritten with the lots' 12 -
// 2 = 10.
TEST_F(FifoReflow, WithoutConsumersOnlyTheQuantityIsCorrected) {
  shard_->PurchaseLot(12, "'2024-01-01'", 2);
  Sql("UPDATE product_warehouses SET qty = 3 WHERE id = " + id(pw()));
  auto res = Reflow();
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ProcessedUsables, 0);
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "10.000");
}

// A transfer needing 5 against a lot of 2 fails with kInsufficientStock. The whole reflow is
// undone: no allocations, no log row under key-1, and the quantity of 99 is left as it was, not
// corrected to 2.
TEST_F(FifoReflow, UncoveredNeedWithoutOverConsumeFailsAndLeavesNothing) {
  auto& s = *shard_;
  s.PurchaseLot(2, "'2024-01-01'");
  s.TransferOutConsumer(5, 0, "'2024-01-02'");  // transfers never go pending
  Sql("UPDATE product_warehouses SET qty = 99 WHERE id = " + id(pw()));
  auto res = Reflow("key-1");
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message, "insufficient stock: requested 5.000, allocated 2.000");
  EXPECT_TRUE(res.error().Is(Sentinel::kInsufficientStock));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM fifo_stock_v2_operation_log"), "0");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "99.000");
}

// Reflow and Recalculate join the transaction passed in. The callback then returns an error, so
// the transaction ends without commit and their allocations, used columns and the log row of key
// "in-tx" are all absent afterwards.
TEST_F(FifoReflow, NothingIsCommittedInsideTheCallersTransaction) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  s.RecordingConsumer(4, 0, "'2024-01-02'");
  auto outcome = db::Transaction(h(), [&](db::Handle tx) -> Status {
    TRY(engine_->Reflow({"PAKAN", pw(), std::nullopt, "in-tx", tx}));
    TRY(engine_->Recalculate({{pw()}, {"PAKAN"}, std::nullopt, true, "", tx}));
    return std::unexpected(MakeError("caller changes its mind"));
  });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations"), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM fifo_stock_v2_operation_log"), "0");
  EXPECT_EQ(Value("SELECT total_used FROM purchase_items"), "0.000");
}

// Three reflows in one transaction share a cache. The first costs the same as one without a cache.
// The next, for another warehouse, saves at least five statements. A cache from another session is
// not used, so it costs the full amount.
TEST_F(FifoReflow, ReflowsOfOneTransactionCanShareTheCatalogue) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  s.RecordingConsumer(4, 0, "'2024-01-02'");
  const uint64_t other = s.OtherProductWarehouse();
  auto outcome = db::Transaction(h(), [&](db::Handle tx) -> Status {
    CatalogueCache shared(tx);
    // Counts the statements one Reflow sends through the transaction, with the given cache or
    // none.
    auto statements = [&](uint64_t pw_id, CatalogueCache* catalogue) -> Result<uint64_t> {
      const uint64_t before = session_->StatementCount();
      TRY(engine_->Reflow({"PAKAN", pw_id, std::nullopt, "", tx, catalogue}));
      return session_->StatementCount() - before;
    };
    TRY_ASSIGN(const uint64_t alone, statements(pw(), nullptr));
    TRY_ASSIGN(const uint64_t first, statements(pw(), &shared));
    TRY_ASSIGN(const uint64_t again, statements(other, &shared));
    EXPECT_EQ(first, alone);  // the first reflow reads what it needs
    // The schema guard, the rules, the traits and the column types are not read again.
    EXPECT_LE(again + 5, first) << again << " vs " << first;
    // A cache of another session is not used.
    auto elsewhere = db_->Open();
    CatalogueCache foreign(elsewhere->Root());
    TRY_ASSIGN(const uint64_t foreign_count, statements(pw(), &foreign));
    EXPECT_EQ(foreign_count, alone);
    return Ok();
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  // The transaction committed, so 10 received minus 4 used leaves 6.
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "6.000");
}

// Fourth field false only reports: expected 100 against stored 95, Delta 5 (expected minus
// actual), stored value untouched. With true and empty lists every warehouse and active group is
// checked, and only the drifted one is written. An unknown id is kNotFound.
TEST_F(FifoReflow, RecalculateReportsAndFixesDrift) {
  shard_->PurchaseLot(100, "'2024-01-01'");
  shard_->OtherProductWarehouse();  // empty and right: checked, no drift
  Sql("UPDATE product_warehouses SET qty = 95 WHERE id = " + id(pw()));
  auto report = engine_->Recalculate({{pw()}, {"PAKAN"}, std::nullopt, false, "", std::nullopt});
  ASSERT_TRUE(report.has_value()) << report.error().message;
  EXPECT_EQ(report->Checked, 1);
  EXPECT_EQ(report->Fixed, 0);
  ASSERT_EQ(report->Drifts->size(), 1u);
  EXPECT_EQ((*report->Drifts)[0].ExpectedQty, 100);
  EXPECT_EQ((*report->Drifts)[0].ActualQty, 95);
  EXPECT_EQ((*report->Drifts)[0].Delta, 5);
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "95.000");

  // The second, empty warehouse counts toward Checked here but needs no write, so Fixed is 1.
  auto fixed = engine_->Recalculate({{}, {}, std::nullopt, true, "", std::nullopt});
  ASSERT_TRUE(fixed.has_value()) << fixed.error().message;
  EXPECT_EQ(fixed->Checked, 2);  // every product warehouse, every active group
  EXPECT_EQ(fixed->Fixed, 1);
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "100.000");

  auto missing = engine_->Recalculate({{999999}, {"PAKAN"}, std::nullopt, true, "", std::nullopt});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(Sentinel::kNotFound));
}

// Five lots of 2 read two per page take three pages. Expected 10 shows every page was summed; the
// first page alone would give 4.
TEST_F(FifoReflow, AvailabilityCountsEveryLotBeyondTheFirstPage) {
  for (int i = 0; i < 5; ++i)
    shard_->PurchaseLot(2, "'2024-01-0" + std::to_string(i + 1) + "'");
  auto small = NewService(h(), {.default_gather_limit = 2, .availability_page_limit = 2});
  auto res = small->Recalculate({{pw()}, {"PAKAN"}, std::nullopt, true, "", std::nullopt});
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ((*res->Drifts)[0].ExpectedQty, 10);
}

TEST_F(FifoReflow, ConsumerPagesAreGapFreeWhenPrioritiesDisagreeWithTableNames) {
  // Same date everywhere; the adjustment trait sorts before the recording trait although its
  // table name sorts after... make it so, then page two rows at a time.
  Sql("UPDATE fifo_stock_v2_traits SET sort_priority = 1 WHERE source_table = "
      "'stock_transfer_details'");
  Sql("UPDATE fifo_stock_v2_traits SET sort_priority = 2 WHERE source_table = 'adjustment_stocks'");
  Sql("UPDATE fifo_stock_v2_traits SET sort_priority = 3 WHERE source_table = 'recording_stocks'");
  auto& s = *shard_;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(s.RecordingConsumer(1, 0, "'2024-05-01'"));
  for (int i = 0; i < 3; ++i)
    ids.push_back(s.AdjustmentOutConsumer(1, 0, "'2024-05-01'"));
  for (int i = 0; i < 3; ++i)
    ids.push_back(s.TransferOutConsumer(1, 0, "'2024-05-01'"));
  s.PurchaseLot(100, "'2024-01-01'");
  // A gather limit of 2 splits the nine same-dated consumers over five pages. Nine processed and
  // nine distinct usables allocated means the cursor skipped none and repeated none.
  auto small = NewService(h(), {.default_gather_limit = 2});
  auto res = small->Reflow({"PAKAN", pw(), std::nullopt, "", std::nullopt});
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ProcessedUsables, 9);
  EXPECT_EQ(res->Allocate.AllocatedQty, 9);
  EXPECT_EQ(Value("SELECT COUNT(DISTINCT (usable_type, usable_id)) FROM stock_allocations "
                  "WHERE status = 'ACTIVE'"),
            "9");
}

// A second reflow under the same key returns the stored result and adds no allocations. The log
// row is REFLOW, DONE, with no usable and a finish time.
TEST_F(FifoReflow, IdempotentReflowReturnsTheStoredResult) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  s.RecordingConsumer(4, 0, "'2024-01-02'");
  auto first = Reflow("reflow-1");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const std::string allocations = Value("SELECT COUNT(*) FROM stock_allocations");
  auto again = Reflow("reflow-1");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->ProcessedUsables, first->ProcessedUsables);
  EXPECT_EQ(again->Allocate.AllocatedQty, 4);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations"), allocations);
  EXPECT_EQ(Rows("SELECT operation, status, product_warehouse_id, flag_group_code, "
                 "usable_type IS NULL, usable_id IS NULL, finished_at IS NOT NULL FROM "
                 "fifo_stock_v2_operation_log"),
            "REFLOW|DONE|" + id(pw()) + "|PAKAN|t|t|t");
  // Another payload under the same key is refused; the same key for another operation is an
  // independent row.
  auto other = engine_->Reflow({"PAKAN", pw(), Timestamp{}, "reflow-1", std::nullopt});
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, "idempotency key reflow-1 reused with different payload");
  auto recalc =
      engine_->Recalculate({{pw()}, {"PAKAN"}, std::nullopt, false, "reflow-1", std::nullopt});
  ASSERT_TRUE(recalc.has_value());
  // The Recalculate under the same key made its own row, so there are two.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM fifo_stock_v2_operation_log"), "2");
  // Blank keys log nothing; keys differing in blanks are different keys.
  ASSERT_TRUE(Reflow("   ").has_value());
  ASSERT_TRUE(Reflow(" reflow-1").has_value());
  // The blank key logged nothing. The key with a leading space is new, making the third row.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM fifo_stock_v2_operation_log"), "3");
}

// The replay returns the stored 3 and keeps one allocation. Its log row records the usable. Even a
// need of 3.0000001 counts as a different payload. Rollback works the same way, and a changed
// reason is a different payload.
TEST_F(FifoReflow, IdempotentAllocateAndRollback) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-01-02'");
  const Ref usable{"recording_stocks", consumer, "RECORDING_STOCK", "RECORDING_STOCK_OUT"};
  AllocateRequest a{"PAKAN", pw(), usable, 3, std::nullopt, "alloc-1", std::nullopt, std::nullopt};
  ASSERT_TRUE(engine_->Allocate(a).has_value());
  auto again = engine_->Allocate(a);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->AllocatedQty, 3);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations"), "1");
  EXPECT_EQ(Rows("SELECT usable_type, usable_id FROM fifo_stock_v2_operation_log"),
            "RECORDING_STOCK|" + id(consumer));
  a.NeedQty = 3.0000001;
  EXPECT_EQ(engine_->Allocate(a).error().message,
            "idempotency key alloc-1 reused with different payload");

  RollbackRequest r;
  r.ProductWarehouseID = pw();
  r.Usable = usable;
  r.Reason = "first";
  r.IdempotencyKey = "rb-1";
  auto rolled = engine_->Rollback(r);
  ASSERT_TRUE(rolled.has_value()) << rolled.error().message;
  // The rollback releases the 3 allocated above.
  EXPECT_EQ(rolled->ReleasedQty, 3);
  auto replay = engine_->Rollback(r);
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->ReleasedQty, 3);
  r.Reason = "second";
  EXPECT_EQ(engine_->Rollback(r).error().message,
            "idempotency key rb-1 reused with different payload");
}

TEST_F(FifoReflow, FailedRowsRestartAndRunningOnesAreRefused) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  // Hashes the same fields the Reflow helper sends, so the seeded FAILED row matches and is rerun
  // rather than refused.
  const std::string hash = RequestHash(
      {{"flag_group_code", "PAKAN"}, {"product_warehouse_id", pw()}, {"as_of", nullptr}});
  Sql("INSERT INTO fifo_stock_v2_operation_log (idempotency_key, operation, product_warehouse_id, "
      "flag_group_code, request_hash, status, error_text, finished_at) VALUES ('k', 'REFLOW', " +
      id(pw()) + ", 'PAKAN', '" + hash + "', 'FAILED', 'boom', now())");
  ASSERT_TRUE(Reflow("k").has_value());
  // The rerun ends DONE and clears the old error text.
  EXPECT_EQ(Rows("SELECT status, error_text IS NULL FROM fifo_stock_v2_operation_log"), "DONE|t");
  Sql("UPDATE fifo_stock_v2_operation_log SET status = 'RUNNING', result_payload = NULL");
  EXPECT_EQ(Reflow("k").error().message,
            "operation REFLOW with idempotency key k is still running");
  Sql("UPDATE fifo_stock_v2_operation_log SET status = 'PAUSED'");
  EXPECT_EQ(Reflow("k").error().message, "unknown operation status: PAUSED");
  Sql("UPDATE fifo_stock_v2_operation_log SET status = 'done'");
  // 'done' got past the status check that refused PAUSED, so the status is matched without regard
  // to case. The payload nulled earlier is what fails.
  EXPECT_EQ(Reflow("k").error().message, "idempotent reflow has empty payload");
}

// With engine_version dropped, Allocate fails on the schema check before it writes, so the
// consumer's usage stays 0. Reflow reports the same message.
TEST_F(FifoReflow, SchemaGuardStopsBeforeAnyChange) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-01-02'");
  Sql("ALTER TABLE stock_allocations DROP COLUMN engine_version");
  auto res =
      engine_->Allocate({"PAKAN",
                         pw(),
                         {"recording_stocks", consumer, "RECORDING_STOCK", "RECORDING_STOCK_OUT"},
                         1,
                         std::nullopt,
                         "",
                         std::nullopt,
                         std::nullopt});
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message,
            "stock_allocations.engine_version does not exist, run fifo_stock_v2 migration first");
  EXPECT_EQ(Rows("SELECT usage_qty FROM recording_stocks"), "0.000");
  EXPECT_EQ(Reflow().error().message,
            "stock_allocations.engine_version does not exist, run fifo_stock_v2 migration first");
}

// After both columns are dropped the message names function_code, so the guard checks it before
// allocation_purpose.
TEST_F(FifoReflow, SchemaGuardNamesTheFirstMissingColumnInItsOrder) {
  Sql("ALTER TABLE stock_allocations DROP COLUMN allocation_purpose");
  EXPECT_EQ(
      Reflow().error().message,
      "stock_allocations.allocation_purpose does not exist, run fifo_stock_v2 migration first");
  Sql("ALTER TABLE stock_allocations DROP COLUMN function_code");
  EXPECT_EQ(Reflow().error().message,
            "stock_allocations.function_code does not exist, run fifo_stock_v2 migration first");
  // A column of that name in another table does not count.
  Sql("ALTER TABLE purchase_items ADD COLUMN function_code text");
  EXPECT_EQ(Reflow().error().message,
            "stock_allocations.function_code does not exist, run fifo_stock_v2 migration first");
}

// Same fixture, for tests of ResolveRollbackFlagGroup.
class FifoRollbackGroup : public FifoReflow {};

// The latest allocation names AYAM, and that decides even though the product is flagged PAKAN. The
// stockable id 1 is never looked up.
TEST_F(FifoRollbackGroup, LatestVersionTwoAllocationDecides) {
  auto& s = *shard_;
  const auto out = s.TransferOutConsumer(0, 0, "'2024-01-02'");
  // Outgoing transfers have USABLE rules in all four groups; the allocation names AYAM.
  s.Allocation("PURCHASE_ITEMS", 1, "STOCK_TRANSFER_OUT", out, 1, "AYAM", "STOCK_TRANSFER_OUT");
  RollbackRequest r;
  r.ProductWarehouseID = pw();
  r.Usable = {"", out, "STOCK_TRANSFER_OUT", "STOCK_TRANSFER_OUT"};
  auto group = ResolveRollbackFlagGroup(h(), r);
  ASSERT_TRUE(group.has_value()) << group.error().message;
  EXPECT_EQ(*group, "AYAM");
}

// Without allocations, several rules for the key are narrowed by the groups the product is flagged
// in. Two memberships are ambiguous; a key with no rule cannot be resolved.
TEST_F(FifoRollbackGroup, RulesAndProductMembershipDecideWithoutAllocations) {
  auto& s = *shard_;
  const auto out = s.TransferOutConsumer(0, 0, "'2024-01-02'");
  RollbackRequest r;
  r.ProductWarehouseID = pw();
  r.Usable = {"", out, "STOCK_TRANSFER_OUT", "STOCK_TRANSFER_OUT"};
  // Four rules; the product (PAKAN) is a member of one group.
  EXPECT_EQ(*ResolveRollbackFlagGroup(h(), r), "PAKAN");
  // Member of two groups: ambiguous.
  Sql("INSERT INTO flags (name, flagable_id, flagable_type) VALUES ('OVK', " + id(s.Product()) +
      ", 'products')");
  EXPECT_EQ(ResolveRollbackFlagGroup(h(), r).error().message,
            "ambiguous rollback flag group for usable type STOCK_TRANSFER_OUT");
  // One rule only: it decides, whatever the product.
  r.Usable = {"", 5, "RECORDING_STOCK", ""};
  Sql("UPDATE fifo_stock_v2_route_rules SET is_active = false WHERE legacy_type_key = "
      "'RECORDING_STOCK' AND flag_group_code = 'OVK'");
  EXPECT_EQ(*ResolveRollbackFlagGroup(h(), r), "PAKAN");
  r.Usable = {"", 5, "NOTHING", ""};
  EXPECT_EQ(ResolveRollbackFlagGroup(h(), r).error().message,
            "cannot resolve flag group for usable type NOTHING");
}

// Two rules for one key, both in PAKAN, still name a single group, so this is not ambiguous.
TEST_F(FifoRollbackGroup, TwoRulesOfOneGroupResolveToIt) {
  Sql("INSERT INTO fifo_stock_v2_route_rules (flag_group_code, lane, function_code, source_table, "
      "source_id_column, product_warehouse_col, quantity_col, legacy_type_key) VALUES ('PAKAN', "
      "'USABLE', 'OTHER_OUT', 'recording_stocks', 'id', 'product_warehouse_id', 'usage_qty', "
      "'RECORDING_STOCK')");
  Sql("UPDATE fifo_stock_v2_route_rules SET is_active = false WHERE legacy_type_key = "
      "'RECORDING_STOCK' AND flag_group_code = 'OVK'");
  RollbackRequest r;
  r.ProductWarehouseID = pw();
  r.Usable = {"", 5, "RECORDING_STOCK", ""};
  EXPECT_EQ(*ResolveRollbackFlagGroup(h(), r), "PAKAN");
}

// One connection holds the PAKAN lock for pw inside an open transaction. A reflow of another
// warehouse on a second connection finishes. A reflow of pw with " Pakan " blocks on the same lock
// as "pakan", so the group is normalised first. It finishes after COMMIT.
TEST_F(FifoReflow, OneShardAtATimeAcrossConnections) {
  auto& s = *shard_;
  s.PurchaseLot(10, "'2024-01-01'");
  const uint64_t other_pw = s.OtherProductWarehouse();
  // The first connection holds the PAKAN shard of pw in an open transaction.
  auto holder = db_->Open();
  // The lock is held until this transaction commits.
  ASSERT_TRUE(holder->Root().Exec("BEGIN").has_value());
  ASSERT_TRUE(LockShard(holder->Root(), "pakan", pw()).has_value());

  auto second = db_->Open();
  auto other_engine = NewService(second->Root());
  // Another shard goes through at once.
  auto other = std::async(std::launch::async, [&] {
    return other_engine->Reflow({"PAKAN", other_pw, std::nullopt, "", std::nullopt});
  });
  // The 20-second bound turns a lost wait into a failure instead of a hung suite.
  ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(other.get().has_value());
  // The same shard waits for the holder.
  auto same = std::async(std::launch::async, [&] {
    return other_engine->Reflow({" Pakan ", pw(), std::nullopt, "", std::nullopt});
  });
  // Still waiting after 500 ms, on the holder's lock.
  EXPECT_EQ(same.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  // Exactly one ungranted advisory lock in this database: the waiting reflow.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                  "AND database = (SELECT oid FROM pg_database WHERE datname = "
                  "current_database())"),
            "1");
  ASSERT_TRUE(holder->Root().Exec("COMMIT").has_value());
  ASSERT_EQ(same.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto done = same.get();
  EXPECT_TRUE(done.has_value()) << done.error().message;
}

}  // namespace
}  // namespace farm::fifo
