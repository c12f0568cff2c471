/*
 * Builds the FIFO stock engine behind the Service interface, with the given options or the
 * defaults.
 */
#include "fifo/service.h"

#include "fifo/engine.h"

namespace farm::fifo {

std::unique_ptr<Service> NewService(db::Handle db, ServiceOptions options) {
  return std::make_unique<FifoStockV2Service>(db, options);
}

std::unique_ptr<Service> NewFifoStockV2Service(db::Handle db) {
  return NewService(db);
}

}  // namespace farm::fifo
