// Command line of tallycheck.
#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/flags.h"

namespace tallycheck {

struct Options {
  std::string Output;
  std::string AreaName;
  std::string KandangLocationName;
  std::string DBSSLMode;
  std::string VerifyCase;
};

// Registers the flags on a flag set; NormalizeOptions then trims, cases and checks them.
void RegisterFlags(farm::FlagSet& flags, Options& options);
farm::Result<Options> NormalizeOptions(Options options);

}  // namespace tallycheck
