// Options every program shares for being run from scripts and watched on long applies. They
// change nothing by default: standard output, the exit statuses and every report text stay as
// they are unless an option asks otherwise.
#pragma once

#include <string>

#include "foundation/error.h"
#include "foundation/flags.h"

namespace farm {

// The exit status of --fail-exit-status: distinct from 1 (fatal stop) and 2 (bad flags).
inline constexpr int kFailExitStatus = 3;

struct RunOptions {
  std::string LogOutput = "stdout";  // stdout, stderr or none
  bool FailExitStatus = false;
  std::string ExpectPlan;         // a plan fingerprint from a dry run
  std::string Progress = "auto";  // auto, always or never
};

// Which of the shared options a program offers (--log-output always).
struct RunFlags {
  std::string fail_exit_status_help;  // empty: no --fail-exit-status
  bool expect_plan = false;           // --expect-plan
  bool progress = false;              // --progress
};

void RegisterRunFlags(FlagSet& flags, RunOptions& options, const RunFlags& offered);

// Trims and lower-cases the words; "unsupported --log-output=%s; must be stdout, stderr or
// none", "unsupported --progress=%s; must be auto, always or never", "--expect-plan is used
// only with --apply".
Status NormalizeRunOptions(RunOptions& options, bool apply);

// The value of --log-output on a command line that has not been parsed yet ("" when absent),
// so that the lines logged during start-up already go where the run asks.
std::string LogOutputOfArgs(int argc, char** argv);

// Sends the log lines (and with them the statement trace) to standard output, standard error
// or nowhere; an unknown word leaves them on standard output.
void ApplyLogOutput(const std::string& where);

}  // namespace farm
