/*
 * Checks the stock-haul command's pure parts. Options are validated and defaulted against a fixed
 * clock, and the run id is checked along with the text written into transfer reasons and stock-log
 * notes. A transfer plan is built from stock rows and a location-to-farm-warehouse map. Parse
 * drives flags through the command's own registration and normalisation, Row and TwoLocations
 * build the inputs, and SummarizeRows and RenderTransferReport turn report rows into table or JSON
 * text.
 */
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/flags.h"
#include "foundation/timefmt.h"
#include "stockhaul/identity.h"
#include "stockhaul/options.h"
#include "stockhaul/plan.h"
#include "stockhaul/report.h"

namespace stockhaul {
namespace {

using std::chrono::system_clock;

// Converts a SQL timestamp literal into a system_clock time point by reusing its time since the
// epoch.
system_clock::time_point At(const char* sql_time) {
  return system_clock::time_point(farm::ParseSqlTimestamp(sql_time)->time_since_epoch());
}

// Registers the command's flags on a fresh FlagSet bound to o, parses args, and normalises with
// now as the clock, so date-dependent defaults are reproducible. A parse failure is recorded as a
// test failure, but normalisation still runs.
farm::Result<CommandOptions> Parse(const std::vector<std::string>& args,
                                   const char* now = "2025-03-13 23:30:00+00") {
  CommandOptions o;
  farm::FlagSet flags("stockhaul");
  RegisterFlags(flags, o);
  const auto parsed = flags.Parse(args);
  EXPECT_EQ(parsed.outcome, farm::FlagSet::Outcome::kOk) << parsed.error;
  return NormalizeOptions(o, At(now));
}

TEST(StockhaulOptions, ChecksRunInOrder) {
  // Each case breaks one rule. The second case shows that the output check comes before the
  // location conflict check. Rollback rejects location filters and a transfer date, even a blank
  // one. A date with a leading space or a day that does not exist is refused.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--output=csv"}, "unsupported --output=csv; must be 'table' or 'json'"},
      {{"--output=csv", "--location-id=1", "--location-name=x"},
       "unsupported --output=csv; must be 'table' or 'json'"},
      {{"--apply", "--location-id=1", "--location-name=x"},
       "use either --location-id or --location-name, not both"},
      {{"--farm-warehouse-id=3", "--all-locations"},
       "--farm-warehouse-id cannot be combined with --all-locations; specify --location-id or "
       "--location-name so the override targets the right location"},
      {{"--farm-warehouse-id=3"}, "--farm-warehouse-id requires --location-id or --location-name"},
      {{"--rollback-run-id=r", "--location-name=x"},
       "location filters are not supported with --rollback-run-id"},
      {{"--rollback-run-id=r", "--transfer-date=  "},
       "--transfer-date is not used with --rollback-run-id"},
      {{"--apply"},
       "apply mode requires --location-id, --location-name, or --all-locations for safety; use "
       "--all-locations only after reviewing the dry-run output for all locations"},
      {{"--transfer-date= 2025-01-05"},
       "invalid --transfer-date: invalid date format, expected YYYY-MM-DD"},
      {{"--transfer-date=2025-02-30"},
       "invalid --transfer-date: invalid date format, expected YYYY-MM-DD"},
  };
  for (const auto& [args, message] : cases) {
    const auto o = Parse(args);
    ASSERT_FALSE(o.has_value()) << args[0];
    EXPECT_EQ(o.error().message, message);
  }
}

TEST(StockhaulOptions, NormalisationAndDefaults) {
  // Output is trimmed and lower-cased, and the location name is trimmed. The flag filter is split
  // on commas, trimmed, upper-cased and stripped of empty items. ActorID defaults to 1.
  auto o =
      Parse({"--output= JSON ", "--flags=  pakan, ,ovk", "--location-name=  Parung ", "--apply"});
  ASSERT_TRUE(o.has_value()) << o.error().message;
  EXPECT_EQ(o->Output, "json");
  EXPECT_EQ(o->FlagFilter, (std::vector<std::string>{"PAKAN", "OVK"}));
  EXPECT_EQ(o->LocationName, "Parung");
  EXPECT_EQ(o->ActorID, 1u);
  // 23:30 UTC on the 13th is already the 14th seven hours east.
  EXPECT_EQ(farm::SqlTimestamp(o->TransferDate), "2025-03-14 00:00:00.000000+00");
  // An explicit date is taken as midnight of that day, and an empty output falls back to table.
  EXPECT_EQ(farm::SqlTimestamp(Parse({"--transfer-date=2025-01-05"})->TransferDate),
            "2025-01-05 00:00:00.000000+00");
  EXPECT_EQ(Parse({"--output="})->Output, "table");
  // Rollback with --all-locations is accepted.
  EXPECT_TRUE(Parse({"--rollback-run-id= r1 ", "--all-locations", "--apply"}).has_value());
  // The rollback run id is stored trimmed.
  EXPECT_EQ(Parse({"--rollback-run-id= r1 "})->RollbackRunID, "r1");
}

TEST(StockhaulIdentity, RunIdReasonNotesAndRollbackPattern) {
  // The time carries 45 ms plus 123 ns, so the id's fraction shows all nine digits, 045000123. A
  // whole second prints as nine zeros.
  const auto when = At("2025-03-14 02:15:30.045+00") + std::chrono::nanoseconds(123);
  EXPECT_EQ(BuildRunID(when), "product-farm-transfer-20250314T021530.045000123Z");
  EXPECT_EQ(BuildRunID(At("2025-03-14 02:15:30+00")),
            "product-farm-transfer-20250314T021530.000000000Z");
  {
    // UTC whatever the operator's time zone.
    const char* saved = std::getenv("TZ");
    // The previous TZ, or its absence, is saved and put back before the assertion, so a failing
    // check cannot leave the changed zone for later tests.
    const std::string saved_tz = saved ? saved : "";
    ::setenv("TZ", "Asia/Jakarta", 1);
    ::tzset();
    const std::string id = BuildRunID(when);
    if (saved)
      ::setenv("TZ", saved_tz.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(id, "product-farm-transfer-20250314T021530.045000123Z");
  }
  const farm::Timestamp date = *farm::ParseSqlTimestamp("2025-03-14");
  // The reason joins key=value fields with "|", so a "|" inside a name becomes "/". The location
  // is trimmed, and the date is written without its time.
  EXPECT_EQ(BuildTransferReason("run-1", " Tegal|Brebes ", "Gudang | K1", "Farm|A", date),
            "PRODUCT_FARM_TRANSFER|run_id=run-1|location=Tegal/Brebes|src_warehouse=Gudang / "
            "K1|farm_warehouse=Farm/A|transfer_date=2025-03-14");
  // Notes keep names as given, "|" included, and the wording before run_id depends on the source
  // type.
  EXPECT_EQ(
      BuildStockLogNotes("run-1", "Tegal|Brebes", "Gudang | K1", "Farm|A", date, "kandang_to_farm"),
      "[auto] leftover stock transfer from kandang to farm | run_id=run-1 | "
      "location=Tegal|Brebes | from=Gudang | K1 | to=Farm|A | date=2025-03-14");
  EXPECT_EQ(BuildStockLogNotes("r", "L", "S", "F", date, "farm_consolidation"),
            "[auto] farm warehouse consolidation (non-primary farm to chosen farm) | run_id=r | "
            "location=L | from=S | to=F | date=2025-03-14");
  // The prefix's "_" and the run id's wildcards and escape character match only themselves.
  EXPECT_EQ(BuildRunReasonMatcher(" run_1%\\x "),
            "PRODUCT\\_FARM\\_TRANSFER|run\\_id=run\\_1\\%\\\\x|%");
}

// Builds a stock row whose location name follows its id and whose leftover equals on-hand. The row
// is its own transfer source, because TransferSourceID is set to its product warehouse id.
KandangStockRow Row(uint64_t location, std::string warehouse, uint64_t warehouse_id, uint64_t pw,
                    uint64_t product, std::string name, double on_hand, double allocated,
                    std::string type = "kandang_to_farm") {
  KandangStockRow r;
  r.LocationID = location;
  r.LocationName = location == 1 ? "Parung" : location == 2 ? "Brebes" : "Sukabumi";
  r.SourceWarehouseID = warehouse_id;
  r.SourceWarehouseName = std::move(warehouse);
  r.ProductWarehouseID = pw;
  r.ProductID = product;
  r.ProductName = std::move(name);
  r.OnHandQty = on_hand;
  r.AllocatedQty = allocated;
  r.LeftoverQty = on_hand;
  r.SourceType = std::move(type);
  r.TransferSourceID = pw;
  return r;
}

// Location 1 has two farm warehouses and none chosen, location 2 has one that is already chosen,
// and location 3 has none.
FarmMap TwoLocations() {
  FarmMap map;
  map[1] = {1, "Parung", {{2, "Gudang Utama"}, {3, "Gudang Lama"}}, 0, "", {}};
  map[2] = {2, "Brebes", {{5, "Gudang Farm <Brebes>"}}, 5, "Gudang Farm <Brebes>", {}};
  map[3] = {3, "Sukabumi", {}, 0, "", {}};
  return map;
}

TEST(StockhaulPlan, StatusesReasonsAndGroups) {
  CommandOptions o = *Parse({});
  FarmMap map = TwoLocations();
  std::vector<KandangStockRow> rows = {
      Row(1, "K Parung", 13, 25, 2, "Pakan", 80, 120),
      Row(2, "K Brebes 2", 20, 44, 7, "Vitamin", 12, 0),
      Row(2, "K Brebes 1", 19, 41, 2, "Pakan", 300, 100),
      Row(2, "K Brebes 1", 19, 43, 7, "Obat", 0, 4),
      Row(2, "K Brebes 1", 19, 46, 7, "Obat", 5, 0),  // a second row of one product
      Row(3, "K Sukabumi", 16, 31, 4, "Jagung", 100, 0),
  };
  // Points the fifth row's transfer source at product warehouse 43, so the plan must skip that row
  // as not the source.
  rows[4].TransferSourceID = 43;
  const TransferPlan plan = BuildTransferPlan(o, map, rows);
  ASSERT_EQ(plan.Rows.size(), 6u);
  // Row 0 is in location 1, which has two farm warehouses and no override. So it errors, lists
  // both candidates and gets no farm warehouse.
  EXPECT_EQ(plan.Rows[0].Status, "error");
  EXPECT_EQ(plan.Rows[0].Reason,
            "multiple_farm_warehouses \u2014 rerun with --farm-warehouse-id=<id> to choose one: "
            "Gudang Utama (id=2) | Gudang Lama (id=3)");
  EXPECT_FALSE(plan.Rows[0].FarmWarehouseID.has_value());
  // What is on hand moves; the consumption the engine already took is shown, not subtracted.
  EXPECT_EQ(plan.Rows[2].Status, "eligible");
  EXPECT_EQ(plan.Rows[2].Qty, 300);
  EXPECT_EQ(plan.Rows[2].AllocatedQty, 100);
  EXPECT_EQ(plan.Rows[2].FarmWarehouseID, 5u);
  // Row 3 has nothing on hand, so with 4 allocated there is nothing to move.
  EXPECT_EQ(plan.Rows[3].Status, "skipped");
  EXPECT_EQ(plan.Rows[3].Reason, "fully_allocated (on_hand=0.000 allocated=4.000)");
  EXPECT_EQ(plan.Rows[4].Status, "skipped");
  EXPECT_EQ(plan.Rows[4].Reason,
            "not_transfer_source (a transfer of this product out of this warehouse moves product "
            "warehouse 43, not this row)");
  // Row 5 is in location 3, which has no farm warehouse.
  EXPECT_EQ(plan.Rows[5].Reason, "missing_farm_warehouse");
  // Groups by source and farm warehouse, sorted by location then source warehouse name.
  ASSERT_EQ(plan.Groups.size(), 2u);
  // Rows 1 and 2 form the two groups, and "K Brebes 1" sorts before "K Brebes 2". The errored and
  // skipped rows form none here.
  EXPECT_EQ(plan.Groups[0].SourceWarehouseName, "K Brebes 1");
  EXPECT_EQ(plan.Groups[0].Rows, (std::vector<size_t>{2}));
  EXPECT_EQ(plan.Groups[1].SourceWarehouseName, "K Brebes 2");

  o.SkipAmbiguous = true;
  // With SkipAmbiguous set, the ambiguous location's row is skipped instead of reported as an
  // error.
  EXPECT_EQ(BuildTransferPlan(o, map, rows).Rows[0].Status, "skipped");
}

TEST(StockhaulPlan, OverrideChoosesAndTheOthersConsolidate) {
  FarmMap map = TwoLocations();
  // Warehouse 9 is not among location 1's farm warehouses, so the override is refused and the
  // message lists that location's candidates.
  const auto bad = ApplyFarmWarehouseOverride(map, 9);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "warehouse id 9 is not a LOKASI warehouse for location \"Parung\" (id=1)\n  available "
            "farm warehouses: Gudang Utama (id=2), Gudang Lama (id=3)");
  // Before any override, location 1 is the only location still needing a choice.
  EXPECT_EQ(ListUnresolvedLocations(map),
            (std::vector<std::string>{"location \"Parung\" (id=1) has 2 LOKASI warehouses \u2014 "
                                      "rerun with --farm-warehouse-id=<id> to choose one: Gudang "
                                      "Utama (id=2), Gudang Lama (id=3)"}));
  // Choosing 3 makes it location 1's target and leaves warehouse 2 as its other farm warehouse.
  ASSERT_TRUE(ApplyFarmWarehouseOverride(map, 3).has_value());
  EXPECT_EQ(map[1].ChosenID, 3u);
  ASSERT_EQ(map[1].OtherFarm.size(), 1u);
  EXPECT_EQ(map[1].OtherFarm[0].ID, 2u);
  EXPECT_EQ(map[2].ChosenID, 5u);  // one farm warehouse: the override does not touch it
  EXPECT_TRUE(ListUnresolvedLocations(map).empty());

  const CommandOptions o = *Parse({});
  // The consolidation row's source is warehouse 2, now an other farm warehouse, and it moves to
  // the chosen 3. It forms its own group, which sorts before the kandang group because "Gudang
  // Utama" precedes "K Parung".
  const auto plan =
      BuildTransferPlan(o, map,
                        {Row(1, "Gudang Utama", 2, 22, 5, "Obat", 25, 0, "farm_consolidation"),
                         Row(1, "K Parung", 13, 26, 6, "Vitamin", 15, 0)});
  EXPECT_EQ(plan.Rows[0].Status, "eligible");
  EXPECT_EQ(plan.Rows[0].FarmWarehouseID, 3u);
  ASSERT_EQ(plan.Groups.size(), 2u);
  EXPECT_EQ(plan.Groups[0].SourceType, "farm_consolidation");
  EXPECT_EQ(plan.Groups[0].FarmWarehouseID, 3u);
}

TEST(StockhaulReport, TableAndJson) {
  // The location holds a "|", the warehouse name a newline and the reason "<id>", to check
  // escaping in both formats.
  TransferReportRow row;
  row.RunID = "r";
  row.SourceType = "kandang_to_farm";
  row.LocationName = "Tegal|Brebes";
  row.SourceWarehouseName = "K\n1";
  row.ProductName = "Pakan";
  row.OnHandQty = 5;
  row.Qty = 5;
  row.Status = "skipped";
  row.Reason = "multiple_farm_warehouses \u2014 rerun with --farm-warehouse-id=<id>";
  const auto summary = SummarizeRows({row}, 0, 0);
  EXPECT_EQ(summary.RowsSkipped, 1);
  const std::string table = RenderTransferReport("table", {row}, summary);
  // The table writes the newline as backslash-n and leaves "|" alone. Unset trailing columns show
  // as "-", and the table ends with a one-line summary of the counts.
  EXPECT_NE(table.find("r       kandang_to_farm  Tegal|Brebes  K\\n1"), std::string::npos) << table;
  EXPECT_NE(table.find("5.000    0.000      5.000     skipped"), std::string::npos) << table;
  EXPECT_NE(table.find("  -            -\n"), std::string::npos) << table;
  EXPECT_TRUE(table.ends_with(
      "\nSummary: rows_planned=0 rows_applied=0 rows_skipped=1 rows_error=0 rows_failed=0 "
      "groups_planned=0 groups_applied=0\n"))
      << table;
  const std::string json = RenderTransferReport("json", {row}, summary);
  // JSON output escapes "<" and ">" as unicode escapes, writes whole quantities without a decimal
  // point, and leaves out unset optional fields.
  EXPECT_NE(json.find("--farm-warehouse-id=\\u003cid\\u003e"), std::string::npos);
  const auto doc = nlohmann::ordered_json::parse(json);
  EXPECT_EQ(doc["rows"][0]["qty"].dump(), "5");
  EXPECT_FALSE(doc["rows"][0].contains("farm_warehouse_id"));
  EXPECT_FALSE(doc["rows"][0].contains("transfer_id"));
  // With no rows, "rows" is the first key and an empty array, right after the opening brace and
  // the two-space indent.
  EXPECT_EQ(RenderTransferReport("json", {}, SummarizeRows({}, 0, 0)).find("\"rows\": []"),
            std::string("{\n  ").size());
}

}  // namespace
}  // namespace stockhaul
