// twinmerge: merges duplicate product-warehouse rows (same warehouse, product and project
// flock kandang) into the lowest id. A dry run unless --apply; an apply runs in one
// transaction, so a failure leaves the database as it was.
#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/fingerprint.h"
#include "foundation/startup.h"
#include "foundation/tool.h"
#include "maintenance/finite_quantities.h"
#include "twinmerge/consolidate.h"
#include "twinmerge/duplicates.h"
#include "twinmerge/options.h"
#include "twinmerge/render.h"

int main(int argc, char** argv) {
  farm::InitProcess(argc, argv);
  const auto [options, run] = farm::ParseToolFlagsOrExit<twinmerge::Options>(
      argc, argv, twinmerge::RegisterFlags, twinmerge::NormalizeOptions,
      {.fail_exit_status_help = "", .expect_plan = true, .progress = true},
      [](const twinmerge::Options& o) { return o.Apply; });
  auto session = farm::db::ConnectConfigured(options.DBSSLMode);
  const farm::db::Handle db = session->Root();

  auto groups = twinmerge::FindDuplicateProductWarehouses(db, options);
  if (!groups)
    farm::Fatalf("failed to find duplicates: {}", groups.error().message);
  const std::string fingerprint = twinmerge::GroupsFingerprint(*groups);
  if (groups->empty()) {
    if (options.Apply) {
      // Nothing to merge is not the plan that was reviewed when that one had groups.
      if (auto same = farm::CheckExpectedPlan(run.ExpectPlan, fingerprint); !same)
        farm::FatalApply(same.error());
    }
    farm::WriteReport(twinmerge::kNoDuplicatesLine);
    if (!options.Apply)
      farm::WritePlanFingerprint(fingerprint);
    return 0;
  }

  twinmerge::ConsolidateSummary summary = twinmerge::SummarizeGroups(*groups);
  if (options.Apply) {
    auto applied = twinmerge::ApplyConsolidation(db, options, *groups, run);
    if (!applied)
      farm::FatalApply(applied.error());
    summary = std::move(applied->summary);
    *groups = std::move(applied->groups);
  } else if (auto finite = farm::maintenance::EnsureFiniteQuantities(
                 db, twinmerge::GroupProductWarehouseIDs(*groups));
             !finite) {
    // The dry run stops where the apply would, so what it shows can be applied.
    farm::Fatalf("failed to check quantities: {}", finite.error().message);
  }

  farm::WriteReport(twinmerge::RenderConsolidation(options.Output, *groups, summary));
  if (!options.Apply)
    farm::WritePlanFingerprint(fingerprint);
  return 0;
}
