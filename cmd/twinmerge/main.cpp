// twinmerge: merges duplicate product-warehouse rows (same warehouse, product and project
// flock kandang) into the lowest id. A dry run unless --apply; an apply runs in one
// transaction, so a failure leaves the database as it was.
#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/startup.h"
#include "foundation/tool.h"
#include "maintenance/finite_quantities.h"
#include "twinmerge/consolidate.h"
#include "twinmerge/duplicates.h"
#include "twinmerge/options.h"
#include "twinmerge/render.h"

int main(int argc, char** argv) {
  farm::InitProcess();
  const auto options = farm::ParseToolFlagsOrExit<twinmerge::Options>(
      argc, argv, twinmerge::RegisterFlags, twinmerge::NormalizeOptions);
  auto session = farm::db::ConnectConfigured(options.DBSSLMode);
  const farm::db::Handle db = session->Root();

  auto groups = twinmerge::FindDuplicateProductWarehouses(db, options);
  if (!groups)
    farm::Fatalf("failed to find duplicates: {}", groups.error().message);
  if (groups->empty()) {
    farm::WriteReport(twinmerge::kNoDuplicatesLine);
    return 0;
  }

  twinmerge::ConsolidateSummary summary = twinmerge::SummarizeGroups(*groups);
  if (options.Apply) {
    auto applied = twinmerge::ApplyConsolidation(db, options, *groups);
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
  return 0;
}
