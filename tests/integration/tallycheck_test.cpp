// tallycheck run as a program against small farms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "support/database.h"
#include "support/farm_builder.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::JsonDocument;
using farmtest::ReportText;
using farmtest::RunProgram;

// Fixture for tests that start the tallycheck program against the per-test database and read its
// exit status, stdout and stderr.
class Tallycheck : public DbTest {
 protected:
  // Starts from the database's tool environment, and each entry of extra_env replaces the key of
  // the same name, so a test can break or blank one setting (DB_PORT, DB_PASSWORD, APP_ENV) and
  // keep the rest working.
  farmtest::ProgramResult Run(const std::vector<std::string>& args,
                              std::map<std::string, std::string> extra_env = {}) {
    auto env = db_->ToolEnv();
    for (auto& [k, v] : extra_env)
      env[k] = v;
    return RunProgram("tallycheck", args, env);
  }
  // The status check is a non-fatal EXPECT, so parsing still runs and reports its own error.
  // JsonDocument cuts the document out of stdout, which also carries trace lines. ordered_json
  // keeps keys in printed order, which the key-order checks in JsonReport depend on.
  nlohmann::ordered_json Json(const farmtest::ProgramResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::ordered_json::parse(JsonDocument(r.out));
  }
};

// A farm after a consolidation run, with every kind of row the checks look at.
class TallycheckFarm : public Tallycheck {
 protected:
  // The base SetUp runs first so db_ exists before the builder writes to it. Every id the tests
  // compare against comes from these rows, so a new row here can change counts and orderings in
  // the expected reports.
  void SetUp() override {
    Tallycheck::SetUp();
    FarmBuilder f(*db_);
    const auto area = f.Area("Jawa Barat");
    const auto cikajang = f.Location("Cikajang", area);
    const auto garut = f.Location("Garut <Kota>", area);
    const auto k1 = f.Kandang("Kandang 1", cikajang);
    const auto k2 = f.Kandang("Kandang 2", cikajang);
    // The third argument soft-deletes this kandang, so Gudang Lama, which hangs off it, is not
    // reported as a source.
    const auto gone = f.Kandang("Kandang Lama", cikajang, "now()");
    const auto pakan = f.Product("Pakan Starter", {"PAKAN", "STARTER"});
    const auto obat = f.Product("Obat Cair", {"ovk"});
    const auto both = f.Product("Campuran", {"PAKAN", "OVK"});
    const auto telur = f.Product("Telur", {"TELUR"}, "EGG");

    // Case A only, stock rows of 5 and -5 and no purchase items: clean.
    clean_ = f.Warehouse({"Gudang K1", "KANDANG", area, cikajang, k1, "'2024-03-01 20:00:00+00'"});
    // Stock of 5 and -5 sums to 0.000 and there are no purchase items, so the row is CLEAN.
    // Deleted at 20:00 UTC on 1 March, it still shows as 2024-03-02, so the report prints the date
    // in a zone ahead of UTC, not the UTC date.
    f.ProductWarehouse(pakan, clean_, 5);
    f.ProductWarehouse(obat, clean_, -5);
    // Cases A and B (no location), stock 5 + 3, two purchase items and a soft-deleted
    // transfer pointing at it: dirty, and referenced.
    dirty_ =
        f.Warehouse({"Gudang K2", "KANDANG", area, std::nullopt, k2, "'2024-03-02 01:00:00+00'"});
    // This warehouse has no location of its own, yet the report shows Cikajang for it, so the
    // location column comes from the kandang. Its stock sums to 5 + 3 = 8.000.
    const auto d1 = f.ProductWarehouse(pakan, dirty_, 5);
    f.ProductWarehouse(obat, dirty_, 3);
    const auto purchase = f.Purchase();
    // Only the first purchase item names a product warehouse. The report still counts both, so the
    // count goes by warehouse_id: 2 purchase items and 2 orphaned purchase_items references.
    f.PurchaseItem(purchase, pakan, dirty_, d1, 5);
    f.PurchaseItem(purchase, obat, dirty_, std::nullopt, 3);
    // Not a source: the kandang is soft-deleted too.
    f.Warehouse({"Gudang Lama", "KANDANG", area, cikajang, gone, "now()"});
    // Not a source: live.
    f.KandangWarehouse("Gudang K1 Baru", area, cikajang, k1);

    farm_ = f.FarmWarehouse("Gudang Farm Cikajang", area, cikajang);
    // Ledger: in 12, then out 2 with balance 10, which equals qty 10, so the row is MATCHED with
    // LOGS_COUNT 2.
    const auto pw1 = f.ProductWarehouse(pakan, farm_, 10);
    f.StockLog(pw1, 12, std::nullopt, 12);
    f.StockLog(pw1, std::nullopt, 2, 10);
    // Current qty 0 against a ledger total of 4 is reported as EMPTY, not DISCREPANCY, and the
    // summary counts it among the matching rows.
    const auto pw2 = f.ProductWarehouse(obat, farm_, 0);
    f.StockLog(pw2, 4, 0, 4);
    const auto pw3 = f.ProductWarehouse(both, farm_, 10);
    // 10 against 9.998 is a DISCREPANCY, so the comparison allows no difference as small as 0.002.
    f.StockLog(pw3, 9.998, 0, 9.998);
    // Telur has no stock log, and it is missing from the expected destination rows.
    f.ProductWarehouse(telur, farm_, 7);
    // Lower-case type counts as a farm warehouse; a soft-deleted one and one without a
    // location do not.
    const auto garut_farm =
        f.Warehouse({"Gudang Farm Garut", "lokasi", area, garut, std::nullopt, ""});
    // Ledger total 5 equals qty 5, so this row is MATCHED. The angle brackets in the location name
    // are what the JSON escaping check looks for.
    const auto pw4 = f.ProductWarehouse(obat, garut_farm, 5);
    f.StockLog(pw4, 5, 0, 5);
    const auto old_farm =
        f.Warehouse({"Gudang Farm Lama", "LOKASI", area, garut, std::nullopt, "now()"});
    f.ProductWarehouse(obat, old_farm, 1);
    const auto nowhere =
        f.Warehouse({"Gudang Tanpa Lokasi", "LOKASI", area, std::nullopt, std::nullopt, ""});
    f.ProductWarehouse(obat, nowhere, 1);

    // A soft-deleted transfer out of dirty_ gives the one orphaned
    // stock_transfers.from_warehouse_id reference. With the two purchase items that makes 3
    // orphans, and the status is FAIL.
    f.StockTransfer(dirty_, farm_, "moved", "now()");
  }
  uint64_t clean_ = 0;
  uint64_t dirty_ = 0;
  uint64_t farm_ = 0;
};

