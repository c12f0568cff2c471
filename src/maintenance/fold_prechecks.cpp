/*
 * Implements the three fold prechecks as count queries against the live data. Each returns an
 * error on its first nonzero count and does nothing when given an empty id list. RunPrechecks
 * derives the id lists from the plan rows: source warehouse ids go to the blocked-reference and
 * purchase-item checks, and survivor plus absorbed product warehouse ids go to the FIFO check.
 * CountIn is the shared counter. Table and column names pass through QuotedIdentifier before being
 * formatted into the SQL, while the ids are bound as a parameter.
 */
#include "maintenance/fold_prechecks.h"

#include <fmt/format.h>

#include "maintenance/fold_plan.h"
#include "maintenance/identifiers.h"
#include "maintenance/lists.h"

namespace farm::maintenance {
namespace {

// Rows of a table whose column holds one of the ids (no soft-delete filter).
Result<int64_t> CountIn(const db::Handle& db, const std::string& table, const std::string& column,
                        const std::vector<uint64_t>& ids) {
  // Both names are validated before any SQL is built; an unsafe name returns the quoting error and
  // no query runs.
  TRY_ASSIGN(const std::string quoted_table, QuotedIdentifier(table));
  TRY_ASSIGN(const std::string quoted_column, QuotedIdentifier(column));
  // The id vector is bound to the single IN ? placeholder, so only validated identifiers are
  // spliced into the query text.
  return db::Scalar<int64_t>(
      db, fmt::format("SELECT COUNT(*) AS cnt FROM {} WHERE {} IN ?", quoted_table, quoted_column),
      {ids});
}

}  // namespace

Status EnsureNoBlockedWarehouseRefs(const db::Handle& db, const FoldVariant& variant,
                                    const std::vector<Reference>& blocked,
                                    const std::vector<uint64_t>& ids) {
  // An empty id list returns at once, so no query with an empty IN parameter is sent from here.
  if (ids.empty())
    return Ok();
  // References are checked in the order given; the first one with any matching rows stops the
  // loop, and later references are not counted.
  for (const auto& ref : blocked) {
    TRY_ASSIGN(const int64_t count, CountIn(db, ref.Table, ref.Column, ids));
    if (count > 0) {
      return std::unexpected(Errorf("found {} rows in {}.{} referencing the {}; aborting", count,
                                    ref.Table, ref.Column, variant.source_ids));
    }
  }
  return Ok();
}

Status EnsureNoPurchaseItemWarehouseConflicts(const db::Handle& db, const FoldVariant& v,
                                              const std::vector<uint64_t>& ids) {
  if (ids.empty())
    return Ok();
  // In wrong-location mode only warehouses whose location differs from their kandang's are
  // considered; IS DISTINCT FROM also treats a NULL warehouse location as different.
  const std::string location_condition =
      v.wrong_location_only ? " AND w.location_id IS DISTINCT FROM k.location_id" : "";
  // For each purchase item in a live kandang warehouse among the ids, the lateral join picks the
  // lowest-id live LOKASI warehouse of the kandang's location as the target. The count is of
  // existing purchase items with the same purchase and product already in that target. The lateral
  // alias is w2 in wrong-location mode and the variant's target alias otherwise.
  const std::string sql = fmt::format(
      "WITH {cte} AS (SELECT pi.id AS {src}_purchase_item_id, pi.purchase_id, pi.product_id, "
      "pi.warehouse_id AS {src}_warehouse_id, {t}.id AS {tgt}_warehouse_id "
      "FROM purchase_items pi "
      "JOIN warehouses w ON w.id = pi.warehouse_id AND w.deleted_at IS NULL "
      "JOIN kandangs k ON k.id = w.kandang_id AND k.deleted_at IS NULL "
      "JOIN LATERAL (SELECT w2.id, w2.name FROM warehouses w2 WHERE w2.location_id = "
      "k.location_id AND UPPER(COALESCE(w2.type, '')) = 'LOKASI' AND w2.deleted_at IS NULL "
      "ORDER BY w2.id ASC LIMIT 1) {t} ON TRUE "
      "WHERE pi.warehouse_id IN ? AND w.kandang_id IS NOT NULL{location}) "
      "SELECT COUNT(*) AS cnt FROM {cte} {x} JOIN purchase_items target ON "
      "target.purchase_id = {x}.purchase_id AND target.product_id = {x}.product_id AND "
      "target.warehouse_id = {x}.{tgt}_warehouse_id",
      fmt::arg("cte", v.pairs_cte), fmt::arg("x", v.pairs_alias), fmt::arg("src", v.source_word),
      fmt::arg("tgt", v.target_word), fmt::arg("t", v.wrong_location_only ? "w2" : v.target_alias),
      fmt::arg("location", location_condition));
  TRY_ASSIGN(const int64_t count, db::Scalar<int64_t>(db, sql, {ids}));
  if (count > 0) {
    return std::unexpected(Errorf(
        "found {} purchase_item uniqueness collisions on (purchase_id, product_id, warehouse_id); "
        "aborting",
        count));
  }
  return Ok();
}

Status EnsureNoInFlightFifoArtifacts(const db::Handle& db, const std::vector<uint64_t>& ids) {
  if (ids.empty())
    return Ok();
  // Both FIFO tables are matched on product_warehouse_id; the first table with rows ends the check
  // with an error naming that table.
  for (const char* table :
       {"fifo_stock_v2_reflow_checkpoints", "fifo_stock_v2_shadow_allocations"}) {
    TRY_ASSIGN(const int64_t count, CountIn(db, table, "product_warehouse_id", ids));
    if (count > 0) {
      return std::unexpected(
          Errorf("found {} in-flight FIFO rows in {} for affected product warehouses; aborting",
                 count, table));
    }
  }
  return Ok();
}

Status RunPrechecks(const db::Handle& db, const FoldVariant& variant, const FoldOptions& options,
                    const std::vector<FoldRow>& rows, const ReferencePlan& plan) {
  // Source ids are computed once and shared by the two warehouse-level checks.
  const auto sources = UniqueSourceWarehouseIDs(rows);
  // The blocked-reference check needs both conditions: the source warehouses are to be deleted and
  // the skip flag is off. The purchase-item check below always runs.
  if (options.DeleteSourceWarehouses && !options.SkipBlockedRefsCheck) {
    TRY(EnsureNoBlockedWarehouseRefs(db, variant, plan.BlockedWarehouseRefs, sources));
  }
  TRY(EnsureNoPurchaseItemWarehouseConflicts(db, variant, sources));
  // Survivor and absorbed ids are merged into one list, so a single check covers every product
  // warehouse the merge touches.
  TRY(EnsureNoInFlightFifoArtifacts(
      db, MergeUintSlices({UniqueSurvivorIDs(rows), UniqueAbsorbedIDs(rows)})));
  return Ok();
}

}  // namespace farm::maintenance
