/*
 * Computes, prints and checks the short plan fingerprint that ties an applying run to a dry run
 * that was reviewed.
 */
#include "foundation/fingerprint.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "foundation/sha256.h"

namespace farm {

std::string PlanFingerprint(std::vector<std::string> lines) {
  // Sorting first makes the hash independent of row order. The lines are taken by value, so the
  // caller's vector keeps its order.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += '\n';
  }
  return Sha256Hex(text).substr(0, 16);
}

void WritePlanFingerprint(const std::string& fingerprint) {
  std::fflush(stdout);
  std::fputs(fmt::format("plan fingerprint: {} (to apply exactly this plan: --apply "
                         "--expect-plan={})\n",
                         fingerprint, fingerprint)
                 .c_str(),
             stderr);
  std::fflush(stderr);
}

Status CheckExpectedPlan(const std::string& expected, const std::string& actual) {
  // An empty expected fingerprint turns the check off, so any plan passes.
  if (expected.empty() || expected == actual)
    return Ok();
  return std::unexpected(Errorf(
      "the plan changed since it was reviewed (expected fingerprint {}, the plan now has {}); "
      "nothing was written",
      expected, actual));
}

}  // namespace farm
