/*
 * Merges reference lists and id lists into sorted vectors without duplicates, and renders a count
 * map as indented key=value lines; the three functions share no state and work only on their
 * arguments.
 */
#include "maintenance/lists.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "maintenance/identifiers.h"

namespace farm::maintenance {

std::vector<Reference> MergeReferences(const std::vector<std::vector<Reference>>& lists) {
  std::vector<Reference> merged;
  ReferenceSet taken;
  for (const auto& list : lists) {
    for (const auto& ref : list) {
      if (!IsSafeIdentifier(ref.Table) || !IsSafeIdentifier(ref.Column))
        continue;
      // The first reference with a key wins; a Reference holds only Table and Column, so a later
      // one with the same key is identical and dropping it loses nothing.
      if (!taken.insert(ref.Key()).second)
        continue;
      merged.push_back(ref);
    }
  }
  // std::string's < compares bytes, so {"b","x"} and {"a","y"} come out as a.y then b.x.
  std::sort(merged.begin(), merged.end(), [](const Reference& a, const Reference& b) {
    if (a.Table != b.Table)
      return a.Table < b.Table;
    return a.Column < b.Column;
  });
  return merged;
}

std::vector<uint64_t> MergeUintSlices(const std::vector<std::vector<uint64_t>>& lists) {
  std::set<uint64_t> ids;
  for (const auto& list : lists) {
    for (const uint64_t id : list) {
      // std::set drops repeats and iterates ascending, so {{3,0,1},{1,2}} gives {1,2,3}.
      if (id != 0)
        ids.insert(id);
    }
  }
  return {ids.begin(), ids.end()};
}

std::string PrintSortedCounts(const std::map<std::string, int64_t>& counts) {
  // std::map keeps its keys in byte order already.
  std::string out;
  for (const auto& [key, count] : counts)
    out += fmt::format("  {}={}\n", key, count);
  return out;
}

}  // namespace farm::maintenance
