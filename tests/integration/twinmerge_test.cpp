// twinmerge run as a program against small farms: what it finds, what an apply changes, and
// that a failed apply changes nothing.
#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "maintenance/plan.h"
#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"
#include "twinmerge/consolidate.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::JsonDocument;
using farmtest::ReportText;
using farmtest::RunProgram;
using farmtest::TestDatabase;

// Runs the twinmerge program with the environment from db.ToolEnv(); the test database is reached
// only through that environment.
farmtest::ProgramResult RunTwinmerge(const TestDatabase& db, const std::vector<std::string>& args) {
  return RunProgram("twinmerge", args, db.ToolEnv());
}

// Records a failure on a non-zero exit, then parses the JSON that JsonDocument takes out of
// stdout. ordered_json keeps the key order, so Keys can check it.
nlohmann::ordered_json Json(const farmtest::ProgramResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::ordered_json::parse(JsonDocument(r.out));
}

std::string Id(uint64_t id) {
  return std::to_string(id);
}

// "area|location|warehouse|product|pfk|survivor|survivor qty|absorbed|total|absorbed ids" per
// group of a JSON report.
std::vector<std::string> GroupLines(const nlohmann::ordered_json& doc) {
  std::vector<std::string> out;
  for (const auto& g : doc["groups"]) {
    // absorbed_ids is read as a string and the other values through dump(), so numbers appear as
    // JSON renders them, such as 0.5 or 120. A group without project_flock_kandang_id shows "-".
    out.push_back(fmt::format(
        "{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", g["area_name"].get<std::string>(),
        g["location_name"].get<std::string>(), g["warehouse_name"].get<std::string>(),
        g["product_name"].get<std::string>(),
        g.contains("project_flock_kandang_id") ? g["project_flock_kandang_id"].dump() : "-",
        g["survivor_id"].dump(), g["survivor_qty"].dump(), g["absorbed_count"].dump(),
        g["total_merged_qty"].dump(), g["absorbed_ids"].get<std::string>()));
  }
  return out;
}

std::vector<std::string> Keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  // items() on ordered_json walks the keys in insertion order, which is the order the report wrote
  // them.
  for (const auto& [k, v] : object.items())
    keys.push_back(k);
  return keys;
}

TEST(TwinmergeReferences, FixedListIsWhatTheCatalogueSaysOfTheSchema) {
  TestDatabase db;
  auto session = db.Open();
  // BuildReferencePlan reads the reference columns from the live schema's catalogue. Comparing
  // sets of keys ignores order but catches a column present on only one side.
  auto plan = farm::maintenance::BuildReferencePlan(session->Root());
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  EXPECT_EQ(farm::maintenance::MakeReferenceSet(twinmerge::ProductWarehouseReferences()),
            farm::maintenance::MakeReferenceSet(plan->ProductWarehouseRefs));
}

