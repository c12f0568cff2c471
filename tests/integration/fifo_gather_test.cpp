// Gather against a real server: FIFO order over several lot tables, scopes, paging and the
// catalogue checks that run before any SQL is built from it.
#include <gtest/gtest.h>

#include <set>

#include "fifo/catalogue.h"
#include "fifo/gather.h"
#include "fifo/service.h"
#include "support/database.h"
#include "support/shard_builder.h"

namespace farm::fifo {
namespace {

using farmtest::DbTest;
using farmtest::ShardBuilder;

// Each test gets DbTest's database, a ShardBuilder on it and a service from NewService. The Gather
// helper aims every request at the builder's own product warehouse.
class FifoGather : public DbTest {
 protected:
  // Returns the service's Result unchanged, so tests can inspect errors. With the default limit of
  // 0 the first test still gets all seven lots, so zero does not yield an empty page.
  Result<std::vector<GatherRow>> Gather(const std::string& lane, int64_t limit = 0,
                                        const std::string& group = "PAKAN") {
    GatherRequest r;
    r.FlagGroupCode = group;
    r.Lane = lane;
    r.ProductWarehouseID = shard_->ProductWarehouse();
    r.Limit = limit;
    return engine_->Gather(r);
  }
  void SetUp() override {
    // DbTest::SetUp must run first: the builder below dereferences db_.
    DbTest::SetUp();
    shard_ = std::make_unique<ShardBuilder>(*db_);
    engine_ = NewService(h());
  }
  std::unique_ptr<ShardBuilder> shard_;
  std::unique_ptr<Service> engine_;
};

// Renders each row as "table:id", for example "purchase_items:7", so a whole FIFO order can be
// compared in one assertion.
std::vector<std::string> Order(const std::vector<GatherRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    out.push_back(r.SourceTable + ":" + std::to_string(r.SourceID));
  return out;
}

// The dates trace the order. The NULL-dated purchase has no fallback, so it sorts at the epoch.
// The NULL-dated adjustment takes its fallback of 01-03. Then come the four lots of 01-05: two
// purchases at priority 10 in id order, the transfer at 20, the adjustment at 30. The purchase of
// 01-10 is last. The lot dated 01-01 had all 5 of its 5 used, so it is absent.
TEST_F(FifoGather, LotsComeOldestFirstAcrossTablesWithTheTieBreaks) {
  auto& s = *shard_;
  const auto p_late = s.PurchaseLot(5, "'2024-01-10 00:00:00+00'");
  const auto p_nodate = s.PurchaseLot(5, "NULL");  // no fallback column: the epoch
  const auto a_fallback = s.AdjustmentLot(5, "NULL", 0, "'2024-01-03 00:00:00+00'");
  const auto t_tie = s.TransferInLot(5, "'2024-01-05 00:00:00+00'");
  const auto p_tie = s.PurchaseLot(5, "'2024-01-05 00:00:00+00'");
  const auto a_tie = s.AdjustmentLot(5, "'2024-01-05 00:00:00+00'");
  const auto p_tie2 = s.PurchaseLot(5, "'2024-01-05 00:00:00+00'");
  s.PurchaseLot(5, "'2024-01-01 00:00:00+00'", 5);  // used up: not a lot any more
  auto rows = Gather(kLaneStockable);
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  // Equal dates: priority (purchases 10, transfers 20, adjustments 30), then id.
  EXPECT_EQ(Order(*rows), (std::vector<std::string>{
                              "purchase_items:" + std::to_string(p_nodate),
                              "adjustment_stocks:" + std::to_string(a_fallback),
                              "purchase_items:" + std::to_string(p_tie),
                              "purchase_items:" + std::to_string(p_tie2),
                              "stock_transfer_details:" + std::to_string(t_tie),
                              "adjustment_stocks:" + std::to_string(a_tie),
                              "purchase_items:" + std::to_string(p_late),
                          }));
  // The NULL-dated purchase row reports the epoch as its sort time.
  EXPECT_EQ(Rfc3339(rows->front().SortAt), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rows->front().Ref.LegacyTypeKey, "PURCHASE_ITEMS");
  EXPECT_EQ(rows->front().Ref.FunctionCode, "PURCHASE_IN");
  // The second row is the fallback-dated adjustment. It keeps its trait priority of 30, and all 5
  // of its quantity is still available.
  EXPECT_EQ((*rows)[1].SortPriority, 30);
  EXPECT_EQ((*rows)[1].AvailableQuantity, 5);
}

TEST_F(FifoGather, EqualPrioritiesFallBackToTableNames) {
  // Giving every STOCKABLE trait the same priority leaves the source table name as the tie break:
  // adjustment_stocks, purchase_items, stock_transfer_details, in ascending order.
  Sql("UPDATE fifo_stock_v2_traits SET sort_priority = 1 WHERE lane = 'STOCKABLE'");
  auto& s = *shard_;
  const auto a = s.AdjustmentLot(1, "'2024-02-01'");
  const auto p = s.PurchaseLot(1, "'2024-02-01'");
  const auto t = s.TransferInLot(1, "'2024-02-01'");
  auto rows = Gather(kLaneStockable);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(Order(*rows),
            (std::vector<std::string>{"adjustment_stocks:" + std::to_string(a),
                                      "purchase_items:" + std::to_string(p),
                                      "stock_transfer_details:" + std::to_string(t)}));
}

// Soft-deleted lots drop out through the rule's scope. Purchase availability is quantity minus the
// used column (10 - 3 = 7). An adjustment row with no function code takes the rule's.
TEST_F(FifoGather, ScopesUsedColumnsAndTheAdjustmentFunctionCode) {
  auto& s = *shard_;
  const auto deleted = s.TransferInLot(4, "'2024-01-01'");
  // Setting deleted_at is enough to keep this transfer lot out, which leaves two rows.
  Sql("UPDATE stock_transfer_details SET deleted_at = now() WHERE id = " + std::to_string(deleted));
  const auto lot = s.PurchaseLot(10, "'2024-01-02'", 3);
  // An adjustment lot whose row names no function code gets the rule's.
  const auto adj = s.AdjustmentLot(2, "'2024-01-03'");
  auto rows = Gather(kLaneStockable);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].SourceID, lot);
  EXPECT_EQ((*rows)[0].UsedQuantity, 3);
  EXPECT_EQ((*rows)[0].AvailableQuantity, 7);
  EXPECT_EQ((*rows)[1].SourceID, adj);
  EXPECT_EQ((*rows)[1].Ref.FunctionCode, "ADJUSTMENT_IN");

