// NaN and infinities in quantities: no program computes with them. Applies stop before they
// write, naming table, column and row; dry runs stop where the apply would; tallycheck reports
// such rows instead of summing them.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "dataaccess/session.h"
#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::RunProgram;

std::string S(uint64_t v) {
  return std::to_string(v);
}

// The message of a fatal stop, without its date.
std::string FatalMessage(const farmtest::ProgramResult& r) {
  static const std::regex fatal(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
  std::smatch m;
  return std::regex_match(r.err, m, fatal) ? m[1].str() : "unexpected: " + r.err;
}

TEST_F(DbTest, TheDataAccessLayerNeverHandsOutANonFiniteNumber) {
  for (const char* literal : {"'NaN'::numeric", "'Infinity'::float8", "'-Infinity'::numeric"}) {
    auto v = farm::db::Scalar<double>(h(), std::string("SELECT ") + literal + " AS v");
    ASSERT_FALSE(v.has_value()) << literal;
    EXPECT_TRUE(v.error().message.starts_with("cannot scan column v: \"")) << v.error().message;
    EXPECT_TRUE(v.error().message.ends_with("\" is not a finite number")) << v.error().message;
  }
  EXPECT_EQ(*farm::db::Scalar<double>(h(), "SELECT 1.5::numeric AS v"), 1.5);
}

// Two duplicate rows of a feed (flag group PAKAN) in a farm warehouse, the second with a
// purchase lot and a ledger line: what twinmerge and the folds would merge.
class NonFinite : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    FarmBuilder f(*db_);
    const auto area = f.Area("Bali");
    const auto home = f.Location("Tabanan", area);
    const auto elsewhere = f.Location("Badung", area);
    const auto kandang = f.Kandang("Kandang Tabanan", home);
    farm_ = f.FarmWarehouse("Gudang Farm Tabanan", area, home);
    wrong_ = f.Warehouse({"Gudang K Tabanan", "KANDANG", area, elsewhere, kandang, ""});
    const auto pakan = f.Product("Pakan Grower", {"PAKAN"});
    survivor_ = f.ProductWarehouse(pakan, farm_, 10);
    twin_ = f.ProductWarehouse(pakan, farm_, 5);
    log_ = f.StockLog(twin_, 5, 0, 5);
    lot_ = f.PurchaseItem(f.Purchase(), pakan, farm_, twin_, 5);
    kandang_row_ = f.ProductWarehouse(pakan, wrong_, 2);
  }
  farmtest::ProgramResult Run(const std::string& program, std::vector<std::string> args) {
    return RunProgram(program, args, db_->ToolEnv());
  }
  uint64_t farm_ = 0, wrong_ = 0, survivor_ = 0, twin_ = 0, log_ = 0, lot_ = 0, kandang_row_ = 0;
};

TEST_F(NonFinite, TwinmergeStopsBeforeWritingAndNamesTheRow) {
  const struct {
    std::string sql;
    std::string dry;    // fatal message of the dry run
    std::string apply;  // fatal message of the apply
  } cases[] = {
      {"UPDATE product_warehouses SET qty = 'NaN' WHERE id = %T%",
       "failed to find duplicates: non-finite quantity NaN in product_warehouses.qty of row %T%",
       "failed to find duplicates: non-finite quantity NaN in product_warehouses.qty of row %T%"},
      // numeric(15,3) holds NaN but no infinity.
      {"UPDATE stock_logs SET increase = 'NaN' WHERE id = %L%",
       "failed to check quantities: non-finite quantity NaN in stock_logs.increase of row %L%",
       "apply failed: non-finite quantity NaN in stock_logs.increase of row %L%"},
      {"UPDATE purchase_items SET total_qty = 'NaN' WHERE id = %P%",
       "failed to check quantities: non-finite quantity NaN in purchase_items.total_qty of row "
       "%P%",
       "apply failed: non-finite quantity NaN in purchase_items.total_qty of row %P%"},
  };
  for (const auto& c : cases) {
    auto fill = [&](std::string text) {
      for (const auto& [key, id] : {std::pair{"%T%", twin_}, {"%L%", log_}, {"%P%", lot_}}) {
        for (size_t at; (at = text.find(key)) != std::string::npos;)
          text.replace(at, 3, S(id));
      }
      return text;
    };
    Sql("UPDATE product_warehouses SET qty = 5 WHERE id = " + S(twin_));
    Sql("UPDATE stock_logs SET increase = 5 WHERE id = " + S(log_));
    Sql("UPDATE purchase_items SET total_qty = 5 WHERE id = " + S(lot_));
    Sql(fill(c.sql));
    const std::string before = farmtest::DataFingerprint(*db_);
    const auto dry = Run("twinmerge", {});
    EXPECT_EQ(dry.status, 1);
    EXPECT_EQ(FatalMessage(dry), fill(c.dry));
    const auto apply = Run("twinmerge", {"--apply"});
    EXPECT_EQ(apply.status, 1);
    EXPECT_EQ(FatalMessage(apply), fill(c.apply));
    EXPECT_EQ(farmtest::DataFingerprint(*db_), before);
  }
}

