// stockhaul run as a program: the plan and its reports, transfers booked and rolled back by
// run id, the rows that may not move, two runs at once, and a run killed half way.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dataaccess/session.h"
#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::JsonDocument;
using farmtest::ReportText;
using farmtest::RunningProgram;
using farmtest::RunProgram;

// Formats an id for SQL text and for expected messages.
std::string S(uint64_t v) {
  return std::to_string(v);
}

// Brebes (written "Tegal|Brebes") has one farm warehouse and two kandang warehouses; Parung has
// two farm warehouses; Sukabumi has none. Names hold quotes, pipes, <>& and non-ASCII letters.
class Stockhaul : public DbTest {
 protected:
  // Brebes gets kw1 (feed 300 on hand after a consumption of 100, and 12 of medicine) and kw2
  // (feed 50); Parung gets kw3 (feed 15) and a second LOKASI-like warehouse holding 25 of
  // medicine; Sukabumi gets kw4 (feed 7).
  void SetUp() override {
    DbTest::SetUp();
    // Kept in a member so Stocked, Consume and the tests use the same builder after SetUp.
    f_ = std::make_unique<FarmBuilder>(*db_);
    FarmBuilder& f = *f_;
    area_ = f.Area("Jawa Tengah");
    brebes_ = f.Location("Tegal|Brebes", area_);
    parung_ = f.Location("Parung", area_);
    sukabumi_ = f.Location("Sukabumi", area_);
    k1_ = f.Kandang("Kandang Brébes 1", brebes_);
    k2_ = f.Kandang("Kandang Brebes 2", brebes_);
    k3_ = f.Kandang("Kandang Parung", parung_);
    k4_ = f.Kandang("Kandang Sukabumi", sukabumi_);
    farm_ = f.FarmWarehouse("Gudang Farm \"Brebes\" <&>", area_, brebes_);
    kw1_ = f.KandangWarehouse("Gudang K|1 Brébes", area_, brebes_, k1_);
    kw2_ = f.KandangWarehouse("Gudang K2 Brebes", area_, brebes_, k2_);
    parung_main_ = f.FarmWarehouse("Gudang Parung Utama", area_, parung_);
    // Built with the lower-case type "lokasi" and no kandang; AmbiguousLocationsAndTheOverride
    // expects Parung to report two LOKASI warehouses, so this warehouse is counted as one.
    parung_old_ = f.Warehouse({"Gudang Parung Lama", "lokasi", area_, parung_, std::nullopt, ""});
    kw3_ = f.KandangWarehouse("Gudang Kandang Parung", area_, parung_, k3_);
    kw4_ = f.KandangWarehouse("Gudang Kandang Sukabumi", area_, sukabumi_, k4_);
    pakan_ = f.Product("Pakan Layer", {"PAKAN"});
    obat_ = f.Product("Obat Cacing", {"OVK"});
    purchase_ = f.Purchase();

    // 400 bought, 100 already consumed by a recording: 300 on hand.
    kw1_pakan_ = Stocked(pakan_, kw1_, 400);
    // Takes kw1's feed from the 400 received down to 300, leaving an active allocation of 100.
    Consume(kw1_pakan_, pakan_, 100);
    kw1_obat_ = Stocked(obat_, kw1_, 12);
    kw2_pakan_ = Stocked(pakan_, kw2_, 50);
    kw3_pakan_ = Stocked(pakan_, kw3_, 15);
    parung_old_obat_ = Stocked(obat_, parung_old_, 25);
    // Its id is not kept: Sukabumi has no farm warehouse, so the plan reports this row as skipped
    // (missing_farm_warehouse).
    Stocked(pakan_, kw4_, 7);
  }
  void TearDown() override {
    // The builder was made on *db_, so it is destroyed before DbTest::TearDown runs.
    f_.reset();
    DbTest::TearDown();
  }

