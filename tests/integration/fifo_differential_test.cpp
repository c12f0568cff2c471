// The in-memory reflow against the step-by-step one: both run on the same generated shards
// (each inside a transaction that is rolled back afterwards) and must leave the same rows.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "fifo/service.h"
#include "support/database.h"
#include "support/shard_builder.h"

namespace farm::fifo {
namespace {

using farmtest::DbTest;
using farmtest::Num;
using farmtest::ShardBuilder;

// Renders a query result under a '== title' header, one line per row with '|' between columns and
// NULL for null cells. A failed query becomes a line holding its error, so the snapshots differ
// instead of the test aborting.
std::string Table(const db::Handle& tx, const std::string& title, const std::string& sql) {
  std::string out = "== " + title + "\n";
  auto rows = tx.Query(sql);
  if (!rows)
    return out + "query failed: " + rows.error().message + "\n";
  for (int i = 0; i < rows->Size(); ++i) {
    for (int c = 0; c < rows->Columns(); ++c) {
      if (c > 0)
        out += '|';
      out += std::string(rows->Value(i, c).value_or("NULL"));
    }
    out += '\n';
  }
  return out;
}

// Everything a reflow may change, as text. Allocation rows that existed before are compared by
// id; new rows (their ids come from a sequence that a rollback does not rewind) in insertion
// order.
std::string Snapshot(const db::Handle& tx, uint64_t first_new_id) {
  // Columns shared by both allocation tables. qty, status, note and whether released_at is set
  // cover what an allocation or a release writes.
  const std::string cols =
      "product_warehouse_id, stockable_type, stockable_id, usable_type, usable_id, qty, status, "
      "allocation_purpose, engine_version, flag_group_code, function_code, "
      "COALESCE(idempotency_key, '-'), COALESCE(note, '-'), released_at IS NULL";
  std::string out;
  out += Table(tx, "old allocations",
               fmt::format("SELECT id, {} FROM stock_allocations WHERE id < {} ORDER BY id", cols,
                           first_new_id));
  // New rows are listed without their id, since the two runs give them different ids.
  out += Table(tx, "new allocations",
               fmt::format("SELECT {} FROM stock_allocations WHERE id >= {} ORDER BY id", cols,
                           first_new_id));
  // The remaining tables list lot usage, consumer totals and warehouse stock for every table the
  // group's rules route to.
  out += Table(tx, "purchase lots", "SELECT id, total_used FROM purchase_items ORDER BY id");
  out += Table(tx, "adjustments",
               "SELECT id, total_used, usage_qty, pending_qty FROM adjustment_stocks ORDER BY id");
  out += Table(
      tx, "transfer lines",
      "SELECT id, total_used, usage_qty, pending_qty FROM stock_transfer_details ORDER BY id");
  out += Table(tx, "populations",
               "SELECT id, total_used_qty FROM project_flock_populations ORDER BY id");
  out += Table(tx, "recordings",
               "SELECT id, usage_qty, pending_qty FROM recording_stocks ORDER BY id");
  out += Table(tx, "depletions",
               "SELECT id, usage_qty, pending_qty FROM recording_depletions ORDER BY id");
  out += Table(tx, "chick-ins",
               "SELECT id, usage_qty, pending_usage_qty FROM project_chickins ORDER BY id");
  out += Table(tx, "product warehouses", "SELECT id, qty FROM product_warehouses ORDER BY id");
  return out;
}

// Builds one random shard per test and runs a reflow over it on a chosen path. Each run is rolled
// back, so both paths start from the same rows.
class FifoDifferential : public DbTest {
 protected:
  // The result of one run is the error message if the reflow fails, otherwise the snapshot and the
  // ReflowResult.
  struct Outcome {
    std::string error;
    std::string state;
    ReflowResult result;
  };

