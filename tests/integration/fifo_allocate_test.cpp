// Allocate and Rollback: the allocation and release steps with every quantity they move,
// validation, flag-group resolution for rollbacks, and idempotency by key.
#include <gtest/gtest.h>

#include "fifo/service.h"
#include "support/database.h"
#include "support/shard_builder.h"

namespace farm::fifo {
namespace {

using farmtest::DbTest;
using farmtest::ShardBuilder;

// Each test gets a fresh ShardBuilder over the test database and a Service on the test handle from
// SetUp. The helpers below read the fixture's one product warehouse.
class FifoAllocate : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    shard_ = std::make_unique<ShardBuilder>(*db_);
    engine_ = NewService(h());
  }
  uint64_t pw() const { return shard_->ProductWarehouse(); }
  std::string id(uint64_t v) const { return std::to_string(v); }
  // A Ref for a recording_stocks consumer, holding table, id, usable type and function code in the
  // order the aggregate initialisations below also use.
  Ref Recording(uint64_t id) const {
    return {"recording_stocks", id, "RECORDING_STOCK", "RECORDING_STOCK_OUT"};
  }
  // Builds a PAKAN request for qty against the fixture's product warehouse. The other fields keep
  // their defaults, so tests set AllowOverConsume or IdempotencyKey themselves when they depend on
  // them.
  AllocateRequest Need(const Ref& usable, double qty) const {
    AllocateRequest r;
    r.FlagGroupCode = "PAKAN";
    r.ProductWarehouseID = pw();
    r.Usable = usable;
    r.NeedQty = qty;
    return r;
  }
  // Returns every allocation row in id order, with NULL idempotency keys and notes shown as '-'.
  // One string comparison then checks the quantities, statuses and labels the engine wrote.
  std::string Allocations() {
    return Rows(
        "SELECT stockable_type, stockable_id, usable_type, usable_id, qty, status, "
        "allocation_purpose, engine_version, flag_group_code, function_code, "
        "COALESCE(idempotency_key, '-'), COALESCE(note, '-') FROM stock_allocations "
        "ORDER BY id");
  }
  std::unique_ptr<ShardBuilder> shard_;
  std::unique_ptr<Service> engine_;
};

TEST_F(FifoAllocate, CoversTheNeedOldestLotFirstAndGoesPendingWhenAllowed) {
  auto& s = *shard_;
  const auto older = s.PurchaseLot(4, "'2024-01-01'");
  const auto newer = s.AdjustmentLot(3, "'2024-01-02'");
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-01-05'");
  // The warehouse holds exactly the 7 units of both lots. The expected end qty of 0 shows that the
  // allocated amount is subtracted from it.
  Sql("UPDATE product_warehouses SET qty = 7 WHERE id = " + id(pw()));
  // Need 10 against 4 + 3 available. The older purchase lot gives 4, the adjustment lot gives 3,
  // and the remaining 3 go pending because the request does not refuse over-consume.
  AllocateRequest r = Need(Recording(consumer), 10);
  // The key keeps its spaces: the expected rows show ' k ' stored as given, not trimmed.
  r.IdempotencyKey = " k ";
  auto res = engine_->Allocate(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->AllocatedQty, 7);
  EXPECT_EQ(res->PendingQty, 3);
  ASSERT_EQ(res->Details->size(), 2u);
  EXPECT_EQ((*res->Details)[0].StockableID, older);
  EXPECT_EQ((*res->Details)[0].Qty, 4);
  EXPECT_EQ(Rfc3339((*res->Details)[0].SortAt), "2023-12-31T16:00:00Z");  // dates read in +08
  EXPECT_EQ(Allocations(), "PURCHASE_ITEMS|" + id(older) + "|RECORDING_STOCK|" + id(consumer) +
                               "|4.000|ACTIVE|CONSUME|v2|PAKAN|RECORDING_STOCK_OUT| k |-\n"
                               "ADJUSTMENT_IN|" +
                               id(newer) + "|RECORDING_STOCK|" + id(consumer) +
                               "|3.000|ACTIVE|CONSUME|v2|PAKAN|RECORDING_STOCK_OUT| k |-");
  // The consumer records both parts, 7 used and 3 pending, and each lot's total_used rises by what
  // it gave.
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "7.000|3.000");
  EXPECT_EQ(Value("SELECT total_used FROM purchase_items"), "4.000");
  EXPECT_EQ(Value("SELECT total_used FROM adjustment_stocks"), "3.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "0.000");
}