  // A stock row holding one purchased lot (received 2024-01-01) and its opening ledger line.
  uint64_t Stocked(uint64_t product, uint64_t warehouse, double qty,
                   std::optional<uint64_t> placement = std::nullopt) {
    // Each stocked row gets one purchase lot whose sub_qty and total_qty equal qty with nothing
    // used, and an opening ledger line whose increase and closing stock both equal qty.
    const uint64_t pw = f_->ProductWarehouse(product, warehouse, qty, placement);
    f_->Insert(fmt::format(
        "INSERT INTO purchase_items (purchase_id, product_id, warehouse_id, product_warehouse_id, "
        "received_date, sub_qty, total_qty, total_used) VALUES ({}, {}, {}, {}, '2024-01-01', {}, "
        "{}, 0) RETURNING id",
        purchase_, product, warehouse, pw, qty, qty));
    // Judging by the call in Consume, the arguments are increase, decrease and closing stock, then
    // the date.
    f_->StockLog(pw, qty, 0, qty, "'2024-01-01'");
    return pw;
  }
  // A recording that consumed qty of the row's lot (FIFO bookkeeping kept consistent).
  void Consume(uint64_t pw, uint64_t product, double qty) {
    (void)product;
    // The recording is always placed on kandang 1 in Brebes, whatever row pw is; product is not
    // used.
    const uint64_t placement = f_->Placement(area_, brebes_, k1_);
    const uint64_t recording = f_->Insert(fmt::format(
        "INSERT INTO recordings (project_flock_kandang_id, record_datetime) VALUES ({}, "
        "'2024-01-15') RETURNING id",
        placement));
    const uint64_t usage = f_->Insert(fmt::format(
        "INSERT INTO recording_stocks (recording_id, product_warehouse_id, usage_qty, pending_qty) "
        "VALUES ({}, {}, {}, 0) RETURNING id",
        recording, pw, qty));
    // Value returns the id as text, which is spliced unquoted into the SQL below; the row is
    // expected to have exactly one lot.
    const std::string lot =
        Value("SELECT id FROM purchase_items WHERE product_warehouse_id = " + S(pw));
    Sql(fmt::format("UPDATE purchase_items SET total_used = {} WHERE id = {}", qty, lot));
    // The row keeps what is on hand after the consumption, so for kw1's feed qty goes from 400 to
    // 300.
    Sql(fmt::format("UPDATE product_warehouses SET qty = qty - {} WHERE id = {}", qty, pw));
    // The allocation links the lot to the recording usage; it is what the plan reports as
    // allocated_qty (100 for kw1's feed).
    Sql(fmt::format(
        "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
        "usable_type, usable_id, qty, status, allocation_purpose, engine_version, "
        "flag_group_code, function_code) VALUES ({}, 'PURCHASE_ITEMS', {}, 'RECORDING_STOCK', "
        "{}, {}, 'ACTIVE', 'CONSUME', 'v2', 'PAKAN', 'RECORDING_STOCK_OUT')",
        pw, lot, usage, qty));
    // The closing stock is counted from 400, the quantity kw1_pakan_ was stocked with: 400 - 100 =
    // 300.
    f_->StockLog(pw, 0, qty, 400 - qty, "'2024-01-15'");
  }

  farmtest::ProgramResult Run(const std::vector<std::string>& args) {
    return RunProgram("stockhaul", args, db_->ToolEnv());
  }
  // Adds the JSON output and silences logging, so standard output is the document alone;
  // ordered_json keeps the keys in the order printed, and parsing throws if the output is not
  // JSON.
  nlohmann::ordered_json Json(std::vector<std::string> args) {
    args.push_back("--output=json");
    args.push_back("--log-output=none");
    const auto r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    return nlohmann::ordered_json::parse(r.out);
  }
  std::string RunIDOf(const std::string& err) {
    std::smatch m;
    // The run id is read from standard error, where it ends in a space; an empty result means no
    // run id was printed.
    return std::regex_search(err, m, std::regex("run_id=(product-farm-transfer-[0-9T.Z]+) "))
               ? m[1].str()
               : "";
  }
  // Returned as the database prints it, e.g. "300.000", so expectations compare text.
  std::string Qty(uint64_t pw) {
    return Value("SELECT qty FROM product_warehouses WHERE id = " + S(pw));
  }
  // The farm warehouse's stock of a product (all its rows).
  std::string FarmQty(uint64_t warehouse, uint64_t product) {
    // Sums every row of the product in the warehouse, since moved stock may land in a new row or
    // an existing one; COALESCE turns a warehouse with no rows into 0 rather than NULL.
    return Value(
        fmt::format("SELECT COALESCE(SUM(qty), 0) FROM product_warehouses WHERE "
                    "warehouse_id = {} AND product_id = {}",
                    warehouse, product));
  }

