// The transfer service's repositories, pending policy and closing guard against a real server.
#include <gtest/gtest.h>

#include <functional>

#include "domain/stock_records.h"
#include "domain/transfer_records.h"
#include "support/transfer_fixture.h"
#include "transfer/closing_guard.h"
#include "transfer/pending_policy.h"
#include "transfer/product_warehouse_repository.h"
#include "transfer/project_flock_kandang_repository.h"
#include "transfer/stock_transfer_repository.h"

namespace farm::transfer {
namespace {

using farmtest::TransferTest;

// Helpers shared by the repository tests and, through inheritance, by the closing guard tests
// below.
class TransferRepository : public TransferTest {
 protected:
  // The id the resolution gives, or "none".
  std::string Resolved(uint64_t product, uint64_t warehouse) {
    // Builds a new repository on each call, so every lookup reads the database as it stands after
    // the preceding SQL. A failure other than kNotFound is recorded as a test failure but is still
    // reported as "none".
    auto found = ProductWarehouseRepository(h()).GetProductWarehouseByProductAndWarehouseID(
        product, warehouse);
    if (!found) {
      EXPECT_TRUE(found.error().Is(Sentinel::kNotFound)) << found.error().message;
      return "none";
    }
    return N(found->ID);
  }
  // Adds another placement of the kandang in the fixture's area and location, passing true and the
  // SQL text now() to the builder. The tests rely on it being closed and on its id being newer
  // than placement_.
  uint64_t ClosedPlacement(uint64_t kandang) {
    return farm_->Placement(area_, location_, kandang, true, "now()");
  }
};

TEST_F(TransferRepository, ProductWarehouseResolution) {
  auto& f = *farm_;
  // The farm warehouse: the shared row first (the lowest id of several), the placement-bound
  // one only when there is no shared row.
  const uint64_t farm_bound = f.ProductWarehouse(pakan_, farm_warehouse_, 1, placement_);
  // farm_shared is created before its twin, so it has the lower id of the two shared rows and must
  // be the one returned. The placement-bound row is older still, yet loses to it.
  const uint64_t farm_shared = f.ProductWarehouse(pakan_, farm_warehouse_, 1);
  f.ProductWarehouse(pakan_, farm_warehouse_, 1);
  EXPECT_EQ(Resolved(pakan_, farm_warehouse_), N(farm_shared));
  // ovk_ has no row in the farm warehouse yet, so the lookup has to end in kNotFound.
  EXPECT_EQ(Resolved(ovk_, farm_warehouse_), "none");
  const uint64_t ovk_bound = f.ProductWarehouse(ovk_, farm_warehouse_, 1, placement_);
  EXPECT_EQ(Resolved(ovk_, farm_warehouse_), N(ovk_bound));
  (void)farm_bound;

  // The kandang's warehouse: the placement-bound row first.
  const uint64_t kandang_shared = f.ProductWarehouse(pakan_, kandang_warehouse_, 1);
  // The bound row is created after the shared one, so the preference here comes from the binding
  // and not from id order.
  const uint64_t kandang_bound = f.ProductWarehouse(pakan_, kandang_warehouse_, 1, placement_);
  EXPECT_EQ(Resolved(pakan_, kandang_warehouse_), N(kandang_bound));
  // ... also once the warehouse is soft-deleted (read without a deleted filter).
  Sql("UPDATE warehouses SET deleted_at = now() WHERE id = " + N(kandang_warehouse_));
  EXPECT_EQ(Resolved(pakan_, kandang_warehouse_), N(kandang_bound));
  // A newer row of a closed placement hides the older open one: back to the shared row, and
  // to nothing without one.
  f.ProductWarehouse(pakan_, kandang_warehouse_, 1, ClosedPlacement(kandang_));
  // The closed placement's row has the highest id of the three in this warehouse, so it shadows
  // kandang_bound and the lookup drops to kandang_shared.
  EXPECT_EQ(Resolved(pakan_, kandang_warehouse_), N(kandang_shared));
  // With the shared row gone, only kandang_bound is left, and it is still hidden by the newer
  // closed row, so nothing resolves.
  Sql("DELETE FROM product_warehouses WHERE id = " + N(kandang_shared));
  EXPECT_EQ(Resolved(pakan_, kandang_warehouse_), "none");
  // A warehouse that does not exist is no kandang's.
  EXPECT_EQ(Resolved(pakan_, 987654), "none");
}

TEST_F(TransferRepository, ActivePlacementOfAKandang) {
  // The repository is const, so both GetActiveByKandangID and GetByID must be callable on a const
  // object.
  const ProjectFlockKandangRepository placements(h());
  auto active = placements.GetActiveByKandangID(kandang_);
  ASSERT_TRUE(active.has_value()) << active.error().message;
  EXPECT_EQ(active->ID, placement_);
  // A kandang id of 0 gives the same kNotFound error as a kandang with no placement, not a
  // different kind of failure.
  EXPECT_TRUE(placements.GetActiveByKandangID(0).error().Is(Sentinel::kNotFound));

  // The latest approval decides, in any letter case.
  const std::string flock =
      Value("SELECT project_flock_id FROM project_flock_kandangs WHERE id = " + N(placement_));
  // Each call inserts a new step 3 approval for the placement's project flock. Being inserted
  // later, it becomes the latest one, which decides.
  auto approve = [&](const std::string& step) {
    Sql("INSERT INTO approvals (approvable_type, approvable_id, step_number, step_name) VALUES "
        "('PROJECT_FLOCKS', " +
        flock + ", 3, '" + step + "')");
  };
  // With Selesai as the latest step, the kandang has no active placement. The AKTIF approval added
  // after it restores placement_.
  approve("Selesai");
  EXPECT_TRUE(placements.GetActiveByKandangID(kandang_).error().Is(Sentinel::kNotFound));
  approve("AKTIF");
  EXPECT_EQ(placements.GetActiveByKandangID(kandang_)->ID, placement_);
  // A newer approved placement of the kandang wins; a closed one never counts.
  const uint64_t newer = farm_->Placement(area_, location_, kandang_);
  EXPECT_EQ(placements.GetActiveByKandangID(kandang_)->ID, newer);
  // Once newer is closed, the lookup falls back to placement_, which is still open and still
  // approved.
  Sql("UPDATE project_flock_kandangs SET closed_at = now() WHERE id = " + N(newer));
  EXPECT_EQ(placements.GetActiveByKandangID(kandang_)->ID, placement_);
  // Reading by id gives the row whatever its state.
  auto closed = placements.GetByID(newer);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->ClosedAt.has_value());
}

TEST_F(TransferRepository, InsertsWriteIdsBackAndPatchesFindTheirRow) {
  const BaseRepository<StockTransfer> transfers(h());
  StockTransfer header;
  header.MovementNumber = "REPO-1";
  header.FromWarehouseID = kandang_warehouse_;
  header.ToWarehouseID = farm_warehouse_;
  header.CreatedBy = 1;
  // CreateOne receives header and must write the new ID and both timestamps back into it, since
  // the checks after it read them from header.
  ASSERT_TRUE(transfers.CreateOne(header).has_value());
  EXPECT_NE(header.ID, 0u);
  EXPECT_NE(header.CreatedAt, Timestamp{});
  // On insert the two timestamps come out identical, so both are set from one value.
  EXPECT_EQ(header.CreatedAt, header.UpdatedAt);

  const BaseRepository<StockTransferDetail> details(h());
  std::vector<StockTransferDetail> lines(3);
  // pakan_ appears twice, so one transfer may carry two lines of the same product.
  const uint64_t products[] = {pakan_, ovk_, pakan_};
  for (size_t i = 0; i < lines.size(); ++i) {
    lines[i].StockTransferID = header.ID;
    lines[i].ProductID = products[i];
    // Quantities 1, 2 and 3 make each line distinguishable in the rows read back.
    lines[i].UsageQty = static_cast<double>(i + 1);
  }
  ASSERT_TRUE(details.CreateMany(lines).has_value());
  for (const auto& line : lines) {
    // Reading each row by the ID written back into its line proves that CreateMany kept ids and
    // lines paired. For lines[2] the expected text is the pakan_ id followed by ":3.000", matching
    // the column's three decimals.
    EXPECT_EQ(
        Value("SELECT product_id || ':' || usage_qty FROM stock_transfer_details WHERE id = " +
              N(line.ID)),
        N(line.ProductID) + ":" + std::to_string(static_cast<int>(line.UsageQty)) + ".000");
  }
  // PatchOne takes a column-to-value map; 2.5 is read back as "2.500".
  ASSERT_TRUE(details.PatchOne(lines[1].ID, {{"pending_qty", 2.5}}).has_value());
  EXPECT_EQ(Value("SELECT pending_qty FROM stock_transfer_details WHERE id = " + N(lines[1].ID)),
            "2.500");
  // Patching an id with no row is reported as kNotFound rather than passing as an update of zero
  // rows.
  EXPECT_TRUE(details.PatchOne(999999, {{"pending_qty", 1.0}}).error().Is(Sentinel::kNotFound));
  // The column name is checked before any SQL runs, and the error message repeats the rejected
  // name verbatim.
  EXPECT_EQ(details.PatchOne(lines[1].ID, {{"pending_qty; DROP TABLE x", 1.0}}).error().message,
            "unsafe identifier: pending_qty; DROP TABLE x");

  // Managed soft delete: a soft-deleted warehouse is not found by id.
  const BaseRepository<Warehouse> warehouses(h());
  // BaseRepository<Warehouse>::GetByID filters soft-deleted rows. The product warehouse resolution
  // above does not apply that filter to the warehouse it reads.
  EXPECT_EQ(warehouses.GetByID(farm_warehouse_)->Name, "Gudang Farm");
  Sql("UPDATE warehouses SET deleted_at = now() WHERE id = " + N(farm_warehouse_));
  EXPECT_TRUE(warehouses.GetByID(farm_warehouse_).error().Is(Sentinel::kNotFound));
}

TEST_F(TransferRepository, MovementNumbersComeFromTheSequence) {
  const StockTransferRepository transfers(h());
  // The fresh sequence yields 1, padded to five digits after the prefix.
  EXPECT_EQ(transfers.GenerateMovementNumber().value_or("?"), "PND-QOR-00001");
  EXPECT_EQ(transfers.GenerateMovementNumber().value_or("?"), "PND-QOR-00002");
  // setval to 123455 makes the next value 123456. All six digits are kept, so five digits is a
  // minimum width, not a cap.
  Sql("SELECT setval('stock_transfer_seq', 123455)");
  EXPECT_EQ(transfers.GenerateMovementNumber().value_or("?"), "PND-QOR-123456");
  // Without the sequence the call fails, and its message names the sequence.
  Sql("DROP SEQUENCE stock_transfer_seq");
  EXPECT_NE(transfers.GenerateMovementNumber().error().message.find("stock_transfer_seq"),
            std::string::npos);
}

// One parameterised case. setup is SQL run before the call, input and expected are compared field
// by field, and name doubles as the test name suffix.
struct PolicyCase {
  std::string name;
  std::string setup;
  FifoPendingPolicyInput input;
  FifoPendingPolicyResult expected;
};

// Lets gtest print a case by its name instead of by its raw bytes.
void PrintTo(const PolicyCase& c, std::ostream* os) {
  *os << c.name;
}

class TransferPendingPolicy : public TransferTest,
                              public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(TransferPendingPolicy, Resolves) {
  if (!GetParam().setup.empty())
    Sql(GetParam().setup);
  // Taken before the call so that the BlankLane case can prove the resolver issued no statement at
  // all.
  const uint64_t before = session_->StatementCount();
  auto got = ResolveFifoPendingPolicy(h(), GetParam().input);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->AllowPending, GetParam().expected.AllowPending);
  EXPECT_EQ(got->RuleSource, GetParam().expected.RuleSource);
  EXPECT_EQ(got->Found, GetParam().expected.Found);
  // A lane of only spaces is answered as SAFE_DEFAULT_BLOCK without querying; the other cases do
  // query.
  if (GetParam().name == "BlankLane") {
    EXPECT_EQ(session_->StatementCount(), before);
  }
}

