// What the database catalogue says about references to warehouses and product warehouses,
// and the guard that refuses columns the repairs do not know how to rewrite. Both only read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/error.h"
#include "maintenance/reference.h"

namespace farm::maintenance {

// Every single-column foreign key from a table of schema public to the given table of schema
// public, ordered by table and column name, duplicates kept. Fails when any foreign key (from
// any schema) to that table spans several columns, and when a discovered name is not a safe
// identifier.
Result<std::vector<Reference>> DiscoverSingleColumnFKReferences(const db::Handle& db,
                                                                std::string_view referenced_table);

// Every column of a table or view in schema public whose name is LIKE column_pattern and NOT
// LIKE each exclusion pattern must be one of the handled references; the first one that is not
// fails with "unhandled warehouse-related column discovered: <table.column>".
Status EnsureHandledColumns(const db::Handle& db, std::string_view column_pattern,
                            const std::vector<Reference>& handled,
                            const std::vector<std::string>& exclusion_patterns);

}  // namespace farm::maintenance
