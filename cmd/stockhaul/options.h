// The command line of stockhaul and the identity of one invocation.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/flags.h"
#include "foundation/timefmt.h"

namespace stockhaul {

struct CommandOptions {
  bool Apply = false;
  std::string RollbackRunID;  // trimmed; non-empty selects rollback mode
  uint64_t LocationID = 0;
  std::string LocationName;        // trimmed
  farm::Timestamp TransferDate{};  // midnight UTC of the booked calendar date
  std::string TransferDateRaw;     // as typed
  bool AllLocations = false;
  uint64_t FarmWarehouseOverrideID = 0;
  bool SkipAmbiguous = false;
  std::vector<std::string> FlagFilter;  // upper-cased flag names; empty = all products
  std::string Output;                   // "table" or "json"
  uint64_t ActorID = 1;
  std::string RunID;

  // The raw --flags value, before it is split.
  std::string FlagsRaw;

  bool Rollback() const { return !RollbackRunID.empty(); }
  bool HasLocationFilter() const { return LocationID != 0 || !LocationName.empty(); }
};

// Registers the options in their documented order.
void RegisterFlags(farm::FlagSet& flags, CommandOptions& options);

// Splits and normalises the options, runs the checks in order and sets the transfer date and
// the run id from `now`. The first failing check is the error ("invalid flags: %v" for the
// caller).
farm::Result<CommandOptions> NormalizeOptions(CommandOptions options,
                                              std::chrono::system_clock::time_point now);

// "product-farm-transfer-" and the UTC time as 20250314T021530.045000000Z (nanoseconds, nine
// digits).
std::string BuildRunID(std::chrono::system_clock::time_point now);

// Midnight UTC of today's calendar date in the fixed +7 zone ("Asia/Jakarta").
farm::Timestamp DefaultTransferDate(std::chrono::system_clock::time_point now);

}  // namespace stockhaul
