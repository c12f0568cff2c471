/*
 * Declares tallycheck's five string flags and normalizes their values before use. Each value is
 * trimmed, the output format is lower-cased, the case selector is upper-cased and blanks fall back
 * to their defaults. Any output format or case outside the allowed sets is rejected.
 */
#include "tallycheck/options.h"

#include "foundation/text.h"

namespace tallycheck {

void RegisterFlags(farm::FlagSet& flags, Options& o) {
  flags.String("output", &o.Output, "table", "Output format: table or json");
  flags.String("area-name", &o.AreaName, "", "Optional exact area name filter");
  flags.String("kandang-location-name", &o.KandangLocationName, "",
               "Optional exact canonical kandang location filter");
  flags.String("db-sslmode", &o.DBSSLMode, "",
               "Optional database sslmode override, for example: require");
  flags.String("verify-case", &o.VerifyCase, "ALL", "Verify specific case: A, B, or all");
}

farm::Result<Options> NormalizeOptions(Options o) {
  // The format is trimmed and lower-cased first, so " JSON " becomes json, and a blank value
  // becomes table again.
  o.Output = farm::ToLower(farm::TrimView(o.Output));
  if (o.Output.empty())
    o.Output = "table";
  o.AreaName = farm::Trim(o.AreaName);
  o.KandangLocationName = farm::Trim(o.KandangLocationName);
  o.DBSSLMode = farm::Trim(o.DBSSLMode);
  // Upper-casing lets "all" or " b " match; a blank value falls back to ALL.
  o.VerifyCase = farm::ToUpper(farm::TrimView(o.VerifyCase));
  if (o.VerifyCase.empty())
    o.VerifyCase = "ALL";
  // The checks run on the normalized values, so only the canonical spellings are compared; for
  // example, csv returns "unsupported --output=csv".
  if (o.Output != "table" && o.Output != "json") {
    return std::unexpected(farm::Errorf("unsupported --output={}", o.Output));
  }
  if (o.VerifyCase != "A" && o.VerifyCase != "B" && o.VerifyCase != "ALL") {
    return std::unexpected(farm::Errorf("unsupported --verify-case={}", o.VerifyCase));
  }
  return o;
}

}  // namespace tallycheck
