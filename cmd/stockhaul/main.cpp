// stockhaul: moves the leftover stock of kandang warehouses (and of a location's non-chosen
// farm warehouses) into the chosen farm warehouse of each location, one system transfer per
// source warehouse, and rolls back every transfer of an earlier run by its run id. A dry run
// unless --apply.
#include <chrono>
#include <cstdio>

#include "dataaccess/connect.h"
#include "foundation/fatal.h"
#include "foundation/fingerprint.h"
#include "foundation/startup.h"
#include "foundation/tool.h"
#include "stockhaul/options.h"
#include "stockhaul/plan.h"
#include "stockhaul/report.h"
#include "stockhaul/run.h"

namespace {

using stockhaul::CommandOptions;

void WriteStderrLine(const std::string& line) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int Rollback(const farm::db::Handle& db, CommandOptions& options, const farm::RunOptions& run) {
  auto rows = stockhaul::LoadRollbackDetails(db, options.RollbackRunID);
  if (!rows)
    farm::Fatalf("failed to load rollback details: {}", rows.error().message);
  if (rows->empty()) {
    WriteStderrLine("no transfers found for run_id=" + options.RollbackRunID);
    return 1;
  }
  const std::string fingerprint = stockhaul::RollbackFingerprint(*rows);
  if (options.Apply) {
    if (auto same = farm::CheckExpectedPlan(run.ExpectPlan, fingerprint); !same)
      farm::Fatalf("rollback failed: {}", same.error().message);
    auto executor = stockhaul::NewSystemTransferService(db);
    std::vector<stockhaul::RollbackOutcome> outcomes;
    if (auto done = stockhaul::ExecuteRollback(*executor, *rows, options.ActorID, outcomes, run);
        !done) {
      // Transfers deleted before and after a failing one stay deleted: say what the database
      // now holds before stopping.
      for (const auto& o : outcomes) {
        WriteStderrLine(fmt::format("rollback of transfer {} ({}): {}", o.TransferID,
                                    o.MovementNumber, o.Outcome));
      }
      farm::Fatalf("rollback failed: {}", done.error().message);
    }
  } else {
    for (auto& row : *rows)
      row.Status = "eligible";
  }
  farm::WriteReport(stockhaul::RenderRollbackReport(options.Output, *rows));
  if (!options.Apply)
    farm::WritePlanFingerprint(fingerprint);
  return 0;
}

int Transfer(const farm::db::Handle& db, CommandOptions& options, const farm::RunOptions& run) {
  auto map = stockhaul::LoadFarmWarehouseMap(db, options);
  if (!map)
    farm::Fatalf("failed to load farm warehouse map: {}", map.error().message);
  if (auto overridden =
          stockhaul::ApplyFarmWarehouseOverride(*map, options.FarmWarehouseOverrideID);
      !overridden) {
    farm::Fatalf("invalid --farm-warehouse-id: {}", overridden.error().message);
  }
  if (options.Apply) {
    const auto unresolved = stockhaul::ListUnresolvedLocations(*map);
    for (const auto& text : unresolved)
      WriteStderrLine((options.SkipAmbiguous ? "WARN (skipping): " : "ERROR: ") + text);
    if (!unresolved.empty() && !options.SkipAmbiguous) {
      farm::Fatal(
          "aborting: use --farm-warehouse-id to choose the target warehouse for each location "
          "listed above, or pass --skip-ambiguous to skip them and process the rest");
    }
  }
  auto rows = stockhaul::LoadKandangLeftoverStocks(db, options);
  if (!rows)
    farm::Fatalf("failed to load kandang leftover stocks: {}", rows.error().message);
  auto extra = stockhaul::LoadExtraFarmLeftoverStocks(db, *map, options);
  if (!extra)
    farm::Fatalf("failed to load extra farm leftover stocks: {}", extra.error().message);
  rows->insert(rows->end(), extra->begin(), extra->end());
  if (auto resolved = stockhaul::ResolveTransferSources(db, *rows); !resolved)
    farm::Fatalf("failed to resolve the transfer source rows: {}", resolved.error().message);

  stockhaul::TransferPlan plan = stockhaul::BuildTransferPlan(options, *map, *rows);
  const std::string fingerprint = stockhaul::TransferPlanFingerprint(plan);
  std::vector<stockhaul::TransferReportRow> printed;
  int64_t groups_applied = 0;
  if (options.Apply) {
    // Nothing has been written yet: a plan other than the reviewed one stops here.
    if (auto same = farm::CheckExpectedPlan(run.ExpectPlan, fingerprint); !same)
      farm::FatalApply(same.error());
    // The run id tags every transfer of the run: an interrupted run is undone by it.
    WriteStderrLine(
        fmt::format("run_id={} (to undo this run: stockhaul --rollback-run-id={} "
                    "--apply)",
                    options.RunID, options.RunID));
    auto executor = stockhaul::NewSystemTransferService(db);
    groups_applied = stockhaul::ExecuteApply(*executor, options, plan, run);
    printed = stockhaul::FlattenGroups(plan);
  } else {
    printed = plan.Rows;
  }
  const auto summary =
      stockhaul::SummarizeRows(printed, static_cast<int64_t>(plan.Groups.size()), groups_applied);
  farm::WriteReport(stockhaul::RenderTransferReport(options.Output, printed, summary));
  if (!options.Apply)
    farm::WritePlanFingerprint(fingerprint);
  const bool bad_rows = summary.RowsFailed > 0 || summary.RowsError > 0;
  return run.FailExitStatus && bad_rows ? farm::kFailExitStatus : 0;
}

}  // namespace

int main(int argc, char** argv) {
  farm::InitProcess(argc, argv);
  const auto now = std::chrono::system_clock::now();
  auto [options, run] = farm::ParseToolFlagsOrExit<CommandOptions>(
      argc, argv, stockhaul::RegisterFlags,
      [&](CommandOptions o) { return stockhaul::NormalizeOptions(std::move(o), now); },
      {.fail_exit_status_help = "Exit with status 3 instead of 0 when a row ended failed or "
                                "error (1 still means a fatal stop, 2 bad flags)",
       .expect_plan = true,
       .progress = true},
      [](const CommandOptions& o) { return o.Apply; });
  // stockhaul has no --db-sslmode of its own: the configured mode is used as it is.
  auto session = farm::db::ConnectConfigured("");
  const farm::db::Handle db = session->Root();
  return options.Rollback() ? Rollback(db, options, run) : Transfer(db, options, run);
}
