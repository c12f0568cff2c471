/*
 * Declares the flags and turns their parsed values into the options of one run. NormalizeOptions
 * trims and case-folds the raw values, then checks the flag combinations in a fixed order and
 * returns the first failure. Only after all checks pass does it set the transfer date and run id,
 * both from the single `now` the caller passes, so they describe the same instant.
 */
#include "stockhaul/options.h"

#include <fmt/format.h>

#include "domain/dates.h"
#include "foundation/text.h"

namespace stockhaul {

void RegisterFlags(farm::FlagSet& flags, CommandOptions& o) {
  // Defaults: dry run, output "table", actor id 1, and no location, flag or override filter.
  flags.Bool("apply", &o.Apply, false,
             "Apply transfers. If false, run as dry-run and print the plan");
  flags.String("rollback-run-id", &o.RollbackRunID, "",
               "Rollback all transfers created by the provided run_id");
  flags.Uint("location-id", &o.LocationID, 0, "Filter by location id");
  flags.String("location-name", &o.LocationName, "", "Filter by exact location name");
  flags.String("transfer-date", &o.TransferDateRaw, "",
               "Transfer date in YYYY-MM-DD format (default: today in Asia/Jakarta)");
  flags.Bool("all-locations", &o.AllLocations, false,
             "Allow apply without a location filter (transfers all locations at once)");
  flags.Bool("skip-ambiguous", &o.SkipAmbiguous, false,
             "When a location has multiple LOKASI warehouses and no --farm-warehouse-id is set, "
             "skip that location (status=skipped) instead of treating it as an error. Useful for "
             "an initial global run: unambiguous locations transfer immediately while ambiguous "
             "ones are left for a follow-up run with --farm-warehouse-id.");
  flags.Uint("farm-warehouse-id", &o.FarmWarehouseOverrideID, 0,
             "When a location has multiple LOKASI warehouses, use this warehouse id as the "
             "chosen target. Stocks from the other LOKASI warehouses are also transferred to the "
             "chosen one. Requires --location-id or --location-name.");
  flags.String("flags", &o.FlagsRaw, "",
               "Comma-separated list of product flag names to include (e.g. PAKAN,OVK). Only "
               "products that carry at least one of these flags are transferred. Leave empty to "
               "transfer all products regardless of flags.");
  flags.String("output", &o.Output, "table", "Output format: table or json");
  flags.Uint("actor-id", &o.ActorID, 1, "Actor id used for created/deleted transfers");
}

// The calendar is computed from the time point itself, so the id is UTC whatever the
// process's time zone (fmt's own chrono formatting would write local time before the "Z").
std::string BuildRunID(std::chrono::system_clock::time_point now) {
  // Casting to nanoseconds fixes the subsecond unit, so hms.subseconds() fills exactly nine
  // digits.
  const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(now);
  // system_clock counts from the UTC epoch, so flooring to days gives UTC midnight; floor rather
  // than truncation keeps instants before 1970 on the right day.
  const auto day = std::chrono::floor<std::chrono::days>(ns);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{ns - day};
  return fmt::format("product-farm-transfer-{:04}{:02}{:02}T{:02}{:02}{:02}.{:09}Z",
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count(), hms.subseconds().count());
}

farm::Timestamp DefaultTransferDate(std::chrono::system_clock::time_point now) {
  // Shifts to +7 wall time so the floor picks the Jakarta date, then returns that date's midnight
  // as UTC. For example, 2025-03-14T18:30Z becomes 2025-03-15T01:30 and yields 2025-03-15T00:00Z.
  const auto jakarta = now + std::chrono::hours(7);
  const auto day = std::chrono::floor<std::chrono::days>(jakarta);
  return std::chrono::time_point_cast<std::chrono::microseconds>(day);
}

farm::Result<CommandOptions> NormalizeOptions(CommandOptions o,
                                              std::chrono::system_clock::time_point now) {
  // Cleared first so the list is rebuilt only from FlagsRaw. Blank pieces are dropped: "pakan,
  // ,ovk" gives ["PAKAN","OVK"].
  o.FlagFilter.clear();
  for (const auto& piece : farm::Split(o.FlagsRaw, ",")) {
    std::string name = farm::ToUpper(farm::TrimView(piece));
    if (!name.empty())
      o.FlagFilter.push_back(std::move(name));
  }
  o.LocationName = farm::Trim(o.LocationName);
  o.RollbackRunID = farm::Trim(o.RollbackRunID);
  // An empty or blank --output falls back to "table" before the value is checked.
  o.Output = farm::ToLower(farm::TrimView(o.Output));
  if (o.Output.empty())
    o.Output = "table";

  if (o.Output != "table" && o.Output != "json") {
    return std::unexpected(
        farm::Errorf("unsupported --output={}; must be 'table' or 'json'", o.Output));
  }
  if (o.LocationID != 0 && !o.LocationName.empty())
    return std::unexpected(
        farm::MakeError("use either --location-id or --location-name, not both"));
  // An override needs exactly one location to target, so --all-locations is rejected before the
  // missing-filter check.
  if (o.FarmWarehouseOverrideID != 0) {
    if (o.AllLocations) {
      return std::unexpected(farm::MakeError(
          "--farm-warehouse-id cannot be combined with --all-locations; specify --location-id "
          "or --location-name so the override targets the right location"));
    }
    if (!o.HasLocationFilter()) {
      return std::unexpected(
          farm::MakeError("--farm-warehouse-id requires --location-id or --location-name"));
    }
  }
  if (o.Rollback()) {
    if (o.HasLocationFilter()) {
      return std::unexpected(
          farm::MakeError("location filters are not supported with --rollback-run-id"));
    }
    // This test uses the raw emptiness of the date, so a whitespace-only --transfer-date is
    // rejected in rollback mode even though the blank check below would ignore it.
    if (!o.TransferDateRaw.empty())
      return std::unexpected(farm::MakeError("--transfer-date is not used with --rollback-run-id"));
  } else if (o.Apply && !o.HasLocationFilter() && !o.AllLocations) {
    return std::unexpected(farm::MakeError(
        "apply mode requires --location-id, --location-name, or --all-locations for safety; use "
        "--all-locations only after reviewing the dry-run output for all locations"));
  }

  if (!farm::IsBlank(o.TransferDateRaw)) {
    auto date = farm::ParseDateString(o.TransferDateRaw);  // untrimmed: strict
    if (!date)
      return std::unexpected(farm::Wrap(date.error(), "invalid --transfer-date"));
    o.TransferDate = *date;
  } else {
    o.TransferDate = DefaultTransferDate(now);
  }
  // The run id is set in rollback mode too, where a different, user-given id selects the
  // transfers.
  o.RunID = BuildRunID(now);
  return o;
}

}  // namespace stockhaul
