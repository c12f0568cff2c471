/*
 * Writes reports to standard output and builds the fatal message of a failed apply, choosing the
 * wording from the error's flags.
 */
#include "foundation/tool.h"

#include <cstdio>

namespace farm {

void WriteReport(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string ApplyFailureMessage(const Error& error) {
  // An unknown commit outcome is tested before a lost connection, so an error with both flags gets
  // the dry-run advice.
  if (error.commit_unknown) {
    return "apply outcome unknown: " + error.message +
           "; a dry run (the same command without --apply) shows whether the plan is still "
           "there";
  }
  if (error.connection_lost)
    return "apply failed: " + error.message + " (the transaction was not committed)";
  return "apply failed: " + error.message;
}

void FatalApply(const Error& error) {
  Fatal(ApplyFailureMessage(error));
}

}  // namespace farm