// One set of three duplicates in a farm warehouse, every reference column pointing at one
// absorbed row, and a bystander row with references of its own.
class TwinmergeMerge : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    FarmBuilder f(*db_);
    const auto area = f.Area("Jawa Tengah");
    const auto loc = f.Location("Magelang", area);
    const auto kandang = f.Kandang("Kandang Magelang 1", loc);
    placement_ = f.Placement(area, loc, kandang);
    warehouse_ = f.FarmWarehouse("Gudang Farm Magelang", area, loc);
    product_ = f.Product("Sekam", {});
    const auto other = f.Product("Kapur", {});
    // The survivor is created first, so it has the lowest id of the three duplicates, whose
    // quantities are 10, 4 and 6.5.
    survivor_ = f.ProductWarehouse(product_, warehouse_, 10);
    absorbed1_ = f.ProductWarehouse(product_, warehouse_, 4);
    absorbed2_ = f.ProductWarehouse(product_, warehouse_, 6.5);
    // A different product, so it forms no group, and its quantity of 3 must stay.
    bystander_ = f.ProductWarehouse(other, warehouse_, 3);
    // Gives every reference column one row pointing at absorbed1_. absorbed2_ gets no references,
    // only the ledger line below.
    refs_ = farmtest::InsertOneReferencePerColumn(f, absorbed1_, product_, warehouse_, placement_);
    bystander_refs_ =
        farmtest::InsertOneReferencePerColumn(f, bystander_, other, warehouse_, placement_);
    // The absorbed rows' lines interleave with the survivor's in time; every stored balance is
    // stale.
    f.StockLog(survivor_, 10, 0, 10, "'2024-01-02 08:00:00+07'");
    // absorbed2_'s single ledger line is dated Jan 1, the earliest of all.
    f.StockLog(absorbed2_, 6.5, std::nullopt, 6.5, "'2024-01-01 08:00:00+07'");
    // Moves absorbed1_'s ledger line to Jan 3 and gives it the stale balance 4.
    Sql(
        fmt::format("UPDATE stock_logs SET created_at = '2024-01-03 08:00:00+07', stock = 4 "
                    "WHERE product_warehouse_id = {}",
                    absorbed1_));
  }
  uint64_t placement_ = 0, warehouse_ = 0, product_ = 0;
  uint64_t survivor_ = 0, absorbed1_ = 0, absorbed2_ = 0, bystander_ = 0;
  // One ReferenceRow per reference column, used to read each column back after the run.
  std::vector<farmtest::ReferenceRow> refs_, bystander_refs_;
};

TEST_F(TwinmergeMerge, EveryReferenceColumnIsRepointedToTheSurvivor) {
  // The helper covers exactly the columns the merge rewrites.
  std::set<std::string> covered;
  // Key() of each reference names a table and column, in the same form as the catalogue set.
  for (const auto& r : refs_)
    covered.insert(r.Key());
  EXPECT_EQ(covered, farm::maintenance::MakeReferenceSet(twinmerge::ProductWarehouseReferences()));
  // There are 21 reference columns, hence 21 refs.
  ASSERT_EQ(refs_.size(), 21u);

  auto r = RunTwinmerge(*db_, {"--apply"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A successful apply writes nothing to stderr.
  EXPECT_EQ(r.err, "");

  for (const auto& ref : refs_)
    EXPECT_EQ(ReferencedValue(*db_, ref), Id(survivor_)) << ref.Key();
  // The bystander's references must still point at the bystander, so only absorbed ids are
  // repointed.
  for (const auto& ref : bystander_refs_)
    EXPECT_EQ(ReferencedValue(*db_, ref), Id(bystander_)) << ref.Key();

  // The survivor holds 10 + 4 + 6.5 = 20.5. Both absorbed rows are deleted, and the bystander
  // keeps 3.
  EXPECT_EQ(Rows("SELECT id, qty FROM product_warehouses ORDER BY id"),
            Id(survivor_) + "|20.500\n" + Id(bystander_) + "|3.000");
  // The survivor's ledger, in time order: the absorbed row's line of Jan 1, its own of Jan 2,
  // the other absorbed row's of Jan 3.
  EXPECT_EQ(Rows(fmt::format("SELECT increase, stock FROM stock_logs WHERE "
                             "product_warehouse_id = {} ORDER BY created_at, id",
                             survivor_)),
            "6.500|6.500\n10.000|16.500\n0.000|16.500");

  // The report: the planned group, then the summary with the rows repointed per column.
  const std::string report = ReportText(r.out);
  // r.out is the raw output; its first "[rows:" marker must come before the summary heading.
  EXPECT_LT(r.out.find("[rows:"), r.out.find("=== SUMMARY ==="));
  std::string counts;
  // The expected counts follow the reference set's order: 1 per column, except stock_logs, which
  // held one line from each absorbed row.
  for (const auto& key :
       farm::maintenance::MakeReferenceSet(twinmerge::ProductWarehouseReferences())) {
    counts += fmt::format("  {}={}\n", key, key == "stock_logs.product_warehouse_id" ? 2 : 1);
  }
  const std::string tail =
      "\n=== SUMMARY ===\n"
      "Duplicate groups found: 1\n"
      "Product warehouses to delete: 2\n"
      "Overall status: PASS\n"
      "\nUpdated references:\n" +
      counts;
  // Keeps substr in range if the report is shorter than the expected tail.
  ASSERT_GE(report.size(), tail.size());
  EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
  // The table row shows the PFK as "-", survivor quantity 10.000, 2 absorbed rows, total 20.500,
  // and the absorbed ids joined by ", ", with columns separated by runs of spaces.
  const std::regex row(fmt::format(
      R"((^|\n)Jawa Tengah +Magelang +Gudang Farm Magelang +Sekam +- +{} +10\.000 +2 +20\.500 +{}, {}\n)",
      survivor_, absorbed1_, absorbed2_));
  EXPECT_TRUE(std::regex_search(report, row)) << report;

  // Merged sets are gone for good.
  auto again = RunTwinmerge(*db_, {});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReportText(again.out), "No duplicate product_warehouses found\n");
  auto again_json = RunTwinmerge(*db_, {"--output=json"});
  EXPECT_EQ(ReportText(again_json.out), "No duplicate product_warehouses found\n");
}

TEST_F(TwinmergeMerge, DryRunChangesNothingAndListsNoUpdatedReferences) {
  // The fingerprint taken here is compared at the end, proving that neither dry run changed any
  // data.
  const std::string before = farmtest::DataFingerprint(*db_);
  auto table = RunTwinmerge(*db_, {});
  ASSERT_EQ(table.status, 0) << table.err;
  const std::string report = ReportText(table.out);
  // Updated references are listed only after an apply.
  EXPECT_EQ(report.find("Updated references:"), std::string::npos);
  EXPECT_NE(report.find("\n=== SUMMARY ===\nDuplicate groups found: 1\nProduct warehouses to "
                        "delete: 2\nOverall status: PASS\n"),
            std::string::npos);
  // The output flag also works with its value passed as a separate argument.
  auto doc = Json(RunTwinmerge(*db_, {"--output", "json"}));
  // A dry-run report has only these keys, in this order. An apply adds two summary keys, as the
  // next test shows.
  EXPECT_EQ(Keys(doc), (std::vector<std::string>{"groups", "summary"}));
  EXPECT_EQ(Keys(doc["summary"]),
            (std::vector<std::string>{"total_duplicate_groups", "total_product_warehouses",
                                      "overall_status"}));
  EXPECT_EQ(
      Keys(doc["groups"][0]),
      (std::vector<std::string>{"warehouse_id", "warehouse_name", "product_id", "product_name",
                                "area_name", "location_name", "survivor_id", "survivor_qty",
                                "absorbed_count", "total_merged_qty", "absorbed_ids"}));
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);
}

