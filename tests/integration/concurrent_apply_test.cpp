// Applies beside other sessions: two runs of one program at once, a run that waits for another
// session's lock, a connection lost in the middle of an apply or during its COMMIT.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "dataaccess/session.h"
#include "support/database.h"
#include "support/farm_builder.h"
#include "support/maintenance_fixture.h"
#include "support/program.h"

namespace {

using farmtest::DbTest;
using farmtest::FarmBuilder;
using farmtest::RunningProgram;

std::string S(uint64_t v) {
  return std::to_string(v);
}

// A wrong-location kandang warehouse holding 5 of a feed whose flag is written "Pakan" (the
// plan takes it, the engine's flag groups do not, so the apply itself adds the absorbed
// quantity), and the farm warehouse of the kandang's location holding 55 of it.
class ConcurrentApply : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    FarmBuilder f(*db_);
    const auto area = f.Area("Jawa Timur");
    const auto home = f.Location("Blitar", area);
    const auto elsewhere = f.Location("Kediri", area);
    const auto kandang = f.Kandang("Kandang Blitar 1", home);
    farm_ = f.FarmWarehouse("Gudang Farm Blitar", area, home);
    wrong_ = f.Warehouse({"Gudang K Blitar", "KANDANG", area, elsewhere, kandang, ""});
    const auto product = f.Product("Pakan Layer", {"Pakan"});
    survivor_ = f.ProductWarehouse(product, wrong_, 5);
    f.StockLog(survivor_, 5, 0, 5, "'2024-01-01'");
    absorbed_ = f.ProductWarehouse(product, farm_, 55);
    f.StockLog(absorbed_, 55, 0, 55, "'2024-01-02'");
    // Two duplicate rows of a product without flag group in the farm warehouse, for twinmerge
    // (the survivor keeps the sum: no engine recounts it).
    const auto ovk = f.Product("Vitamin", {});
    twin_a_ = f.ProductWarehouse(ovk, farm_, 7);
    twin_b_ = f.ProductWarehouse(ovk, farm_, 3);
  }

  // Holds a row lock of the warehouse on a connection of its own until Release.
  void HoldWarehouse(uint64_t warehouse) {
    holder_ = db_->Open();
    ASSERT_TRUE(holder_->Root().Exec("BEGIN").has_value());
    ASSERT_TRUE(holder_->Root()
                    .Exec("SELECT id FROM warehouses WHERE id = ? FOR UPDATE", {warehouse})
                    .has_value());
  }
  void Release() { ASSERT_TRUE(holder_->Root().Exec("COMMIT").has_value()); }
  // A session of the test's database whose idle transactions the server ends after one
  // second (the programs' sessions carry the same limit at two minutes).
  std::unique_ptr<farm::db::Session> OpenWithOneSecondIdleLimit() {
    farm::db::Keywords keywords = db_->Keywords();
    for (auto& [k, v] : keywords) {
      if (k == "options")
        v += " -c idle_in_transaction_session_timeout=1s";
    }
    return farm::db::Session::Open(keywords);
  }
  int HolderPid() {
    return *farm::db::Scalar<int>(holder_->Root(), "SELECT pg_backend_pid() AS pid");
  }

  // Waits until n sessions of the program wait for a lock.
  void AwaitBlocked(const std::string& program, int n) {
    auto watcher = db_->Open();
    for (int i = 0; i < 300; ++i) {
      auto blocked = farm::db::Scalar<int64_t>(
          watcher->Root(),
          "SELECT COUNT(*) AS n FROM pg_stat_activity WHERE datname = current_database() AND "
          "application_name = ? AND wait_event_type = 'Lock'",
          {program});
      if (blocked && *blocked >= n)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << n << " " << program << " runs never waited for the lock";
  }

  // Two runs of a fold started together: the test's lock makes sure both have planned and
  // both wait before either applies.
  void TwoFoldsAtOnce(const std::string& program) {
    HoldWarehouse(wrong_);
    RunningProgram first(program, {"--apply"}, db_->ToolEnv());
    RunningProgram second(program, {"--apply"}, db_->ToolEnv());
    AwaitBlocked(program, 2);
    Release();
    const auto a = first.Wait();
    const auto b = second.Wait();
    // One run did the work; the other found its plan gone and wrote nothing.
    ASSERT_EQ(a.status + b.status, 1) << a.err << b.err;
    const auto& loser = a.status == 1 ? a : b;
    EXPECT_NE(loser.err.find("apply failed: the plan changed while this apply waited for its "
                             "locks (planned 1 rows, 0 now); nothing was written; run again"),
              std::string::npos)
        << loser.err;
    EXPECT_EQ(Value("SELECT qty FROM product_warehouses WHERE id = " + S(survivor_)), "60.000");
    EXPECT_EQ(
        Value("SELECT SUM(increase) FROM stock_logs WHERE product_warehouse_id = " + S(survivor_)),
        "60.000");
    EXPECT_EQ(Value("SELECT COUNT(*) FROM product_warehouses WHERE id = " + S(absorbed_)), "0");
    EXPECT_EQ(Value("SELECT deleted_at IS NOT NULL FROM warehouses WHERE id = " + S(wrong_)), "t");
  }

  std::unique_ptr<farm::db::Session> holder_;
  uint64_t farm_ = 0, wrong_ = 0, survivor_ = 0, absorbed_ = 0, twin_a_ = 0, twin_b_ = 0;
};

TEST_F(ConcurrentApply, TwoRelinkersAtOnceMergeTheStockOnce) {
  TwoFoldsAtOnce("relinker");
}

TEST_F(ConcurrentApply, TwoCoopfoldsAtOnceMergeTheStockOnce) {
  TwoFoldsAtOnce("coopfold");
}

