/*
 * Drives a fold program from process start to report. Flags are registered from the variant, then
 * parsed and normalised; the database is connected and the plan is loaded before anything else. An
 * empty plan is checked against the expected fingerprint on apply, and on a dry run its
 * fingerprint is printed. A non-empty plan goes through the reference plan and the prechecks, then
 * either ApplyFold or, on a dry run, a finite-quantity check. On apply, the rows and summary that
 * ApplyFold returns replace the planned ones in the report.
 */
#include "maintenance/fold_program.h"

#include <cstdio>

#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/fingerprint.h"
#include "foundation/startup.h"
#include "foundation/text.h"
#include "foundation/tool.h"
#include "maintenance/finite_quantities.h"
#include "maintenance/fold_apply.h"
#include "maintenance/fold_plan.h"
#include "maintenance/fold_prechecks.h"
#include "maintenance/fold_report.h"
#include "maintenance/plan.h"

namespace farm::maintenance {

// The delete flag defaults to true, so the source warehouses are deleted unless it is turned off.
// The allocated-stocks flag and the two skip flags are registered only for variants that offer
// them.
void RegisterFoldFlags(FlagSet& flags, const FoldVariant& v, FoldOptions& o) {
  flags.Bool("apply", &o.Apply, false, v.apply_help);
  flags.String("output", &o.Output, "table", "Output format: table or json");
  flags.String("area-name", &o.AreaName, "", "Optional exact area name filter");
  flags.String("kandang-location-name", &o.KandangLocationName, "",
               "Optional exact canonical kandang location filter");
  flags.String("db-sslmode", &o.DBSSLMode, "",
               "Optional database sslmode override, for example: require");
  flags.Bool(v.delete_flag, &o.DeleteSourceWarehouses, true, v.delete_help);
  if (v.offers_allocated_stocks) {
    flags.Bool("allow-moving-allocated-stocks", &o.AllowMovingAllocatedStocks, false,
               "Allow moving stocks that have active allocations (use with caution - for old "
               "recordings with completed allocations)");
  }
  if (v.offers_skip_flags) {
    flags.Bool("skip-blocked-refs-check", &o.SkipBlockedRefsCheck, false,
               "Skip blocked references check (use with caution - only if you understand the "
               "stock_transfers references)");
    flags.Bool("skip-incomplete-locations", &o.SkipIncompleteLocations, false,
               "Skip locations that don't have farm-level warehouses and process the rest");
  }
}

Result<FoldOptions> NormalizeFoldOptions(FoldOptions o) {
  // Output is trimmed and lower-cased, so " JSON " becomes "json". An empty value falls back to
  // "table" before validation.
  o.Output = ToLower(TrimView(o.Output));
  o.AreaName = Trim(o.AreaName);
  o.KandangLocationName = Trim(o.KandangLocationName);
  o.DBSSLMode = Trim(o.DBSSLMode);
  if (o.Output.empty())
    o.Output = "table";
  if (o.Output != "table" && o.Output != "json") {
    return std::unexpected(Errorf("unsupported --output={}", o.Output));
  }
  return o;
}

int RunFoldProgram(const FoldVariant& variant, int argc, char** argv) {
  InitProcess(argc, argv);
  // The parser is told to expect a plan and show progress, and the last lambda tells it whether
  // this run applies. The returned run carries the expected plan used by CheckExpectedPlan and
  // ApplyFold.
  const auto [options, run] = ParseToolFlagsOrExit<FoldOptions>(
      argc, argv, [&](FlagSet& flags, FoldOptions& o) { RegisterFoldFlags(flags, variant, o); },
      NormalizeFoldOptions, {.fail_exit_status_help = "", .expect_plan = true, .progress = true},
      [](const FoldOptions& o) { return o.Apply; });
  auto session = db::ConnectConfigured(options.DBSSLMode);
  const db::Handle db = session->Root();

  // The error message is printed as it comes back, since LoadFoldPlan already words it.
  auto rows = LoadFoldPlan(db, variant, options);
  if (!rows)
    Fatal(rows.error().message);
  if (variant.warn_passed_over_locations) {
    // The plan cannot reach kandang warehouses of a location without farm warehouse; say so
    // instead of passing over them silently.
    auto passed_over = PassedOverLocations(db, options);
    if (!passed_over)
      Fatalf("{}: {}", variant.load_failure, passed_over.error().message);
    // Standard output is flushed before the warnings and standard error after them, so the
    // warnings are not interleaved with buffered report text.
    std::fflush(stdout);
    for (const auto& location : *passed_over) {
      std::fprintf(stderr,
                   "WARN: location %s has kandang warehouses but no farm (LOKASI) warehouse; "
                   "passed over\n",
                   location.c_str());
    }
    std::fflush(stderr);
  }
  // The fingerprint is taken from the plan as loaded, before any apply, so the dry-run print and
  // the apply comparison both describe the same plan.
  const std::string fingerprint = FoldPlanFingerprint(*rows);
  if (rows->empty()) {
    // Nothing to fold is not the plan that was reviewed when that one had rows.
    if (options.Apply) {
      if (auto same = CheckExpectedPlan(run.ExpectPlan, fingerprint); !same)
        FatalApply(same.error());
    }
    WriteReport(variant.empty_plan + "\n");
    if (!options.Apply)
      WritePlanFingerprint(fingerprint);
    return 0;
  }

  // The reference plan is built only for a non-empty plan, and the same instance feeds both the
  // prechecks and the apply.
  auto plan = BuildReferencePlan(db);
  if (!plan)
    Fatalf("failed to inspect warehouse references: {}", plan.error().message);
  if (auto checked = RunPrechecks(db, variant, options, *rows, *plan); !checked) {
    Fatalf("precheck failed: {}", checked.error().message);
  }
  // The summary starts as the dry-run count. On apply it is replaced with ApplyFold's summary, and
  // the rows with the rows ApplyFold returns.
  FoldSummary summary = SummarizePlan(variant, *rows);
  if (options.Apply) {
    auto applied = ApplyFold(db, variant, options, *rows, *plan, run);
    if (!applied)
      FatalApply(applied.error());
    summary = applied->summary;
    *rows = std::move(applied->rows);
  } else if (auto finite = EnsureFiniteQuantities(db, PlanProductWarehouseIDs(*rows)); !finite) {
    // The dry run stops where the apply would, so what it shows can be applied.
    Fatalf("precheck failed: {}", finite.error().message);
  }
  // On a dry run the fingerprint is written after the report.
  WriteReport(RenderFold(variant, options.Output, *rows, summary));
  if (!options.Apply)
    WritePlanFingerprint(fingerprint);
  return 0;
}

}  // namespace farm::maintenance
