// What scripts and operators get from the shared run options: a standard output that holds the
// report alone, a distinct exit status on FAIL, progress on standard error, and applies that
// act only on the plan that was reviewed.
#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::RunProgram;

// One wrong-location kandang warehouse with a feed row the farm warehouse also holds, and two
// duplicate rows in the farm warehouse: every program has something to plan.
class RunOptions : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    FarmBuilder f(*db_);
    area_ = f.Area("Sulawesi");
    home_ = f.Location("Maros", area_);
    const auto elsewhere = f.Location("Gowa", area_);
    const auto kandang = f.Kandang("Kandang Maros", home_);
    farm_ = f.FarmWarehouse("Gudang Farm Maros", area_, home_);
    wrong_ = f.Warehouse({"Gudang K Maros", "KANDANG", area_, elsewhere, kandang, ""});
    const auto pakan = f.Product("Pakan Finisher", {"PAKAN"});
    f.ProductWarehouse(pakan, wrong_, 4);
    farm_pakan_ = f.ProductWarehouse(pakan, farm_, 6);
    const auto sekam = f.Product("Sekam", {});
    f.ProductWarehouse(sekam, farm_, 1);
    f.ProductWarehouse(sekam, farm_, 2);
  }
  farmtest::ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
    return RunProgram(program, args, db_->ToolEnv());
  }
  // The fingerprint a dry run wrote on standard error.
  std::string Fingerprint(const farmtest::ProgramResult& r) {
    std::smatch m;
    if (!std::regex_search(r.err, m,
                           std::regex("plan fingerprint: ([0-9a-f]{16}) \\(to apply exactly this "
                                      "plan: --apply --expect-plan=\\1\\)\n")))
      return "";
    return m[1].str();
  }
  uint64_t area_ = 0, home_ = 0, farm_ = 0, wrong_ = 0, farm_pakan_ = 0;
};

TEST_F(RunOptions, StandardOutputHoldsTheReportAlone) {
  for (const char* program : {"tallycheck", "twinmerge", "relinker", "coopfold", "stockhaul"}) {
    for (const char* where : {"stderr", "none"}) {
      SCOPED_TRACE(std::string(program) + " " + where);
      const auto r = Run(program, {"--output=json", std::string("--log-output=") + where});
      ASSERT_EQ(r.status, 0) << r.err;
      // The whole of standard output is one JSON document.
      nlohmann::json doc;
      ASSERT_NO_THROW(doc = nlohmann::json::parse(r.out)) << r.out;
      EXPECT_TRUE(doc.is_object());
      const bool traced = r.err.find("] [rows:") != std::string::npos;
      EXPECT_EQ(traced, std::string(where) == "stderr") << r.err;
      EXPECT_EQ(r.err.find("No .env file found") != std::string::npos,
                std::string(where) == "stderr")
          << "the start-up's own log lines follow the option too";
    }
  }
  const auto bad = Run("tallycheck", {"--log-output=file"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("invalid flags: unsupported --log-output=file; must be stdout, stderr "
                         "or none"),
            std::string::npos);
  // The default is unchanged: log lines and the trace come first on standard output.
  const auto plain = Run("tallycheck", {"--output=json"});
  EXPECT_NE(plain.out.find("] [rows:"), std::string::npos);
}

TEST_F(RunOptions, FailExitStatusIsOptInAndDistinct) {
  // A farm row that agrees with its ledger passes; a soft-deleted kandang warehouse with stock
  // fails.
  FarmBuilder(*db_).StockLog(farm_pakan_, 6, 0, 6);
  const auto pass = Run("tallycheck", {"--fail-exit-status"});
  EXPECT_EQ(pass.status, 0) << pass.out;
  Sql("UPDATE warehouses SET deleted_at = now() WHERE id = " + std::to_string(wrong_));
  const auto quiet = Run("tallycheck", {});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_NE(quiet.out.find("Overall Status: FAIL"), std::string::npos);
  const auto fail = Run("tallycheck", {"--fail-exit-status", "--log-output=none"});
  EXPECT_EQ(fail.status, 3);
  EXPECT_NE(fail.out.find("Overall Status: FAIL"), std::string::npos) << "the report is printed";
  const auto help = Run("tallycheck", {"-h"});
  EXPECT_NE(help.err.find("  -fail-exit-status\n    \tExit with status 3 instead of 0 when the "
                          "overall status is FAIL"),
            std::string::npos)
      << help.err;
}

TEST_F(RunOptions, ProgressGoesToStandardErrorOnly) {
  // Short runs say nothing by default...
  const auto quiet = Run("twinmerge", {"--apply", "--log-output=none"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // ... and everything when asked.
  const auto forced = Run("relinker", {"--apply", "--progress=always"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(std::regex_search(
      forced.err, std::regex("relinker: merged survivors reflowed: 1/1 \\(100%\\), 0:00 "
                             "elapsed\nrelinker: merged survivors reflowed: 1/1 done in 0:00\n")))
      << forced.err;
  EXPECT_EQ(forced.out.find("reflowed"), std::string::npos);
  const auto never = Run("coopfold", {"--apply", "--progress=never", "--log-output=none"});
  EXPECT_EQ(never.err.find("reflowed"), std::string::npos);
}

TEST_F(RunOptions, AnApplyActsOnlyOnThePlanThatWasReviewed) {
  for (const char* program : {"twinmerge", "relinker"}) {
    SCOPED_TRACE(program);
    const auto dry = Run(program, {"--log-output=none"});
    ASSERT_EQ(dry.status, 0) << dry.err;
    const std::string reviewed = Fingerprint(dry);
    ASSERT_FALSE(reviewed.empty()) << dry.err;
    EXPECT_EQ(Fingerprint(Run(program, {})), reviewed) << "stable for the same data";

    // A row added after the review: the apply refuses and writes nothing.
    FarmBuilder f(*db_);
    const auto extra = f.Product(std::string("Tambahan ") + program, {"OVK"});
    f.ProductWarehouse(extra, wrong_, 1);
    f.ProductWarehouse(extra, farm_, 1);
    f.ProductWarehouse(extra, farm_, 1);
    const std::string before = farmtest::DataFingerprint(*db_);
    const auto refused = Run(program, {"--apply", "--expect-plan=" + reviewed});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("apply failed: the plan changed since it was reviewed (expected "
                               "fingerprint " +
                               reviewed + ", the plan now has "),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(farmtest::DataFingerprint(*db_), before);

    // Reviewed again, the same plan applies.
    const std::string again = Fingerprint(Run(program, {}));
    EXPECT_NE(again, reviewed);
    const auto applied = Run(program, {"--apply", "--expect-plan=" + again});
    EXPECT_EQ(applied.status, 0) << applied.err;
    EXPECT_NE(farmtest::DataFingerprint(*db_), before);
  }
  const auto dry_only = Run("coopfold", {"--expect-plan=0123456789abcdef"});
  EXPECT_EQ(dry_only.status, 1);
  EXPECT_NE(dry_only.err.find("invalid flags: --expect-plan is used only with --apply"),
            std::string::npos);
  // Nothing left to do is not the plan that was reviewed.
  const auto gone = Run("relinker", {"--apply", "--expect-plan=0123456789abcdef"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("the plan changed since it was reviewed"), std::string::npos);
}

}  // namespace
