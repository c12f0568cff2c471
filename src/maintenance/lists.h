// List operations of the maintenance kit: merging reference lists and id lists, and the
// per-column count lines of the reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "maintenance/reference.h"

namespace farm::maintenance {

// The references of all lists, in list order: a reference whose table or column is not a safe
// identifier is dropped silently, a key already taken is dropped; the result is sorted by
// Table, then Column, byte by byte.
std::vector<Reference> MergeReferences(const std::vector<std::vector<Reference>>& lists);

// The ids of all lists without 0 and without duplicates, ascending.
std::vector<uint64_t> MergeUintSlices(const std::vector<std::vector<uint64_t>>& lists);

// One line "  <key>=<count>\n" per key, keys in byte order; nothing for an empty map. The
// caller prints the text.
std::string PrintSortedCounts(const std::map<std::string, int64_t>& counts);

}  // namespace farm::maintenance