// Pins the whole table output. stderr must be empty. ReportText strips the trace lines. The
// summary counts source rows, not warehouses: Gudang K2 appears once per case, which gives 3
// total, 1 clean and 2 dirty.
TEST_F(TallycheckFarm, TableReport) {
  auto r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReportText(r.out),
            "\n=== SOURCE WAREHOUSES VERIFICATION ===\n"
            "AREA        LOKASI    KANDANG    WAREHOUSE  CASE  DELETED_AT  STOCK_IN_PW  "
            "PURCHASE_ITEMS  STATUS\n"
            "Jawa Barat  Cikajang  Kandang 1  Gudang K1  A     2024-03-02  0.000        0          "
            "     CLEAN\n"
            "Jawa Barat  Cikajang  Kandang 2  Gudang K2  A     2024-03-02  8.000        2          "
            "     DIRTY\n"
            "Jawa Barat  Cikajang  Kandang 2  Gudang K2  B     2024-03-02  8.000        2          "
            "     DIRTY\n"
            "\n=== DESTINATION WAREHOUSES VERIFICATION ===\n"
            "AREA        LOKASI        FARM_WAREHOUSE        PRODUCT        CURRENT_QTY  "
            "STOCK_LOGS_TOTAL  LOGS_COUNT  STATUS\n"
            "Jawa Barat  Cikajang      Gudang Farm Cikajang  Campuran       10.000       9.998     "
            "        1           DISCREPANCY\n"
            "Jawa Barat  Cikajang      Gudang Farm Cikajang  Obat Cair      0.000        4.000     "
            "        1           EMPTY\n"
            "Jawa Barat  Cikajang      Gudang Farm Cikajang  Pakan Starter  10.000       10.000    "
            "        2           MATCHED\n"
            "Jawa Barat  Garut <Kota>  Gudang Farm Garut     Obat Cair      5.000        5.000     "
            "        1           MATCHED\n"
            "\n=== ORPHANED REFERENCES (ERRORS) ===\n"
            "TABLE            COLUMN             COUNT  WAREHOUSE_IDS\n"
            "purchase_items   warehouse_id       2      " +
                std::to_string(dirty_) +
                "\n"
                "stock_transfers  from_warehouse_id  1      " +
                std::to_string(dirty_) +
                "\n"
                "\n=== SUMMARY ===\n"
                "Source Warehouses: 3 total, 1 clean, 2 dirty\n"
                "Destination Warehouses: 4 total, 3 matching, 1 discrepancies\n"
                "Orphaned References: 3\n"
                "Overall Status: FAIL\n");
}