TEST_F(FifoAllocate, InsufficientStockWithoutOverConsumeChangesNothing) {
  auto& s = *shard_;
  // Lots of 4 and 3 give 7 against a need of 10.
  s.PurchaseLot(4, "'2024-01-01'");
  s.PurchaseLot(3, "'2024-01-02'");
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-01-05'");
  AllocateRequest r = Need(Recording(consumer), 10);
  r.AllowOverConsume = false;  // even though the PAKAN recording rule allows it
  // With over-consume refused, the whole call fails with kInsufficientStock. No allocation rows,
  // lot usage or consumer totals are left behind.
  auto res = engine_->Allocate(r);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message, "insufficient stock: requested 10.000, allocated 7.000");
  EXPECT_TRUE(res.error().Is(Sentinel::kInsufficientStock));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations"), "0");
  EXPECT_EQ(Value("SELECT SUM(total_used) FROM purchase_items"), "0.000");
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "0.000|0.000");
}

TEST_F(FifoAllocate, OverConsumeDecisionsFollowTheRulesUnlessTheRequestSays) {
  auto& s = *shard_;
  // One unit is in stock, so any need above 1 either fails or leaves the rest pending.
  s.PurchaseLot(1);
  // Outgoing transfers: a rule for every group says no.
  const auto out = s.TransferOutConsumer(0, 0, "'2024-01-05'");
  const Ref transfer{"stock_transfer_details", out, "STOCK_TRANSFER_OUT", "STOCK_TRANSFER_OUT"};
  // A need of 5 against 1 unit fails here because the rule refuses over-consume and the request
  // leaves AllowOverConsume unset.
  EXPECT_TRUE(engine_->Allocate(Need(transfer, 5)).error().Is(Sentinel::kInsufficientStock));
  AllocateRequest allowed = Need(transfer, 5);
  // Setting AllowOverConsume in the request overrides that rule: 1 is allocated and 4 go pending.
  allowed.AllowOverConsume = true;
  auto res = engine_->Allocate(allowed);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->PendingQty, 4);
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM stock_transfer_details WHERE id = " + id(out)),
            "1.000|4.000");
  // A rule naming the group beats the wildcard rule.
  Sql("INSERT INTO fifo_stock_v2_overconsume_rules (lane, flag_group_code, function_code, "
      "allow_overconsume, priority, is_active) VALUES ('USABLE', 'PAKAN', NULL, true, 99, true)");
  // The only lot is used up by now, so the whole need of 2 becomes pending under the new PAKAN
  // rule with priority 99.
  const auto out2 = s.TransferOutConsumer(0, 0, "'2024-01-06'");
  auto second = engine_->Allocate(
      Need({"stock_transfer_details", out2, "STOCK_TRANSFER_OUT", "STOCK_TRANSFER_OUT"}, 2));
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->PendingQty, 2);
}

TEST_F(FifoAllocate, ToleranceZeroNeedAndTinyRemainders) {
  auto& s = *shard_;
  s.PurchaseLot(0.3);
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-01-05'");
  // A zero need succeeds with a present but empty Details list. It still records its idempotency
  // key as DONE in the operation log.
  AllocateRequest zero = Need(Recording(consumer), 0);
  zero.IdempotencyKey = "zero";
  auto none = engine_->Allocate(zero);
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->AllocatedQty, 0);
  ASSERT_TRUE(none->Details.has_value());
  EXPECT_TRUE(none->Details->empty());
  EXPECT_EQ(Value("SELECT status FROM fifo_stock_v2_operation_log WHERE idempotency_key = 'zero'"),
            "DONE");
  // 0.1 + 0.2 is slightly above 0.3 in double arithmetic. The 0.3 lot still covers it, with
  // nothing pending and no insufficient-stock error, and exactly one allocation of 0.300 is
  // written.
  AllocateRequest r = Need(Recording(consumer), 0.1 + 0.2);
  r.AllowOverConsume = false;
  auto res = engine_->Allocate(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->PendingQty, 0);
  EXPECT_EQ(Value("SELECT COUNT(*) || ':' || SUM(qty) FROM stock_allocations"), "1:0.300");
}

