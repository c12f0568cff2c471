/*
 * Builds the texts that tag stockhaul's transfers: a pipe-separated reason holding the run id,
 * names and date; a readable stock log note; and a LIKE pattern matching the reasons of one run.
 * Names in the reason are sanitized so that a '|' inside them cannot pose as a field separator.
 * The matcher escapes LIKE wildcards so the run id is matched literally.
 */
#include "stockhaul/identity.h"

#include <fmt/format.h>

#include "foundation/text.h"

namespace stockhaul {
namespace {

// Puts a backslash before %, _ and backslash itself, since backslash is PostgreSQL's default LIKE
// escape; for example, "run_1" becomes "run\_1".
std::string EscapeLike(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '_' || c == '\\')
      out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

// Trims the value, then turns each '|' into '/'; for example, " Farm|A " becomes "Farm/A".
std::string SanitizePipeField(std::string_view value) {
  std::string out = farm::Trim(value);
  for (char& c : out) {
    if (c == '|')
      c = '/';
  }
  return out;
}

std::string BuildTransferReason(std::string_view run_id, std::string_view location,
                                std::string_view source_warehouse, std::string_view farm_warehouse,
                                farm::Timestamp transfer_date) {
  return fmt::format("{}|run_id={}|location={}|src_warehouse={}|farm_warehouse={}|transfer_date={}",
                     kReasonPrefix, run_id, SanitizePipeField(location),
                     SanitizePipeField(source_warehouse), SanitizePipeField(farm_warehouse),
                     farm::UtcDate(transfer_date));
}

// Names go in unchanged here, unlike in the reason. kSourceFarmConsolidation gets the
// consolidation wording, and any other source type gets the kandang wording.
std::string BuildStockLogNotes(std::string_view run_id, std::string_view location,
                               std::string_view source_warehouse, std::string_view farm_warehouse,
                               farm::Timestamp transfer_date, std::string_view source_type) {
  const std::string_view what =
      source_type == kSourceFarmConsolidation
          ? "farm warehouse consolidation (non-primary farm to chosen farm)"
          : "leftover stock transfer from kandang to farm";
  return fmt::format("[auto] {} | run_id={} | location={} | from={} | to={} | date={}", what,
                     run_id, location, source_warehouse, farm_warehouse,
                     farm::UtcDate(transfer_date));
}

// The '|' after the run id keeps run "R1" from matching the reasons of run "R12". Escaping happens
// before the final % is appended, so only that % acts as a wildcard.
std::string BuildRunReasonMatcher(std::string_view run_id) {
  return EscapeLike(fmt::format("{}|run_id={}|", kReasonPrefix, farm::Trim(run_id))) + "%";
}

}  // namespace stockhaul