TEST_F(TwinmergeMerge, AppliedJsonSummaryCarriesCountsAndDeletedRows) {
  auto doc = Json(RunTwinmerge(*db_, {"--apply", "--output=json"}));
  const auto& s = doc["summary"];
  EXPECT_EQ(Keys(s), (std::vector<std::string>{"total_duplicate_groups", "total_product_warehouses",
                                               "updated_references", "deleted_product_warehouses",
                                               "overall_status"}));
  EXPECT_EQ(s["total_duplicate_groups"], 1);
  EXPECT_EQ(s["total_product_warehouses"], 2);
  EXPECT_EQ(s["deleted_product_warehouses"], 2);
  EXPECT_EQ(s["overall_status"], "PASS");
  // There is one entry per reference column, since each column had a row. stock_logs counts 2, as
  // in the test above.
  EXPECT_EQ(s["updated_references"].size(), 21u);
  EXPECT_EQ(s["updated_references"]["stock_logs.product_warehouse_id"], 2);
  EXPECT_EQ(s["updated_references"]["laying_transfers.source_product_warehouse_id"], 1);
  std::vector<std::string> keys = Keys(s["updated_references"]);
  // The updated_references keys are written in sorted order.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// The FIFO engine re-matches the merged consumers over the survivor's lots, oldest first.
TEST_F(DbTest, TwinmergeReflowsTheSurvivorThroughTheEngine) {
  FarmBuilder f(*db_);
  const auto area = f.Area("Jawa Tengah");
  const auto loc = f.Location("Magelang", area);
  const auto w = f.FarmWarehouse("Gudang Farm Magelang", area, loc);
  const auto pakan = f.Product("Pakan Finisher", {"PAKAN"});
  // The survivor holds 100 and the absorbed row 20, in the same warehouse; the product has flag
  // group PAKAN.
  const auto survivor = f.ProductWarehouse(pakan, w, 100);
  const auto absorbed = f.ProductWarehouse(pakan, w, 20);
  // old_lot is 100 units on Jan 1, held by the survivor with none used. new_lot, dated Feb 1, is
  // held by the absorbed row and is given amounts of 50 and 30.
  const auto old_lot = f.PurchaseItem(f.Purchase(), pakan, w, survivor, 100, 0, "'2024-01-01'");
  const auto new_lot = f.PurchaseItem(f.Purchase(), pakan, w, absorbed, 50, 30, "'2024-02-01'");
  // A 30-unit ADJUSTMENT_OUT consumer on the absorbed row, dated Mar 1.
  const auto consumer = f.Insert(
      fmt::format("INSERT INTO adjustment_stocks (product_warehouse_id, function_code, usage_qty, "
                  "adjustment_date) VALUES ({}, 'ADJUSTMENT_OUT', 30, '2024-03-01') RETURNING id",
                  absorbed));
  // The consumer's allocation is ACTIVE on the newer lot, which is the state the merge has to
  // undo.
  const auto allocation = f.Insert(fmt::format(
      "INSERT INTO stock_allocations (product_warehouse_id, stockable_type, stockable_id, "
      "usable_type, usable_id, qty, status, engine_version, flag_group_code, function_code) "
      "VALUES ({}, 'PURCHASE_ITEMS', {}, 'ADJUSTMENT_OUT', {}, 30, 'ACTIVE', 'v2', 'PAKAN', "
      "'ADJUSTMENT_OUT') RETURNING id",
      absorbed, new_lot, consumer));
  // Ledger: the survivor gains 100 on Jan 1; the absorbed row gains 50 on Feb 1 and loses 30 on
  // Mar 1.
  f.StockLog(survivor, 100, 0, 100, "'2024-01-01 08:00:00+07'");
  f.StockLog(absorbed, 50, 0, 50, "'2024-02-01 08:00:00+07'");
  f.StockLog(absorbed, 0, 30, 20, "'2024-03-01 08:00:00+07'");

  // " JSON ", with spaces and capitals, is accepted as json.
  auto doc = Json(RunTwinmerge(*db_, {"--apply", "--output= JSON "}));
  // One group with no placement, survivor quantity 100, one absorbed row, and total 100 + 20 =
  // 120.
  EXPECT_EQ(GroupLines(doc),
            (std::vector<std::string>{fmt::format(
                "Jawa Tengah|Magelang|Gudang Farm Magelang|Pakan Finisher|-|{}|100|1|120|{}",
                survivor, absorbed)}));
  // Only the four columns with rows appear. stock_logs counts 2 for the absorbed row's two ledger
  // lines.
  EXPECT_EQ(doc["summary"]["updated_references"],
            nlohmann::ordered_json::parse(R"({"adjustment_stocks.product_warehouse_id": 1,
              "purchase_items.product_warehouse_id": 1,
              "stock_allocations.product_warehouse_id": 1,
              "stock_logs.product_warehouse_id": 2})"));
  EXPECT_EQ(doc["summary"]["deleted_product_warehouses"], 1);

  // The old allocation is released; the consumer now holds the survivor's older lot.
  EXPECT_EQ(Rows(fmt::format("SELECT product_warehouse_id, status FROM stock_allocations "
                             "WHERE id = {}",
                             allocation)),
            Id(survivor) + "|RELEASED");
  // The only ACTIVE allocation now takes 30 from old_lot, the oldest lot, for the same consumer.
  EXPECT_EQ(Rows("SELECT product_warehouse_id, stockable_id, usable_id, qty FROM "
                 "stock_allocations WHERE status = 'ACTIVE'"),
            fmt::format("{}|{}|{}|30.000", survivor, old_lot, consumer));
  // Both lots now belong to the survivor; old_lot shows 30 used and new_lot 0.
  EXPECT_EQ(Rows("SELECT id, product_warehouse_id, total_used FROM purchase_items ORDER BY id"),
            fmt::format("{}|{}|30.000\n{}|{}|0.000", old_lot, survivor, new_lot, survivor));
  EXPECT_EQ(Rows(fmt::format("SELECT product_warehouse_id, usage_qty FROM adjustment_stocks "
                             "WHERE id = {}",
                             consumer)),
            Id(survivor) + "|30.000");
  // Only the survivor remains, holding 120.
  EXPECT_EQ(Rows("SELECT id, qty FROM product_warehouses"), Id(survivor) + "|120.000");
  // Balances recomputed in time order: 100, then 100 + 50 = 150, then 150 - 30 = 120.
  EXPECT_EQ(Rows(fmt::format("SELECT stock FROM stock_logs WHERE product_warehouse_id = {} "
                             "ORDER BY created_at, id",
                             survivor)),
            "100.000\n150.000\n120.000");
}

// Sets of duplicates across warehouses, placements, areas and soft-deleted rows, with ids chosen
// to show the text order of absorbed ids.
class TwinmergeGroups : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    FarmBuilder f(*db_);
    // Sets the id sequence to 1000, above every explicit id inserted below.
    Sql("SELECT setval('product_warehouses_id_seq', 1000)");
    const auto tengah = f.Area("Jawa Tengah");
    const auto timur = f.Area("Jawa Timur");
    const auto magelang = f.Location("Magelang", tengah);
    const auto lawang = f.Location("Lawang", timur);
    const auto kandang = f.Kandang("Kandang Magelang 1", magelang);
    k1_ = f.Placement(tengah, magelang, kandang);
    // k2_ is a second placement of the same kandang, built with false.
    k2_ = f.Placement(tengah, magelang, kandang, false);
    const auto a = f.FarmWarehouse("Gudang A", tengah, magelang);
    // Gudang B (lama) serves as the soft-deleted warehouse of the set. The roaming warehouse below
    // is given no location.
    const auto b =
        f.Warehouse({"Gudang B (lama)", "LOKASI", tengah, magelang, std::nullopt, "'2024-01-01'"});
    const auto c = f.FarmWarehouse("Gudang C", timur, lawang);
    const auto roaming =
        f.Warehouse({"Gudang Keliling", "LOKASI", tengah, std::nullopt, std::nullopt, ""});
    const auto pakan = f.Product("Pakan", {"PAKAN"});
    const auto vitamin = f.Product("Vitamin", {"OVK"});
    const auto sekam = f.Product("Sekam", {});
    // Soft-deletes Sekam, whose rows must still form a group.
    Sql(fmt::format("UPDATE products SET deleted_at = now() WHERE id = {}", sekam));
    // The ids show that the lowest id survives: 5, not 100, leads the first group. They also show
    // that absorbed ids are ordered as text, giving "100, 9". Row 20 (k2_) and row 21 (no
    // placement) each stand alone, apart from the k1_ pair.
    const struct {
      int id;
      uint64_t product, warehouse;
      std::optional<uint64_t> placement;
      const char* qty;
    } rows[] = {
        {5, pakan, a, std::nullopt, "1"},
        {9, pakan, a, std::nullopt, "2"},
        {100, pakan, a, std::nullopt, "3"},
        {7, vitamin, a, k1_, "11"},
        {8, vitamin, a, k1_, "12"},
        {20, vitamin, a, k2_, "4"},
        {21, vitamin, a, std::nullopt, "4"},
        {30, pakan, roaming, std::nullopt, "NULL"},
        {31, pakan, roaming, std::nullopt, "0.5"},
        {40, sekam, b, std::nullopt, "2"},
        {41, sekam, b, std::nullopt, "3"},
        {50, pakan, c, std::nullopt, "8"},
        {51, pakan, c, std::nullopt, "9"},
    };
    // Lit writes a missing placement as NULL. qty is pasted raw, so "NULL" becomes a NULL
    // quantity.
    for (const auto& r : rows) {
      Sql(
          fmt::format("INSERT INTO product_warehouses (id, product_id, warehouse_id, "
                      "project_flock_kandang_id, qty) VALUES ({}, {}, {}, {}, {})",
                      r.id, r.product, r.warehouse, farmtest::Lit(r.placement), r.qty));
    }
  }
  // The two placements, needed in the expected group lines.
  uint64_t k1_ = 0, k2_ = 0;
};

