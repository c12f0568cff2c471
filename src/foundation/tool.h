// The shared start of every program, after InitProcess: parse the flags (usage and exit 2 on a
// parsing error), normalise them (fatal stop "invalid flags: %v" on an invalid value).
#pragma once

#include <string_view>

#include "foundation/error.h"
#include "foundation/fatal.h"
#include "foundation/flags.h"
#include "foundation/run_options.h"

namespace farm {

template <class Options>
struct ToolFlags {
  Options options;
  RunOptions run;
};

// register_flags(FlagSet&, Options&) registers the program's flags beside the shared ones it
// offers; normalize(Options) returns Result<Options>; apply_of(Options) tells whether the run
// applies. A normalisation error of either is the fatal stop "invalid flags: %v". The log
// lines and the statement trace then go where --log-output says.
template <class Options, class Register, class Normalize, class ApplyOf>
ToolFlags<Options> ParseToolFlagsOrExit(int argc, char** argv, Register&& register_flags,
                                        Normalize&& normalize, const RunFlags& offered,
                                        ApplyOf&& apply_of) {
  Options raw;
  RunOptions run;
  FlagSet flags(argv[0]);
  register_flags(flags, raw);
  RegisterRunFlags(flags, run, offered);
  ParseCommandLineOrExit(flags, argc, argv);
  auto options = normalize(std::move(raw));
  if (!options)
    Fatalf("invalid flags: {}", options.error().message);
  if (auto checked = NormalizeRunOptions(run, apply_of(*options)); !checked)
    Fatalf("invalid flags: {}", checked.error().message);
  ApplyLogOutput(run.LogOutput);
  return {std::move(*options), std::move(run)};
}

// Writes a report to standard output at once.
void WriteReport(std::string_view text);

// The fatal stop of a failed apply transaction, telling the truth about what the database now
// holds: "apply failed: %v" when the transaction was rolled back (a lost connection adds that
// the server rolled it back), and "apply outcome unknown: ..." when the connection was lost
// during COMMIT, with how to find out.
[[noreturn]] void FatalApply(const Error& error);
// The message FatalApply writes.
std::string ApplyFailureMessage(const Error& error);

}  // namespace farm
