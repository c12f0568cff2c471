// The pure parts of twinmerge: options, absorbed ids, the dry-run summary and both report
// forms.
#include <gtest/gtest.h>

#include "twinmerge/consolidate.h"
#include "twinmerge/duplicates.h"
#include "twinmerge/options.h"
#include "twinmerge/render.h"

namespace twinmerge {
namespace {

// Output is trimmed and lowercased, and a blank or whitespace-only value falls back to "table".
// The area name is trimmed but keeps its case, and Apply passes through unchanged. The brace order
// is Apply, Output, DBSSLMode, AreaName, which is not the order of the expected columns.
TEST(TwinmergeOptions, Normalisation) {
  const struct {
    Options in;
    std::string output, area, sslmode;
  } cases[] = {
      {{false, " JSON ", " require ", " Jawa Tengah "}, "json", "Jawa Tengah", "require"},
      {{true, "Table", "", ""}, "table", "", ""},
      {{false, "", "", ""}, "table", "", ""},
      {{false, " \t", "  ", "\t"}, "table", "", ""},
  };
  for (const auto& c : cases) {
    auto o = NormalizeOptions(c.in);
    // ASSERT ends the case before o is dereferenced if normalisation fails.
    ASSERT_TRUE(o.has_value()) << c.in.Output;
    EXPECT_EQ(o->Output, c.output);
    EXPECT_EQ(o->AreaName, c.area);
    EXPECT_EQ(o->DBSSLMode, c.sslmode);
    EXPECT_EQ(o->Apply, c.in.Apply);
  }
  // A rejected format is reported trimmed and lowercased, so " XML " shows as "xml". The "tables"
  // case shows that a value starting with "table" is not matched as a prefix.
  for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
           {"csv", "csv"}, {" XML ", "xml"}, {"tables", "tables"}}) {
    auto o = NormalizeOptions({false, given, "", ""});
    ASSERT_FALSE(o.has_value()) << given;
    EXPECT_EQ(o.error().message, "unsupported --output=" + shown);
  }
}

// Double-dash, single-dash, "=value" and separate-value forms all parse, and a flag that is not
// given, such as db-sslmode, keeps its empty value.
TEST(TwinmergeOptions, FlagsAndDefaults) {
  Options o;
  farm::FlagSet flags("twinmerge");
  RegisterFlags(flags, o);
  ASSERT_EQ(flags.Parse({"--apply", "-output", "json", "--area-name=Jawa Tengah"}).outcome,
            farm::FlagSet::Outcome::kOk);
  EXPECT_TRUE(o.Apply);
  EXPECT_EQ(o.Output, "json");
  EXPECT_EQ(o.AreaName, "Jawa Tengah");
  EXPECT_EQ(o.DBSSLMode, "");
  // The empty-argument parse uses a fresh set and struct, so the defaults are checked apart from
  // the values parsed above.
  Options defaults;
  farm::FlagSet empty("twinmerge");
  RegisterFlags(empty, defaults);
  ASSERT_EQ(empty.Parse({}).outcome, farm::FlagSet::Outcome::kOk);
  EXPECT_FALSE(defaults.Apply);
  EXPECT_EQ(defaults.Output, "table");
  EXPECT_EQ(defaults.AreaName, "");
  // The flags are listed by name. Only output shows a "(default ...)" note, since the other flags
  // default to false or empty.
  EXPECT_EQ(flags.Usage(),
            "Usage of twinmerge:\n"
            "  -apply\n"
            "    \tApply consolidation (omit for dry-run)\n"
            "  -area-name string\n"
            "    \tOptional area filter\n"
            "  -db-sslmode string\n"
            "    \tDatabase sslmode override\n"
            "  -output string\n"
            "    \tOutput format: table or json (default \"table\")\n");
}