// Replaces every over-consume rule with three USABLE rules: one naming only the function X_OUT
// (deny, priority 1), one naming only the group PAKAN (allow, priority 2), and one naming both
// (deny, priority 3).
constexpr const char* kRules =
    "DELETE FROM fifo_stock_v2_overconsume_rules;"
    "INSERT INTO fifo_stock_v2_overconsume_rules (lane, flag_group_code, function_code, "
    "allow_overconsume, priority, is_active) VALUES "
    "('USABLE', NULL, 'X_OUT', false, 1, true),"
    "('USABLE', 'PAKAN', NULL, true, 2, true),"
    "('USABLE', 'PAKAN', 'X_OUT', false, 3, true);";

// Traced: with all three rules, PAKAN with X_OUT takes the deny rule that names both. With that
// rule deleted, the group-only allow beats the function-only deny, despite priority 2 against 1.
// For " ovk", trimming and upper-casing give OVK, which no group rule names, so only the X_OUT
// deny applies. The empty prefix makes each instance name just the case name.
INSTANTIATE_TEST_SUITE_P(
    , TransferPendingPolicy,
    ::testing::Values(
        PolicyCase{
            "BlankLane", "", {"  ", "PAKAN", "X_OUT", "X"}, {false, "SAFE_DEFAULT_BLOCK", false}},
        // The most specific rule wins whatever the priorities say.
        PolicyCase{"GroupAndFunctionNamed",
                   kRules,
                   {"USABLE", "PAKAN", "X_OUT", ""},
                   {false, "OVERCONSUME_RULE", true}},
        PolicyCase{"GroupNamedBeatsFunctionNamed",
                   std::string(kRules) +
                       "DELETE FROM fifo_stock_v2_overconsume_rules WHERE flag_group_code = "
                       "'PAKAN' AND function_code = 'X_OUT'",
                   {"USABLE", "PAKAN", "X_OUT", ""},
                   {true, "OVERCONSUME_RULE", true}},
        PolicyCase{"InputsTrimmedAndUpperCased",
                   kRules,
                   {" usable ", " ovk", "x_out ", ""},
                   {false, "OVERCONSUME_RULE", true}},
        // No over-consume rule: the route rule's default, narrowed by type key and function.
        PolicyCase{"RouteRuleDefault",
                   "DELETE FROM fifo_stock_v2_overconsume_rules",
                   {"usable", "pakan", "recording_stock_out", "recording_stock"},
                   {true, "ROUTE_RULE_DEFAULT", true}},
        PolicyCase{"RouteRuleForbids",
                   "DELETE FROM fifo_stock_v2_overconsume_rules",
                   {"USABLE", "PAKAN", "ADJUSTMENT_OUT", "ADJUSTMENT_OUT"},
                   {false, "ROUTE_RULE_DEFAULT", true}},
        PolicyCase{"NothingMatches",
                   "",
                   {"USABLE", "PAKAN", "CUSTOM_OUT", "CUSTOM"},
                   {false, "SAFE_DEFAULT_BLOCK", false}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(TransferTest, PendingPolicyNeedsADatabase) {
  // A default-constructed handle is rejected with "invalid db" before any rule lookup.
  auto got = ResolveFifoPendingPolicy(db::Handle(), {"USABLE", "PAKAN", "X", "Y"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "invalid db");
}

// Derives from TransferRepository to reuse ClosedPlacement.
class TransferClosingGuard : public TransferRepository {
 protected:
  Status Guard(const std::vector<uint64_t>& ids) {
    return EnsureProjectFlockNotClosedForProductWarehouses(h(), ids);
  }
};

TEST_F(TransferClosingGuard, StockOfAClosedPlacementIsThatProjectsStock) {
  // The kandang's earlier flock is closed; the current one is open.
  const uint64_t closed = ClosedPlacement(kandang_);
  // All three rows sit in the kandang warehouse: one bound to the closed placement, one bound to
  // the open placement_, and one shared.
  const uint64_t of_closed = farm_->ProductWarehouse(pakan_, kandang_warehouse_, 3, closed);
  const uint64_t of_open = farm_->ProductWarehouse(pakan_, kandang_warehouse_, 3, placement_);
  const uint64_t shared = farm_->ProductWarehouse(pakan_, kandang_warehouse_, 3);
  // The shared row passes because the kandang's active placement is open.
  EXPECT_TRUE(Guard({of_open, shared}).has_value());
  // The closed-bound row is refused even when it is listed after a row that passes.
  auto refused = Guard({shared, of_closed});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Project sudah closing");
  EXPECT_EQ(refused.error().status, 400);
  // Stock in the farm warehouse bound to the closed placement is still that project's.
  EXPECT_EQ(Guard({farm_->ProductWarehouse(pakan_, farm_warehouse_, 1, closed)}).error().message,
            "Project sudah closing");

  // A kandang whose latest flock has ended: its shared stock is nobody's project any more.
  const uint64_t ended = farm_->Kandang("Kandang Selesai", location_);
  // The new kandang gets only a closed placement, so there is no active placement to which its
  // warehouse's shared stock could belong.
  ClosedPlacement(ended);
  const uint64_t ended_warehouse =
      farm_->KandangWarehouse("Gudang Selesai", area_, location_, ended);
  EXPECT_TRUE(Guard({farm_->ProductWarehouse(pakan_, ended_warehouse, 3)}).has_value());
}

TEST_F(TransferClosingGuard, MissingRowsAndFailedLookups) {
  const uint64_t shared = farm_->ProductWarehouse(pakan_, kandang_warehouse_, 3);
  // The shared row is valid, but the list also holds an id with no row. The whole call fails with
  // 400, and its message carries the missing id.
  auto missing = Guard({shared, 777777});
  EXPECT_EQ(missing.error().message, "Product warehouse 777777 tidak ditemukan");
  EXPECT_EQ(missing.error().status, 400);
  // The warehouse lookup skips soft-deleted warehouses, so the still-existing row now points at a
  // warehouse reported missing by its id.
  Sql("UPDATE warehouses SET deleted_at = now() WHERE id = " + N(kandang_warehouse_));
  auto gone = Guard({shared});
  EXPECT_EQ(gone.error().message, "Warehouse " + N(kandang_warehouse_) + " tidak ditemukan");
  EXPECT_EQ(gone.error().status, 400);
  // Restores every warehouse so that the next failure comes from the placement lookup alone.
  Sql("UPDATE warehouses SET deleted_at = NULL");
  // With approvals out of reach, the placement query fails in SQL. The guard turns this into a 500
  // with a fixed message instead of the database's text.
  Sql("ALTER TABLE approvals RENAME TO approvals_away");
  auto broken = Guard({shared});
  EXPECT_EQ(broken.error().message, "Failed to validate project flock");
  EXPECT_EQ(broken.error().status, 500);
}

TEST_F(TransferClosingGuard, EachRowAndKandangIsReadOnce) {
  const uint64_t a = farm_->ProductWarehouse(pakan_, kandang_warehouse_, 3);
  const uint64_t b = farm_->ProductWarehouse(ovk_, kandang_warehouse_, 3, placement_);
  const uint64_t farm_row = farm_->ProductWarehouse(pakan_, farm_warehouse_, 3);
  // Counts the statements that one Guard call issues and requires the call to pass.
  auto statements = [&](const std::vector<uint64_t>& ids) {
    const uint64_t before = session_->StatementCount();
    EXPECT_TRUE(Guard(ids).has_value());
    return session_->StatementCount() - before;
  };
  EXPECT_EQ(statements({}), 0u);
  // Id 0 is dropped before any query, so a list of only zeros costs nothing, like an empty list.
  EXPECT_EQ(statements({0}), 0u);
  // A farm warehouse has no kandang: rows and warehouses only.
  EXPECT_EQ(statements({farm_row}), 2u);
  // Rows, warehouses, own placements, and the one kandang's active placement once.
  EXPECT_EQ(statements({a, 0, b, a, b}), 4u);
}

}  // namespace
}  // namespace farm::transfer