TEST_F(FifoAllocate, FlockPopulationLotsNeverFeedChickinsOrTransfersOut) {
  // An AYAM shard with its own product warehouse, separate from the fixture's PAKAN one.
  ShardBuilder ayam(*db_, {"AYAM"}, "DOC", "DOC Uji");
  const auto population = ayam.PopulationLot(100, "'2023-01-01'");
  const auto purchase = ayam.PurchaseLot(50, "'2024-01-01'");
  const auto chickin = ayam.ChickinConsumer(0, 0, "'2024-02-01'");
  // The population lot is a year older than the purchase lot, yet the chick-in draws its 10 only
  // from the purchase lot.
  auto res = engine_->Allocate({"AYAM",
                                ayam.ProductWarehouse(),
                                {"project_chickins", chickin, "PROJECT_CHICKIN", "CHICKIN_OUT"},
                                10,
                                std::nullopt,
                                "",
                                std::nullopt,
                                std::nullopt});
  ASSERT_TRUE(res.has_value()) << res.error().message;
  ASSERT_EQ(res->Details->size(), 1u);
  EXPECT_EQ((*res->Details)[0].StockableType, "PURCHASE_ITEMS");
  EXPECT_EQ((*res->Details)[0].StockableID, purchase);
  // Other consumers do take the population first.
  Sql("INSERT INTO recordings (id, project_flock_kandang_id, record_datetime) "
      "SELECT 7001, project_flock_kandang_id, '2024-03-01' FROM project_chickins LIMIT 1");
  // A depletion needs a recording row; recording 7001 borrows the kandang of the existing
  // chick-in.
  const auto depletion = ayam.Farm().Insert(
      "INSERT INTO recording_depletions (recording_id, product_warehouse_id) VALUES (7001, " +
      id(ayam.ProductWarehouse()) + ") RETURNING id");
  auto dep = engine_->Allocate(
      {"AYAM",
       ayam.ProductWarehouse(),
       {"recording_depletions", depletion, "RECORDING_DEPLETION", "RECORDING_DEPLETION_OUT"},
       5,
       std::nullopt,
       "",
       std::nullopt,
       std::nullopt});
  ASSERT_TRUE(dep.has_value()) << dep.error().message;
  EXPECT_EQ((*dep->Details)[0].StockableID, population);
}

TEST_F(FifoAllocate, AllocationOfALotTypeWithoutStockableRuleStopsTheRelease) {
  auto& s = *shard_;
  // The consumer already holds 2 under an allocation whose lot type, LEGACY_LOT, has no stockable
  // route rule.
  const auto consumer = s.RecordingConsumer(2, 0, "'2024-01-05'");
  s.Allocation("LEGACY_LOT", 77, "RECORDING_STOCK", consumer, 2);
  RollbackRequest release;
  release.ProductWarehouseID = pw();
  release.Usable = Recording(consumer);
  // The release cannot map the allocation back to a lot table. It fails naming the type and leaves
  // the allocation ACTIVE.
  auto rel = engine_->Rollback(release);
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().message, "missing stockable route rule for type LEGACY_LOT");
  EXPECT_EQ(Value("SELECT status FROM stock_allocations"), "ACTIVE");
}

TEST_F(FifoAllocate, PagesThroughLotsUntilTheNeedIsCovered) {
  auto& s = *shard_;
  // Seven single-unit lots on consecutive days, which the service with default_gather_limit 2
  // reads two at a time.
  for (int i = 1; i <= 7; ++i)
    s.PurchaseLot(1, "'2024-01-0" + std::to_string(i) + "'");
  const auto consumer = s.RecordingConsumer(0, 0, "'2024-02-01'");
  auto small_pages = NewService(h(), {.default_gather_limit = 2});
  AllocateRequest r = Need(Recording(consumer), 5);
  r.AllowOverConsume = false;
  auto res = small_pages->Allocate(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->AllocatedQty, 5);
  // Need 5 takes the five oldest lots whole across three pages and leaves the last two untouched.
  EXPECT_EQ(Value("SELECT string_agg(total_used::text, ',' ORDER BY id) FROM purchase_items"),
            "1.000,1.000,1.000,1.000,1.000,0.000,0.000");
}

