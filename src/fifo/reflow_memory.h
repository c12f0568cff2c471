// Reflow in memory. The shard is read once (its consumers in FIFO order, all its lots with
// what they hold, the consumers' active allocations), the same sequence the step-by-step path
// runs is carried out on an exact model of the rows it touches, and the outcome is written with
// a few set-based statements: the end state is the one the step-by-step path leaves.
//
// The model needs the shard to be predictable without re-reading it, so some shards are left
// to the step-by-step path (the reason says which):
// - a lot's scope, quantity, date or join column reads a column the reflow writes (a used
//   column, a consumer's quantity or pending column), or a lot scope holds a sub-select;
// - two active rules of one lane share a legacy type key but route different tables or columns;
// - the same consumer or lot row is routed twice;
// - a quantity column the reflow reads or writes is not numeric with one fixed scale (0 to 9)
//   shared by all of them and by stock_allocations.qty;
// - an active allocation of a consumer holds nothing (qty not above 0.000001), or a quantity is
//   too large for exact arithmetic (1e12 or more).
#pragma once

#include <optional>
#include <string>

#include "fifo/catalogue.h"
#include "fifo/service.h"
#include "fifo/types.h"

namespace farm::fifo {

struct InMemoryOutcome {
  std::optional<ReflowResult> result;  // none: see reason
  std::string reason;                  // why the shard needs the step-by-step path
};

// The body of a reflow (after the schema guard, the shard lock and the operation log), done in
// memory. Errors are those of the step-by-step path, with the same texts.
Result<InMemoryOutcome> ReflowInMemory(CatalogueCache& catalogue, const ReflowRequest& request,
                                       const ServiceOptions& options);

}  // namespace farm::fifo
