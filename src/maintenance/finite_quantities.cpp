/*
 * Finds the first non-finite quantity among the rows tied to a set of product warehouses.
 * QuantityColumns builds the list of columns to check. It starts with five fixed ledger columns
 * and adds the quantity columns of active route rules, keeping only tables and columns the
 * catalogue reports. EnsureFiniteQuantities then sends one UNION ALL query with one branch per
 * column, each returning at most one bad row. The lowest branch number wins. The row found becomes
 * a NonFiniteQuantity error naming the value, table, column and row id.
 */
#include "maintenance/finite_quantities.h"

#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "dataaccess/nonfinite.h"
#include "fifo/catalogue.h"
#include "maintenance/batch_update.h"

namespace farm::maintenance {
namespace {

// id_column is the row id put in the error, and product_warehouse_column is matched against the
// given ids. The tuple order (table, column, pw, id) drives operator<, so the std::set below drops
// rules that name the same four columns.
struct QuantityColumn {
  std::string table;
  std::string id_column;
  std::string product_warehouse_column;
  std::string column;
  auto Key() const { return std::tie(table, column, product_warehouse_column, id_column); }
  bool operator<(const QuantityColumn& o) const { return Key() < o.Key(); }
};

// The columns of the ledger tables, then those of every active route rule of an active flag
// group (names checked). A rule naming a table or column that does not exist is the engine's
// to report when it routes through that rule; it adds nothing here, so a stale rule the
// engine never uses does not stop every repair.
Result<std::vector<QuantityColumn>> QuantityColumns(const db::Handle& h) {
  // In product_warehouses, the row's own id is the product-warehouse key, so id serves as both the
  // id and the pw column.
  std::vector<QuantityColumn> out = {
      {"product_warehouses", "id", "id", "qty"},
      {"stock_logs", "id", "product_warehouse_id", "increase"},
      {"stock_logs", "id", "product_warehouse_id", "decrease"},
      {"stock_logs", "id", "product_warehouse_id", "stock"},
      {"stock_allocations", "id", "product_warehouse_id", "qty"},
  };
  // DISTINCT folds identical rule rows together, and the join keeps only rules whose flag group is
  // active.
  TRY_ASSIGN(db::Rows rules,
             h.Query("SELECT DISTINCT rr.source_table, rr.source_id_column, "
                     "rr.product_warehouse_col, rr.quantity_col, rr.used_quantity_col, "
                     "rr.pending_quantity_col FROM fifo_stock_v2_route_rules rr "
                     "JOIN fifo_stock_v2_flag_groups fg ON fg.code = rr.flag_group_code "
                     "AND fg.is_active = TRUE WHERE rr.is_active = TRUE"));
  struct RuleColumns {
    std::string table, id, pw;
    std::vector<std::string> quantities;
  };
  TRY_ASSIGN(
      const auto scanned, db::ScanAll<RuleColumns>(rules, [](const db::Row& r) {
        RuleColumns c{r.Get<std::string>("source_table"),
                      r.Get<std::string>("source_id_column"),
                      r.Get<std::string>("product_warehouse_col"),
                      {}};
        // Each of the three optional columns is skipped when it is null or holds only spaces and
        // tabs. For example, a used_quantity_col of "  " adds nothing.
        for (const char* column : {"quantity_col", "used_quantity_col", "pending_quantity_col"}) {
          const auto name = r.GetOpt<std::string>(column);
          if (name && name->find_first_not_of(" \t") != std::string::npos)
            c.quantities.push_back(*name);
        }
        return c;
      }));
  std::set<std::string> tables;
  for (const RuleColumns& c : scanned)
    tables.insert(c.table);
  // Column types are loaded only for the tables the rules name. exists() tests the (table, column)
  // pair against that result.
  TRY_ASSIGN(const auto existing, fifo::LoadColumnTypes(h, tables));
  const auto exists = [&](const std::string& table, const std::string& column) {
    return existing.contains({table, column});
  };
  std::set<QuantityColumn> routed;
  for (const RuleColumns& c : scanned) {
    // An unsafe name fails the whole check. A table or column that is merely missing is skipped
    // below instead.
    TRY_ASSIGN(std::string table, fifo::MustSafeIdentifier(c.table));
    TRY_ASSIGN(std::string id, fifo::MustSafeIdentifier(c.id));
    TRY_ASSIGN(std::string pw, fifo::MustSafeIdentifier(c.pw));
    // Without its id or product-warehouse column, a rule cannot be filtered or reported, so none
    // of its quantity columns are added.
    if (!exists(table, id) || !exists(table, pw))
      continue;
    for (const std::string& name : c.quantities) {
      TRY_ASSIGN(std::string checked, fifo::MustSafeIdentifier(name));
      if (exists(table, checked))
        routed.insert({table, id, pw, std::move(checked)});
    }
  }
  // The routed columns follow the fixed ones in set order, so the ledger columns get the lowest
  // ord values and are reported first when several columns hold bad values.
  out.insert(out.end(), routed.begin(), routed.end());
  return out;
}

}  // namespace

Status EnsureFiniteQuantities(const db::Handle& h,
                              const std::vector<uint64_t>& product_warehouse_ids) {
  // With no ids there is nothing to check, and no query is sent.
  if (product_warehouse_ids.empty())
    return Ok();
  TRY_ASSIGN(const std::vector<QuantityColumn> columns, QuantityColumns(h));
  // The id array is bound once as the first parameter. Every branch reads it through the ids CTE.
  std::string sql = "WITH ids AS (SELECT unnest(?::bigint[]) AS id) ";
  db::Params params = {IdArray(product_warehouse_ids)};
  // Branch i carries ord = i and binds its table and column as two text parameters after the
  // array. Identifiers are put into the SQL text directly. For example, stock_logs.decrease is the
  // third entry, so its ord is 2.
  for (size_t i = 0; i < columns.size(); ++i) {
    const QuantityColumn& c = columns[i];
    if (i > 0)
      sql += " UNION ALL ";
    sql += fmt::format(
        "(SELECT {ord} AS ord, ?::text AS tbl, ?::text AS col, t.{id}::bigint AS id, "
        "t.{col}::text AS value FROM {table} t WHERE t.{pw} IN (SELECT id FROM ids) AND {bad} "
        "LIMIT 1)",
        fmt::arg("ord", i), fmt::arg("id", c.id_column), fmt::arg("col", c.column),
        fmt::arg("table", c.table), fmt::arg("pw", c.product_warehouse_column),
        fmt::arg("bad", db::NonFiniteCondition("t." + c.column)));
    params.emplace_back(c.table);
    params.emplace_back(c.column);
  }
  // Each branch already stops at one row. The outer ORDER BY ord then picks the branch earliest in
  // the column list.
  sql += " ORDER BY ord LIMIT 1";
  TRY_ASSIGN(db::Rows found, h.Query(sql, params));
  // No row means every checked quantity is finite.
  if (found.Empty())
    return Ok();
  struct Found {
    std::string value, table, column;
    uint64_t id = 0;
  };
  // The outer LIMIT 1 leaves at most one row, so first[0] is the only candidate.
  TRY_ASSIGN(const auto first, db::ScanAll<Found>(found, [](const db::Row& r) {
               return Found{r.Get<std::string>("value"), r.Get<std::string>("tbl"),
                            r.Get<std::string>("col"), r.Get<uint64_t>("id")};
             }));
  return std::unexpected(
      db::NonFiniteQuantity(first[0].value, first[0].table, first[0].column, first[0].id));
}

}  // namespace farm::maintenance
