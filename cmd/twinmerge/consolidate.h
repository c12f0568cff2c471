// Merging each set of duplicates into its survivor, in one transaction for the whole run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "fifo/service.h"
#include "foundation/error.h"
#include "foundation/run_options.h"
#include "maintenance/reference.h"
#include "twinmerge/duplicates.h"

namespace twinmerge {

struct ConsolidateSummary {
  int64_t TotalDuplicateGroups = 0;
  // The number of absorbed rows of the plan: the rows a dry run would delete, and the rows an
  // apply set out to delete.
  int64_t TotalProductWarehouses = 0;
  std::map<std::string, int64_t> UpdatedReferences;  // "table.column" -> rows repointed
  int64_t DeletedProductWarehouses = 0;
  std::string OverallStatus;
};

// The product-warehouse columns repointed from absorbed rows to their survivor, in the order
// they are rewritten. Not discovered from the catalogue: every table must exist with its column.
const std::vector<farm::maintenance::Reference>& ProductWarehouseReferences();

// The dry-run summary: the number of groups, the absorbed rows to delete, status PASS.
ConsolidateSummary SummarizeGroups(const std::vector<DuplicateGroup>& groups);

struct Consolidated {
  ConsolidateSummary summary;
  std::vector<DuplicateGroup> groups;  // the groups as read again under the apply's locks
};

// What the apply acts on, one line per group (warehouse, product, placement, survivor and
// absorbed ids), sorted.
std::vector<std::string> GroupLines(const std::vector<DuplicateGroup>& groups);

// The plan fingerprint of the groups: their lines with the survivor's and the group's
// quantities.
std::string GroupsFingerprint(const std::vector<DuplicateGroup>& groups);

// Every product warehouse of the groups (survivors and absorbed rows), ascending.
std::vector<uint64_t> GroupProductWarehouseIDs(const std::vector<DuplicateGroup>& groups);

// Merges every group in one transaction on db, with the FIFO engine built over db. The
// transaction first locks the groups' warehouses and product warehouses (in id order), reads
// the groups again and stops unless they are the groups given ("the plan changed while ...")
// and, with run.ExpectPlan, unless their fingerprint is the one expected ("the plan changed
// since it was reviewed ..."), and checks every quantity it will work with. The survivors'
// reflows report progress as run.Progress says. Then each reference column is repointed to the
// survivors, each survivor's qty set to its group's total as read under the locks, the
// absorbed rows deleted, the survivor's stock logs recomputed, then Reflow and Recalculate of
// the survivor when its product routes to a flag group. Any failure rolls the whole run back
// and is returned; on success the summary carries the repointed rows per column and the
// deleted rows.
farm::Result<Consolidated> ApplyConsolidation(const farm::db::Handle& db, const Options& options,
                                              const std::vector<DuplicateGroup>& groups,
                                              const farm::RunOptions& run = {});

// Reflow then Recalculate (FixDrift) of one product warehouse in tx, with errors returned as
// they come; nothing happens when the product has no flag group. catalogue, when given, is
// the rule catalogue shared by the engine calls of tx.
farm::Status ReflowProductWarehouse(farm::fifo::Service& engine, const farm::db::Handle& tx,
                                    uint64_t product_warehouse_id,
                                    farm::fifo::CatalogueCache* catalogue = nullptr);

}  // namespace twinmerge
