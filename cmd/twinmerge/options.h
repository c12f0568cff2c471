// Command line of twinmerge.
#pragma once

#include <string>

#include "foundation/error.h"
#include "foundation/flags.h"

namespace twinmerge {

struct Options {
  bool Apply = false;     // merge; otherwise a dry run
  std::string Output;     // "table" or "json"
  std::string DBSSLMode;  // replaces the configured sslmode when not empty
  std::string AreaName;   // exact area name; empty means all areas
};

// Registers the flags on a flag set; NormalizeOptions then trims, cases and checks them.
void RegisterFlags(farm::FlagSet& flags, Options& options);
farm::Result<Options> NormalizeOptions(Options options);

}  // namespace twinmerge
