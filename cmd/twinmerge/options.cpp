/*
 * Turns twinmerge's flags into Options: RegisterFlags binds each flag to its field with a default,
 * and NormalizeOptions, run on the parsed values, trims them and settles the output format.
 */
#include "twinmerge/options.h"

#include "foundation/text.h"

namespace twinmerge {

void RegisterFlags(farm::FlagSet& flags, Options& o) {
  flags.Bool("apply", &o.Apply, false, "Apply consolidation (omit for dry-run)");
  flags.String("output", &o.Output, "table", "Output format: table or json");
  flags.String("db-sslmode", &o.DBSSLMode, "", "Database sslmode override");
  flags.String("area-name", &o.AreaName, "", "Optional area filter");
}

farm::Result<Options> NormalizeOptions(Options o) {
  o.Output = farm::ToLower(farm::TrimView(o.Output));
  o.AreaName = farm::Trim(o.AreaName);
  o.DBSSLMode = farm::Trim(o.DBSSLMode);
  // A blank --output falls back to table, and " JSON " becomes "json".
  if (o.Output.empty())
    o.Output = "table";
  if (o.Output != "table" && o.Output != "json")
    return std::unexpected(farm::Errorf("unsupported --output={}", o.Output));
  return o;
}

}  // namespace twinmerge
