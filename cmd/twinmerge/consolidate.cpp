/*
 * Merges duplicate product_warehouses rows into one survivor per group, inside a single
 * transaction. ApplyConsolidation locks the planned rows, reads the groups again and stops if they
 * differ from the plan or from the expected fingerprint. It then checks that the quantities are
 * finite and repoints every listed reference column from absorbed ids to survivors. MergeGroups
 * then writes the survivor totals, deletes the absorbed rows, recomputes stock logs and reflows
 * each survivor through the FIFO engine. GroupLines, GroupsFingerprint and
 * GroupProductWarehouseIDs derive the comparison keys and the lock set from the groups, and
 * ConsolidateSummary collects counts from every step.
 */
#include "twinmerge/consolidate.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "fifo/catalogue.h"
#include "fifo/service.h"
#include "foundation/fingerprint.h"
#include "foundation/progress.h"
#include "foundation/text.h"
#include "maintenance/batch_update.h"
#include "maintenance/finite_quantities.h"
#include "maintenance/identifiers.h"
#include "maintenance/plan_locks.h"
#include "maintenance/reflow.h"
#include "maintenance/stock_logs.h"

namespace twinmerge {
namespace {

using farm::maintenance::Reference;

// Points every row of table.column that holds an absorbed id at that id's survivor, for all
// groups in one statement. Absorbed ids belong to exactly one group and no survivor is
// absorbed anywhere, so each row changes at most once and the row count equals the sum of the
// counts of one update per group.
farm::Result<int64_t> RepointColumn(const farm::db::Handle& tx, const Reference& ref,
                                    const std::string& absorbed, const std::string& survivors) {
  // Both names are quoted before they are put into the SQL text; a quoting error is returned
  // as-is.
  TRY_ASSIGN(const std::string table, farm::maintenance::QuotedIdentifier(ref.Table));
  TRY_ASSIGN(const std::string column, farm::maintenance::QuotedIdentifier(ref.Column));
  // The two arrays are paired by position. For example, absorbed {12,15} with survivors {10,10}
  // rewrites 12 and 15 to 10. The result is the number of rows updated.
  return tx.Exec(fmt::format("UPDATE {0} AS t SET {1} = m.survivor_id "
                             "FROM unnest(?::bigint[], ?::bigint[]) AS m(absorbed_id, survivor_id) "
                             "WHERE t.{1} = m.absorbed_id",
                             table, column),
                 {absorbed, survivors});
}

// The survivors take their groups' totals, the absorbed rows go and the survivors' ledgers are
// recomputed, each as one statement for all groups (a group touches only its own rows, so this
// is what one statement per group leaves, with the same counts and error words); then each
// survivor is reflowed.
farm::Status MergeGroups(farm::fifo::Service& engine, const farm::db::Handle& tx,
                         const std::vector<const DuplicateGroup*>& merged,
                         const std::vector<uint64_t>& absorbed, ConsolidateSummary& summary,
                         farm::Progress& progress) {
  // survivors and totals stay aligned by index, with one entry per merged group, as the unnest
  // pairing requires.
  std::vector<uint64_t> survivors;
  std::vector<std::string> totals;
  for (const DuplicateGroup* g : merged) {
    survivors.push_back(g->SurvivorID);
    // The totals are joined with commas inside braces to form the numeric[] literal that goes with
    // the survivor ids.
    totals.push_back(farm::ShortestDouble(g->TotalMergedQty));
  }
  if (auto updated =
          tx.Exec("UPDATE product_warehouses AS pw SET qty = m.qty "
                  "FROM unnest(?::bigint[], ?::numeric[]) AS m(id, qty) WHERE pw.id = m.id",
                  {farm::maintenance::IdArray(survivors), "{" + farm::Join(totals, ",") + "}"});
      !updated) {
    return std::unexpected(farm::Wrap(updated.error(), "update survivor qty"));
  }
  // This runs after ApplyConsolidation has repointed every listed column, so none of those columns
  // still holds an absorbed id when the absorbed row is deleted.
  auto deleted = tx.Exec("DELETE FROM product_warehouses WHERE id IN ?", {absorbed});
  if (!deleted)
    return std::unexpected(farm::Wrap(deleted.error(), "delete absorbed"));
  summary.DeletedProductWarehouses += *deleted;
  // Logs are recomputed only after the absorbed rows are gone and their stock_logs rows point at
  // the survivors.
  if (auto recomputed = farm::maintenance::RecomputeStockLogs(tx, survivors); !recomputed)
    return std::unexpected(farm::Wrap(recomputed.error(), "recalculate stock_logs"));
  // The rule catalogue does not change inside this transaction: read once for all survivors.
  farm::fifo::CatalogueCache catalogue(tx);
  // The first failing reflow stops the loop, and its error leaves the transaction lambda. Progress
  // advances only after a survivor has been reflowed.
  for (const uint64_t survivor : survivors) {
    if (auto reflowed = ReflowProductWarehouse(engine, tx, survivor, &catalogue); !reflowed) {
      return std::unexpected(
          farm::Wrap(reflowed.error(), fmt::format("reflow product_warehouse {}", survivor)));
    }
    progress.Advance();
  }
  return farm::Ok();
}

}  // namespace

const std::vector<Reference>& ProductWarehouseReferences() {
  // The list is built once on first use. Its order is the order in which ApplyConsolidation
  // rewrites the columns and fills UpdatedReferences.
  static const std::vector<Reference> refs = {
      {"stock_allocations", "product_warehouse_id"},
      {"stock_logs", "product_warehouse_id"},
      {"purchase_items", "product_warehouse_id"},
      {"recording_stocks", "product_warehouse_id"},
      {"recording_eggs", "product_warehouse_id"},
      {"recording_depletions", "product_warehouse_id"},
      {"recording_depletions", "source_product_warehouse_id"},
      {"marketing_delivery_products", "product_warehouse_id"},
      {"marketing_products", "product_warehouse_id"},
      {"stock_transfer_details", "source_product_warehouse_id"},
      {"stock_transfer_details", "dest_product_warehouse_id"},
      {"adjustment_stocks", "product_warehouse_id"},
      {"laying_transfer_sources", "product_warehouse_id"},
      {"laying_transfer_targets", "product_warehouse_id"},
      {"laying_transfers", "source_product_warehouse_id"},
      {"project_chickin_details", "product_warehouse_id"},
      {"project_chickins", "product_warehouse_id"},
      {"project_flock_populations", "product_warehouse_id"},
      {"fifo_stock_v2_operation_log", "product_warehouse_id"},
      {"fifo_stock_v2_reflow_checkpoints", "product_warehouse_id"},
      {"fifo_stock_v2_shadow_allocations", "product_warehouse_id"},
  };
  return refs;
}

ConsolidateSummary SummarizeGroups(const std::vector<DuplicateGroup>& groups) {
  ConsolidateSummary s;
  // TotalProductWarehouses adds up the absorbed counts, not the group sizes: a group of 3 rows
  // adds 2. The status is PASS for any input.
  s.TotalDuplicateGroups = static_cast<int64_t>(groups.size());
  for (const auto& g : groups)
    s.TotalProductWarehouses += g.AbsorbedCount;
  s.OverallStatus = "PASS";
  return s;
}

farm::Status ReflowProductWarehouse(farm::fifo::Service& engine, const farm::db::Handle& tx,
                                    uint64_t product_warehouse_id,
                                    farm::fifo::CatalogueCache* catalogue) {
  TRY_ASSIGN(const std::string code,
             farm::maintenance::ResolveFlagGroupByProductWarehouse(tx, product_warehouse_id));
  // An empty flag group code means the product has no flag group, so no engine call is made.
  if (code.empty())
    return farm::Ok();
  // Reflow runs before Recalculate, and the two calls share the same code, transaction and
  // catalogue.
  TRY(engine.Reflow(
      farm::maintenance::MaintenanceReflowRequest(code, product_warehouse_id, tx, catalogue)));
  TRY(engine.Recalculate(
      farm::maintenance::MaintenanceRecalculateRequest(code, product_warehouse_id, tx, catalogue)));
  return farm::Ok();
}

namespace {

std::string GroupLine(const DuplicateGroup& g) {
  // An absent placement prints as "-", so lines for groups with and without a placement stay
  // distinct.
  return fmt::format("warehouse={} product={} placement={} survivor={} absorbed={}", g.WarehouseID,
                     g.ProductID,
                     g.ProjectFlockKandangID ? std::to_string(*g.ProjectFlockKandangID) : "-",
                     g.SurvivorID, g.AbsorbedIDs);
}

}  // namespace

std::vector<std::string> GroupLines(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (const auto& g : groups)
    lines.push_back(GroupLine(g));
  // Sorting makes the list independent of query order, so ApplyConsolidation can compare the
  // planned and re-read groups directly.
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::string GroupsFingerprint(const std::vector<DuplicateGroup>& groups) {
  std::vector<std::string> lines;
  lines.reserve(groups.size());
  for (const auto& g : groups) {
    // Unlike GroupLine, this adds the quantities at three decimals. A quantity change changes the
    // fingerprint, though 10.0001 and 10.0004 both print as 10.000.
    lines.push_back(fmt::format("{} survivor_qty={:.3f} total={:.3f}", GroupLine(g), g.SurvivorQty,
                                g.TotalMergedQty));
  }
  return farm::PlanFingerprint(std::move(lines));
}

std::vector<uint64_t> GroupProductWarehouseIDs(const std::vector<DuplicateGroup>& groups) {
  // The set removes repeats and yields the ids in ascending order. A group whose absorbed list
  // fails to parse contributes only its survivor here.
  std::set<uint64_t> ids;
  for (const auto& g : groups) {
    ids.insert(g.SurvivorID);
    if (auto absorbed = ParseAbsorbedIDs(g.AbsorbedIDs))
      ids.insert(absorbed->begin(), absorbed->end());
  }
  return {ids.begin(), ids.end()};
}

farm::Result<Consolidated> ApplyConsolidation(const farm::db::Handle& db, const Options& options,
                                              const std::vector<DuplicateGroup>& planned,
                                              const farm::RunOptions& run) {
  const auto engine = farm::fifo::NewFifoStockV2Service(db);
  Consolidated out;

  auto applied = farm::db::Transaction(db, [&](farm::db::Handle tx) -> farm::Status {
    // There is one warehouse id per planned group, with repeats kept.
    std::vector<uint64_t> warehouses;
    for (const auto& g : planned)
      warehouses.push_back(g.WarehouseID);
    TRY(farm::AtStep(
        "lock the plan's rows",
        farm::maintenance::LockPlanRows(tx, warehouses, GroupProductWarehouseIDs(planned))));
    // Reading again after the locks means the groups used below reflect rows that no longer change
    // during this run; out.groups keeps them for the caller.
    TRY_ASSIGN(out.groups,
               farm::AtStep("read the plan again", FindDuplicateProductWarehouses(tx, options)));
    const std::vector<DuplicateGroup>& groups = out.groups;
    // The expected fingerprint is checked first, so a reviewed plan that has drifted fails with
    // that message even if the group lines still match.
    TRY(farm::CheckExpectedPlan(run.ExpectPlan, GroupsFingerprint(groups)));
    // Only the sorted group lines are compared, so a change in quantity alone passes here, and the
    // totals used are the ones read under the locks.
    if (GroupLines(groups) != GroupLines(planned)) {
      return std::unexpected(farm::maintenance::PlanChanged(
          fmt::format("planned {} duplicate groups, {} now", planned.size(), groups.size())));
    }
    TRY(farm::AtStep("check quantities", farm::maintenance::EnsureFiniteQuantities(
                                             tx, GroupProductWarehouseIDs(groups))));

    // The planned total stays in the summary: after an apply "Product warehouses to delete"
    // still tells what the run set out to delete, and DeletedProductWarehouses what it did.
    ConsolidateSummary& summary = out.summary;
    // The summary is rebuilt from the re-read groups, which the comparison above has shown to
    // match the plan.
    summary = SummarizeGroups(groups);
    std::vector<const DuplicateGroup*> merged;
    std::vector<uint64_t> absorbed;
    std::vector<uint64_t> survivors;
    for (const auto& g : groups) {
      // One unparsable absorbed list fails the whole transaction. A group with no absorbed ids is
      // skipped and never merged.
      TRY_ASSIGN(auto ids, ParseAbsorbedIDs(g.AbsorbedIDs));
      if (ids.empty())
        continue;
      // The two flat lists stay paired by index. A group with survivor 10 and absorbed "12, 15"
      // adds 12 and 15 to absorbed, and 10 twice to survivors.
      for (const uint64_t id : ids) {
        absorbed.push_back(id);
        survivors.push_back(g.SurvivorID);
      }
      merged.push_back(&g);
    }
    if (merged.empty())
      return farm::Ok();

    const std::string absorbed_literal = farm::maintenance::IdArray(absorbed);
    const std::string survivors_literal = farm::maintenance::IdArray(survivors);
    // Every reference is repointed before MergeGroups deletes the absorbed rows.
    for (const auto& ref : ProductWarehouseReferences()) {
      auto updated = RepointColumn(tx, ref, absorbed_literal, survivors_literal);
      if (!updated) {
        return std::unexpected(
            farm::Wrap(updated.error(), fmt::format("update {}.{}", ref.Table, ref.Column)));
      }
      if (*updated > 0)
        summary.UpdatedReferences[ref.Key()] += *updated;
    }

    // The total is the number of merged groups, matching the single Advance per survivor in
    // MergeGroups.
    farm::Progress progress("twinmerge: survivors reflowed", static_cast<int64_t>(merged.size()),
                            farm::Progress::ModeOf(run.Progress));
    return MergeGroups(*engine, tx, merged, absorbed, summary, progress);
  });
  // On failure, out is discarded and only the error is returned.
  if (!applied)
    return std::unexpected(applied.error());
  return out;
}

}  // namespace twinmerge