  // With the used column ignored, availability comes from ACTIVE allocations of the purpose.
  s.Allocation("PURCHASE_ITEMS", lot, "RECORDING_STOCK", 99, 4);
  // Built by hand because the helper has no way to set IgnoreSourceUsed.
  GatherRequest r;
  r.FlagGroupCode = "PAKAN";
  r.Lane = kLaneStockable;
  r.ProductWarehouseID = s.ProductWarehouse();
  r.IgnoreSourceUsed = true;
  auto by_allocations = engine_->Gather(r);
  ASSERT_TRUE(by_allocations.has_value()) << by_allocations.error().message;
  EXPECT_EQ((*by_allocations)[0].UsedQuantity, 4);
  EXPECT_EQ((*by_allocations)[0].AvailableQuantity, 6);
}

// In the USABLE lane, a recording consumer of usage 6 and pending 2 reports available 6, so
// pending is not subtracted. Rows come in date order, 03-01 before 03-02.
TEST_F(FifoGather, ConsumersReportQuantityPendingAndOwnFunctionCodes) {
  auto& s = *shard_;
  const auto rec = s.RecordingConsumer(6, 2, "'2024-03-01'");
  const auto adj = s.AdjustmentOutConsumer(1, 0, "'2024-03-02'");
  // Writing the code onto the row shows that a consumer row's own function code is what gets
  // reported.
  Sql("UPDATE adjustment_stocks SET function_code = 'ADJUSTMENT_OUT' WHERE id = " +
      std::to_string(adj));
  auto rows = Gather(kLaneUsable);
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].SourceID, rec);
  EXPECT_EQ((*rows)[0].Quantity, 6);
  EXPECT_EQ((*rows)[0].PendingQuantity, 2);
  EXPECT_EQ((*rows)[0].AvailableQuantity, 6);
  EXPECT_EQ((*rows)[0].Ref.FunctionCode, "RECORDING_STOCK_OUT");
  EXPECT_EQ((*rows)[1].Ref.FunctionCode, "ADJUSTMENT_OUT");
}