// Fixture for releases with two purchase lots of 10, with 4 and 3 already used, and one consumer
// with usage 7 and pending 2. The consumer holds matching allocations of 4 at 10:00 and 3 at
// 11:00, and the warehouse holds 20 - 7 = 13.
class FifoRelease : public FifoAllocate {
 protected:
  void SetUp() override {
    FifoAllocate::SetUp();
    auto& s = *shard_;
    lot_a_ = s.PurchaseLot(10, "'2024-01-01'", 4);
    lot_b_ = s.PurchaseLot(10, "'2024-01-02'", 3);
    consumer_ = s.RecordingConsumer(7, 2, "'2024-01-05'");
    older_ = s.Allocation("PURCHASE_ITEMS", lot_a_, "RECORDING_STOCK", consumer_, 4, "PAKAN",
                          "RECORDING_STOCK_OUT", "'2024-01-05 10:00'");
    newest_ = s.Allocation("PURCHASE_ITEMS", lot_b_, "RECORDING_STOCK", consumer_, 3, "PAKAN",
                           "RECORDING_STOCK_OUT", "'2024-01-05 11:00'");
    Sql("UPDATE product_warehouses SET qty = 13 WHERE id = " + id(pw()));
  }
  // Builds a release for the fixture consumer. std::nullopt means release everything, and reason
  // becomes the note on the rows it releases.
  RollbackRequest Release(std::optional<double> qty, const std::string& reason = "") {
    RollbackRequest r;
    r.ProductWarehouseID = pw();
    r.Usable = Recording(consumer_);
    r.ReleaseQty = qty;
    r.Reason = reason;
    return r;
  }
  uint64_t lot_a_ = 0, lot_b_ = 0, consumer_ = 0, older_ = 0, newest_ = 0;
};

TEST_F(FifoRelease, PartialReleaseTakesTheNewestFirst) {
  // Releasing 5 takes the newest allocation first. Its 3 are released whole with the note and a
  // released_at, and the other 2 come from the older one, which stays ACTIVE at 2.
  auto res = engine_->Rollback(Release(5, "correction"));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ReleasedQty, 5);
  EXPECT_EQ(Rows("SELECT id, qty, status, COALESCE(note, '-'), released_at IS NOT NULL FROM "
                 "stock_allocations ORDER BY id"),
            id(older_) + "|2.000|ACTIVE|-|f\n" + id(newest_) + "|3.000|RELEASED|correction|t");
  // Usage drops from 7 to 2 while pending stays at 2. Lot A falls from 4 to 2, lot B from 3 to 0,
  // and the warehouse rises to 13 + 5 = 18.
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "2.000|2.000");
  EXPECT_EQ(Value("SELECT string_agg(total_used::text, ',' ORDER BY id) FROM purchase_items"),
            "2.000,0.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "18.000");
}

TEST_F(FifoRelease, FullReleaseResetsTheConsumer) {
  // A full release frees all 7 and also clears the pending 2. The empty reason leaves note NULL,
  // and the warehouse returns to 20.
  auto res = engine_->Rollback(Release(std::nullopt));
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ReleasedQty, 7);
  EXPECT_EQ(
      Value("SELECT COUNT(*) FROM stock_allocations WHERE status = 'RELEASED' AND note IS NULL"),
      "2");
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "0.000|0.000");
  EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + id(pw())), "20.000");
}

TEST_F(FifoRelease, StatementsDoNotGrowWithTheAllocationsReleased) {
  auto& s = *shard_;
  // Counts the statements the session ran during one Rollback.
  auto statements = [&](const RollbackRequest& r) {
    const uint64_t before = session_->StatementCount();
    auto res = engine_->Rollback(r);
    EXPECT_TRUE(res.has_value()) << res.error().message;
    return session_->StatementCount() - before;
  };
  // Baseline: a full release of the fixture's two allocations over two lots.
  const uint64_t few = statements(Release(std::nullopt, "undo"));
  // Forty allocations over twenty lots, two on each; the first lot's used column holds less
  // than its two allocations (it was edited by hand) and stops at 0.
  const auto many = s.RecordingConsumer(40, 0, "'2024-02-05'");
  std::vector<uint64_t> lots;
  for (int i = 0; i < 20; ++i) {
    lots.push_back(s.PurchaseLot(10, "'2024-02-01'", 2));
    for (int j = 0; j < 2; ++j) {
      s.Allocation("PURCHASE_ITEMS", lots.back(), "RECORDING_STOCK", many, 1, "PAKAN",
                   "RECORDING_STOCK_OUT");
    }
  }
  // 1.5 is less than the 2 units the two allocations took from this lot.
  Sql("UPDATE purchase_items SET total_used = 1.5 WHERE id = " + id(lots[0]));
  RollbackRequest r = Release(std::nullopt, "undo");
  r.Usable = Recording(many);
  // Releasing forty allocations over twenty lots must take exactly as many statements as releasing
  // two. The count must not depend on how many allocations or lots are involved.
  EXPECT_EQ(statements(r), few);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations WHERE usable_id = " + id(many) +
                  " AND status = 'RELEASED' AND note = 'undo' AND released_at IS NOT NULL"),
            "40");
  // Every touched lot ends at 0, including the first, where 1.5 - 2 stops at 0 instead of going
  // negative.
  EXPECT_EQ(Value("SELECT string_agg(DISTINCT total_used::text, ',') FROM purchase_items WHERE "
                  "id IN (SELECT stockable_id FROM stock_allocations WHERE usable_id = " +
                  id(many) + ")"),
            "0.000");
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks WHERE id = " + id(many)),
            "0.000|0.000");
}

