// Gather: the rows of one lane of one shard, from every source table the active route rules
// name, as one list in FIFO order (sort date, trait priority, source table, id). One
// statement per page: a sub-select per rule, joined by UNION ALL, ordered and limited.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "dataaccess/param.h"
#include "fifo/catalogue.h"
#include "fifo/types.h"

namespace farm::fifo {

inline constexpr int64_t kDefaultGatherLimit = 1000;

// Trim, upper-case; blank becomes CONSUME.
std::string NormalizeAllocationPurpose(std::string_view purpose);

// Qualifies bare deleted_at words of a scope condition with the source alias (src.deleted_at),
// leaving quoted literals, quoted identifiers and already qualified words alone.
std::string NormalizeScopeSQL(std::string_view scope);

struct SortExpr {
  std::string expr;
  std::string join;  // LEFT JOIN of the date table, or empty
};
Result<SortExpr> BuildSortExpr(const TraitRule& trait);

struct SubQuery {
  std::string sql;
  db::Params params;
};
Result<SubQuery> BuildGatherSubquery(const RouteRule& rule, const TraitRule& trait,
                                     const GatherRequest& request);

// The page size a request asks for: its limit, else the default, else 1000.
int64_t EffectiveLimit(int64_t requested, int64_t default_limit);

// One page; no validation of its own.
Result<std::vector<GatherRow>> GatherRows(CatalogueCache& catalogue, GatherRequest request,
                                          int64_t default_limit);
// Every page, following the cursor.
Result<std::vector<GatherRow>> GatherAllRows(CatalogueCache& catalogue, GatherRequest request,
                                             int64_t default_limit);

// Points a request's cursor just past a row.
void SetCursorAfter(GatherRequest& request, const GatherRow& row);

}  // namespace farm::fifo
