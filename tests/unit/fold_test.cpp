// The pure parts of relinker and coopfold: derived lists, options and the report forms.
#include <gtest/gtest.h>

#include "coopfold/variant.h"
#include "maintenance/fold_plan.h"
#include "maintenance/fold_program.h"
#include "maintenance/fold_report.h"
#include "relinker/variant.h"

namespace farm::maintenance {
namespace {

// Only the ids vary between rows. The target name holds <, & and > for the escaping checks, and
// the absorbed quantity is set only when an absorbed id is given.
FoldRow Row(uint64_t source, uint64_t target, uint64_t survivor, std::optional<uint64_t> absorbed) {
  FoldRow r;
  r.AreaName = "Jawa Barat";
  r.KandangLocationName = "Cikajang";
  r.KandangName = "Kandang 1";
  r.SourceWarehouseID = source;
  r.SourceWarehouseName = "Gudang K" + std::to_string(source);
  r.TargetWarehouseID = target;
  r.TargetWarehouseName = "Gudang <Farm> & Co";
  r.ProductName = "Pakan";
  r.SurvivorPWID = survivor;
  r.SurvivorCurrentQty = 5;
  r.AbsorbedPWID = absorbed;
  if (absorbed)
    r.AbsorbedCurrentQty = 2.5;
  return r;
}

TEST(FoldLists, DerivedFromThePlanRows) {
  const std::vector<FoldRow> rows = {Row(9, 1, 30, 40), Row(9, 2, 31, std::nullopt),
                                     Row(8, 1, 32, 40), Row(8, 1, 30, 40),
                                     Row(7, 1, 33, 33),  // absorbed equals survivor: no move
                                     Row(7, 1, 34, 0)};  // absorbed 0: not absorbed
  // Source and survivor ids come back sorted with duplicates removed.
  EXPECT_EQ(UniqueSourceWarehouseIDs(rows), (std::vector<uint64_t>{7, 8, 9}));
  EXPECT_EQ(UniqueSurvivorIDs(rows), (std::vector<uint64_t>{30, 31, 32, 33, 34}));
  // Null and 0 absorbed ids are left out, but 33 is kept even though it equals its row's survivor.
  EXPECT_EQ(UniqueAbsorbedIDs(rows), (std::vector<uint64_t>{33, 40}));
  // These are the survivors of rows with a non-null, non-zero absorbed id, counted once each. For
  // example, 30 appears twice but is listed once, while 31 (null) and 34 (0) are excluded.
  EXPECT_EQ(UniqueDuplicateSurvivorIDs(rows), (std::vector<uint64_t>{30, 32, 33}));
  // Moves pair an absorbed id with its survivor. The repeated 40→30 is counted once, while 33→33
  // and the 0 id produce no move.
  const auto moves = UniquePWMoves(rows);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(moves[0].FromID, 40u);
  EXPECT_EQ(moves[0].ToID, 30u);
  EXPECT_EQ(moves[1].ToID, 32u);
  // There is one move per source warehouse, in order of first appearance, so 9 comes before 8 and
  // 7. The first row of each source fixes its target even when a later row names another.
  const auto wmoves = UniqueWarehouseMoves(rows);
  ASSERT_EQ(wmoves.size(), 3u);
  EXPECT_EQ(wmoves[0].SourceWarehouseID, 9u);
  EXPECT_EQ(wmoves[0].TargetWarehouseID, 1u);  // the first row of warehouse 9 decides
  // Each survivor maps to its row's target warehouse. For example, 30 appears in two rows that
  // both target 1.
  const auto map = BuildSurvivorWarehouseMap(rows);
  EXPECT_EQ(map.at(30), 1u);
  EXPECT_EQ(map.at(31), 2u);
  // One of the six rows is dropped, and the original order is kept, with the first row still
  // first.
  const auto deduped = DeduplicatePlanRows(rows);
  EXPECT_EQ(deduped.size(), 5u);
  EXPECT_EQ(deduped[0].SourceWarehouseID, 9u);
}

TEST(FoldOptionsTest, Normalisation) {
  FoldOptions o;
  // Output is trimmed and lower-cased and AreaName is trimmed. An empty Output becomes "table",
  // and any format other than the supported ones fails, naming the given value.
  o.Output = " JSON ";
  o.AreaName = " Jawa ";
  auto n = NormalizeFoldOptions(o);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->Output, "json");
  EXPECT_EQ(n->AreaName, "Jawa");
  o.Output = "";
  EXPECT_EQ(NormalizeFoldOptions(o)->Output, "table");
  o.Output = "yaml";
  EXPECT_EQ(NormalizeFoldOptions(o).error().message, "unsupported --output=yaml");
}

TEST(FoldFlags, EachProgramOffersItsOwn) {
  FoldOptions o;
  FlagSet relinker_flags("relinker");
  // Each variant registers its own flag set and help text on the same FoldOptions. Relinker offers
  // no skip- flags, and coopfold offers no allow-moving flag.
  RegisterFoldFlags(relinker_flags, relinker::Variant(), o);
  const std::string relinker_usage = relinker_flags.Usage();
  EXPECT_NE(relinker_usage.find("  -allow-moving-allocated-stocks\n"), std::string::npos);
  EXPECT_NE(
      relinker_usage.find("  -delete-wrong-warehouses\n    \tSoft delete wrong warehouse rows "
                          "after all references have been moved (default true)\n"),
      std::string::npos);
  EXPECT_EQ(relinker_usage.find("skip-"), std::string::npos);
  FlagSet coopfold_flags("coopfold");
  RegisterFoldFlags(coopfold_flags, coopfold::Variant(), o);
  const std::string coopfold_usage = coopfold_flags.Usage();
  EXPECT_NE(
      coopfold_usage.find("  -apply\n    \tApply the consolidation. If false, run as dry-run\n"),
      std::string::npos);
  EXPECT_NE(coopfold_usage.find("  -skip-incomplete-locations\n"), std::string::npos);
  EXPECT_NE(coopfold_usage.find("  -delete-kandang-warehouses\n"), std::string::npos);
  EXPECT_EQ(coopfold_usage.find("allow-moving"), std::string::npos);
  // coopfold's -delete-kandang-warehouses writes DeleteSourceWarehouses, and a bool flag given
  // without a value sets it to true.
  ASSERT_EQ(coopfold_flags.Parse({"--delete-kandang-warehouses=false", "--skip-blocked-refs-check"})
                .outcome,
            FlagSet::Outcome::kOk);
  EXPECT_FALSE(o.DeleteSourceWarehouses);
  EXPECT_TRUE(o.SkipBlockedRefsCheck);
}

TEST(FoldReport, RelinkerTableAndJson) {
  const std::vector<FoldRow> rows = {Row(9, 1, 30, 40), Row(9, 1, 31, std::nullopt)};
  // In the table, each column is its widest cell plus two spaces. Quantities have three decimals,
  // and a missing project flock or absorbed row shows "-". NEEDS_REFLOW is true only for the row
  // with an absorbed id. The relinker summary starts with target_scope=farm.
  FoldSummary s = SummarizePlan(relinker::Variant(), rows);
  EXPECT_EQ(
      RenderFold(relinker::Variant(), "table", rows, s),
      "AREA        LOKASI    KANDANG    WRONG_WAREHOUSE  TARGET_WAREHOUSE    PRODUCT  PFK_ID  "
      "SURVIVOR_PW  SURVIVOR_QTY  ABSORBED_PW  ABSORBED_QTY  NEEDS_REFLOW\n"
      "Jawa Barat  Cikajang  Kandang 1  Gudang K9        Gudang <Farm> & Co  Pakan    -       "
      "30           5.000         40           2.500         true\n"
      "Jawa Barat  Cikajang  Kandang 1  Gudang K9        Gudang <Farm> & Co  Pakan    -       "
      "31           5.000         -            -             false\n"
      "\nSummary: target_scope=farm plan_rows=2 wrong_warehouses=1 survivor_pws=2 "
      "absorbed_pws=1 needs_reflow_pws=1 deleted_product_warehouses=0 "
      "soft_deleted_warehouses=0\n");
  const std::string json = RenderFold(relinker::Variant(), "json", rows, s);
  // The JSON summary spells the counts with longer key names. In this unapplied summary it ends
  // after the reflow count.
  EXPECT_NE(json.find("\"summary\": {\n    \"target_scope\": \"farm\",\n    \"plan_rows\": 2,\n    "
                      "\"wrong_warehouses\": 1,\n    \"survivor_product_warehouses\": 2,\n    "
                      "\"absorbed_product_warehouses\": 1,\n    "
                      "\"needs_reflow_product_warehouses\": 1\n  }\n}\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"correct_warehouse_name\": \"Gudang \\u003cFarm\\u003e \\u0026 Co\""),
            std::string::npos);
  EXPECT_EQ(json.find("project_flock_kandang_id"), std::string::npos);

  // The updated reference counts follow the summary line, sorted by key whatever the order they
  // were inserted in.
  s.UpdatedPWRefs = {{"stock_logs.product_warehouse_id", 2},
                     {"purchase_items.product_warehouse_id", 1}};
  s.UpdatedWarehouseRefs = {{"product_warehouses.warehouse_id", 3}};
  s.DeletedProductWarehouses = 1;
  s.SoftDeletedWarehouses = 1;
  const std::string applied = RenderFold(relinker::Variant(), "table", rows, s);
  EXPECT_TRUE(
      applied.ends_with("deleted_product_warehouses=1 soft_deleted_warehouses=1\n"
                        "Updated product_warehouse refs:\n"
                        "  purchase_items.product_warehouse_id=1\n"
                        "  stock_logs.product_warehouse_id=2\n"
                        "Updated warehouse refs:\n"
                        "  product_warehouses.warehouse_id=3\n"))
      << applied;
}

TEST(FoldReport, CoopfoldSummaryForms) {
  const std::vector<FoldRow> rows = {Row(9, 1, 30, std::nullopt)};
  // Coopfold uses its own header labels, summary keys (kandang_whs, with no target_scope) and JSON
  // names for the source and target warehouses.
  const FoldSummary s = SummarizePlan(coopfold::Variant(), rows);
  const std::string table = RenderFold(coopfold::Variant(), "table", rows, s);
  EXPECT_TRUE(
      table.starts_with("AREA        LOKASI    KANDANG    KANDANG_WAREHOUSE  FARM_WAREHOUSE"));
  EXPECT_TRUE(table.ends_with(
      "\nSummary: plan_rows=1 kandang_whs=1 survivor_pws=1 absorbed_pws=0 needs_reflow_pws=0 "
      "deleted_product_warehouses=0 soft_deleted_warehouses=0\n"));
  const std::string json = RenderFold(coopfold::Variant(), "json", rows, s);
  EXPECT_NE(json.find("\"summary\": {\n    \"plan_rows\": 1,\n    \"kandang_warehouses\": 1,\n"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"kandang_warehouse_id\": 9"), std::string::npos);
  EXPECT_NE(json.find("\"farm_warehouse_name\""), std::string::npos);
}

}  // namespace
}  // namespace farm::maintenance
