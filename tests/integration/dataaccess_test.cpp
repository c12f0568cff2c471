// The data-access layer against a real server: binding, scanning, typed errors,
// transactions and the managed soft delete.
#include <gtest/gtest.h>

#include "dataaccess/entity.h"
#include "dataaccess/session.h"
#include "support/database.h"

namespace farm::db {
namespace {

using farmtest::DbTest;

// Maps a warehouses row. Setting kManagedSoftDelete to true makes DeleteByID stamp deleted_at and
// the finders skip stamped rows, as ManagedSoftDelete checks.
struct WarehouseRow {
  static constexpr std::string_view kTable = "warehouses";
  static constexpr bool kManagedSoftDelete = true;
  uint64_t id = 0;
  std::string name;
  std::optional<uint64_t> location_id;
  // The braced list fills id, name and location_id in declaration order, so reordering the fields
  // means reordering these reads. GetOpt turns a NULL location into std::nullopt, which Get
  // rejects, as NullIntoPlainFieldIsAnErrorNotACrash shows.
  static WarehouseRow Scan(const Row& r) {
    return {r.Get<uint64_t>("id"), r.Get<std::string>("name"), r.GetOpt<uint64_t>("location_id")};
  }
};

struct StockLogRow {
  static constexpr std::string_view kTable = "stock_logs";
  static constexpr bool kManagedSoftDelete = false;
  uint64_t id = 0;
  static StockLogRow Scan(const Row& r) { return {r.Get<uint64_t>("id")}; }
};

class DataAccess : public DbTest {
 protected:
  // Seeds the user, area and location that the foreign keys need, then three warehouses. Warehouse
  // 1 has a doubled quote and a question mark in its name, 2 has a NULL location_id, and 3 is the
  // only KANDANG one.
  void SetUp() override {
    DbTest::SetUp();
    Sql("INSERT INTO users (id, id_user, email, name) VALUES (1, 1, 'a@b', 'Sistem');"
        "INSERT INTO areas (id, name, created_by) VALUES (1, 'Area', 1);"
        "INSERT INTO locations (id, name, address, area_id, created_by) VALUES (1, 'Loc', '-', 1, "
        "1);"
        "INSERT INTO warehouses (id, name, type, area_id, location_id, created_by) VALUES "
        "(1, 'Gudang ''A''?', 'LOKASI', 1, 1, 1), (2, 'B', 'LOKASI', 1, NULL, 1),"
        "(3, 'C', 'KANDANG', 1, 1, 1);");
  }
};

// The list binds as the right side of IN. With ids {3, 2} and ORDER BY id, the rows come back as 2
// then 3, so index 0 is the warehouse with the NULL location.
TEST_F(DataAccess, BindsListsAndScansNulls) {
  auto rows = Select<WarehouseRow>(h(), "SELECT * FROM warehouses WHERE id IN ? ORDER BY id",
                                   {std::vector<uint64_t>{3, 2}});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].location_id, std::nullopt);
  EXPECT_EQ((*rows)[1].location_id, 1u);
  // An empty list must still bind and match nothing instead of failing as invalid SQL.
  auto none = Select<WarehouseRow>(h(), "SELECT * FROM warehouses WHERE id IN ?",
                                   {std::vector<uint64_t>{}});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // The bound value holds an apostrophe and a question mark. It matches warehouse 1 only if both
  // survive binding unchanged.
  auto by_name = Scalar<std::string>(h(), "SELECT name FROM warehouses WHERE name = ?",
                                     {std::string("Gudang 'A'?")});
  ASSERT_TRUE(by_name.has_value()) << by_name.error().message;
}

TEST_F(DataAccess, LongListsMatchLikeShortOnes) {
  // 5000 ids against three rows. The count must still be 3, so a long list has to select exactly
  // what a short one would.
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 5000; ++i)
    ids.push_back(i);
  auto count = Scalar<int64_t>(h(), "SELECT COUNT(*) FROM warehouses WHERE id IN ?", {ids});
  ASSERT_TRUE(count.has_value()) << count.error().message;
  EXPECT_EQ(*count, 3);
}

