// The stock transfer service: system transfers between two warehouses, booked through the FIFO
// engine with stock logs on both sides, and their deletion.
//
// Both operations are all or nothing: everything they write happens in one transaction on the
// service's handle, and every refusal before that transaction writes nothing. The one effect
// that outlives a failed creation is the consumed value of stock_transfer_seq.
//
// Errors: plain errors carry only a text; StatusErrors carry a web-style status (400, 404,
// 500) as well. Callers show the text. Error lines go to the shared log at error level.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "domain/transfer_records.h"
#include "fifo/service.h"
#include "foundation/error.h"
#include "foundation/timefmt.h"

namespace farm::transfer {

struct SystemTransferProduct {
  uint64_t ProductID = 0;
  double ProductQty = 0;  // must be a finite number greater than 0
  // When not 0: the source product warehouse the caller means to move. The call fails unless
  // it is exactly the row the transfer resolves for the product at the source.
  uint64_t SourceProductWarehouseID = 0;
};

struct SystemTransferRequest {
  std::string TransferReason;  // stored in the header's reason (untrimmed); required
  Timestamp TransferDate{};    // transfer_date, and the as-of time of the reflows; required
  uint64_t SourceWarehouseID = 0;
  uint64_t DestinationWarehouseID = 0;
  std::vector<SystemTransferProduct> Products;  // one line per product, in this order
  uint64_t ActorID = 0;                         // created_by of the header and the stock logs
  std::string MovementNumber;                   // generated when blank after trimming
  std::string StockLogNotes;                    // notes of both stock-log lines of every line
};

class TransferService {
 public:
  // db is the root handle transactions are opened on; the engine books the FIFO side.
  TransferService(db::Handle db, std::unique_ptr<fifo::Service> engine);

  // Moves the products from the source to the destination warehouse: one header, one line per
  // product, a destination product warehouse where there is none (bound to the destination
  // kandang's active placement, if any), both product warehouses reflowed through the engine
  // as of the transfer date, and one outgoing and one incoming stock-log line per product with
  // the quantity the source reflow covered. Returns the header with its id and movement
  // number.
  Result<StockTransfer> CreateSystemTransfer(const SystemTransferRequest& request);

  // Undoes a transfer: the consumed stock goes back to the source through the engine, the
  // received lot leaves the destination, compensating stock-log lines are written, the header,
  // lines and deliveries are soft-deleted with one timestamp (delivery items deleted) and the
  // destination product warehouses are reflowed without the lot. Refused while the received
  // stock is consumed downstream, unless every consumer may fall back to pending (never for
  // products of the AYAM group). A transfer that is already deleted gives 404.
  Status DeleteSystemTransfer(uint64_t transfer_id, uint64_t actor_id);

 private:
  db::Handle db_;
  std::unique_ptr<fifo::Service> engine_;
};

}  // namespace farm::transfer
