/*
 * Reads the PostgreSQL catalogue to find which columns refer to a table and whether they can be
 * rewritten. DiscoverSingleColumnFKReferences runs two SELECTs. The first counts foreign keys into
 * the table that span other than one column and refuses if there are any. The second lists the
 * single-column keys whose referencing table is in public. EnsureHandledColumns lists the
 * information_schema columns that match a name pattern and fails on the first one missing from a
 * given set of references. CatalogueRow reads the rows of both functions, and the names are
 * trimmed before use.
 */
#include "maintenance/discovery.h"

#include <fmt/format.h>

#include "foundation/text.h"
#include "maintenance/identifiers.h"

namespace farm::maintenance {
namespace {

// A row of the catalogue queries.
struct CatalogueRow {
  std::string Table;
  std::string Column;

  // Reads by the aliases table_name and column_name, so every query scanned into this row must
  // return columns under exactly those names.
  static CatalogueRow Scan(const db::Row& r) {
    return {r.Get<std::string>("table_name"), r.Get<std::string>("column_name")};
  }
};

}  // namespace

Result<std::vector<Reference>> DiscoverSingleColumnFKReferences(const db::Handle& db,
                                                                std::string_view referenced_table) {
  // Keys over several columns cannot be rewritten one column at a time; they are refused
  // whatever schema the referencing table lives in.
  TRY_ASSIGN(const int64_t multi_column,
             db::Scalar<int64_t>(db,
                                 "SELECT COUNT(*) AS cnt FROM pg_constraint c "
                                 "JOIN pg_class ref ON ref.oid = c.confrelid "
                                 "JOIN pg_namespace ref_ns ON ref_ns.oid = ref.relnamespace "
                                 "WHERE c.contype = 'f' AND ref_ns.nspname = 'public' "
                                 "AND ref.relname = ? "
                                 "AND COALESCE(array_length(c.conkey, 1), 0) <> 1",
                                 {std::string(referenced_table)}));
  // Any count above zero stops before the listing query runs. For example, two composite keys give
  // "table X has 2 multi-column foreign keys".
  if (multi_column > 0) {
    return std::unexpected(Errorf(
        "table {} has {} multi-column foreign keys; command only supports single-column rewrites",
        referenced_table, multi_column));
  }

  // With the array length fixed at 1, conkey[1] is the key's only column. A key whose conkey is
  // null counts as length 0, so the first query counts it and this query leaves it out.
  TRY_ASSIGN(auto rows, db::Select<CatalogueRow>(
                            db,
                            "SELECT src.relname AS table_name, src_att.attname AS column_name "
                            "FROM pg_constraint c "
                            "JOIN pg_class src ON src.oid = c.conrelid "
                            "JOIN pg_namespace src_ns ON src_ns.oid = src.relnamespace "
                            "JOIN pg_class ref ON ref.oid = c.confrelid "
                            "JOIN pg_namespace ref_ns ON ref_ns.oid = ref.relnamespace "
                            "JOIN pg_attribute src_att ON src_att.attrelid = src.oid "
                            "AND src_att.attnum = c.conkey[1] "
                            "WHERE c.contype = 'f' AND src_ns.nspname = 'public' "
                            "AND ref_ns.nspname = 'public' AND ref.relname = ? "
                            "AND COALESCE(array_length(c.conkey, 1), 0) = 1 "
                            "ORDER BY src.relname ASC, src_att.attname ASC",
                            {std::string(referenced_table)}));
  std::vector<Reference> refs;
  refs.reserve(rows.size());
  for (const auto& row : rows) {
    // Names are trimmed before the check, and one bad name fails the whole call, so no partial
    // list is returned.
    Reference ref{Trim(row.Table), Trim(row.Column)};
    if (!IsSafeIdentifier(ref.Table) || !IsSafeIdentifier(ref.Column)) {
      return std::unexpected(
          Errorf("unsafe identifier discovered while inspecting {} references: {}.{}",
                 referenced_table, ref.Table, ref.Column));
    }
    refs.push_back(std::move(ref));
  }
  return refs;
}

Status EnsureHandledColumns(const db::Handle& db, std::string_view column_pattern,
                            const std::vector<Reference>& handled,
                            const std::vector<std::string>& exclusion_patterns) {
  // The parameters follow the placeholder order: the pattern first, then each exclusion in order.
  // For example, pattern "%warehouse_id" with exclusions {"%_old"} gives two placeholders and two
  // parameters.
  std::string sql =
      "SELECT table_name, column_name FROM information_schema.columns "
      "WHERE table_schema = 'public' AND column_name LIKE ?";
  db::Params params{std::string(column_pattern)};
  for (const auto& exclusion : exclusion_patterns) {
    sql += " AND column_name NOT LIKE ?";
    params.emplace_back(exclusion);
  }
  sql += " ORDER BY table_name ASC, column_name ASC";
  TRY_ASSIGN(const auto rows, db::Select<CatalogueRow>(db, sql, params));

  // Matching uses Reference::Key() on the trimmed names. Rows come in table and column order, so
  // the error names the first unmatched column in that order.
  const ReferenceSet handled_keys = MakeReferenceSet(handled);
  for (const auto& row : rows) {
    const Reference ref{Trim(row.Table), Trim(row.Column)};
    if (!handled_keys.contains(ref.Key())) {
      return std::unexpected(
          Errorf("unhandled warehouse-related column discovered: {}", ref.Key()));
    }
  }
  // No matching columns at all also passes.
  return Ok();
}

}  // namespace farm::maintenance
