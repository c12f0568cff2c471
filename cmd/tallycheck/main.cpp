// tallycheck: read-only verification of the warehouse consolidation. Prints PASS or FAIL;
// the exit status is 0 whenever the report is printed.
#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/startup.h"
#include "foundation/tool.h"
#include "tallycheck/checks.h"
#include "tallycheck/options.h"
#include "tallycheck/render.h"

int main(int argc, char** argv) {
  farm::InitProcess();
  const auto options = farm::ParseToolFlagsOrExit<tallycheck::Options>(
      argc, argv, tallycheck::RegisterFlags, tallycheck::NormalizeOptions);
  auto session = farm::db::ConnectConfigured(options.DBSSLMode);
  const farm::db::Handle db = session->Root();

  auto sources = tallycheck::VerifySourceWarehouses(db, options);
  if (!sources)
    farm::Fatalf("failed to verify source warehouses: {}", sources.error().message);
  auto destinations = tallycheck::VerifyDestinationWarehouses(db, options);
  if (!destinations) {
    farm::Fatalf("failed to verify destination warehouses: {}", destinations.error().message);
  }
  auto orphans = tallycheck::VerifyOrphanedReferences(db, *sources);
  if (!orphans)
    farm::Fatalf("failed to verify orphaned references: {}", orphans.error().message);

  auto non_finite = tallycheck::VerifyFiniteQuantities(db, options, *sources);
  if (!non_finite)
    farm::Fatalf("failed to verify quantities: {}", non_finite.error().message);

  const auto summary = tallycheck::BuildSummary(*sources, *destinations, *orphans, *non_finite);
  farm::WriteReport(tallycheck::RenderVerification(options.Output, *sources, *destinations,
                                                   *orphans, summary, *non_finite));
  return 0;
}
