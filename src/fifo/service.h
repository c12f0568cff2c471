// The FIFO stock engine's interface. Every operation runs in the caller's transaction when the
// request carries one (Tx) and in a transaction of its own otherwise; the writing operations
// serialise per shard and can be made idempotent by key.
#pragma once

#include <memory>
#include <vector>

#include "dataaccess/session.h"
#include "fifo/types.h"
#include "foundation/error.h"

namespace farm::fifo {

class Service {
 public:
  virtual ~Service() = default;
  // Covers one consumer's need from the shard's lots, oldest first.
  virtual Result<AllocateResult> Allocate(const AllocateRequest& request) = 0;
  // One page of the lots or consumers of a shard in FIFO order.
  virtual Result<std::vector<GatherRow>> Gather(const GatherRequest& request) = 0;
  // Compares stored quantities with what the lots hold and, on request, corrects them.
  virtual Result<RecalculateResult> Recalculate(const RecalculateRequest& request) = 0;
  // Releases and re-allocates every consumer of a shard in FIFO order, then sets the product
  // warehouse's quantity to what its lots have available.
  virtual Result<ReflowResult> Reflow(const ReflowRequest& request) = 0;
  // Takes back all or part of one consumer's allocations, newest first.
  virtual Result<RollbackResult> Rollback(const RollbackRequest& request) = 0;
};

// How Reflow does its work: in memory with a few set-based writes where the shard allows it
// (kAuto), always statement by statement (kStepByStep), or in memory only, failing with the
// reason when the shard does not allow it (kInMemory, for checks).
enum class ReflowPath { kAuto, kStepByStep, kInMemory };

struct ServiceOptions {
  int64_t default_gather_limit = 1000;      // page size of gathers that name none
  int64_t availability_page_limit = 50000;  // first page of the availability sum
  ReflowPath reflow_path = ReflowPath::kAuto;
};

// The engine over a database handle (normally the program's root session).
std::unique_ptr<Service> NewService(db::Handle db, ServiceOptions options = {});
// What the programs call: the engine with its defaults.
std::unique_ptr<Service> NewFifoStockV2Service(db::Handle db);

}  // namespace farm::fifo
