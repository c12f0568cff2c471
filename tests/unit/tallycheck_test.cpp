// The pure parts of tallycheck: options, statuses, filters and the summary.
#include <gtest/gtest.h>

#include "tallycheck/checks.h"
#include "tallycheck/options.h"

namespace tallycheck {
namespace {

TEST(TallycheckOptions, Normalisation) {
  // Options are given in order as output, area name, kandang location name, SSL mode and verify
  // case. All are trimmed, the output is lower-cased and the verify case upper-cased.
  auto o = NormalizeOptions({" JSON ", " Jawa ", " Loc ", " require ", " b "});
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->Output, "json");
  EXPECT_EQ(o->AreaName, "Jawa");
  EXPECT_EQ(o->KandangLocationName, "Loc");
  EXPECT_EQ(o->DBSSLMode, "require");
  EXPECT_EQ(o->VerifyCase, "B");
  // A blank output means table, and a blank verify case means ALL.
  auto defaults = NormalizeOptions({"", "", "", "", " "});
  EXPECT_EQ(defaults->Output, "table");
  EXPECT_EQ(defaults->VerifyCase, "ALL");
  // A rejected value is reported in its normalised form, so "ab" is named as AB.
  EXPECT_EQ(NormalizeOptions({"csv", "", "", "", "ALL"}).error().message,
            "unsupported --output=csv");
  EXPECT_EQ(NormalizeOptions({"table", "", "", "", "ab"}).error().message,
            "unsupported --verify-case=AB");
}

TEST(TallycheckStatus, SourceIsDirtyWhenAnythingRemains) {
  // Any non-zero remaining quantity, negative included, or any non-zero second count makes a
  // source DIRTY.
  EXPECT_EQ(SourceStatus(0, 0), "CLEAN");
  EXPECT_EQ(SourceStatus(-0.001, 0), "DIRTY");
  EXPECT_EQ(SourceStatus(0, 1), "DIRTY");
}

TEST(TallycheckStatus, DestinationToleranceEdges) {
  // A positive quantity matches when it differs from the logged total by less than 0.001, so 10
  // against 10.0005 matches and against 10.002 does not. A quantity of zero or below is EMPTY
  // whatever the logs say.
  const struct {
    double qty, logs;
    const char* want;
  } cases[] = {
      {10, 10, "MATCHED"},
      {10, 10.0005, "MATCHED"},
      {10, 9.9995, "MATCHED"},
      {10, 10.002, "DISCREPANCY"},
      {10, 9.998, "DISCREPANCY"},
      // The test is a strict less-than on the doubles' difference, and 10.001 - 10 is just
      // under 0.001 in double precision.
      {10, 10.001, "MATCHED"},
      {0, 50, "EMPTY"},
      {-3, -3, "EMPTY"},
      {0.001, 0, "DISCREPANCY"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DestinationStatus(c.qty, c.logs), c.want) << c.qty << " " << c.logs;
}

TEST(TallycheckStatus, NonFiniteQuantitiesAreNeverCleanOrMatched) {
  // A non-zero third argument forces the failing status even when the quantities alone would pass.
  EXPECT_EQ(SourceStatus(0, 0, 1), "DIRTY");
  EXPECT_EQ(DestinationStatus(0, 0, 1), "DISCREPANCY");  // not EMPTY
  EXPECT_EQ(DestinationStatus(5, 5, 2), "DISCREPANCY");  // not MATCHED
  // A non-empty fourth list fails the summary even with no warehouses checked.
  const VerificationSummary s =
      BuildSummary({}, {}, std::nullopt, {{"stock_logs", "stock", 7, "NaN"}});
  EXPECT_EQ(s.OverallStatus, "FAIL");
}

TEST(TallycheckFilters, AreaFirstThenLocation) {
  Options o{"table", "Jawa", "Loc", "", "ALL"};
  // The area condition comes first and then the location, each as a "?" placeholder, with their
  // values in args in the same order.
  const Filters f = BuildFilters(o, "a.name", "kl.name");
  EXPECT_EQ(AndClause(f.conditions), " AND a.name = ? AND kl.name = ?");
  ASSERT_EQ(f.args.size(), 2u);
  EXPECT_EQ(f.args[0].Values()[0], "Jawa");
  EXPECT_EQ(AndClause({}), "");
}

TEST(TallycheckSummary, CountsAndOverallStatus) {
  std::vector<SourceWarehouseCheck> src(3);
  src[0].Status = "CLEAN";
  src[1].Status = "DIRTY";
  src[2].Status = "CLEAN";
  std::vector<DestinationWarehouseCheck> dst(3);
  dst[0].Status = "MATCHED";
  dst[1].Status = "EMPTY";
  dst[2].Status = "MATCHED";
  // EMPTY destinations count as matching, so only the DIRTY source makes this FAIL.
  auto s = BuildSummary(src, dst, std::nullopt);
  EXPECT_EQ(s.CleanSourceWarehouses, 2);
  EXPECT_EQ(s.DirtySourceWarehouses, 1);
  EXPECT_EQ(s.MatchingDestinations, 3);
  EXPECT_EQ(s.OverallStatus, "FAIL");
  src[1].Status = "CLEAN";
  EXPECT_EQ(BuildSummary(src, dst, std::nullopt).OverallStatus, "PASS");
  // Orphan counts are summed, 2 + 1 = 3, and any orphan fails the run, while an empty orphan list
  // passes.
  std::vector<OrphanedReferenceCheck> orphans = {{"purchase_items", "warehouse_id", 2, "7"},
                                                 {"stock_transfers", "to_warehouse_id", 1, "7"}};
  auto with_orphans = BuildSummary(src, dst, orphans);
  EXPECT_EQ(with_orphans.TotalOrphanedReferences, 3);
  EXPECT_EQ(with_orphans.OverallStatus, "FAIL");
  EXPECT_EQ(BuildSummary(src, dst, std::vector<OrphanedReferenceCheck>{}).OverallStatus, "PASS");
}

}  // namespace
}  // namespace tallycheck
