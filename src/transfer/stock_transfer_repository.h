// The repository of transfer headers: base operations and the movement numbers of system
// transfers.
#pragma once

#include <cstdint>
#include <string>

#include "domain/transfer_records.h"
#include "transfer/base_repository.h"

namespace farm::transfer {

// The document number of a transfer from a value of stock_transfer_seq: "PND-QOR-%05d",
// zero-padded to at least five digits and never cut (7 gives PND-QOR-00007, 123456 gives
// PND-QOR-123456).
std::string FormatMovementNumber(int64_t sequence_value);

class StockTransferRepository : public BaseRepository<StockTransfer> {
 public:
  using BaseRepository::BaseRepository;

  // The next value of stock_transfer_seq. Sequences are not transactional: a value drawn is
  // spent even when the transaction that uses it rolls back, so numbers can have gaps, and the
  // unique index on movement_number is the final guard.
  Result<int64_t> GetNextMovementNumber() const;
  // The next value, formatted with FormatMovementNumber; sequence errors come back unchanged.
  Result<std::string> GenerateMovementNumber() const;
};

}  // namespace farm::transfer