  std::unique_ptr<FarmBuilder> f_;
  uint64_t area_ = 0, brebes_ = 0, parung_ = 0, sukabumi_ = 0, k1_ = 0, k2_ = 0, k3_ = 0, k4_ = 0;
  uint64_t farm_ = 0, kw1_ = 0, kw2_ = 0, parung_main_ = 0, parung_old_ = 0, kw3_ = 0, kw4_ = 0;
  uint64_t pakan_ = 0, obat_ = 0, purchase_ = 0;
  uint64_t kw1_pakan_ = 0, kw1_obat_ = 0, kw2_pakan_ = 0, kw3_pakan_ = 0, parung_old_obat_ = 0;
};

// Without a location the plan covers every location, so Brebes, Parung and Sukabumi all show up in
// the rows.
TEST_F(Stockhaul, DryRunShowsThePlanAndWritesNothing) {
  const std::string before = farmtest::DataFingerprint(*db_);
  const auto doc = Json({});
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);
  std::map<uint64_t, nlohmann::ordered_json> by_pw;
  for (const auto& row : doc["rows"])
    by_pw[row["product_warehouse_id"].get<uint64_t>()] = row;
  // On hand moves; what consumers took is shown but not subtracted again.
  EXPECT_EQ(by_pw[kw1_pakan_]["status"], "eligible");
  // On hand is the row's qty after the consumption; the 100 allocated is reported beside it, and
  // the quantity to move stays 300 instead of 300 - 100.
  EXPECT_EQ(by_pw[kw1_pakan_]["on_hand_qty"], 300);
  EXPECT_EQ(by_pw[kw1_pakan_]["allocated_qty"], 100);
  EXPECT_EQ(by_pw[kw1_pakan_]["qty"], 300);
  EXPECT_EQ(by_pw[kw1_pakan_]["farm_warehouse_name"], "Gudang Farm \"Brebes\" <&>");
  // kw3's feed is an error row because Parung has two farm warehouses; such a row names no
  // destination.
  EXPECT_EQ(by_pw[kw3_pakan_]["status"], "error");
  EXPECT_FALSE(by_pw[kw3_pakan_].contains("farm_warehouse_id"));
  // Planned are kw1's feed and medicine and kw2's feed; kw3 is the error and kw4 the skip. The
  // three planned rows form two groups, one per kandang warehouse.
  EXPECT_EQ(doc["summary"]["rows_planned"], 3);
  EXPECT_EQ(doc["summary"]["rows_error"], 1);
  EXPECT_EQ(doc["summary"]["rows_skipped"], 1);  // Sukabumi: missing_farm_warehouse
  EXPECT_EQ(doc["summary"]["groups_planned"], 2);

  // The table keeps names as they are (escaped where they hold control characters).
  const auto table = Run({"--location-name=TEGAL|brebes"});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string report = ReportText(table.out);
  EXPECT_NE(report.find("Gudang K|1 Brébes"), std::string::npos) << report;
  // The table shows on hand, allocated and quantity to move with three decimals.
  EXPECT_TRUE(std::regex_search(report, std::regex("300\\.000 +100\\.000 +300\\.000 +eligible")))
      << report;
  // Even a table run writes the plan fingerprint to standard error.
  EXPECT_NE(table.err.find("plan fingerprint: "), std::string::npos);
}

