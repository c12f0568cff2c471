// Plan fingerprints: what lets an operator apply exactly the plan a dry run showed. A plan is
// described by one line per row it acts on (ids and quantities, never timestamps or run ids);
// the fingerprint is a short hash over those lines in sorted order, so it is the same for the
// same data whatever order ties come back in.
#pragma once

#include <string>
#include <vector>

#include "foundation/error.h"

namespace farm {

// The first 16 hex digits of the SHA-256 of the sorted lines, each ended by a line feed.
std::string PlanFingerprint(std::vector<std::string> lines);

// What every dry run ends with, on standard error:
// "plan fingerprint: <fp> (to apply exactly this plan: --apply --expect-plan=<fp>)".
void WritePlanFingerprint(const std::string& fingerprint);

// Nothing when no fingerprint is expected or it is the actual one; otherwise "the plan changed
// since it was reviewed (expected fingerprint <e>, the plan now has <a>); nothing was written".
Status CheckExpectedPlan(const std::string& expected, const std::string& actual);

}  // namespace farm
