/*
 * Runs a fold as one database transaction. First it locks the planned rows, reloads the plan and
 * requires it to match. Then, in order, it repoints product-warehouse references, deletes absorbed
 * product warehouses while collecting their quantity, moves the survivors to the target warehouse
 * and repoints warehouse references. It then recomputes stock logs, reflows or adds quantity to
 * the merged survivors, soft-deletes the sources and verifies. RepointColumns writes one
 * unnest-joined UPDATE per column when the moves are independent, and otherwise one UPDATE per
 * move and column. Row counts build up in the summary's per-column maps.
 */
#include "maintenance/fold_apply.h"

#include <map>
#include <set>

#include <fmt/format.h>

#include "fifo/catalogue.h"
#include "fifo/service.h"
#include "foundation/fingerprint.h"
#include "foundation/progress.h"
#include "foundation/timefmt.h"
#include "maintenance/batch_update.h"
#include "maintenance/finite_quantities.h"
#include "maintenance/fold_plan.h"
#include "maintenance/fold_prechecks.h"
#include "maintenance/identifiers.h"
#include "maintenance/plan_locks.h"
#include "maintenance/reflow.h"
#include "maintenance/stock_logs.h"

namespace farm::maintenance {
namespace {

// Identifiers after QuotedIdentifier, ready to place directly in SQL text.
struct Quoted {
  std::string table;
  std::string column;
};

// Fails if either name cannot be quoted.
Result<Quoted> Quote(const Reference& ref) {
  TRY_ASSIGN(std::string table, QuotedIdentifier(ref.Table));
  TRY_ASSIGN(std::string column, QuotedIdentifier(ref.Column));
  return Quoted{std::move(table), std::move(column)};
}

// Moves (from -> to) can run as one statement per column when no move's target is another
// move's source (no chains) and every source appears once (a second move of the same source
// finds nothing left, so keeping the first is the same).
bool Independent(const std::vector<std::pair<uint64_t, uint64_t>>& moves) {
  // Two cases show the rule. {(5->7),(6->7)} is independent. {(5->6),(6->7)} is not: run in order,
  // rows at 5 end at 7, but a single join matches each row once by its old value and leaves them
  // at 6. A repeated source such as {(5->6),(5->7)} also returns false.
  std::set<uint64_t> from;
  for (const auto& m : moves) {
    if (!from.insert(m.first).second)
      return false;
  }
  for (const auto& m : moves) {
    if (from.contains(m.second))
      return false;
  }
  return true;
}

// Repoints the columns of refs from each move's source id to its target id, moves in order and
// for each move every column in order, counting rows per column key.
Status RepointColumns(
    const db::Handle& tx, const std::vector<std::pair<uint64_t, uint64_t>>& moves,
    const std::vector<Reference>& refs,
    const std::function<std::string(const Reference&, uint64_t, uint64_t)>& context,
    std::map<std::string, int64_t>& counts) {
  if (moves.empty())
    return Ok();
  // Every name is quoted before anything runs, so a bad name fails before the first write.
  std::vector<Quoted> quoted;
  for (const auto& ref : refs) {
    TRY_ASSIGN(Quoted q, Quote(ref));
    quoted.push_back(std::move(q));
  }
  // Builds one statement per move and per column, with the parameters {to, from} in the order of
  // SET ? and WHERE ?. For example, 3 moves over 4 columns give 12 statements.
  auto singles = [&] {
    std::vector<SingleUpdate> out;
    for (const auto& m : moves) {
      for (size_t i = 0; i < refs.size(); ++i) {
        out.push_back({fmt::format("UPDATE {} SET {} = ? WHERE {} = ?", quoted[i].table,
                                   quoted[i].column, quoted[i].column),
                       {m.second, m.first},
                       context(refs[i], m.first, m.second),
                       refs[i].Key()});
      }
    }
    return out;
  };
  // Moves that chain or repeat a source must run in order, one statement at a time.
  if (!Independent(moves))
    return RunSingles(tx, singles(), counts);
  // Parallel arrays: entry k of from pairs with entry k of to when unnest zips them.
  std::vector<uint64_t> from;
  std::vector<uint64_t> to;
  for (const auto& m : moves) {
    from.push_back(m.first);
    to.push_back(m.second);
  }
  const std::string from_ids = IdArray(from);
  const std::string to_ids = IdArray(to);
  std::vector<BatchUpdate> batches;
  // One statement per column, each sharing the same two id arrays, counted under the column's key.
  for (size_t i = 0; i < refs.size(); ++i) {
    batches.push_back({fmt::format("UPDATE {t} SET {c} = m.to_id FROM unnest(?::bigint[], "
                                   "?::bigint[]) AS m(from_id, to_id) WHERE {t}.{c} = m.from_id",
                                   fmt::arg("t", quoted[i].table), fmt::arg("c", quoted[i].column)),
                       {from_ids, to_ids},
                       refs[i].Key()});
  }
  // RunRewrite receives the batch statements together with the builder of single statements.
  return RunRewrite(tx, batches, singles, counts);
}

}  // namespace

Status VerifyNoSourceRefsRemain(const db::Handle& tx, const FoldVariant& variant,
                                const std::vector<uint64_t>& source_ids,
                                const std::vector<PWMove>& moves, const ReferencePlan& plan) {
  // Counts rows of one column whose value is in ids, with the id list bound as a single parameter.
  auto count = [&](const Reference& ref, const std::vector<uint64_t>& ids) -> Result<int64_t> {
    TRY_ASSIGN(const Quoted q, Quote(ref));
    return db::Scalar<int64_t>(
        tx, fmt::format("SELECT COUNT(*) AS cnt FROM {} WHERE {} IN ?", q.table, q.column), {ids});
  };
  // Only warehouse columns are checked against the source ids. The first column with rows left
  // fails with its count.
  if (!source_ids.empty()) {
    for (const auto& ref : plan.WarehouseRefs) {
      TRY_ASSIGN(const int64_t n, count(ref, source_ids));
      if (n > 0) {
        return std::unexpected(Errorf("verification failed: {} rows still point to {} via {}.{}", n,
                                      variant.source_plural, ref.Table, ref.Column));
      }
    }
  }
  // The absorbed ids are the FromID of each product-warehouse move. They are checked across every
  // product-warehouse column.
  if (!moves.empty()) {
    std::vector<uint64_t> absorbed;
    for (const auto& m : moves)
      absorbed.push_back(m.FromID);
    for (const auto& ref : plan.ProductWarehouseRefs) {
      TRY_ASSIGN(const int64_t n, count(ref, absorbed));
      if (n > 0) {
        return std::unexpected(Errorf(
            "verification failed: {} rows still point to absorbed product_warehouses via {}.{}", n,
            ref.Table, ref.Column));
      }
    }
  }
  return Ok();
}

Result<FoldApplied> ApplyFold(const db::Handle& db, const FoldVariant& variant,
                              const FoldOptions& options, const std::vector<FoldRow>& planned,
                              const ReferencePlan& plan, const RunOptions& run) {
  auto engine = fifo::NewFifoStockV2Service(db);
  // One timestamp serves as both deleted_at and updated_at for every soft-deleted warehouse.
  const Timestamp now = Now();
  FoldApplied out;

  // Any error returned from the lambda is the transaction's result, so nothing it wrote is kept.
  // out is filled inside and returned only after the lambda succeeds.
  auto applied = db::Transaction(db, [&](db::Handle tx) -> Status {
    // 0. Lock what the plan acts on, read it again and go on only with the plan computed.
    TRY(AtStep("lock the plan's rows",
               LockPlanRows(tx, PlanWarehouseIDs(planned), PlanProductWarehouseIDs(planned))));
    // The plan is reloaded only after the locks are held, so the rows acted on below are the ones
    // locked.
    TRY_ASSIGN(out.rows, AtStep("read the plan again", LoadFoldPlan(tx, variant, options)));
    const std::vector<FoldRow>& rows = out.rows;
    TRY(CheckExpectedPlan(run.ExpectPlan, FoldPlanFingerprint(rows)));
    // FoldPlanLines are sorted and carry only ids, so this compares which rows there are, not
    // their order. Quantities go only into the fingerprint checked just above.
    if (FoldPlanLines(rows) != FoldPlanLines(planned)) {
      return std::unexpected(
          PlanChanged(fmt::format("planned {} rows, {} now", planned.size(), rows.size())));
    }
    TRY(AtStep("prechecks", RunPrechecks(tx, variant, options, rows, plan)));
    TRY(AtStep("check quantities", EnsureFiniteQuantities(tx, PlanProductWarehouseIDs(rows))));

    FoldSummary& summary = out.summary;
    // Plan counts come from the reloaded rows. The write steps below add their row counts to the
    // same summary.
    summary = SummarizePlan(variant, rows);
    const auto pw_moves = UniquePWMoves(rows);
    const auto warehouse_moves = UniqueWarehouseMoves(rows);
    const auto survivor_map = BuildSurvivorWarehouseMap(rows);
    const auto merged_survivors = UniqueDuplicateSurvivorIDs(rows);
    const auto source_ids = UniqueSourceWarehouseIDs(rows);

    // 1. Product-warehouse references of absorbed rows move to their survivors.
    std::vector<std::pair<uint64_t, uint64_t>> moves;
    // UniquePWMoves has already dropped self-moves and repeated pairs.
    for (const auto& m : pw_moves)
      moves.emplace_back(m.FromID, m.ToID);
    TRY(AtStep("repoint product-warehouse references",
               RepointColumns(
                   tx, moves, plan.ProductWarehouseRefs,
                   [](const Reference& ref, uint64_t from, uint64_t to) {
                     return fmt::format("move {} from pw {} to {}", ref.Key(), from, to);
                   },
                   summary.UpdatedPWRefs)));

    // 2. The absorbed rows go (product_warehouses has no soft delete). What they held comes
    // from the rows deleted here, under the locks: where no flag group lets the engine recount
    // a survivor, the survivor takes that quantity.
    std::map<uint64_t, std::string> absorbed_qty;  // survivor -> numeric text
    // Quantities are keyed by survivor. A source id moved twice is kept only with its first
    // target.
    if (!pw_moves.empty()) {
      std::vector<uint64_t> from;
      std::vector<uint64_t> to;
      std::set<uint64_t> seen;
      for (const auto& m : pw_moves) {
        if (!seen.insert(m.FromID).second)
          continue;  // a second move of it finds nothing left
        from.push_back(m.FromID);
        to.push_back(m.ToID);
      }
      // The id array is bound twice: once for the DELETE and once for the unnest that maps each
      // deleted id to its survivor. qty is summed as numeric and returned as text, and a null qty
      // counts as 0. For example, absorbed rows 11 (qty 3) and 12 (qty 4.5) into survivor 10 give
      // "7.5" and deleted 2.
      auto deleted = tx.Query(
          "WITH gone AS (DELETE FROM product_warehouses WHERE id = ANY (?::bigint[]) "
          "RETURNING id, qty) SELECT m.to_id, SUM(COALESCE(g.qty, 0))::text AS qty, "
          "COUNT(*) AS deleted FROM gone g JOIN unnest(?::bigint[], ?::bigint[]) AS "
          "m(from_id, to_id) ON g.id = m.from_id GROUP BY m.to_id",
          {IdArray(from), IdArray(from), IdArray(to)});
      if (!deleted) {
        return std::unexpected(Wrap(deleted.error(), "delete absorbed product warehouses"));
      }
      // The int result is a placeholder. The scan runs only for its side effects on absorbed_qty
      // and the summary.
      TRY(db::ScanAll<int>(*deleted, [&](const db::Row& r) {
        absorbed_qty[r.Get<uint64_t>("to_id")] = r.Get<std::string>("qty");
        summary.DeletedProductWarehouses += r.Get<int64_t>("deleted");
        return 0;
      }));
    }

    // 3. The survivors move to the target warehouse.
    if (!survivor_map.empty()) {
      // Parallel arrays in survivor id order, taken from the map.
      std::vector<uint64_t> ids;
      std::vector<uint64_t> targets;
      for (const auto& [id, target] : survivor_map) {
        ids.push_back(id);
        targets.push_back(target);
      }
      // Counts land in UpdatedWarehouseRefs under "product_warehouses.warehouse_id", next to the
      // warehouse column rewrites of step 4.
      TRY(AtStep(
          "move the survivors",
          RunRewrite(
              tx,
              {{"UPDATE product_warehouses SET warehouse_id = m.target FROM unnest(?::bigint[], "
                "?::bigint[]) AS m(id, target) WHERE product_warehouses.id = m.id",
                {IdArray(ids), IdArray(targets)},
                "product_warehouses.warehouse_id"}},
              [&] {
                std::vector<SingleUpdate> singles;
                for (const auto& [id, target] : survivor_map) {
                  singles.push_back({"UPDATE product_warehouses SET warehouse_id = ? WHERE id = ?",
                                     {target, id},
                                     fmt::format("update survivor product_warehouse {} -> "
                                                 "warehouse {}",
                                                 id, target),
                                     "product_warehouses.warehouse_id"});
                }
                return singles;
              },
              summary.UpdatedWarehouseRefs)));
    }

    // 4. Every other reference to a source warehouse moves to its target.
    std::vector<std::pair<uint64_t, uint64_t>> wmoves;
    // UniqueWarehouseMoves keeps one target per source warehouse.
    for (const auto& m : warehouse_moves)
      wmoves.emplace_back(m.SourceWarehouseID, m.TargetWarehouseID);
    TRY(AtStep("repoint warehouse references",
               RepointColumns(
                   tx, wmoves, plan.WarehouseRefs,
                   [](const Reference& ref, uint64_t from, uint64_t to) {
                     return fmt::format("update {} from warehouse {} to {}", ref.Key(), from, to);
                   },
                   summary.UpdatedWarehouseRefs)));

    // 5. and 6. Merged survivors: running balances over the merged history, then FIFO.
    TRY(AtStep("recompute stock logs", RecomputeStockLogs(tx, merged_survivors)));
    // The progress total is the number of merged survivors, and Advance runs once per survivor
    // whichever branch it takes.
    Progress progress(variant.program + ": merged survivors reflowed",
                      static_cast<int64_t>(merged_survivors.size()),
                      Progress::ModeOf(run.Progress));
    // The rule catalogue does not change inside this transaction: read once for all survivors.
    fifo::CatalogueCache catalogue(tx);
    // A survivor that resolves to a flag group is reflowed by the engine. Without a group, the
    // absorbed quantity is added to its qty as numeric: for example, qty 2 plus "7.5" gives 9.5. A
    // survivor with neither is left as recomputed.
    for (const uint64_t survivor : merged_survivors) {
      const std::string step = fmt::format("reflow product_warehouse {}", survivor);
      TRY_ASSIGN(const std::string group, AtStep(step, ResolveFlagGroupForRepair(tx, survivor)));
      if (!group.empty()) {
        TRY(AtStep(step, ReflowAndRecalculateInGroup(*engine, tx, survivor, group, &catalogue)));
      } else if (auto it = absorbed_qty.find(survivor); it != absorbed_qty.end()) {
        TRY(AtStep(step, tx.Exec("UPDATE product_warehouses SET qty = COALESCE(qty, 0) + "
                                 "?::numeric WHERE id = ?",
                                 {it->second, survivor})));
      }
      progress.Advance();
    }
    progress.Finish();

    // 7. The source warehouses are soft-deleted.
    if (options.DeleteSourceWarehouses && !source_ids.empty()) {
      // Warehouses already soft-deleted are left alone. The summary records the number of rows
      // this UPDATE changed.
      auto soft = tx.Exec(
          "UPDATE warehouses SET deleted_at = ?, updated_at = ? WHERE id IN ? AND "
          "deleted_at IS NULL",
          {now, now, source_ids});
      if (!soft)
        return std::unexpected(Wrap(soft.error(), variant.soft_delete));
      summary.SoftDeletedWarehouses = *soft;
    }

    // 8. Verified before it commits.
    return AtStep("verify", VerifyNoSourceRefsRemain(tx, variant, source_ids, pw_moves, plan));
  });
  // An error carries the first failing step. No summary is returned for a run that did not commit.
  if (!applied)
    return std::unexpected(applied.error());
  return out;
}

}  // namespace farm::maintenance
