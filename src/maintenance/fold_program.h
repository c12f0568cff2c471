// The program flow of a fold (relinker, coopfold): start-up, flags, connect, plan, reference
// plan, prechecks, optional apply, report. Fatal stops end the process with status 1.
#pragma once

#include "foundation/error.h"
#include "foundation/flags.h"
#include "maintenance/fold_types.h"

namespace farm::maintenance {

// Registers the variant's flags on a flag set; NormalizeFoldOptions trims and checks them
// ("unsupported --output=%s").
void RegisterFoldFlags(FlagSet& flags, const FoldVariant& variant, FoldOptions& options);
Result<FoldOptions> NormalizeFoldOptions(FoldOptions options);

// Runs the whole program; returns the exit status after a printed report.
int RunFoldProgram(const FoldVariant& variant, int argc, char** argv);

}  // namespace farm::maintenance