TEST_F(FifoGather, OtherFlagGroupsAndProductsDoNotMix) {
  // The lot belongs to PAKAN, so the OVK gather below must come back empty.
  shard_->PurchaseLot(5);
  auto ovk = Gather(kLaneStockable, 0, "OVK");
  ASSERT_TRUE(ovk.has_value());
  EXPECT_TRUE(ovk->empty());
  // Taken after the OVK gather, so only the unknown group's statements are counted.
  const uint64_t before = session_->StatementCount();
  auto none = Gather(kLaneStockable, 0, "NO_SUCH_GROUP");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Only the BEGIN, the rule lookup and the COMMIT: no gather statement without rules.
  EXPECT_EQ(session_->StatementCount() - before, 3u);
}

// Validation runs before anything else. The lane must match its constant exactly, so lowercase is
// refused. A group of blanks counts as missing. A product warehouse id of 0 is refused under the
// same sentinel.
TEST_F(FifoGather, RequestValidation) {
  GatherRequest r;
  r.FlagGroupCode = "PAKAN";
  r.Lane = "stockable";
  r.ProductWarehouseID = 1;
  auto lane = engine_->Gather(r);
  ASSERT_FALSE(lane.has_value());
  EXPECT_EQ(lane.error().message, "invalid fifo stock v2 request: unsupported lane \"stockable\"");
  EXPECT_TRUE(lane.error().Is(Sentinel::kInvalidRequest));
  r.Lane = kLaneStockable;
  r.FlagGroupCode = "  ";
  EXPECT_EQ(engine_->Gather(r).error().message,
            "invalid fifo stock v2 request: flag group and product warehouse are required");
  r.FlagGroupCode = "PAKAN";
  r.ProductWarehouseID = 0;
  EXPECT_TRUE(engine_->Gather(r).error().Is(Sentinel::kInvalidRequest));
}

// Deactivating one trait fails the whole gather; the adjustment lots are not silently skipped.
TEST_F(FifoGather, MissingTraitIsReported) {
  Sql("UPDATE fifo_stock_v2_traits SET is_active = FALSE WHERE source_table = 'adjustment_stocks' "
      "AND lane = 'STOCKABLE'");
  EXPECT_EQ(Gather(kLaneStockable).error().message,
            "missing trait for table adjustment_stocks lane STOCKABLE");
}

// One catalogue corruption: the SQL that applies it and the exact error the load must report.
struct CatalogueFault {
  const char* update;
  const char* message;
};

// Reuses FifoGather's setup, so every parameter runs against a fresh shard.
class FifoCatalogueFault : public FifoGather,
                           public ::testing::WithParamInterface<CatalogueFault> {};

TEST_P(FifoCatalogueFault, StopsTheLoadBeforeAnySqlUsesTheName) {
  Sql(GetParam().update);
  // A lot exists, so any gather statement that did get built would have rows to read.
  shard_->PurchaseLot(5);
  // An anonymous temporary file, removed by the fclose below.
  FILE* trace = std::tmpfile();
  session_->SetTrace(trace);
  auto rows = Gather(kLaneStockable);
  // Tracing stops before the checks, so only the failed gather's statements are in the file.
  session_->SetTrace(nullptr);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().message, GetParam().message);
  // The write position sits at the end after tracing, so reading must restart from the beginning.
  std::rewind(trace);
  std::string traced;
  char buf[4096];
  // Reads until fread returns 0, at end of file.
  while (size_t n = std::fread(buf, 1, sizeof buf, trace))
    traced.append(buf, n);
  std::fclose(trace);
  // The catalogue was read, but no statement was built from it.
  EXPECT_NE(traced.find("fifo_stock_v2_route_rules"), std::string::npos);
  EXPECT_EQ(traced.find("UNION ALL"), std::string::npos) << traced;
  EXPECT_EQ(traced.find("FROM purchase_items"), std::string::npos) << traced;
}