TEST_F(Stockhaul, ApplyMovesEachGroupAndARollbackUndoesTheRun) {
  // Limited to Brebes, so nothing in Parung is an error or skipped.
  const auto applied = Run({"--location-name=Tegal|Brebes", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err << applied.out;
  const std::string run_id = RunIDOf(applied.err);
  ASSERT_FALSE(run_id.empty()) << applied.err;
  // Three lines in two groups: kw1 contributes two lines (feed, medicine) and kw2 one.
  EXPECT_NE(ReportText(applied.out)
                .find("rows_applied=3 rows_skipped=0 rows_error=0 "
                      "rows_failed=0 groups_planned=2 groups_applied=2"),
            std::string::npos)
      << applied.out;
  // The kandang rows are empty and the farm warehouse holds what they held.
  EXPECT_EQ(Qty(kw1_pakan_), "0.000");
  // kw2's feed and kw1's medicine are emptied as well; the farm then holds 300 + 50 = 350 of feed
  // and 12 of medicine.
  EXPECT_EQ(Qty(kw2_pakan_), "0.000");
  EXPECT_EQ(Qty(kw1_obat_), "0.000");
  EXPECT_EQ(FarmQty(farm_, pakan_), "350.000");
  EXPECT_EQ(FarmQty(farm_, obat_), "12.000");
  // The reason carries the run id, the names with "|" written as "/".
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE reason LIKE "
                  "'PRODUCT_FARM_TRANSFER|run_id=" +
                  run_id + "|location=Tegal/Brebes|src_warehouse=Gudang K/1 Brébes|%'"),
            "1");
  // The recording keeps its 100 from the kandang lot.
  EXPECT_EQ(Value("SELECT SUM(qty) FROM stock_allocations WHERE usable_type = "
                  "'RECORDING_STOCK' AND status = 'ACTIVE'"),
            "100.000");

  // The rollback of the run, dry then applied: newest transfer first, lines by id.
  const auto listed = Json({"--rollback-run-id=" + run_id});
  // One row per transfer line: kw1's two lines plus kw2's one.
  ASSERT_EQ(listed["rows"].size(), 3u);
  // The newest transfer is listed first, so the first row's transfer id is greater than the last
  // row's.
  EXPECT_GT(listed["rows"][0]["transfer_id"].get<uint64_t>(),
            listed["rows"][2]["transfer_id"].get<uint64_t>());
  for (const auto& row : listed["rows"])
    EXPECT_EQ(row["status"], "eligible");
  // Applying the rollback marks every listed line as rolled back.
  const auto rolled = Json({"--rollback-run-id=" + run_id, "--apply"});
  for (const auto& row : rolled["rows"])
    EXPECT_EQ(row["status"], "rolled_back");
  // The kandang rows get back what they held (300 and 50) and the farm warehouse's feed returns to
  // 0.
  EXPECT_EQ(Qty(kw1_pakan_), "300.000");
  EXPECT_EQ(Qty(kw2_pakan_), "50.000");
  EXPECT_EQ(FarmQty(farm_, pakan_), "0.000");
  // A second rollback of the same run finds nothing to undo.
  const auto again = Run({"--rollback-run-id=" + run_id});
  EXPECT_EQ(again.status, 1);
  // The whole of standard error is this single line, with no other log line.
  EXPECT_EQ(again.err, "no transfers found for run_id=" + run_id + "\n");
}

