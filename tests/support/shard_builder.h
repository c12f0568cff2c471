// One FIFO shard in a test database: a product with flags in one warehouse, with lots and
// consumers in the source tables the catalogue routes. Dates are SQL expressions ("NULL",
// "'2024-01-05'", ...). Every call returns the new row's id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/farm_builder.h"

namespace farmtest {

class ShardBuilder {
 public:
  ShardBuilder(const TestDatabase& db, const std::vector<std::string>& flags = {"PAKAN"},
               const std::string& category = "RAW", const std::string& name = "Pakan Uji");

  uint64_t ProductWarehouse() const { return pw_; }
  uint64_t Product() const { return product_; }
  uint64_t Warehouse() const { return warehouse_; }
  FarmBuilder& Farm() { return farm_; }

  // A second product warehouse of the same product in another warehouse (another shard).
  uint64_t OtherProductWarehouse();

  // Lots.
  uint64_t PurchaseLot(double qty, const std::string& received = "NULL", double used = 0);
  uint64_t AdjustmentLot(double qty, const std::string& date = "NULL", double used = 0,
                         const std::string& created_at = "now()");
  uint64_t TransferInLot(double qty, const std::string& transfer_date = "NULL", double used = 0);
  // A flock population booked from a chick-in (the chick-in sits on another product
  // warehouse) dated by the chick-in.
  uint64_t PopulationLot(double qty, const std::string& chick_in_date);

  // Consumers: consumed quantity so far and pending.
  uint64_t RecordingConsumer(double usage, double pending, const std::string& date);
  uint64_t TransferOutConsumer(double usage, double pending, const std::string& transfer_date);
  uint64_t ChickinConsumer(double usage, double pending, const std::string& date);
  uint64_t DepletionConsumer(double usage, double pending, const std::string& date);
  uint64_t AdjustmentOutConsumer(double usage, double pending, const std::string& date);

  // An ACTIVE version-2 allocation row.
  uint64_t Allocation(const std::string& stockable_type, uint64_t stockable_id,
                      const std::string& usable_type, uint64_t usable_id, double qty,
                      const std::string& flag_group = "PAKAN",
                      const std::string& function_code = "RECORDING_STOCK_OUT",
                      const std::string& created_at = "now()");

 private:
  const TestDatabase& db_;
  FarmBuilder farm_;
  uint64_t area_ = 0;
  uint64_t location_ = 0;
  uint64_t kandang_ = 0;
  uint64_t placement_ = 0;
  uint64_t warehouse_ = 0;
  uint64_t other_warehouse_ = 0;
  uint64_t product_ = 0;
  uint64_t pw_ = 0;
  uint64_t purchase_ = 0;
};

}  // namespace farmtest
