/*
 * Registers the flags shared by the programs, checks their values after parsing and routes the
 * logger. LogOutputOfArgs and ApplyLogOutput let the log destination be set before flags are
 * parsed; NormalizeRunOptions then validates the parsed words.
 */
#include "foundation/run_options.h"

#include <cstdio>
#include <string_view>

#include "foundation/log.h"
#include "foundation/text.h"

namespace farm {

void RegisterRunFlags(FlagSet& flags, RunOptions& o, const RunFlags& offered) {
  flags.String("log-output", &o.LogOutput, "stdout",
               "Where log lines and the statement trace go: stdout, stderr or none (with stderr "
               "or none, standard output holds the report alone)");
  // --fail-exit-status is registered only when the program supplies help text for it.
  if (!offered.fail_exit_status_help.empty())
    flags.Bool("fail-exit-status", &o.FailExitStatus, false, offered.fail_exit_status_help);
  if (offered.expect_plan) {
    flags.String("expect-plan", &o.ExpectPlan, "",
                 "With --apply: apply only the plan whose fingerprint the dry run printed; when "
                 "the plan is no longer that one, stop before anything is written");
  }
  if (offered.progress) {
    flags.String("progress", &o.Progress, "auto",
                 "Progress of an apply on standard error: auto (after 2 s; one updating line on "
                 "a terminal, a line every 5 s otherwise), always or never");
  }
}

// Each word is trimmed and lower-cased, an empty word takes its default, and the first bad value
// returns an error; " STDERR " becomes "stderr". The plan fingerprint is only trimmed, so its case
// is kept.
Status NormalizeRunOptions(RunOptions& o, bool apply) {
  o.LogOutput = ToLower(TrimView(o.LogOutput));
  if (o.LogOutput.empty())
    o.LogOutput = "stdout";
  if (o.LogOutput != "stdout" && o.LogOutput != "stderr" && o.LogOutput != "none") {
    return std::unexpected(
        Errorf("unsupported --log-output={}; must be stdout, stderr or none", o.LogOutput));
  }
  o.Progress = ToLower(TrimView(o.Progress));
  if (o.Progress.empty())
    o.Progress = "auto";
  if (o.Progress != "auto" && o.Progress != "always" && o.Progress != "never") {
    return std::unexpected(
        Errorf("unsupported --progress={}; must be auto, always or never", o.Progress));
  }
  o.ExpectPlan = Trim(o.ExpectPlan);
  // A non-empty fingerprint without an apply is an error.
  if (!o.ExpectPlan.empty() && !apply)
    return std::unexpected(MakeError("--expect-plan is used only with --apply"));
  return Ok();
}

std::string LogOutputOfArgs(int argc, char** argv) {
  std::string found;
  // One or two dashes are accepted, as in "-log-output=x" or "--log-output x". The last occurrence
  // wins, and scanning stops at "--".
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--")
      break;
    // Values of other flags are passed over like any word that is no flag.
    if (arg.starts_with("--"))
      arg.remove_prefix(2);
    else if (arg.starts_with("-"))
      arg.remove_prefix(1);
    else
      continue;
    if (arg.starts_with("log-output=")) {
      found = std::string(arg.substr(11));
    } else if (arg == "log-output" && i + 1 < argc) {
      // The next argument is taken as the value, and the loop skips over it.
      found = argv[++i];
    }
  }
  return ToLower(TrimView(found));
}

// The comparison is exact, so "STDERR" or an empty word leaves output on standard output.
void ApplyLogOutput(const std::string& where) {
  if (where == "stderr")
    log::SetOutput(stderr);
  else if (where == "none")
    log::SetOutput(nullptr);
  else
    log::SetOutput(stdout);
}

}  // namespace farm