// Kandang 2 gets two more rows of the same feed, one per placement, beside the shared row
// kw2_pakan_ that has no placement.
TEST_F(Stockhaul, ARowMovesOnlyItsOwnStock) {
  // Kandang 2 holds the feed twice more: in a row of an older, closed placement and in a row
  // of its open placement beside the shared row.
  const uint64_t closed = f_->Placement(area_, brebes_, k2_, true, "'2024-02-01'");
  const uint64_t open = f_->Placement(area_, brebes_, k2_);
  const uint64_t old_row = Stocked(pakan_, kw2_, 20, closed);
  // The open placement's row holding 30 is the only row of kandang 2 that a transfer would move.
  const uint64_t open_row = Stocked(pakan_, kw2_, 30, open);
  const auto dry = Json({"--location-id=" + S(brebes_)});
  std::map<uint64_t, nlohmann::ordered_json> by_pw;
  for (const auto& row : dry["rows"])
    by_pw[row["product_warehouse_id"].get<uint64_t>()] = row;
  // Rows that a transfer out of kw2 would not draw from are skipped, each with a reason naming
  // open_row as the row that would move.
  EXPECT_EQ(by_pw[open_row]["status"], "eligible");
  for (const uint64_t other : {kw2_pakan_, old_row}) {
    EXPECT_EQ(by_pw[other]["status"], "skipped");
    EXPECT_EQ(by_pw[other]["reason"],
              "not_transfer_source (a transfer of this product out of this warehouse moves "
              "product warehouse " +
                  S(open_row) + ", not this row)");
  }
  const auto applied = Run({"--location-id=" + S(brebes_), "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(Qty(open_row), "0.000");
  EXPECT_EQ(Qty(kw2_pakan_), "50.000");
  EXPECT_EQ(Qty(old_row), "20.000");
  // kw2_pakan_ keeps its 50 and old_row its 20; only open_row's 30 joins kw1's 300.
  EXPECT_EQ(FarmQty(farm_, pakan_), "330.000");  // 300 from kandang 1, 30 from kandang 2
}

TEST_F(Stockhaul, AmbiguousLocationsAndTheOverride) {
  // "parung" matches the stored name "Parung", which the error message quotes as stored.
  const auto refused = Run({"--location-name=parung", "--apply"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(
      refused.err.find("ERROR: location \"Parung\" (id=" + S(parung_) +
                       ") has 2 LOKASI warehouses \u2014 rerun with "
                       "--farm-warehouse-id=<id> to choose one: Gudang Parung Utama (id=" +
                       S(parung_main_) + "), Gudang Parung Lama (id=" + S(parung_old_) + ")\n"),
      std::string::npos)
      << refused.err;
  // The apply is aborted before any transfer is written, as the count of 0 below confirms.
  EXPECT_NE(refused.err.find(" aborting: use --farm-warehouse-id"), std::string::npos);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "0");

  // Choosing the main warehouse lifts the ambiguity.
  const auto chosen =
      Json({"--location-name=Parung", "--farm-warehouse-id=" + S(parung_main_), "--apply"});
  // Two groups: kw3's feed (15) and the other LOKASI warehouse's medicine (25), which is
  // consolidated into the chosen one.
  EXPECT_EQ(chosen["summary"]["groups_applied"], 2);
  EXPECT_EQ(FarmQty(parung_main_, obat_), "25.000");  // farm_consolidation of the other one
  EXPECT_EQ(FarmQty(parung_main_, pakan_), "15.000");
  EXPECT_EQ(Qty(parung_old_obat_), "0.000");

  // farm_ is Brebes's farm warehouse, so it is refused as a destination for Parung.
  const auto wrong = Run({"--location-name=Parung", "--farm-warehouse-id=" + S(farm_)});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("invalid --farm-warehouse-id: warehouse id " + S(farm_) +
                           " is not a LOKASI warehouse for location \"Parung\""),
            std::string::npos)
      << wrong.err;
}

// The four transfers are made one after another; only the last carries exactly the prefix
// PRODUCT_FARM_TRANSFER and run_id=run_1 followed by "|". The first three differ from that only
// where an unescaped "_" wildcard or a missing "|" boundary would still let a LIKE pattern match.
TEST_F(Stockhaul, ARollbackRemovesExactlyItsOwnRun) {
  // Transfers of other runs whose reasons a pattern with unescaped wildcards would match.
  FarmBuilder& f = *f_;
  // Ends as the id of the last transfer inserted, the one that belongs to run_1.
  uint64_t own = 0;
  for (const char* reason :
       {"PRODUCT_FARM_TRANSFER|run_id=run-1x|location=x", "PRODUCT_FARM_TRANSFER|run_id=runA1|x",
        "PRODUCTXFARMXTRANSFER|run_id=run_1|x", "PRODUCT_FARM_TRANSFER|run_id=run_1|a"}) {
    own = f.StockTransfer(kw1_, farm_, reason);
    Sql(
        fmt::format("INSERT INTO stock_transfer_details (stock_transfer_id, product_id, "
                    "usage_qty, total_qty) VALUES ({}, {}, 1, 1)",
                    own, pakan_));
  }
  // The surrounding spaces are trimmed, so the listing is for run_1 and holds only its one line.
  const auto listed = Json({"--rollback-run-id= run_1 "});
  ASSERT_EQ(listed["rows"].size(), 1u);
  EXPECT_EQ(listed["rows"][0]["transfer_id"], own);
  EXPECT_EQ(listed["rows"][0]["run_id"], "run_1");
  // A literal "%", a near match and a prefix of a run id each find nothing.
  for (const char* run : {"run%", "run-1", "run"}) {
    const auto r = Run({std::string("--rollback-run-id=") + run});
    EXPECT_EQ(r.status, 1) << run << r.out;
    EXPECT_EQ(r.err, std::string("no transfers found for run_id=") + run + "\n");
  }
}

TEST_F(Stockhaul, AFailedRollbackSaysWhatTheDatabaseNowHolds) {
  const auto applied = Run({"--location-name=Tegal|Brebes", "--apply"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  const std::string run_id = RunIDOf(applied.err);
  // The older transfer's (Gudang K2 Brebes, the first group) received feed was consumed
  // downstream with pending not allowed.
  const std::string older =
      Value("SELECT MIN(id) FROM stock_transfers WHERE reason LIKE '%" + run_id + "%'");
  // The first line of the older transfer, which moved kw2's feed into the farm warehouse.
  const std::string detail = Value(
      "SELECT MIN(id) FROM stock_transfer_details WHERE "
      "stock_transfer_id = " +
      older);
  // The farm-side row that received that line's feed.
  const std::string dest =
      Value("SELECT dest_product_warehouse_id FROM stock_transfer_details WHERE id = " + detail);
  // With over-consumption and pending both off, a consumption of the received feed cannot be left
  // pending when the transfer is removed.
  Sql("UPDATE fifo_stock_v2_overconsume_rules SET is_active = FALSE");
  Sql("UPDATE fifo_stock_v2_route_rules SET allow_pending_default = FALSE");
  // A recording consumes 1 of the received feed, with the transfer line as its source.
  Sql("INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, allocation_purpose, engine_version, flag_group_code, "
      "function_code) VALUES (" +
      dest + ", 'STOCK_TRANSFER_IN', " + detail +
      ", 'RECORDING_STOCK', 999, 1, 'ACTIVE', 'CONSUME', 'v2', 'PAKAN', 'RECORDING_STOCK_OUT')");
  // The newer transfer is processed first and rolls back; the older one then fails on the
  // consumption added above.
  const auto r = Run({"--rollback-run-id=" + run_id, "--apply"});
  EXPECT_EQ(r.status, 1);
  // Each transfer gets its own result line on standard error, the failure carrying the database's
  // message, before the fatal stop.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("rollback of transfer [0-9]+ \\(PND-QOR-[0-9]+\\): rolled back\n"
                        "rollback of transfer " +
                        older +
                        " \\(PND-QOR-[0-9]+\\): failed: Transfer stock tidak dapat "
                        "dihapus karena")))
      << r.err;
  EXPECT_NE(r.err.find(" rollback failed: Transfer stock tidak dapat dihapus"), std::string::npos)
      << r.err;
  // The fatal stop comes before any report reaches standard output.
  EXPECT_EQ(r.out.find("RUN_ID"), std::string::npos) << "no report after the fatal stop";
}

TEST_F(Stockhaul, TwoAppliesAtOnceMoveTheStockOnce) {
  // A lock on the kandang row makes both runs plan, then wait for it.
  auto holder = db_->Open();
  // The lock is held in an open transaction until COMMIT below, so both runs block on kw2's feed
  // row.
  ASSERT_TRUE(holder->Root().Exec("BEGIN").has_value());
  ASSERT_TRUE(holder->Root()
                  .Exec("SELECT id FROM product_warehouses WHERE id = ? FOR UPDATE", {kw2_pakan_})
                  .has_value());
  // Only the feed is planned, so each run has two groups: kw1's feed and kw2's feed.
  const std::vector<std::string> args = {"--location-name=Tegal|Brebes", "--flags=pakan", "--apply",
                                         "--output=json", "--log-output=none"};
  RunningProgram first("stockhaul", args, db_->ToolEnv());
  RunningProgram second("stockhaul", args, db_->ToolEnv());
  auto watcher = db_->Open();
  // Polls for up to 300 × 100 ms = 30 s until both stockhaul sessions wait on a lock; after that
  // the test carries on regardless.
  for (int i = 0; i < 300; ++i) {
    auto waiting = farm::db::Scalar<int64_t>(
        watcher->Root(),
        "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND "
        "application_name = 'stockhaul' AND wait_event_type = 'Lock'");
    if (waiting && *waiting >= 2)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Releases the lock, letting both runs proceed.
  ASSERT_TRUE(holder->Root().Exec("COMMIT").has_value());
  const auto a = first.Wait();
  const auto b = second.Wait();
  // Losing a group counts in rows_failed but does not make the run exit with a failure.
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  const auto ja = nlohmann::json::parse(a.out);
  const auto jb = nlohmann::json::parse(b.out);
  // Each group went through once; the other run's attempt failed and left nothing.
  EXPECT_EQ(ja["summary"]["groups_applied"].get<int>() + jb["summary"]["groups_applied"].get<int>(),
            2);
  EXPECT_EQ(ja["summary"]["rows_failed"].get<int>() + jb["summary"]["rows_failed"].get<int>(), 2);
  // The farm holds 350 once, not 700, and each kandang row was emptied once.
  EXPECT_EQ(FarmQty(farm_, pakan_), "350.000");
  EXPECT_EQ(Qty(kw1_pakan_), "0.000");
  EXPECT_EQ(Qty(kw2_pakan_), "0.000");
  // Two transfers and two lines in all: the failed attempts left no transfer line behind.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE deleted_at IS NULL"), "2");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfer_details"), "2") << "failed groups leave "
                                                                          "no line";
}

TEST_F(Stockhaul, ARunKilledHalfWayLeavesWholeGroupsThatItsRunIdRemoves) {
  auto holder = db_->Open();
  ASSERT_TRUE(holder->Root().Exec("BEGIN").has_value());
  // Holding kw1's medicine row blocks kw1's group while kw2's group, which does not touch it, can
  // commit.
  ASSERT_TRUE(holder->Root()
                  .Exec("SELECT id FROM product_warehouses WHERE id = ? FOR UPDATE", {kw1_obat_})
                  .has_value());
  // Run in the background so the test can kill it while it waits on the lock.
  RunningProgram run("stockhaul", {"--location-name=Tegal|Brebes", "--apply"}, db_->ToolEnv());
  // The first group (Gudang K2 Brebes sorts before Gudang K|1) commits; the second waits for
  // the lock.
  for (int i = 0; i < 300 && Value("SELECT COUNT(*) FROM stock_transfers") == "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A short pause before the kill, after the first transfer is visible.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // SIGKILL gives the program no chance to clean up, so only what it committed remains.
  run.Signal(SIGKILL);
  const auto killed = run.Wait();
  // The lock is released only after the process is dead, so the waiting group never runs.
  ASSERT_TRUE(holder->Root().Exec("ROLLBACK").has_value());
  // Killed by SIGKILL, the run reports 128 + 9 = 137.
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  const std::string run_id = RunIDOf(killed.err);
  ASSERT_FALSE(run_id.empty()) << "the run id is on standard error before the first group";
  // One transfer with one line: kw2's group, whose only line is its feed; kw1's feed is untouched
  // at 300.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "1");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfer_details"), "1");  // a whole group
  EXPECT_EQ(Qty(kw2_pakan_), "0.000");
  EXPECT_EQ(Qty(kw1_pakan_), "300.000");
  // The run id printed before the kill is enough to undo the part that committed.
  const auto rolled = Run({"--rollback-run-id=" + run_id, "--apply"});
  EXPECT_EQ(rolled.status, 0) << rolled.err;
  EXPECT_EQ(Qty(kw2_pakan_), "50.000");
  EXPECT_EQ(FarmQty(farm_, pakan_), "0.000");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers WHERE deleted_at IS NULL"), "0");
}

TEST_F(Stockhaul, ScriptsGetAFailStatusProgressAndTheReviewedPlan) {
  // Parung's rows are "error" (two farm warehouses): status 3 only when asked for.
  EXPECT_EQ(Run({"--log-output=none"}).status, 0);
  const auto failing = Run({"--log-output=none", "--fail-exit-status"});
  EXPECT_EQ(failing.status, 3);
  EXPECT_NE(failing.out.find("rows_error=1"), std::string::npos) << "the report is printed";
  // Brebes alone has no error row, so the option changes nothing.
  EXPECT_EQ(Run({"--location-name=Tegal|Brebes", "--fail-exit-status"}).status, 0);

  const auto dry = Run({"--location-name=Tegal|Brebes", "--log-output=none"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dry.err, m, std::regex("plan fingerprint: ([0-9a-f]{16})")))
      << dry.err;
  const std::string reviewed = m[1].str();
  // More stock arrived after the review: the apply refuses before writing anything.
  Sql("UPDATE product_warehouses SET qty = qty + 1 WHERE id = " + S(kw2_pakan_));
  const auto refused =
      Run({"--location-name=Tegal|Brebes", "--apply", "--expect-plan=" + reviewed});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("apply failed: the plan changed since it was reviewed"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "0");
  // Restores the quantity, so the plan matches the reviewed fingerprint again.
  Sql("UPDATE product_warehouses SET qty = qty - 1 WHERE id = " + S(kw2_pakan_));

  // The reviewed fingerprint now applies; progress goes to standard error while standard output
  // stays a single JSON document.
  const auto applied = Run({"--location-name=Tegal|Brebes", "--apply", "--expect-plan=" + reviewed,
                            "--progress=always", "--log-output=none", "--output=json"});
  ASSERT_EQ(applied.status, 0) << applied.err;
  EXPECT_NE(applied.err.find("stockhaul: transfer groups: 2/2 (100%)"), std::string::npos)
      << applied.err;
  EXPECT_NE(applied.err.find("stockhaul: transfer groups: 2/2 done in "), std::string::npos);
  EXPECT_TRUE(nlohmann::json::accept(applied.out)) << applied.out;
}

TEST_F(Stockhaul, BadOptionsAndUnknownRuns) {
  // Flag-parsing errors exit with 2; option checks after parsing and an unknown run exit with 1.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"--output=csv"}, 1, "invalid flags: unsupported --output=csv; must be 'table' or 'json'"},
      {{"--apply"}, 1, "invalid flags: apply mode requires --location-id"},
      {{"--nope"}, 2, "flag provided but not defined: -nope"},
      {{"--location-id=-1"}, 2, "invalid value \"-1\" for flag -location-id"},
      {{"--apply", "true"}, 2, "unexpected argument \"true\""},
      {{"--db-sslmode=require"}, 2, "flag provided but not defined: -db-sslmode"},
      {{"--rollback-run-id=nothing-here"}, 1, "no transfers found for run_id=nothing-here"},
  };
  for (const auto& c : cases) {
    const auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  // None of the failed runs wrote a transfer.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "0");
}

// NaN on hand is greater than 0 for PostgreSQL: the plan must stop on it, naming the row,
// instead of moving it or failing on an anonymous column.
TEST_F(Stockhaul, ANonFiniteQuantityOnHandStopsThePlanNamingItsRow) {
  // Only kw2's feed row is non-finite; every other quantity stays as SetUp left it.
  Sql("UPDATE product_warehouses SET qty = 'NaN' WHERE id = " + S(kw2_pakan_));
  // A plan over every location and a Brebes apply both stop while loading the leftover stocks,
  // naming the row.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{},
        std::vector<std::string>{"--location-id=" + S(brebes_), "--apply"}}) {
    const auto r = Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("failed to load kandang leftover stocks: non-finite quantity NaN in "
                         "product_warehouses.qty of row " +
                         S(kw2_pakan_)),
              std::string::npos)
        << r.err;
  }
  // The apply stopped before writing any transfer.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM stock_transfers"), "0");
}

}  // namespace
