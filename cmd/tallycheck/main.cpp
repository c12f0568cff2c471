// tallycheck: read-only verification of the warehouse consolidation. Prints PASS or FAIL;
// the exit status is 0 whenever the report is printed.
#include <cstdio>

#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/flags.h"
#include "foundation/settings.h"
#include "foundation/startup.h"
#include "tallycheck/checks.h"
#include "tallycheck/options.h"
#include "tallycheck/render.h"

int main(int argc, char** argv) {
  farm::InitProcess();

  tallycheck::Options raw;
  farm::FlagSet flags(argv[0]);
  tallycheck::RegisterFlags(flags, raw);
  farm::ParseCommandLineOrExit(flags, argc, argv);
  auto options = tallycheck::NormalizeOptions(raw);
  if (!options)
    farm::Fatalf("invalid flags: {}", options.error().message);

  if (!options->DBSSLMode.empty())
    farm::CurrentSettings().DBSSLMode = options->DBSSLMode;
  const auto& settings = farm::CurrentSettings();
  auto session = farm::db::Connect(settings.DBHost, settings.DBName);
  const farm::db::Handle db = session->Root();

  auto sources = tallycheck::VerifySourceWarehouses(db, *options);
  if (!sources)
    farm::Fatalf("failed to verify source warehouses: {}", sources.error().message);
  auto destinations = tallycheck::VerifyDestinationWarehouses(db, *options);
  if (!destinations) {
    farm::Fatalf("failed to verify destination warehouses: {}", destinations.error().message);
  }
  auto orphans = tallycheck::VerifyOrphanedReferences(db, *sources);
  if (!orphans)
    farm::Fatalf("failed to verify orphaned references: {}", orphans.error().message);

  const auto summary = tallycheck::BuildSummary(*sources, *destinations, *orphans);
  const std::string report =
      tallycheck::RenderVerification(options->Output, *sources, *destinations, *orphans, summary);
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  return 0;
}