// A rule the engine never routes through (its flag group is inactive, and it names a column
// the table lacks) must not stop the quantity check of every repair.
TEST_F(NonFinite, RulesOfInactiveFlagGroupsAreNotChecked) {
  Sql("INSERT INTO fifo_stock_v2_flag_groups (code, name, is_active) VALUES ('OLD', 'old', FALSE)");
  Sql("INSERT INTO fifo_stock_v2_route_rules (flag_group_code, lane, function_code, source_table, "
      "product_warehouse_col, quantity_col, legacy_type_key) VALUES "
      "('OLD', 'STOCKABLE', 'PURCHASE_IN', 'purchase_items', 'product_warehouse_id', "
      "'gone_qty', 'OLD_PURCHASE')");
  const auto dry = Run("twinmerge", {});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const auto apply = Run("twinmerge", {"--apply"});
  EXPECT_EQ(apply.status, 0) << apply.err;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM product_warehouses WHERE id = " + S(twin_)), "0");
}

TEST_F(NonFinite, FoldsStopBeforeWritingAndNameTheRow) {
  Sql("UPDATE product_warehouses SET qty = 'NaN' WHERE id = " + S(kandang_row_));
  const auto plan = Run("relinker", {});
  EXPECT_EQ(plan.status, 1);
  EXPECT_EQ(FatalMessage(plan),
            "failed to load plan rows: non-finite quantity NaN in "
            "product_warehouses.qty of row " +
                S(kandang_row_));

  Sql("UPDATE product_warehouses SET qty = 2 WHERE id = " + S(kandang_row_));
  // The kandang row is absorbed into nothing (the farm has two rows of the product, the lower
  // id is the absorbed one); a NaN in the ledger of the absorbed row stops both modes.
  const auto log = FarmBuilder(*db_).StockLog(survivor_, 10, 0, 10);
  Sql("UPDATE stock_logs SET stock = 'NaN' WHERE id = " + S(log));
  const std::string before = farmtest::DataFingerprint(*db_);
  for (const char* program : {"relinker", "coopfold"}) {
    const auto dry = Run(program, {});
    EXPECT_EQ(dry.status, 1) << program;
    EXPECT_EQ(FatalMessage(dry),
              "precheck failed: non-finite quantity NaN in stock_logs.stock of row " + S(log));
    const auto apply = Run(program, {"--apply"});
    EXPECT_EQ(apply.status, 1) << program;
    EXPECT_EQ(FatalMessage(apply),
              "apply failed: non-finite quantity NaN in stock_logs.stock of row " + S(log));
    EXPECT_EQ(farmtest::DataFingerprint(*db_), before) << program;
  }
}

TEST_F(NonFinite, TallycheckReportsTheRowsInsteadOfSummingThem) {
  FarmBuilder f(*db_);
  // A soft-deleted kandang warehouse whose stock row holds NaN: not clean.
  Sql("UPDATE warehouses SET deleted_at = now() WHERE id = " + S(wrong_));
  Sql("UPDATE product_warehouses SET qty = 'NaN' WHERE id = " + S(kandang_row_));
  // A farm row whose ledger holds NaN, and one whose own quantity is NaN.
  const auto bad_log = f.StockLog(survivor_, 10, 0, 10);
  Sql("UPDATE stock_logs SET decrease = 'NaN' WHERE id = " + S(bad_log));
  Sql("UPDATE product_warehouses SET qty = 'NaN' WHERE id = " + S(twin_));

  const auto table = Run("tallycheck", {});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string report = farmtest::ReportText(table.out);
  EXPECT_NE(report.find("=== NON-FINITE QUANTITIES (ERRORS) ===\n"
                        "TABLE               COLUMN    ROW_ID  VALUE\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(std::regex_search(
      report, std::regex("product_warehouses +qty +" + S(kandang_row_) + " +NaN\n")))
      << report;
  EXPECT_TRUE(
      std::regex_search(report, std::regex("stock_logs +decrease +" + S(bad_log) + " +NaN\n")))
      << report;
  EXPECT_NE(report.find("Non-finite Quantities: 3\nOverall Status: FAIL\n"), std::string::npos)
      << report;
  EXPECT_FALSE(std::regex_search(report, std::regex("\\b(nan|inf)\\b"))) << report;

  const auto json = Run("tallycheck", {"--output=json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto doc = nlohmann::json::parse(farmtest::JsonDocument(json.out));
  ASSERT_EQ(doc["non_finite_quantities"].size(), 3u);
  EXPECT_EQ(doc["non_finite_quantities"][0]["table"], "product_warehouses");
  EXPECT_EQ(doc["source_warehouses"][0]["status"], "DIRTY");
  EXPECT_EQ(doc["source_warehouses"][0]["stock_in_product_wh"], 0);
  for (const auto& row : doc["destination_warehouses"])
    EXPECT_EQ(row["status"], "DISCREPANCY") << row.dump();
  EXPECT_EQ(doc["summary"]["overall_status"], "FAIL");
}

}  // namespace