TEST_F(TwinmergeGroups, GroupsSurvivorsAndOrder) {
  const std::string before = farmtest::DataFingerprint(*db_);
  auto doc = Json(RunTwinmerge(*db_, {"--output=json"}));
  // Each group shows its own survivor's quantity; null placements group together, different
  // placements (and a placement against none) do not; a warehouse without location is N/A;
  // soft-deleted warehouses and products count.
  EXPECT_EQ(GroupLines(doc),
            (std::vector<std::string>{
                "Jawa Tengah|Magelang|Gudang A|Pakan|-|5|1|2|6|100, 9",
                fmt::format("Jawa Tengah|Magelang|Gudang A|Vitamin|{}|7|11|1|23|8", k1_),
                "Jawa Tengah|Magelang|Gudang B (lama)|Sekam|-|40|2|1|5|41",
                "Jawa Timur|Lawang|Gudang C|Pakan|-|50|8|1|17|51",
                "N/A|N/A|Gudang Keliling|Pakan|-|30|0|1|0.5|31",
            }));
  // Five groups: Pakan in Gudang A (total 1 + 2 + 3 = 6), Vitamin under k1_ (11 + 12 = 23), Sekam,
  // Gudang C, and Gudang Keliling, whose NULL survivor quantity shows as 0 with total 0.5.
  EXPECT_EQ(doc["summary"]["total_duplicate_groups"], 5);
  // Absorbed rows: 2 + 1 + 1 + 1 + 1 = 6.
  EXPECT_EQ(doc["summary"]["total_product_warehouses"], 6);

  auto table = RunTwinmerge(*db_, {});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(ReportText(table.out).find("\n=== SUMMARY ===\nDuplicate groups found: 5\nProduct "
                                       "warehouses to delete: 6\nOverall status: PASS\n"),
            std::string::npos);
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);
}