TEST_F(FifoRelease, TooMuchOrNothingAtAll) {
  // 8 is more than the 7 allocated, so the call fails and both allocations stay ACTIVE.
  auto too_much = engine_->Rollback(Release(8));
  ASSERT_FALSE(too_much.has_value());
  EXPECT_EQ(too_much.error().message, "unable to release 8.000; only 7.000 allocation exists");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_allocations WHERE status = 'ACTIVE'"), "2");

  // A release of 0 succeeds and, unlike std::nullopt, changes nothing: the consumer keeps 7 used
  // and 2 pending.
  auto zero = engine_->Rollback(Release(0));
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->ReleasedQty, 0);
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks"), "7.000|2.000");

  auto negative = engine_->Rollback(Release(-1));
  EXPECT_EQ(negative.error().message, "invalid fifo stock v2 request: release qty must be >= 0");
}

TEST_F(FifoRelease, WithoutAllocationsAFullReleaseStillResets) {
  // A consumer with usage 5 and pending 1 but no allocation rows.
  const auto idle = shard_->RecordingConsumer(5, 1, "'2024-01-09'");
  RollbackRequest r = Release(std::nullopt);
  r.Usable = Recording(idle);
  // A full release with nothing to release still zeroes both columns and reports 0.
  auto res = engine_->Rollback(r);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->ReleasedQty, 0);
  EXPECT_EQ(Rows("SELECT usage_qty, pending_qty FROM recording_stocks WHERE id = " + id(idle)),
            "0.000|0.000");
}

TEST(FifoValidation, RequestsAreRefusedBeforeAnyTransaction) {
  // Port 1 is not expected to accept, so any statement would fail. Validation has to reject every
  // case before one is tried, which the count of 0 at the end checks.
  auto session =
      db::Session::Open({{"host", "127.0.0.1"}, {"port", "1"}, {"connect_timeout", "1"}});
  auto engine = NewService(session->Root());
  const Ref ok{"recording_stocks", 1, "RECORDING_STOCK", "RECORDING_STOCK_OUT"};
  // Each case is an AllocateRequest in aggregate order plus the text expected after the common
  // prefix. A flag group of only a space counts as missing, as do warehouse 0, usable id 0 and a
  // blank usable type.
  const struct {
    AllocateRequest request;
    const char* message;
  } allocate[] = {
      {{" ", 1, ok, 1, {}, "", {}, {}}, "missing flag group or product warehouse"},
      {{"PAKAN", 0, ok, 1, {}, "", {}, {}}, "missing flag group or product warehouse"},
      {{"PAKAN", 1, {"t", 0, "X", ""}, 1, {}, "", {}, {}}, "usable id and type are required"},
      {{"PAKAN", 1, {"t", 1, " ", ""}, 1, {}, "", {}, {}}, "usable id and type are required"},
      {{"PAKAN", 1, ok, -1, {}, "", {}, {}}, "need qty must be >= 0"},
  };
  for (const auto& c : allocate) {
    auto r = engine->Allocate(c.request);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, std::string("invalid fifo stock v2 request: ") + c.message);
    EXPECT_TRUE(r.error().Is(Sentinel::kInvalidRequest));
  }
  RollbackRequest rb;
  rb.Usable = ok;
  EXPECT_EQ(engine->Rollback(rb).error().message,
            "invalid fifo stock v2 request: product warehouse is required");
  // Reflow requests also need a non-blank group and a non-zero product warehouse.
  EXPECT_EQ(engine->Reflow({" ", 1, {}, "", {}}).error().message,
            "invalid fifo stock v2 request: invalid reflow request");
  EXPECT_TRUE(engine->Reflow({"AYAM", 0, {}, "", {}}).error().Is(Sentinel::kInvalidRequest));
  EXPECT_EQ(session->StatementCount(), 0u);
}

}  // namespace
}  // namespace farm::fifo