TEST_F(DataAccess, NullIntoPlainFieldIsAnErrorNotACrash) {
  // Warehouse 2's location_id is NULL, and reading it as a plain uint64_t must return an error
  // whose message names NULL.
  auto r = Scalar<uint64_t>(h(), "SELECT location_id FROM warehouses WHERE id = 2");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("NULL"), std::string::npos);
}

TEST_F(DataAccess, NotFoundAndTypedDatabaseErrors) {
  // No row has id 99. First reports that as the kNotFound sentinel with a fixed message, not as an
  // empty value.
  auto missing = First<WarehouseRow>(h(), "SELECT * FROM warehouses WHERE id = ?", {99});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(Sentinel::kNotFound));
  EXPECT_EQ(missing.error().message, "record not found");

  // Warehouse 999 does not exist, so the insert breaks a foreign key. The error carries both the
  // mapped kind and the raw SQLSTATE.
  auto fk =
      h().Exec("INSERT INTO product_warehouses (product_id, warehouse_id, qty) VALUES (1, 999, 0)");
  ASSERT_FALSE(fk.has_value());
  EXPECT_EQ(fk.error().db_kind, DbErrorKind::kForeignKeyViolation);
  EXPECT_EQ(fk.error().sqlstate, "23503");

  // Seeds a transfer so that the bound insert of the same movement_number hits the unique
  // constraint.
  Sql("INSERT INTO stock_transfers (movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by) VALUES ('PND-QOR-00001', 1, 2, now(), 'r', 1)");
  auto dup = h().Exec(
      "INSERT INTO stock_transfers (movement_number, from_warehouse_id, to_warehouse_id, "
      "transfer_date, reason, created_by) VALUES (?, 1, 2, now(), 'r', 1)",
      {std::string("PND-QOR-00001")});
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().db_kind, DbErrorKind::kUniqueViolation);

  // The message keeps the server's severity and text and appends the SQLSTATE in parentheses.
  auto syntax = h().Exec("UPDATE nosuchtable SET x = 1");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().message,
            "ERROR: relation \"nosuchtable\" does not exist (SQLSTATE 42P01)");
}