TEST_F(TwinmergeGroups, AreaFilterIsExactAndNeverListsWarehousesWithoutLocation) {
  // " Jawa Timur " matches after trimming. "jawa tengah" matches nothing, so case counts. "N/A"
  // does not select location-less groups. An empty value applies no filter and lists group 30
  // last.
  const struct {
    std::string area;
    std::vector<std::string> survivors;
  } cases[] = {
      {"Jawa Tengah", {"5", "7", "40"}},
      {" Jawa Timur ", {"50"}},
      {"jawa tengah", {}},
      {"N/A", {}},
      {"", {"5", "7", "40", "50", "30"}},
  };
  for (const auto& c : cases) {
    auto r = RunTwinmerge(*db_, {"--output=json", "--area-name", c.area});
    ASSERT_EQ(r.status, 0) << r.err;
    // With nothing found, the output is the plain line, not JSON.
    if (c.survivors.empty()) {
      EXPECT_EQ(ReportText(r.out), "No duplicate product_warehouses found\n") << c.area;
      continue;
    }
    std::vector<std::string> survivors;
    const auto doc = Json(r);
    for (const auto& g : doc["groups"])
      survivors.push_back(g["survivor_id"].dump());
    EXPECT_EQ(survivors, c.survivors) << c.area;
  }
  // The table pads each column to its widest cell and prints quantities with three decimals.
  auto timur = RunTwinmerge(*db_, {"--area-name=Jawa Timur"});
  ASSERT_EQ(timur.status, 0) << timur.err;
  EXPECT_EQ(ReportText(timur.out),
            "AREA        LOCATION  WAREHOUSE  PRODUCT  PFK_ID  SURVIVOR_ID  SURVIVOR_QTY  "
            "ABSORBED_COUNT  TOTAL_MERGED_QTY  ABSORBED_IDS\n"
            "Jawa Timur  Lawang    Gudang C   Pakan    -       50           8.000         1    "
            "           17.000            51\n"
            "\n=== SUMMARY ===\n"
            "Duplicate groups found: 1\n"
            "Product warehouses to delete: 1\n"
            "Overall status: PASS\n");
}