  Outcome Run(ReflowPath path, int64_t page) {
    Outcome out;
    // nextval uses up one id, so every row the run inserts gets a higher id. The rollback does not
    // give that value back, so a later run gets a higher bound.
    const uint64_t first_new = std::stoull(Value("SELECT nextval('stock_allocations_id_seq')")) + 1;
    db::Handle tx(session_.get(), true);
    // The explicit BEGIN here and the ROLLBACK below wrap the whole reflow, so nothing one path
    // writes is seen by the other.
    EXPECT_TRUE(h().Exec("BEGIN").has_value());
    // page sets how many rows each gather reads, and path chooses the reflow implementation.
    auto engine = NewService(h(), {.default_gather_limit = page, .reflow_path = path});
    auto res = engine->Reflow({group_, pw_, std::nullopt, "", tx});
    if (res) {
      out.result = *res;
      // The snapshot is read through the same handle before the rollback discards the changes.
      out.state = Snapshot(tx, first_new);
    } else {
      out.error = res.error().message;
    }
    EXPECT_TRUE(h().Exec("ROLLBACK").has_value());
    return out;
  }

  // A shard made of random lots and consumers in every routed table of the group.
  void Generate(uint32_t seed) {
    // The seed alone fixes the shard, so a failing seed reproduces.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Quantities have three decimals: qty(0, 3) is one of 0.000, 0.001 ... 3.000.
    auto qty = [&](int lo, int hi) { return pick(lo * 1000, hi * 1000) / 1000.0; };
    // Every third seed builds an AYAM shard. Only these get population lots, depletions and
    // chick-ins.
    const bool ayam = seed % 3 == 0;
    group_ = ayam ? "AYAM" : "PAKAN";
    ShardBuilder s(*db_, {ayam ? "AYAM" : "PAKAN"}, ayam ? "DOC" : "RAW",
                   fmt::format("Produk {}", seed));
    pw_ = s.ProductWarehouse();
    // Few distinct dates: many ties; NULL sorts at the epoch or falls back.
    const std::vector<std::string> dates = {
        "NULL",         "'2024-01-01'",          "'2024-01-01'",
        "'2024-01-02'", "'2024-01-03 08:00+07'", "'2024-01-05'"};
    auto date = [&] {
      return dates[static_cast<size_t>(pick(0, static_cast<int>(dates.size()) - 1))];
    };
    // Trait priorities that disagree with the tables' name order.
    for (const char* table : {"purchase_items", "adjustment_stocks", "stock_transfer_details",
                              "project_flock_populations", "recording_stocks", "project_chickins",
                              "recording_depletions"}) {
      // Each source table gets a random sort priority from 0 to 3.
      Sql(fmt::format(
          "UPDATE fifo_stock_v2_traits SET sort_priority = {} WHERE source_table = '{}'",
          pick(0, 3), table));
    }
    // Half the shards get an extra group-wide rule with a random allow value.
    if (pick(0, 1) == 1) {
      Sql(fmt::format(
          "INSERT INTO fifo_stock_v2_overconsume_rules (lane, flag_group_code, function_code, "
          "allow_overconsume, priority, is_active) VALUES ('USABLE', '{}', NULL, {}, 1, true)",
          group_, pick(0, 1) == 1 ? "true" : "false"));
    }
    struct LotRef {
      std::string type;
      uint64_t id;
      double left;
    };
    std::vector<LotRef> lots;
    // Every other shard is short of stock, so consumers go pending or fail.
    const bool scarce = seed % 2 == 0;
    const int lot_count = pick(4, 25);
    for (int i = 0; i < lot_count; ++i) {
      // One lot in four is partly used. qty(0, int(q)) never exceeds q because the cast truncates,
      // and left tracks what allocations below may still take from the lot.
      const double q = scarce ? qty(0, 3) : qty(1, 20);
      const double used = pick(0, 3) == 0 ? qty(0, static_cast<int>(q)) : 0;
      // pick(0, 2) for a PAKAN shard never reaches the population branch.
      switch (pick(0, ayam ? 3 : 2)) {
        case 0:
          lots.push_back({"PURCHASE_ITEMS", s.PurchaseLot(q, date(), used), q - used});
          break;
        case 1:
          lots.push_back(
              {"ADJUSTMENT_IN",
               s.AdjustmentLot(q, date(), used, pick(0, 1) ? "'2023-12-31'" : "'2024-01-02'"),
               q - used});
          break;
        case 2:
          lots.push_back({"STOCK_TRANSFER_IN", s.TransferInLot(q, date(), used), q - used});
          break;
        default:
          // A chick-in always has a date.
          lots.push_back({"PROJECT_FLOCK_POPULATION",
                          s.PopulationLot(q, dates[1 + static_cast<size_t>(pick(0, 4))]), q});
      }
    }
    const int consumer_count = pick(3, 30);
    for (int i = 0; i < consumer_count; ++i) {
      // Usage is 0 in one case out of five, and pending is non-zero in one case out of four.
      const double usage = pick(0, 4) == 0 ? 0 : qty(0, 6);
      const double pending = pick(0, 3) == 0 ? qty(0, 3) : 0;
      std::string type;
      std::string function;
      uint64_t id = 0;
      switch (pick(0, ayam ? 3 : 2)) {
        case 0:
          if (ayam) {
            id = s.DepletionConsumer(usage, pending, date());
            type = "RECORDING_DEPLETION";
            function = "RECORDING_DEPLETION_OUT";
          } else {
            id = s.RecordingConsumer(usage, pending, date());
            type = "RECORDING_STOCK";
            function = "RECORDING_STOCK_OUT";
          }
          break;
        case 1:
          id = s.TransferOutConsumer(usage, pending, date());
          type = "STOCK_TRANSFER_OUT";
          function = "STOCK_TRANSFER_OUT";
          break;
        case 2:
          id = s.AdjustmentOutConsumer(usage, pending, date());
          type = "ADJUSTMENT_OUT";
          function = "ADJUSTMENT_OUT";
          break;
        default:
          id = s.ChickinConsumer(usage, pending, dates[1 + static_cast<size_t>(pick(0, 4))]);
          type = "PROJECT_CHICKIN";
          function = "CHICKIN_OUT";
      }
      // Some consumers already hold parts of lots.
      double held = usage;
      // Each pass continues with chance 2/3 and takes at most half of the chosen lot's remainder,
      // rounded to thousandths. For example, 3.5 left gives round(1750) / 1000 = 1.75, so left
      // never drops below 0. A part at or below half a thousandth ends the loop.
      while (held > 0.0005 && pick(0, 2) > 0) {
        LotRef& lot = lots[static_cast<size_t>(pick(0, static_cast<int>(lots.size()) - 1))];
        const double part = std::min(held, std::round(std::max(lot.left, 0.0) * 500) / 1000);
        if (part <= 0.0005)
          break;
        // Allocation times spread over 0 to 50 minutes after 2024-02-01, so the newest-first
        // release order varies.
        s.Allocation(lot.type, lot.id, type, id, part, group_, function,
                     fmt::format("'2024-02-01'::timestamptz + interval '{} minutes'", pick(0, 50)));
        lot.left -= part;
        held -= part;
      }
    }
    // The warehouse qty is set independently of the lots, anywhere from 0 to 50.
    Sql(fmt::format("UPDATE product_warehouses SET qty = {} WHERE id = {}", Num(qty(0, 50)), pw_));
  }

