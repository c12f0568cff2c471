// twinmerge: merges duplicate product-warehouse rows (same warehouse, product and project
// flock kandang) into the lowest id. A dry run unless --apply; an apply runs in one
// transaction, so a failure leaves the database as it was.
#include <cstdio>

#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/flags.h"
#include "foundation/settings.h"
#include "foundation/startup.h"
#include "twinmerge/consolidate.h"
#include "twinmerge/duplicates.h"
#include "twinmerge/options.h"
#include "twinmerge/render.h"

namespace {

void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  farm::InitProcess();

  twinmerge::Options raw;
  farm::FlagSet flags(argv[0]);
  twinmerge::RegisterFlags(flags, raw);
  farm::ParseCommandLineOrExit(flags, argc, argv);
  auto options = twinmerge::NormalizeOptions(raw);
  if (!options)
    farm::Fatalf("invalid flags: {}", options.error().message);

  if (!options->DBSSLMode.empty())
    farm::CurrentSettings().DBSSLMode = options->DBSSLMode;
  const auto& settings = farm::CurrentSettings();
  auto session = farm::db::Connect(settings.DBHost, settings.DBName);
  const farm::db::Handle db = session->Root();

  auto groups = twinmerge::FindDuplicateProductWarehouses(db, *options);
  if (!groups)
    farm::Fatalf("failed to find duplicates: {}", groups.error().message);
  if (groups->empty()) {
    Print(twinmerge::kNoDuplicatesLine);
    return 0;
  }

  twinmerge::ConsolidateSummary summary = twinmerge::SummarizeGroups(*groups);
  if (options->Apply) {
    auto applied = twinmerge::ApplyConsolidation(db, *groups);
    if (!applied)
      farm::Fatalf("apply failed: {}", applied.error().message);
    summary = std::move(*applied);
  }

  Print(twinmerge::RenderConsolidation(options->Output, *groups, summary));
  return 0;
}