TEST_F(TallycheckFarm, JsonReport) {
  // The output value is trimmed and matched without regard to case, so " JSON " selects JSON
  // output.
  auto doc = Json(Run({"--output", " JSON "}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items())
    keys.push_back(k);
  // The top-level keys come out in alphabetical order, while the fields inside each row keep the
  // order checked below.
  EXPECT_EQ(keys, (std::vector<std::string>{"destination_warehouses", "orphaned_references",
                                            "source_warehouses", "summary"}));
  const auto& src = doc["source_warehouses"];
  ASSERT_EQ(src.size(), 3u);
  std::vector<std::string> fields;
  for (const auto& [k, v] : src[0].items())
    fields.push_back(k);
  EXPECT_EQ(fields, (std::vector<std::string>{
                        "area_name", "kandang_location_name", "kandang_id", "kandang_name",
                        "source_warehouse_id", "source_warehouse_name", "case", "deleted_at",
                        "stock_in_product_wh", "active_purchase_items", "status"}));
  // The stock is compared as a JSON number, not as the table's "8.000" text.
  EXPECT_EQ(src[1]["stock_in_product_wh"], 8);
  EXPECT_EQ(src[1]["deleted_at"], "2024-03-02");
  EXPECT_EQ(doc["destination_warehouses"][3]["kandang_location_name"], "Garut <Kota>");
  EXPECT_EQ(doc["destination_warehouses"][0]["stock_logs_total"], 9.998);
  EXPECT_EQ(doc["orphaned_references"][0]["reference_count"], 2);
  EXPECT_EQ(doc["orphaned_references"][1]["reference_count"], 1);
  EXPECT_EQ(doc["summary"]["overall_status"], "FAIL");
  EXPECT_EQ(doc["summary"]["total_orphaned_references"], 3);
  // The raw text escapes <, > and & inside strings.
  EXPECT_NE(JsonDocument(Run({"--output=json"}).out).find("Garut \\u003cKota\\u003e"),
            std::string::npos);
}

TEST_F(TallycheckFarm, VerifyCaseKeepsOneCaseAndChecksOnlyItsReferences) {
  // The lower-case "b" is accepted. Only the case-B row of Gudang K2 remains, and the orphan check
  // runs for that warehouse only.
  auto doc = Json(Run({"--output=json", "--verify-case", "b"}));
  ASSERT_EQ(doc["source_warehouses"].size(), 1u);
  EXPECT_EQ(doc["source_warehouses"][0]["case"], "B");
  EXPECT_EQ(doc["orphaned_references"][0]["reference_count"], 2);
  // deleted_warehouse_ids is a string of ids, here the single id of dirty_.
  EXPECT_EQ(doc["orphaned_references"][0]["deleted_warehouse_ids"], std::to_string(dirty_));
  EXPECT_EQ(doc["summary"]["total_source_warehouses"], 1);
  auto all = Json(Run({"--output=json", "--verify-case=all"}));
  EXPECT_EQ(all["source_warehouses"].size(), 3u);
}

TEST_F(TallycheckFarm, FiltersAreExact) {
  // The area filter is case-sensitive, so "jawa barat" matches nothing. With no sources the orphan
  // section is left out entirely and the status is PASS.
  auto none = Run({"--area-name", "jawa barat"});
  ASSERT_EQ(none.status, 0);
  const std::string report = ReportText(none.out);
  EXPECT_NE(report.find("No deleted warehouses found\n"), std::string::npos);
  EXPECT_NE(report.find("No destination warehouses found\n"), std::string::npos);
  EXPECT_EQ(report.find("ORPHANED"), std::string::npos);
  EXPECT_NE(report.find("Overall Status: PASS\n"), std::string::npos);

  // The filter values are trimmed, so " Jawa Barat " matches. The location filter leaves only the
  // Garut farm warehouse, and no source, since every source is in Cikajang.
  auto garut = Json(
      Run({"--output=json", "--area-name= Jawa Barat ", "--kandang-location-name=Garut <Kota>"}));
  EXPECT_EQ(garut["source_warehouses"].size(), 0u);
  ASSERT_EQ(garut["destination_warehouses"].size(), 1u);
  EXPECT_EQ(garut["destination_warehouses"][0]["farm_warehouse_name"], "Gudang Farm Garut");
}

TEST_F(Tallycheck, EmptyDatabasePasses) {
  auto r = Run({});
  ASSERT_EQ(r.status, 0) << r.err;
  // With no rows at all, the table output has no orphan section.
  EXPECT_EQ(ReportText(r.out),
            "\n=== SOURCE WAREHOUSES VERIFICATION ===\n"
            "No deleted warehouses found\n"
            "\n=== DESTINATION WAREHOUSES VERIFICATION ===\n"
            "No destination warehouses found\n"
            "\n=== SUMMARY ===\n"
            "Source Warehouses: 0 total, 0 clean, 0 dirty\n"
            "Destination Warehouses: 0 total, 0 matching, 0 discrepancies\n"
            "Orphaned References: 0\n"
            "Overall Status: PASS\n");
  // In JSON, an empty database gives empty arrays, not nulls. Compare
  // SourcesWithoutReferencesGiveNullReferences.
  auto doc = Json(Run({"--output=json"}));
  EXPECT_TRUE(doc["source_warehouses"].is_array() && doc["source_warehouses"].empty());
  EXPECT_TRUE(doc["orphaned_references"].is_array() && doc["orphaned_references"].empty());
  EXPECT_EQ(doc["summary"]["overall_status"], "PASS");
}

// A soft-deleted warehouse with a live kandang and no stock or references is a clean source.
TEST_F(Tallycheck, SourcesWithoutReferencesGiveNullReferences) {
  FarmBuilder f(*db_);
  const auto area = f.Area("A");
  const auto loc = f.Location("L", area);
  const auto k = f.Kandang("K", loc);
  f.Warehouse({"W", "KANDANG", area, loc, k, "now()"});
  auto r = Run({"--output=json"});
  auto doc = Json(r);
  // When sources exist but nothing references them, orphaned_references is null rather than an
  // empty array.
  EXPECT_TRUE(doc["orphaned_references"].is_null());
  EXPECT_EQ(doc["summary"]["overall_status"], "PASS");
  EXPECT_EQ(ReportText(Run({}).out).find("ORPHANED"), std::string::npos);
}

TEST_F(Tallycheck, StatementsAreTracedBeforeTheReport) {
  auto r = Run({});
  ASSERT_EQ(r.status, 0);
  // Each SQL statement is traced to stdout with a "[rows:" marker. All of them must come before
  // the report header.
  const size_t trace = r.out.find("[rows:");
  const size_t report = r.out.find("=== SOURCE");
  ASSERT_NE(trace, std::string::npos);
  EXPECT_LT(trace, report);
  // No .env exists in the working directory here, so the program reports falling back to the
  // environment.
  EXPECT_NE(r.out.find("No .env file found, using environment variables only"), std::string::npos);
}

TEST_F(Tallycheck, BadFlags) {
  // A flag value the program rejects is a fatal log line on stderr: a date-time prefix, then the
  // message, and exit status 1.
  const std::regex fatal(
      R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} invalid flags: unsupported --output=xml\n$)");
  // The value is echoed in lower case here, while --verify-case below is echoed in upper case.
  auto xml = Run({"--output=XML"});
  EXPECT_EQ(xml.status, 1);
  EXPECT_TRUE(std::regex_match(xml.err, fatal)) << xml.err;
  // Flags are checked before any report output.
  EXPECT_EQ(xml.out.find("=== SOURCE"), std::string::npos);

  auto verify = Run({"--verify-case", "c"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_NE(verify.err.find("invalid flags: unsupported --verify-case=C"), std::string::npos);

  // An undefined flag ends with status 2 and prints usage to stderr, and the usage includes each
  // flag's help and default.
  auto unknown = Run({"--apply"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -apply\nUsage of "));
  EXPECT_NE(
      unknown.err.find(
          "  -verify-case string\n    \tVerify specific case: A, B, or all (default \"ALL\")\n"),
      std::string::npos);

  // -help exits with 0 but still writes the usage to stderr.
  auto help = Run({"-help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("  -db-sslmode string\n"), std::string::npos);
}

TEST_F(Tallycheck, UnreachableDatabaseStopsWithTheCheckMessage) {
  // Port 1 refuses the connection. The connect error goes to stdout, and the fatal line on stderr
  // names the source-warehouse check, the first query the program runs.
  auto r = Run({}, {{"DB_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to connect to database: "), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(" failed to verify source warehouses: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("=== SOURCE"), std::string::npos);

  // The server's authentication error is shown, but the password itself must never appear in the
  // output.
  auto wrong = Run({}, {{"DB_PASSWORD", "not the password"}});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("password authentication failed"), std::string::npos) << wrong.out;
  EXPECT_EQ(wrong.out.find("not the password"), std::string::npos);
  EXPECT_NE(wrong.err.find("failed to verify source warehouses"), std::string::npos);

  // An empty DB_PORT also ends with status 1.
  auto noport = Run({}, {{"DB_PORT", ""}});
  EXPECT_EQ(noport.status, 1);
}

TEST_F(Tallycheck, SslModeOverrideReachesTheConnection) {
  // The throwaway server has no TLS: requiring it must fail the connection.
  auto r = Run({"--db-sslmode", " require "});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Failed to connect to database"), std::string::npos);
  // A blank flag value does not override the environment, so DB_SSLMODE=disable applies and the
  // run succeeds.
  auto blank = Run({"--db-sslmode", "  "}, {{"DB_SSLMODE", "disable"}});
  EXPECT_EQ(blank.status, 0) << blank.err;
}

TEST_F(Tallycheck, ProductionChecksStopStartUpWithStatusTwo) {
  // APP_ENV is trimmed before it is compared. The production settings check ends start-up with
  // status 2 before any statement is traced.
  auto r = Run({}, {{"APP_ENV", " prod "}});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "SSO_AUTHORIZE_URL must be https in production\n");
  EXPECT_EQ(r.out.find("[rows:"), std::string::npos);
}

TEST_F(Tallycheck, DotenvFileInTheWorkingDirectory) {
  const auto env = db_->ToolEnv();
  // The directory name includes the database name, so runs against different databases use
  // separate directories.
  const std::string dir = "/tmp/farm-dotenv-" + db_->Name();
  std::filesystem::create_directories(dir);
  {
    // The file holds a comment line, then every tool setting as KEY="value", which the program's
    // .env reader must accept.
    std::ofstream out(dir + "/.env");
    out << "# settings of the test database\n";
    for (const auto& [k, v] : env)
      out << k << "=\"" << v << "\"\n";
  }
  // The environment holds an empty DB_NAME, which does not hide the file's value.
  auto r = RunProgram("tallycheck", {}, {{"DB_NAME", ""}}, dir);
  // The directory is removed before the assertions, so a failing check does not leave it behind.
  std::filesystem::remove_all(dir);
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("Config file loaded from .env"), std::string::npos);
}

}  // namespace