// The cases cover an empty column name, a schema-qualified table, a name carrying a second
// statement, a blank legacy key, a quoted identifier, a missing date-join column, an unbalanced
// scope and an escape-string literal. The dollar-quoted $s$ text lets the last scope hold quotes
// and backslashes without escaping them in the UPDATE.
INSTANTIATE_TEST_SUITE_P(
    Faults, FifoCatalogueFault,
    ::testing::Values(
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET used_quantity_col = '' WHERE id = 2",
                       "unsafe identifier: "},
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET source_table = "
                       "'public.purchase_items' WHERE id = 2",
                       "unsafe identifier: public.purchase_items"},
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET quantity_col = "
                       "'total_qty; DROP TABLE flags' WHERE id = 2",
                       "unsafe identifier: total_qty; DROP TABLE flags"},
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET legacy_type_key = ' ' WHERE id = 2",
                       "route rule has empty legacy type key"},
        CatalogueFault{"UPDATE fifo_stock_v2_traits SET date_column = '\"received_date\"' "
                       "WHERE source_table = 'purchase_items'",
                       "unsafe identifier: \"received_date\""},
        CatalogueFault{"UPDATE fifo_stock_v2_traits SET date_join_right_col = NULL WHERE "
                       "source_table = 'stock_transfer_details' AND lane = 'STOCKABLE'",
                       "trait stock_transfer_details requires date join columns"},
        // A scope that leaves its parentheses would turn the gather's condition around and
        // match lots of every product warehouse.
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET scope_sql = '1=1) OR (1=1' "
                       "WHERE id = 2",
                       "unsafe scope_sql of route rule 2: a closing parenthesis has no opening "
                       "one"},
        CatalogueFault{"UPDATE fifo_stock_v2_route_rules SET scope_sql = "
                       "$s$x = E'\\'' ) OR (1=1 AND y = E'\\''$s$ WHERE id = 2",
                       "unsafe scope_sql of route rule 2: escape-string literals (E'...') are "
                       "not allowed"}));

// Five lots tied on date, paged two at a time. A short page of 1 ends the first case after three
// gathers. With six lots the third page is full, so a fourth gather returns nothing before paging
// stops.
TEST_F(FifoGather, AllPagesFollowTheCursorAndStopOnAShortOrEmptyPage) {
  for (int i = 0; i < 5; ++i)
    shard_->PurchaseLot(1, "'2024-01-01'");  // all tied on date
  GatherRequest r;
  r.FlagGroupCode = "PAKAN";
  r.Lane = kLaneStockable;
  r.ProductWarehouseID = shard_->ProductWarehouse();
  r.Limit = 2;
  const struct {
    int extra_lots;
    size_t rows;
    uint64_t gathers;
  } cases[] = {{0, 5, 3}, {1, 6, 4}};  // 2+2+1; 2+2+2+0
  // The cases build on each other: the second adds one adjustment lot to the five purchases
  // already there.
  for (const auto& c : cases) {
    for (int i = 0; i < c.extra_lots; ++i)
      shard_->AdjustmentLot(1, "'2024-01-01'");
    // Rules and traits are loaded before the count is taken, so the statement delta measures only
    // gather queries.
    CatalogueCache catalogue(h());
    ASSERT_TRUE(catalogue.RouteRules("PAKAN", kLaneStockable).has_value());
    ASSERT_TRUE(catalogue
                    .TraitMap(kLaneStockable,
                              {"purchase_items", "stock_transfer_details", "adjustment_stocks"})
                    .has_value());
    const uint64_t before = session_->StatementCount();
    auto all = GatherAllRows(catalogue, r, 1000);
    ASSERT_TRUE(all.has_value()) << all.error().message;
    EXPECT_EQ(all->size(), c.rows);
    EXPECT_EQ(session_->StatementCount() - before, c.gathers);
    std::set<uint64_t> seen;
    for (const auto& row : *all)
      seen.insert(row.SourceID * 10 + (row.SourceTable[0] == 'a'));
    EXPECT_EQ(seen.size(), c.rows);
  }
}