  std::string group_;
  uint64_t pw_ = 0;
};

class FifoDifferentialSeeds : public FifoDifferential,
                              public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FifoDifferentialSeeds, SameEndStateAsTheStepByStepPath) {
  Generate(GetParam());
  // The step-by-step path pages through 3 to 7 rows at a time depending on the seed. The in-memory
  // path gets a page of 1000.
  const Outcome steps = Run(ReflowPath::kStepByStep, 3 + static_cast<int64_t>(GetParam() % 5));
  const Outcome memory = Run(ReflowPath::kInMemory, 1000);
  // Both paths must fail with the same message or leave identical snapshots.
  EXPECT_EQ(memory.error, steps.error);
  EXPECT_EQ(memory.state, steps.state);
  // Setting FARM_DIFF_DEBUG prints each seed's outcome and the start of its snapshot to stderr.
  if (std::getenv("FARM_DIFF_DEBUG")) {
    std::fprintf(stderr, "seed %u: error=[%s] released=%g allocated=%g pending=%g\n%s\n",
                 GetParam(), steps.error.c_str(), steps.result.Rollback.ReleasedQty,
                 steps.result.Allocate.AllocatedQty, steps.result.Allocate.PendingQty,
                 steps.state.substr(0, 600).c_str());
  }
  // The result numbers are compared only when the reflow succeeded, and the quantities only within
  // 1e-6 for floating-point differences.
  if (steps.error.empty()) {
    EXPECT_EQ(memory.result.ProcessedUsables, steps.result.ProcessedUsables);
    EXPECT_NEAR(memory.result.Allocate.AllocatedQty, steps.result.Allocate.AllocatedQty, 1e-6);
    EXPECT_NEAR(memory.result.Allocate.PendingQty, steps.result.Allocate.PendingQty, 1e-6);
    EXPECT_NEAR(memory.result.Rollback.ReleasedQty, steps.result.Rollback.ReleasedQty, 1e-6);
    EXPECT_EQ(memory.result.Allocate.Details.has_value(),
              steps.result.Allocate.Details.has_value());
  }
}

// Seeds 1 through 40, since the end of Range is exclusive.
INSTANTIATE_TEST_SUITE_P(Shards, FifoDifferentialSeeds, ::testing::Range(1u, 41u));

TEST_F(FifoDifferential, ShardsTheModelCannotReproduceTakeTheSteps) {
  // Seed 4 gives a PAKAN shard, because 4 % 3 is not 0.
  Generate(4);
  // A lot scope that reads a consumer column the reflow writes.
  Sql("UPDATE fifo_stock_v2_route_rules SET scope_sql = 'deleted_at IS NULL AND usage_qty >= 0' "
      "WHERE lane = 'STOCKABLE' AND source_table = 'stock_transfer_details' AND flag_group_code = "
      "'" +
      group_ + "'");
  // The in-memory path refuses, with a message naming the rule and the column it reads that the
  // reflow writes.
  const Outcome memory = Run(ReflowPath::kInMemory, 1000);
  EXPECT_NE(memory.error.find("shard cannot be reflowed in memory: rule "), std::string::npos)
      << memory.error;
  EXPECT_NE(memory.error.find("stock_transfer_details.usage_qty, which the reflow writes"),
            std::string::npos)
      << memory.error;
  const Outcome steps = Run(ReflowPath::kStepByStep, 1000);
  // kAuto must end in the same error or state as the step-by-step path.
  const Outcome automatic = Run(ReflowPath::kAuto, 1000);
  EXPECT_EQ(automatic.error, steps.error);
  EXPECT_EQ(automatic.state, steps.state);
}

TEST_F(FifoDifferential, ConsumerRoutedTwiceTakesTheSteps) {
  // Seed 2 gives a PAKAN shard. Copying its recording_stocks usable rule puts every recording
  // under two rules.
  Generate(2);
  Sql("INSERT INTO fifo_stock_v2_route_rules (flag_group_code, lane, function_code, source_table, "
      "source_id_column, product_warehouse_col, quantity_col, pending_quantity_col, scope_sql, "
      "legacy_type_key) SELECT flag_group_code, lane, function_code, source_table, "
      "source_id_column, product_warehouse_col, quantity_col, pending_quantity_col, scope_sql, "
      "legacy_type_key FROM fifo_stock_v2_route_rules WHERE lane = 'USABLE' AND "
      "source_table = 'recording_stocks' AND flag_group_code = 'PAKAN'");
  // Without any recording row the duplicate rule matches nothing, so the test is skipped.
  if (Value("SELECT COUNT(*) FROM recording_stocks") == "0")
    GTEST_SKIP() << "no recording here";
  EXPECT_NE(Run(ReflowPath::kInMemory, 1000).error.find("is routed twice"), std::string::npos);
  const Outcome steps = Run(ReflowPath::kStepByStep, 1000);
  const Outcome automatic = Run(ReflowPath::kAuto, 1000);
  EXPECT_EQ(automatic.error, steps.error);
  EXPECT_EQ(automatic.state, steps.state);
}

}  // namespace
}  // namespace farm::fifo
