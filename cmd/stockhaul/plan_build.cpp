/*
 * Turns the loaded leftover rows into a plan: one report row per input row, in input order, each
 * with a status and reason. Eligible rows are gathered into transfer groups keyed by source
 * warehouse and chosen farm warehouse, and each group holds indexes into plan.Rows rather than
 * copies. FlattenGroups rebuilds the printable list after an apply. TransferPlanFingerprint hashes
 * only grouped rows, so a dry run and a later apply compare exactly what would move.
 */
#include <algorithm>

#include <fmt/format.h>

#include "foundation/fingerprint.h"
#include "stockhaul/identity.h"
#include "stockhaul/plan.h"
#include "stockhaul/query_filters.h"

namespace stockhaul {
namespace {

// A row is moved only by the transfer that resolves it as the source of its product: a row of
// an older or closed placement, or the second row of one product in a warehouse, would have
// its quantity taken out of another row (or the same stock moved twice).
std::string NotTransferSourceReason(const KandangStockRow& row) {
  // A TransferSourceID of 0 means the repository resolved no product warehouse for this product
  // and source warehouse.
  if (row.TransferSourceID == 0) {
    return "not_transfer_source (a transfer of this product out of this warehouse moves no "
           "row: this row belongs to a placement that is closed or not the newest)";
  }
  return fmt::format(
      "not_transfer_source (a transfer of this product out of this warehouse moves product "
      "warehouse {}, not this row)",
      row.TransferSourceID);
}

// The leftover rule: nothing to move when the quantity on hand is not above 0.
std::string LeftoverReason(const KandangStockRow& row) {
  if (row.LeftoverQty > 0)
    return "";
  // The zero-leftover case is split only for the report: allocation shows as fully_allocated when
  // any ACTIVE consumption exists.
  if (row.AllocatedQty > 0) {
    return fmt::format("fully_allocated (on_hand={:.3f} allocated={:.3f})", row.OnHandQty,
                       row.AllocatedQty);
  }
  return "zero_on_hand_qty";
}

}  // namespace

TransferPlan BuildTransferPlan(const CommandOptions& options, const FarmMap& map,
                               const std::vector<KandangStockRow>& rows) {
  TransferPlan plan;
  std::map<std::string, size_t> group_index;
  for (const auto& row : rows) {
    TransferReportRow r;
    r.RunID = options.RunID;
    r.SourceType = row.SourceType;
    r.LocationID = row.LocationID;
    r.LocationName = row.LocationName;
    r.SourceWarehouseID = row.SourceWarehouseID;
    r.SourceWarehouseName = row.SourceWarehouseName;
    r.ProductWarehouseID = row.ProductWarehouseID;
    r.ProductID = row.ProductID;
    r.ProductName = row.ProductName;
    r.OnHandQty = row.OnHandQty;
    r.AllocatedQty = row.AllocatedQty;
    r.Qty = row.LeftoverQty;
    r.Status = "eligible";

    const auto found = map.find(row.LocationID);
    const FarmWarehouseInfo* info = found == map.end() ? nullptr : &found->second;
    auto skip = [&](std::string status, std::string reason) {
      r.Status = std::move(status);
      r.Reason = std::move(reason);
    };
    // The first failing check sets the status. The two farm checks apply only to kandang rows,
    // because extra-farm rows come from locations whose farm was chosen by the override.
    if (row.SourceType == kSourceKandang && (info == nullptr || !info->HasFarm())) {
      skip("skipped", "missing_farm_warehouse");
    } else if (row.SourceType == kSourceKandang && info->FarmCount() >= 2 && !info->IsResolved()) {
      // Without --skip-ambiguous, an unresolved location makes its rows "error", which main counts
      // toward the fail exit status.
      skip(options.SkipAmbiguous ? "skipped" : "error",
           "multiple_farm_warehouses \u2014 rerun with --farm-warehouse-id=<id> to choose one: " +
               ListFarmWarehouses(info->AllFarm, " | "));
    } else if (std::string leftover = LeftoverReason(row); !leftover.empty()) {
      skip("skipped", std::move(leftover));
    } else if (row.TransferSourceID != row.ProductWarehouseID) {
      skip("skipped", NotTransferSourceReason(row));
    }
    // The chosen farm is shown even on skipped rows whenever the location is resolved.
    if (info != nullptr && info->IsResolved()) {
      r.FarmWarehouseID = info->ChosenID;
      r.FarmWarehouseName = info->ChosenName;
    }
    plan.Rows.push_back(std::move(r));

    const TransferReportRow& added = plan.Rows.back();
    // Only eligible rows of a resolved location join a group.
    if (added.Status != "eligible" || info == nullptr || !info->IsResolved())
      continue;
    // For example, source warehouse 12 moving into farm 40 uses the key "12:40"; every row with
    // that key goes into one transfer.
    const std::string key = fmt::format("{}:{}", added.SourceWarehouseID, info->ChosenID);
    // emplace keeps the first index, so a later row with the same key joins the existing group.
    auto [it, fresh] = group_index.emplace(key, plan.Groups.size());
    if (fresh) {
      plan.Groups.push_back({added.SourceType,
                             added.LocationID,
                             added.LocationName,
                             added.SourceWarehouseID,
                             added.SourceWarehouseName,
                             info->ChosenID,
                             info->ChosenName,
                             {}});
    }
    // The index of the row just added; the group later updates that very report row.
    plan.Groups[it->second].Rows.push_back(plan.Rows.size() - 1);
  }
  for (auto& group : plan.Groups) {
    // Stable sort: rows with equal product names keep their input order.
    std::stable_sort(group.Rows.begin(), group.Rows.end(), [&](size_t a, size_t b) {
      return plan.Rows[a].ProductName < plan.Rows[b].ProductName;
    });
  }
  // Groups are sorted by location then source warehouse name; ties keep first-seen order.
  std::stable_sort(plan.Groups.begin(), plan.Groups.end(),
                   [](const TransferGroup& a, const TransferGroup& b) {
                     if (a.LocationName != b.LocationName)
                       return a.LocationName < b.LocationName;
                     return a.SourceWarehouseName < b.SourceWarehouseName;
                   });
  return plan;
}

std::vector<TransferReportRow> FlattenGroups(const TransferPlan& plan) {
  // With no groups, plan.Rows is returned unchanged, in input order.
  if (plan.Groups.empty())
    return plan.Rows;
  std::vector<TransferReportRow> out;
  for (const auto& group : plan.Groups) {
    for (const size_t i : group.Rows)
      out.push_back(plan.Rows[i]);
  }
  // From outside the groups, only skipped and error rows are added.
  for (const auto& row : plan.Rows) {
    if (row.Status == "skipped" || row.Status == "error")
      out.push_back(row);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TransferReportRow& a, const TransferReportRow& b) {
                     if (a.LocationName != b.LocationName)
                       return a.LocationName < b.LocationName;
                     if (a.SourceWarehouseName != b.SourceWarehouseName)
                       return a.SourceWarehouseName < b.SourceWarehouseName;
                     return a.ProductName < b.ProductName;
                   });
  return out;
}

std::string TransferPlanFingerprint(const TransferPlan& plan) {
  std::vector<std::string> lines;
  for (const auto& group : plan.Groups) {
    for (const size_t i : group.Rows) {
      const TransferReportRow& r = plan.Rows[i];
      // The quantity is written to three decimals, so differences below 0.001 do not change the
      // fingerprint. Lines follow group order and then row order within each group.
      lines.push_back(fmt::format("source={} farm={} product_warehouse={} product={} qty={:.3f}",
                                  group.SourceWarehouseID, group.FarmWarehouseID,
                                  r.ProductWarehouseID, r.ProductID, r.Qty));
    }
  }
  return farm::PlanFingerprint(std::move(lines));
}

}  // namespace stockhaul