// The separator must be a comma followed by one space, and ids keep their written order: "100, 9"
// stays {100, 9}. An empty string gives an empty list. 18446744073709551615, the largest uint64,
// is accepted, and one more is rejected as overflow.
TEST(TwinmergeAbsorbedIDs, Parsing) {
  const struct {
    std::string text;
    std::vector<uint64_t> ids;
  } ok[] = {
      {"100, 9", {100, 9}},
      {"10, 12", {10, 12}},
      {"61", {61}},
      {"", {}},
      {"18446744073709551615", {18446744073709551615ull}},
  };
  for (const auto& c : ok) {
    auto ids = ParseAbsorbedIDs(c.text);
    ASSERT_TRUE(ids.has_value()) << c.text;
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
  for (const char* bad : {"10,12", "10, ", "x", "-1", "1, 2, 3a", "18446744073709551616"}) {
    auto ids = ParseAbsorbedIDs(bad);
    EXPECT_FALSE(ids.has_value()) << bad;
  }
  // The error message quotes the whole input, not just the bad piece.
  EXPECT_EQ(ParseAbsorbedIDs("10,12").error().message, "invalid absorbed id \"10,12\"");
}

TEST(TwinmergeFixedList, TwentyOneColumnsInRewriteOrder) {
  const auto& refs = ProductWarehouseReferences();
  ASSERT_EQ(refs.size(), 21u);
  EXPECT_EQ(refs.front().Key(), "stock_allocations.product_warehouse_id");
  EXPECT_EQ(refs[6].Key(), "recording_depletions.source_product_warehouse_id");
  EXPECT_EQ(refs[14].Key(), "laying_transfers.source_product_warehouse_id");
  EXPECT_EQ(refs.back().Key(), "fifo_stock_v2_shadow_allocations.product_warehouse_id");
  EXPECT_EQ(farm::maintenance::MakeReferenceSet(refs).size(), 21u);
}

// The first group has no ProjectFlockKandangID, a name containing <, > and &, and a four-decimal
// total, so the tests can check the "-" cell, escaping and rounding. The second group carries PFK
// id 3.
std::vector<DuplicateGroup> SampleGroups() {
  DuplicateGroup farm;
  farm.WarehouseID = 8;
  farm.WarehouseName = "Gudang <Farm> & Co";
  farm.ProductID = 3;
  farm.ProductName = "Pakan Finisher";
  farm.AreaName = "Jawa Tengah";
  farm.LocationName = "Magelang";
  farm.SurvivorID = 58;
  farm.SurvivorQty = 100;
  farm.AbsorbedCount = 2;
  farm.TotalMergedQty = 165.0006;
  farm.AbsorbedIDs = "102, 95";
  DuplicateGroup kandang;
  kandang.WarehouseID = 24;
  kandang.WarehouseName = "Gudang Kandang 1";
  kandang.ProductID = 5;
  kandang.ProductName = "Vitamin";
  kandang.AreaName = "N/A";
  kandang.LocationName = "N/A";
  kandang.ProjectFlockKandangID = 3;
  kandang.SurvivorID = 60;
  kandang.SurvivorQty = 20.5;
  kandang.AbsorbedCount = 1;
  kandang.TotalMergedQty = 26.25;
  kandang.AbsorbedIDs = "61";
  return {farm, kandang};
}

// TotalProductWarehouses adds the AbsorbedCount values (2 + 1 = 3) and leaves survivors out. A
// dry-run summary has no updated references and zero deletions.
TEST(TwinmergeSummary, DryRunCountsGroupsAndAbsorbedRows) {
  const auto s = SummarizeGroups(SampleGroups());
  EXPECT_EQ(s.TotalDuplicateGroups, 2);
  EXPECT_EQ(s.TotalProductWarehouses, 3);
  EXPECT_TRUE(s.UpdatedReferences.empty());
  EXPECT_EQ(s.DeletedProductWarehouses, 0);
  EXPECT_EQ(s.OverallStatus, "PASS");
}

// Each column is padded to its widest cell plus two spaces ("Jawa Tengah" is 11 characters, so
// AREA is 13 wide), and the last column is not padded. Quantities print with three decimals, so
// 165.0006 becomes 165.001. The missing PFK id shows as "-", and HTML characters print as-is.
TEST(TwinmergeRender, DryRunTable) {
  EXPECT_EQ(RenderConsolidation("table", SampleGroups(), SummarizeGroups(SampleGroups())),
            "AREA         LOCATION  WAREHOUSE           PRODUCT         PFK_ID  SURVIVOR_ID  "
            "SURVIVOR_QTY  ABSORBED_COUNT  TOTAL_MERGED_QTY  ABSORBED_IDS\n"
            "Jawa Tengah  Magelang  Gudang <Farm> & Co  Pakan Finisher  -       58           "
            "100.000       2               165.001           102, 95\n"
            "N/A          N/A       Gudang Kandang 1    Vitamin         3       60           "
            "20.500        1               26.250            61\n"
            "\n=== SUMMARY ===\n"
            "Duplicate groups found: 2\n"
            "Product warehouses to delete: 3\n"
            "Overall status: PASS\n");
}

// References are given out of order but print sorted by key as key=count after the summary. Only
// the tail is compared because the group rows are covered by DryRunTable.
TEST(TwinmergeRender, AppliedTableListsUpdatedReferencesSorted) {
  ConsolidateSummary s = SummarizeGroups(SampleGroups());
  s.UpdatedReferences = {{"stock_logs.product_warehouse_id", 5},
                         {"adjustment_stocks.product_warehouse_id", 1}};
  s.DeletedProductWarehouses = 3;
  const std::string text = RenderConsolidation("table", SampleGroups(), s);
  const std::string tail =
      "\n=== SUMMARY ===\n"
      "Duplicate groups found: 2\n"
      "Product warehouses to delete: 3\n"
      "Overall status: PASS\n"
      "\nUpdated references:\n"
      "  adjustment_stocks.product_warehouse_id=1\n"
      "  stock_logs.product_warehouse_id=5\n";
  // This guards substr, which would throw if the text were shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(TwinmergeRender, JsonDryRunLeavesOutEmptyFields) {
  EXPECT_EQ(RenderConsolidation("json", SampleGroups(), SummarizeGroups(SampleGroups())),
            R"({
  "groups": [
    {
      "warehouse_id": 8,
      "warehouse_name": "Gudang \u003cFarm\u003e \u0026 Co",
      "product_id": 3,
      "product_name": "Pakan Finisher",
      "area_name": "Jawa Tengah",
      "location_name": "Magelang",
      "survivor_id": 58,
      "survivor_qty": 100,
      "absorbed_count": 2,
      "total_merged_qty": 165.0006,
      "absorbed_ids": "102, 95"
    },
    {
      "warehouse_id": 24,
      "warehouse_name": "Gudang Kandang 1",
      "product_id": 5,
      "product_name": "Vitamin",
      "area_name": "N/A",
      "location_name": "N/A",
      "project_flock_kandang_id": 3,
      "survivor_id": 60,
      "survivor_qty": 20.5,
      "absorbed_count": 1,
      "total_merged_qty": 26.25,
      "absorbed_ids": "61"
    }
  ],
  "summary": {
    "total_duplicate_groups": 2,
    "total_product_warehouses": 3,
    "overall_status": "PASS"
  }
}
)");
}

// The groups list prints as [] while the summary still reports 2 groups, because the summary comes
// only from s. Updated references become an object sorted by key.
TEST(TwinmergeRender, JsonAppliedSummary) {
  ConsolidateSummary s = SummarizeGroups(SampleGroups());
  s.UpdatedReferences = {{"stock_logs.product_warehouse_id", 5},
                         {"adjustment_stocks.product_warehouse_id", 1}};
  s.DeletedProductWarehouses = 3;
  const std::string text = RenderConsolidation("json", {}, s);
  EXPECT_EQ(text, R"({
  "groups": [],
  "summary": {
    "total_duplicate_groups": 2,
    "total_product_warehouses": 3,
    "updated_references": {
      "adjustment_stocks.product_warehouse_id": 1,
      "stock_logs.product_warehouse_id": 5
    },
    "deleted_product_warehouses": 3,
    "overall_status": "PASS"
  }
}
)");
}

}  // namespace
}  // namespace twinmerge