TEST_F(TwinmergeGroups, ApplyMergesEveryGroupWithItsOwnTotal) {
  // Rows 30 and 31 stay untouched: Gudang Keliling has no location, so the area filter leaves it
  // out, although its area is Jawa Tengah.
  auto r = RunTwinmerge(*db_, {"--apply", "--area-name=Jawa Tengah"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Pakan and Vitamin rows are reflowed: with no lots their quantity becomes 0; Sekam has no
  // flag group and keeps the merged total. Rows outside the area are untouched.
  EXPECT_EQ(Rows("SELECT id, qty FROM product_warehouses ORDER BY id"),
            "5|0.000\n7|0.000\n20|4.000\n21|4.000\n30|NULL\n31|0.500\n40|5.000\n50|8.000\n"
            "51|9.000");
  // A second dry run over the same area finds nothing left.
  EXPECT_EQ(ReportText(RunTwinmerge(*db_, {"--area-name=Jawa Tengah"}).out),
            "No duplicate product_warehouses found\n");
}

TEST_F(TwinmergeGroups, OutputFlag) {
  auto json = RunTwinmerge(*db_, {"--output= JSON "});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Json(json)["summary"]["overall_status"], "PASS");

  // A fatal line is a date-time prefix followed by the message, where the format name is
  // lower-cased from the CSV given.
  const std::regex fatal(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} invalid flags: unsupported --output=csv\n$)");
  // The flag is rejected before any work, even with --apply: no table rows are printed, and all 13
  // product warehouse rows remain.
  auto csv = RunTwinmerge(*db_, {"--output=CSV", "--apply"});
  EXPECT_EQ(csv.status, 1);
  EXPECT_TRUE(std::regex_match(csv.err, fatal)) << csv.err;
  EXPECT_EQ(csv.out.find("[rows:"), std::string::npos);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM product_warehouses"), "13");

  // Unknown flags exit with 2 and print the usage text, in which flags are shown with a single
  // dash.
  auto unknown = RunTwinmerge(*db_, {"--dry-run"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -dry-run\nUsage of "))
      << unknown.err;
  EXPECT_NE(unknown.err.find("  -apply\n    \tApply consolidation (omit for dry-run)\n"),
            std::string::npos);
  // -h exits with 0 and prints the usage text to stderr.
  auto help = RunTwinmerge(*db_, {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("  -output string\n    \tOutput format: table or json (default "
                          "\"table\")\n"),
            std::string::npos);
}

// Each case builds its own database, makes one step of the apply fail, and checks that nothing
// changed.
TEST(TwinmergeFailures, AFailedApplyLeavesTheDatabaseAsItWas) {
  const struct {
    const char* name;
    std::vector<std::string> flags;
    const char* sql;  // run after the farm is built; %S% is the survivor id
    std::string message;
  } cases[] = {
      {"a table of the fixed list is missing",
       {},
       "DROP TABLE laying_transfers CASCADE",
       "apply failed: update laying_transfers.source_product_warehouse_id: ERROR: relation "
       "\"laying_transfers\" does not exist (SQLSTATE 42P01)"},
      {"an absorbed row is still referenced from a table outside the list",
       {},
       "CREATE TABLE stock_reservations (id bigserial PRIMARY KEY, "
       "product_warehouse_id bigint REFERENCES product_warehouses (id));"
       "INSERT INTO stock_reservations (product_warehouse_id) "
       "SELECT MAX(id) FROM product_warehouses",
       "apply failed: delete absorbed: ERROR: update or delete on table \"product_warehouses\" "
       "violates foreign key constraint \"stock_reservations_product_warehouse_id_fkey\" on table "
       "\"stock_reservations\" (SQLSTATE 23503)"},
      {"the survivor's quantity cannot be written",
       {},
       "CREATE FUNCTION freeze_stock() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN RAISE EXCEPTION 'stock rows are frozen'; END$$;"
       "CREATE TRIGGER freeze_stock BEFORE UPDATE OF qty ON product_warehouses "
       "FOR EACH ROW EXECUTE FUNCTION freeze_stock()",
       "apply failed: update survivor qty: ERROR: stock rows are frozen (SQLSTATE P0001)"},
      {"the ledger balance cannot be written",
       {},
       "CREATE FUNCTION close_ledger() RETURNS trigger LANGUAGE plpgsql AS "
       "$$BEGIN RAISE EXCEPTION 'ledger is closed'; END$$;"
       "CREATE TRIGGER close_ledger BEFORE UPDATE OF stock ON stock_logs "
       "FOR EACH ROW EXECUTE FUNCTION close_ledger()",
       "apply failed: recalculate stock_logs: ERROR: ledger is closed (SQLSTATE P0001)"},
      {"the engine cannot cover a transfer out of the merged stock",
       {"PAKAN"},
       "INSERT INTO stock_transfer_details (source_product_warehouse_id, usage_qty) "
       "SELECT MAX(id), 80 FROM product_warehouses",
       "apply failed: reflow product_warehouse %S%: insufficient stock: requested 80.000, "
       "allocated 0.000"},
  };
  // In the last case the PAKAN flag makes the survivor go through the reflow. The transfer detail
  // on MAX(id), the absorbed row, asks for 80 from merged stock that has no lots, so 0 is
  // allocated. The error names the survivor because the detail already points there.
  for (const auto& c : cases) {
    TestDatabase db;
    FarmBuilder f(db);
    const auto area = f.Area("Jawa Tengah");
    const auto loc = f.Location("Magelang", area);
    const auto kandang = f.Kandang("Kandang Magelang 1", loc);
    const auto placement = f.Placement(area, loc, kandang);
    const auto w = f.FarmWarehouse("Gudang Farm Magelang", area, loc);
    const auto p = f.Product("Sekam", c.flags);
    const auto survivor = f.ProductWarehouse(p, w, 10);
    const auto absorbed = f.ProductWarehouse(p, w, 5);
    // One row per reference column points at the absorbed row, so each repoint step has a row to
    // update.
    farmtest::InsertOneReferencePerColumn(f, absorbed, p, w, placement);
    f.StockLog(survivor, 10, 0, 0);
    // %S% is replaced in both the SQL and the expected message; only the last message uses it.
    std::string sql = c.sql;
    if (const auto at = sql.find("%S%"); at != std::string::npos)
      sql.replace(at, 3, Id(survivor));
    db.Exec(sql);
    std::string message = c.message;
    if (const auto at = message.find("%S%"); at != std::string::npos)
      message.replace(at, 3, Id(survivor));

    const std::string before = farmtest::DataFingerprint(db);
    auto r = RunTwinmerge(db, {"--apply"});
    EXPECT_EQ(r.status, 1) << c.name;
    // Strips the timestamp prefix of the fatal log line, leaving the message in m[1].
    const std::regex fatal(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, fatal)) << c.name << ": " << r.err;
    EXPECT_EQ(m[1].str(), message) << c.name;
    // No summary is printed for a failed apply.
    EXPECT_EQ(r.out.find("=== SUMMARY ==="), std::string::npos) << c.name;
    // The fingerprint must match the one taken before. No reference update, quantity write or
    // deletion may survive a failed step.
    EXPECT_EQ(farmtest::DataFingerprint(db), before) << c.name;
    // Both rows are still there, so the absorbed row was not deleted.
    EXPECT_EQ(db.QueryValue("SELECT COUNT(*) FROM product_warehouses"), "2") << c.name;
  }
}

}  // namespace
