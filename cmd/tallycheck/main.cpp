// tallycheck: read-only verification of the warehouse consolidation. Prints PASS or FAIL;
// the exit status is 0 whenever the report is printed, unless --fail-exit-status asks for 3
// on FAIL.
#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/startup.h"
#include "foundation/tool.h"
#include "tallycheck/checks.h"
#include "tallycheck/options.h"
#include "tallycheck/render.h"

int main(int argc, char** argv) {
  farm::InitProcess(argc, argv);
  // Flags are registered and normalized by the two options functions, and a normalization error
  // ends the process. The help text says status 2 means bad flags. This tool turns off plan
  // checking and progress; the final callback returns false for any options.
  const auto [options, run] = farm::ParseToolFlagsOrExit<tallycheck::Options>(
      argc, argv, tallycheck::RegisterFlags, tallycheck::NormalizeOptions,
      {.fail_exit_status_help = "Exit with status 3 instead of 0 when the overall status is FAIL "
                                "(1 still means a fatal stop, 2 bad flags)",
       .expect_plan = false,
       .progress = false},
      [](const tallycheck::Options&) { return false; });
  // The trimmed --db-sslmode value is passed on to the configured connection.
  auto session = farm::db::ConnectConfigured(options.DBSSLMode);
  const farm::db::Handle db = session->Root();

  // The sources' results feed both the orphan check and the quantity check, so this check must run
  // first. Each failed check stops the process through Fatalf, which the help text gives as status
  // 1.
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
  // Status 3 is returned only when --fail-exit-status is set and the summary is exactly "FAIL";
  // every other printed report exits 0.
  return run.FailExitStatus && summary.OverallStatus == "FAIL" ? farm::kFailExitStatus : 0;
}