TEST_F(FifoGather, LaterStockableRuleWithTheSameKeyWins) {
  // A second STOCKABLE PURCHASE_ITEMS rule with the higher id 900.
  Sql("INSERT INTO fifo_stock_v2_route_rules (id, flag_group_code, lane, function_code, "
      "source_table, source_id_column, product_warehouse_col, quantity_col, used_quantity_col, "
      "legacy_type_key) VALUES (900, 'PAKAN', 'STOCKABLE', 'PURCHASE_AGAIN', 'purchase_items', "
      "'id', 'product_warehouse_id', 'total_qty', NULL, 'PURCHASE_ITEMS')");
  CatalogueCache catalogue(h());
  auto map = catalogue.StockableRuleMap("PAKAN");
  ASSERT_TRUE(map.has_value()) << map.error().message;
  // In the stockable map, the later rule with the same key replaces the earlier one.
  EXPECT_EQ(map->at("PURCHASE_ITEMS").ID, 900u);
  const uint64_t before = session_->StatementCount();
  // An empty table list yields an empty map without sending any statement.
  auto traits = LoadTraitMap(h(), kLaneStockable, {});
  EXPECT_TRUE(traits.has_value() && traits->empty());
  EXPECT_EQ(session_->StatementCount(), before);
}

// Lookups by key return the earlier of two USABLE rules with the same key, while the stockable map
// keeps the later one. After the lane lists are loaded, every lookup, including a miss, is served
// without a statement.
TEST_F(FifoGather, CatalogueIsReadOncePerOperationWithTheSameAnswers) {
  // A second USABLE rule with an existing key: the earlier id is the one a lookup by key finds.
  Sql("INSERT INTO fifo_stock_v2_route_rules (id, flag_group_code, lane, function_code, "
      "source_table, source_id_column, product_warehouse_col, quantity_col, used_quantity_col, "
      "pending_quantity_col, legacy_type_key) VALUES (901, 'PAKAN', 'USABLE', 'RECORDING_AGAIN', "
      "'recording_stocks', 'id', 'product_warehouse_id', 'usage_qty', NULL, 'pending_qty', "
      "'RECORDING_STOCK')");
  CatalogueCache fresh(h());
  auto single = fresh.RouteRuleByLegacyType(kLaneUsable, "PAKAN", "RECORDING_STOCK");
  ASSERT_TRUE(single.has_value()) << single.error().message;
  EXPECT_NE(single->ID, 901u);

  CatalogueCache catalogue(h());
  ASSERT_TRUE(catalogue.RouteRules("PAKAN", kLaneUsable).has_value());
  ASSERT_TRUE(catalogue.StockableRuleMap("PAKAN").has_value());
  // Everything from here to the check after the NO_SUCH_KEY lookup must be served from the cache.
  const uint64_t before = session_->StatementCount();
  // The stockable map and the lookups by key come from the lane lists already read.
  ASSERT_TRUE(catalogue.RouteRules("PAKAN", kLaneStockable).has_value());
  auto cached = catalogue.RouteRuleByLegacyType(kLaneUsable, "PAKAN", "RECORDING_STOCK");
  ASSERT_TRUE(cached.has_value()) << cached.error().message;
  EXPECT_EQ(cached->ID, single->ID);
  EXPECT_EQ(cached->FunctionCode, single->FunctionCode);
  // A miss answered from the cached lists carries the same kNotFound sentinel as a database read.
  auto missing = catalogue.RouteRuleByLegacyType(kLaneUsable, "PAKAN", "NO_SUCH_KEY");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(Sentinel::kNotFound));
  EXPECT_EQ(session_->StatementCount(), before);
  // Read on its own, a key nobody routes is the same not-found.
  auto missing_alone = fresh.RouteRuleByLegacyType(kLaneUsable, "PAKAN", "NO_SUCH_KEY");
  ASSERT_FALSE(missing_alone.has_value());
  EXPECT_TRUE(missing_alone.error().Is(Sentinel::kNotFound));
}

}  // namespace
}  // namespace farm::fifo
