/*
 * Draws movement numbers from stock_transfer_seq and formats them as transfer document numbers.
 */
#include "transfer/stock_transfer_repository.h"

namespace farm::transfer {

std::string FormatMovementNumber(int64_t sequence_value) {
  // The :05d specification pads to five digits and never truncates longer values.
  return fmt::format("PND-QOR-{:05d}", sequence_value);
}

Result<int64_t> StockTransferRepository::GetNextMovementNumber() const {
  return db::Scalar<int64_t>(DB(), "SELECT nextval('stock_transfer_seq')");
}

Result<std::string> StockTransferRepository::GenerateMovementNumber() const {
  TRY_ASSIGN(const int64_t value, GetNextMovementNumber());
  return FormatMovementNumber(value);
}

}  // namespace farm::transfer
