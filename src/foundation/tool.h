// The shared start of every program, after InitProcess: parse the flags (usage and exit 2 on a
// parsing error), normalise them (fatal stop "invalid flags: %v" on an invalid value).
#pragma once

#include <string_view>

#include "foundation/error.h"
#include "foundation/fatal.h"
#include "foundation/flags.h"

namespace farm {

// register_flags(FlagSet&, Options&) registers the program's flags; normalize(Options) returns
// Result<Options>.
template <class Options, class Register, class Normalize>
Options ParseToolFlagsOrExit(int argc, char** argv, Register&& register_flags,
                             Normalize&& normalize) {
  Options raw;
  FlagSet flags(argv[0]);
  register_flags(flags, raw);
  ParseCommandLineOrExit(flags, argc, argv);
  auto options = normalize(std::move(raw));
  if (!options)
    Fatalf("invalid flags: {}", options.error().message);
  return std::move(*options);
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
