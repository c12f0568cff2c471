// A small farm for the transfer service tests: one location with a farm (LOKASI) warehouse and
// a kandang with its own warehouse and an active placement, stock rows holding purchased lots
// with an opening ledger line, and the service over the test session.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/database.h"
#include "support/farm_builder.h"
#include "transfer/service.h"

namespace farmtest {

class TransferTest : public DbTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A stock row of product in warehouse holding one purchased lot of qty (received on
  // 2024-01-01) and an opening ledger line; qty on hand equals the lot.
  uint64_t Stocked(uint64_t product, uint64_t warehouse, double qty,
                   std::optional<uint64_t> placement = std::nullopt);
  // A request dated 2024-03-01 by actor 1 for (product, qty) pairs.
  farm::transfer::SystemTransferRequest Request(
      uint64_t from, uint64_t to, const std::vector<std::pair<uint64_t, double>>& products);
  // The service over another session (for tests with two connections).
  std::unique_ptr<farm::transfer::TransferService> ServiceOn(farm::db::Session& session);

  // A consumer of the lot of detail (a downstream row of the destination product warehouse):
  // a recording_stocks row (RECORDING_STOCK, PAKAN or OVK) or an adjustment out (ADJUSTMENT_OUT)
  // holding qty with an ACTIVE allocation against the lot, lot's total_used raised to match.
  uint64_t RecordingConsumesLot(uint64_t detail, uint64_t product_warehouse, double qty,
                                const std::string& flag_group = "PAKAN");
  // An ACTIVE allocation of any consumer type against the lot of detail.
  void AllocateLot(uint64_t detail, uint64_t product_warehouse, const std::string& usable_type,
                   uint64_t usable_id, double qty, const std::string& flag_group,
                   const std::string& function_code);

  std::string N(uint64_t v) const { return std::to_string(v); }
  // What the service logged so far.
  std::string LogText();
  // Rows written by transfers and the ledger, to compare before and after a refused call.
  std::string Written();

  std::unique_ptr<FarmBuilder> farm_;
  uint64_t area_ = 0;
  uint64_t location_ = 0;
  uint64_t kandang_ = 0;
  uint64_t placement_ = 0;          // the kandang's active placement
  uint64_t kandang_warehouse_ = 0;  // KANDANG warehouse of kandang_
  uint64_t farm_warehouse_ = 0;     // LOKASI warehouse of the location
  uint64_t pakan_ = 0;              // product flagged PAKAN
  uint64_t ovk_ = 0;                // product flagged OVK
  std::unique_ptr<farm::transfer::TransferService> service_;

 private:
  std::FILE* log_ = nullptr;
};

}  // namespace farmtest