TEST_F(ConcurrentApply, TwoTwinmergesAtOnceMergeEachGroupOnce) {
  HoldWarehouse(farm_);
  RunningProgram first("twinmerge", {"--apply"}, db_->ToolEnv());
  RunningProgram second("twinmerge", {"--apply"}, db_->ToolEnv());
  AwaitBlocked("twinmerge", 2);
  Release();
  const auto a = first.Wait();
  const auto b = second.Wait();
  ASSERT_EQ(a.status + b.status, 1) << a.err << b.err;
  const auto& winner = a.status == 0 ? a : b;
  const auto& loser = a.status == 0 ? b : a;
  EXPECT_NE(winner.out.find("Duplicate groups found: 1"), std::string::npos);
  EXPECT_NE(loser.err.find("the plan changed while this apply waited for its locks (planned 1 "
                           "duplicate groups, 0 now); nothing was written; run again"),
            std::string::npos)
      << loser.err;
  EXPECT_EQ(Value("SELECT string_agg(id || ':' || qty, ',') FROM product_warehouses WHERE id IN "
                  "(" +
                  S(twin_a_) + "," + S(twin_b_) + ")"),
            S(twin_a_) + ":10.000");
}

TEST_F(ConcurrentApply, ARunThatWaitsForAnotherSessionsLockSaysSo) {
  HoldWarehouse(wrong_);
  const int holder = HolderPid();
  RunningProgram run("relinker", {"--apply"}, db_->ToolEnv());
  AwaitBlocked("relinker", 1);
  std::string err;
  for (int i = 0; i < 150 && err.find("waiting") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    err = run.ErrSoFar();
  }
  Release();
  const auto r = run.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("^waiting [0-9]+ s for a lock held by another session \\(pid " +
                        std::to_string(holder) +
                        ".*\\); this run goes on when that session commits or rolls back\n")))
      << r.err;
  EXPECT_EQ(r.out.find("waiting"), std::string::npos) << "the notice stays off the report";
}

TEST_F(ConcurrentApply, ALostConnectionNamesTheStepAndAnUnknownCommitSaysSo) {
  // The server ends the session in the middle of the apply (while the ledger is recomputed)...
  Sql("CREATE FUNCTION end_session() RETURNS trigger LANGUAGE plpgsql AS "
      "$$BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); RETURN NEW; END$$");
  Sql("CREATE TRIGGER end_session BEFORE UPDATE OF stock ON stock_logs FOR EACH ROW "
      "EXECUTE FUNCTION end_session()");
  const std::string before = farmtest::DataFingerprint(*db_);
  auto mid = farmtest::RunProgram("relinker", {"--apply"}, db_->ToolEnv());
  EXPECT_EQ(mid.status, 1);
  EXPECT_TRUE(std::regex_match(
      mid.err,
      std::regex("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} apply failed: recompute stock logs: "
                 "connection to the database lost: [^\n]+ \\(the transaction was not "
                 "committed\\)\n$")))
      << mid.err;
  EXPECT_EQ(farmtest::DataFingerprint(*db_), before);
  Sql("DROP TRIGGER end_session ON stock_logs");

  // ... or while it commits: nobody can tell whether the commit happened.
  Sql("CREATE CONSTRAINT TRIGGER end_at_commit AFTER UPDATE ON warehouses DEFERRABLE "
      "INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION end_session()");
  auto commit = farmtest::RunProgram("relinker", {"--apply"}, db_->ToolEnv());
  EXPECT_EQ(commit.status, 1);
  EXPECT_NE(commit.err.find(" apply outcome unknown: the connection was lost while the "
                            "transaction committed, so whether its changes were committed is "
                            "unknown (connection to the database lost: "),
            std::string::npos)
      << commit.err;
  EXPECT_NE(commit.err.find("; a dry run (the same command without --apply) shows whether the "
                            "plan is still there\n"),
            std::string::npos)
      << commit.err;
  EXPECT_EQ(commit.err.find("apply failed"), std::string::npos);
}

TEST_F(ConcurrentApply, AnIdleTransactionLosesItsSessionAndItsLocks) {
  auto session = OpenWithOneSecondIdleLimit();
  const auto h = session->Root();
  ASSERT_TRUE(h.Exec("BEGIN").has_value());
  ASSERT_TRUE(h.Exec("SELECT id FROM warehouses WHERE id = ? FOR UPDATE", {wrong_}).has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The lock is gone: another session takes it at once.
  auto other = db_->Open();
  ASSERT_TRUE(other->Root().Exec("SET lock_timeout = '1s'").has_value());
  EXPECT_TRUE(other->Root()
                  .Exec("UPDATE warehouses SET updated_at = now() WHERE id = ?", {wrong_})
                  .has_value());
  auto after = h.Exec("SELECT 1");
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().connection_lost) << after.error().message;
  EXPECT_TRUE(after.error().message.starts_with("connection to the database lost: "));
  EXPECT_EQ(after.error().message.find('\n'), std::string::npos) << "one line";
}

// A transaction the server ended for idling was rolled back before COMMIT was sent: its
// failure is certain, not an unknown outcome.
TEST_F(ConcurrentApply, ACommitAfterTheServerEndedAnIdleTransactionIsNoUnknownOutcome) {
  auto session = OpenWithOneSecondIdleLimit();
  const auto done =
      farm::db::Transaction(session->Root(), [&](farm::db::Handle tx) -> farm::Status {
        TRY(tx.Exec("UPDATE warehouses SET name = 'never' WHERE id = ?", {wrong_}));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return farm::Ok();
      });
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().connection_lost) << done.error().message;
  EXPECT_FALSE(done.error().commit_unknown) << done.error().message;
  EXPECT_EQ(Value("SELECT COUNT(*) FROM warehouses WHERE name = 'never'"), "0");
}

}  // namespace