TEST_F(DataAccess, TransactionsCommitOnSuccessAndRollBackOnErrorOrException) {
  // Returning Ok commits, and inside the callback the handle reports that it is in a transaction.
  auto ok = Transaction(h(), [](Handle tx) -> Status {
    EXPECT_TRUE(tx.InTransaction());
    TRY(tx.Exec("UPDATE warehouses SET name = 'committed' WHERE id = 1"));
    return Ok();
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(Value("SELECT name FROM warehouses WHERE id = 1"), "committed");

  // The update succeeds, then the unexpected result makes Transaction roll back and return the
  // error, so the name stays 'committed'.
  auto failed = Transaction(h(), [](Handle tx) -> Result<int> {
    TRY(tx.Exec("UPDATE warehouses SET name = 'lost' WHERE id = 1"));
    return std::unexpected(MakeError("stop"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(Value("SELECT name FROM warehouses WHERE id = 1"), "committed");

  // An exception thrown inside the callback still rolls the update back and then reaches the
  // caller unchanged.
  EXPECT_THROW(
      (void)Transaction(h(),
                        [](Handle tx) -> Status {
                          (void)tx.Exec("UPDATE warehouses SET name = 'lost' WHERE id = 1");
                          throw std::runtime_error("boom");
                        }),
      std::runtime_error);
  EXPECT_EQ(Value("SELECT name FROM warehouses WHERE id = 1"), "committed");
  // The session is usable again after every rollback.
  EXPECT_TRUE(h().Exec("SELECT 1").has_value());
}

TEST_F(DataAccess, InnerTransactionsAreSavepointsTheOuterOneDecides) {
  // The nested Transaction on tx is expected to act as a savepoint. Its failure undoes only the
  // update of warehouse 2, and because the outer callback ignores that failure and returns Ok, the
  // update of warehouse 1 commits.
  auto outer = Transaction(h(), [](Handle tx) -> Status {
    TRY(tx.Exec("UPDATE warehouses SET name = 'outer' WHERE id = 1"));
    auto inner = Transaction(tx, [](Handle t2) -> Status {
      TRY(t2.Exec("UPDATE warehouses SET name = 'inner' WHERE id = 2"));
      return std::unexpected(MakeError("inner fails"));
    });
    EXPECT_FALSE(inner.has_value());
    return Ok();
  });
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(Value("SELECT name FROM warehouses WHERE id = 1"), "outer");
  EXPECT_EQ(Value("SELECT name FROM warehouses WHERE id = 2"), "B");
}

TEST_F(DataAccess, ManagedSoftDelete) {
  // Soft delete of warehouse 3 keeps the row and only sets deleted_at.
  ASSERT_TRUE(DeleteByID<WarehouseRow>(h(), 3).has_value());
  EXPECT_EQ(Value("SELECT deleted_at IS NOT NULL FROM warehouses WHERE id = 3"), "t");
  auto gone = FindByID<WarehouseRow>(h(), 3);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Is(Sentinel::kNotFound));
  // Deleting an already soft-deleted row counts as not found.
  EXPECT_TRUE(DeleteByID<WarehouseRow>(h(), 3).error().Is(Sentinel::kNotFound));
  // Warehouse 3 was the only KANDANG row, so an empty result shows FindWhere adds the deleted_at
  // filter to the caller's condition.
  auto live = FindWhere<WarehouseRow>(h(), "type = ?", {std::string("KANDANG")});
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->empty());
}

TEST_F(DataAccess, CopyLoadsRowsWithTheirEscapes) {
  // The values carry a tab, backslashes and a newline, which the COPY text format must escape, and
  // std::nullopt must arrive as NULL. The result is the number of rows loaded.
  auto copied =
      h().CopyIn("documents", {"documentable_type", "documentable_id", "path", "name"},
                 {{"A\tB", "1", "C:\\docs\\x", "n"}, {"line\nbreak", "2", "-", std::nullopt}});
  ASSERT_TRUE(copied.has_value()) << copied.error().message;
  EXPECT_EQ(*copied, 2);
  // Rows joins columns with '|' and rows with a newline, so the newline embedded in the second
  // row's type appears inside the expected text.
  EXPECT_EQ(Rows("SELECT documentable_type, path, name FROM documents ORDER BY documentable_id"),
            "A\tB|C:\\docs\\x|n\nline\nbreak|-|NULL");
  // A value the column type rejects fails the whole COPY with the server's message. The session
  // still runs statements afterwards.
  auto bad = h().CopyIn("documents", {"documentable_id"}, {{"not a number"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("invalid input syntax"), std::string::npos);
  EXPECT_TRUE(h().Exec("SELECT 1").has_value());
}

TEST_F(DataAccess, TimestampsReadInTheSessionZone) {
  // 00:30 at +08 is 16:30 UTC on the previous day, which in 2024 is February 29.
  auto t = Scalar<Timestamp>(h(), "SELECT TIMESTAMPTZ '2024-03-01 00:30:00+08'");
  ASSERT_TRUE(t.has_value()) << t.error().message;
  EXPECT_EQ(Rfc3339(*t), "2024-02-29T16:30:00Z");
  // Binding the timestamp back with 5 microseconds added must keep microsecond precision through
  // the parameter.
  auto bound = Scalar<std::string>(
      h(), "SELECT to_char(?::timestamptz AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US')",
      {*t + std::chrono::microseconds(5)});
  EXPECT_EQ(*bound, "2024-02-29 16:30:00.000005");
}

TEST_F(DataAccess, AFailedConnectionFailsEveryStatementWithItsError) {
  // Port 1 on localhost is expected to refuse. Open still returns a session, which then reports
  // that it is not connected.
  auto session = Session::Open({{"host", "127.0.0.1"}, {"port", "1"}, {"connect_timeout", "2"}});
  EXPECT_FALSE(session->Connected());
  // Statements on a session that never connected fail with the connection error, which names the
  // host.
  auto r = session->Root().Query("SELECT 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("127.0.0.1"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace farm::db
