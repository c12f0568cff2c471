/*
 * Decides whether transfer lines whose received lots are already consumed may still be deleted,
 * reading only and inside the caller's transaction. The policy check first loads the consumers
 * from stock_allocations and builds one summary text used by every refusal. It then refuses when
 * any consumed line carries AYAM stock, and otherwise looks up each distinct consumer kind's
 * pending policy, stopping at the first that is missing or forbids pending. The loader and the
 * AYAM counter share the same allocation filter; the counter also joins live lines and active AYAM
 * flag memberships.
 */
#include "transfer/downstream.h"

#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "fifo/types.h"
#include "foundation/log.h"
#include "foundation/text.h"
#include "transfer/pending_policy.h"

namespace farm::transfer {
namespace {

// Marks a lot as received by a transfer line; allocations against these lots are the downstream
// consumption.
constexpr const char* kStockTransferIn = "STOCK_TRANSFER_IN";

// Opening text of every 400 refusal, followed by the summary and the reason.
constexpr const char* kBlockedBase =
    "Transfer stock tidak dapat dihapus karena stok transfer sudah dipakai transaksi turunan. "
    "Hapus dependensi terkait secara manual terlebih dahulu.";

}  // namespace

// Reads by column alias; the loader's COALESCE makes function_code and flag_group_code empty
// rather than null.
DownstreamDependency DownstreamDependency::Scan(const db::Row& r) {
  return {r.Get<std::string>("usable_type"), r.Get<uint64_t>("usable_id"),
          r.Get<std::string>("function_code"), r.Get<std::string>("flag_group_code")};
}

std::string MapTransferDownstreamUsableLabel(std::string_view usable_type) {
  // Unknown types come back normalised, so " adjustment_in " yields "ADJUSTMENT_IN" and not the
  // original text.
  const std::string type = ToUpper(TrimView(usable_type));
  if (type == "RECORDING_STOCK" || type == "RECORDING_DEPLETION")
    return "Recording";
  if (type == "PROJECT_CHICKIN")
    return "Chickin";
  if (type == "MARKETING_DELIVERY")
    return "Marketing";
  if (type == "TRANSFERTOLAYING_OUT")
    return "TransferToLaying";
  if (type == "STOCK_TRANSFER_OUT")
    return "TransferStock";
  if (type == "ADJUSTMENT_OUT")
    return "Adjustment";
  return type;
}

std::string FormatDownstreamDependencySummary(const std::vector<DownstreamDependency>& deps) {
  if (deps.empty())
    return "-";
  // std::string orders byte by byte; the sets keep ids distinct and ascending.
  std::map<std::string, std::set<uint64_t>> ids_by_label;
  for (const auto& dep : deps) {
    // operator[] creates the label even when the id is zero, so a label with only zero ids still
    // appears as "Label=-".
    auto& ids = ids_by_label[MapTransferDownstreamUsableLabel(dep.UsableType)];
    if (dep.UsableID != 0)
      ids.insert(dep.UsableID);
  }
  std::vector<std::string> entries;
  for (const auto& [label, ids] : ids_by_label) {
    std::vector<std::string> texts;
    for (const uint64_t id : ids)
      texts.push_back(std::to_string(id));
    // Example: a Marketing consumer with ids 7, 3 and 7 gives "Marketing=3|7".
    entries.push_back(label + "=" + (texts.empty() ? "-" : Join(texts, "|")));
  }
  return Join(entries, ", ");
}

// GROUP BY folds many allocation rows of one consumer into a single dependency.
Result<std::vector<DownstreamDependency>> LoadActiveTransferDownstreamDependencies(
    const db::Handle& tx, const std::vector<uint64_t>& detail_ids) {
  // Ordered only so that runs are repeatable; nothing depends on the order.
  return db::Select<DownstreamDependency>(
      tx,
      "SELECT usable_type, usable_id, COALESCE(function_code,'') AS function_code, "
      "COALESCE(flag_group_code,'') AS flag_group_code FROM stock_allocations "
      "WHERE stockable_type = ? AND stockable_id IN ? AND status = ? "
      "AND allocation_purpose = ? AND deleted_at IS NULL "
      "GROUP BY usable_type, usable_id, function_code, flag_group_code "
      "ORDER BY usable_type, usable_id",
      {kStockTransferIn, detail_ids, fifo::kStatusActive, fifo::kPurposeConsume});
}

Result<int64_t> CountAyamDownstreamConsumption(const db::Handle& tx,
                                               const std::vector<uint64_t>& detail_ids) {
  // Counts allocation rows, not consumers, and a product with several AYAM-member flags multiplies
  // the rows; only whether the count is above zero is used.
  return db::Scalar<int64_t>(
      tx,
      "SELECT COUNT(*) FROM stock_allocations sa "
      "JOIN stock_transfer_details std ON std.id = sa.stockable_id AND std.deleted_at IS NULL "
      "JOIN flags f ON f.flagable_type = ? AND f.flagable_id = std.product_id "
      "JOIN fifo_stock_v2_flag_members fm ON fm.flag_name = f.name AND fm.flag_group_code = ? "
      "AND fm.is_active = TRUE "
      "WHERE sa.stockable_type = ? AND sa.stockable_id IN ? AND sa.status = ? "
      "AND sa.allocation_purpose = ? AND sa.deleted_at IS NULL",
      {fifo::kFlagableTypeProducts, "AYAM", kStockTransferIn, detail_ids, fifo::kStatusActive,
       fifo::kPurposeConsume});
}

Status EnsureDeletePolicyForDownstreamConsumption(const db::Handle& tx,
                                                  const std::vector<uint64_t>& detail_ids) {
  // Load failures are logged in detail while the caller sees only a generic 500.
  auto deps = LoadActiveTransferDownstreamDependencies(tx, detail_ids);
  if (!deps) {
    log::Errorf("Failed to load downstream stock transfer consumption: {}",
                deps.error().Detailed());
    return std::unexpected(StatusError(500, "Gagal memvalidasi transaksi turunan transfer stock"));
  }
  // With no consumers, neither the AYAM count nor any policy lookup runs.
  if (deps->empty())
    return Ok();
  const std::string summary = FormatDownstreamDependencySummary(*deps);

  auto ayam = CountAyamDownstreamConsumption(tx, detail_ids);
  if (!ayam) {
    log::Errorf("Failed to validate AYAM downstream dependency for transfer delete: {}",
                ayam.error().Detailed());
    return std::unexpected(
        StatusError(500, "Gagal memvalidasi dependensi AYAM pada transfer stock"));
  }
  // The AYAM refusal comes before the policy lookups, so it applies even where pending would be
  // allowed.
  if (*ayam > 0) {
    return std::unexpected(StatusError(
        400, fmt::format("{} Dependensi aktif: {}. Alasan block: produk AYAM yang sudah terpakai "
                         "tidak dapat dihapus.",
                         kBlockedBase, summary)));
  }

  // Many consumers share a kind (a lot eaten by a hundred recordings): one lookup per kind.
  std::map<std::tuple<std::string, std::string, std::string>, FifoPendingPolicyResult> policies;
  for (const auto& dep : *deps) {
    const auto kind = std::make_tuple(dep.FlagGroupCode, dep.FunctionCode, dep.UsableType);
    auto known = policies.find(kind);
    if (known == policies.end()) {
      auto policy = ResolveFifoPendingPolicy(
          tx, {fifo::kLaneUsable, dep.FlagGroupCode, dep.FunctionCode, dep.UsableType});
      if (!policy) {
        log::Errorf("Failed to resolve FIFO pending policy for transfer dependency: {}",
                    policy.error().Detailed());
        return std::unexpected(StatusError(500, "Gagal membaca konfigurasi FIFO v2"));
      }
      // Results are cached whether they allow pending or not, though a refusing one ends the loop
      // at once.
      known = policies.emplace(kind, *policy).first;
    }
    // A policy that is not found is treated the same as one that forbids pending, with the same
    // reason text.
    if (!known->second.Found || !known->second.AllowPending) {
      return std::unexpected(
          StatusError(400, fmt::format("{} Dependensi aktif: {}. Alasan block: {}.", kBlockedBase,
                                       summary, "pending disabled by config")));
    }
  }
  return Ok();
}

}  // namespace farm::transfer
