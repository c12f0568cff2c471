// Records and vocabulary of the FIFO stock engine.
//
// The engine matches consumption ("usables") to stock lots ("stockables"), oldest lot first,
// per shard: one flag group and one product warehouse. Which tables hold lots and consumers,
// which of their columns carry quantities and dates, and which consumers may run into pending
// stock is data: the route rules, traits and over-consume rules of the catalogue tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dataaccess/session.h"
#include "foundation/timefmt.h"

namespace farm::fifo {

class CatalogueCache;

inline constexpr const char* kLaneStockable = "STOCKABLE";
inline constexpr const char* kLaneUsable = "USABLE";

inline constexpr const char* kOperationAllocate = "ALLOCATE";
inline constexpr const char* kOperationRollback = "ROLLBACK";
inline constexpr const char* kOperationReflow = "REFLOW";
inline constexpr const char* kOperationRecalculate = "RECALCULATE";

inline constexpr const char* kStatusActive = "ACTIVE";
inline constexpr const char* kStatusReleased = "RELEASED";

inline constexpr const char* kOperationRunning = "RUNNING";
inline constexpr const char* kOperationDone = "DONE";
inline constexpr const char* kOperationFailed = "FAILED";

inline constexpr const char* kPurposeConsume = "CONSUME";
inline constexpr const char* kEngineVersion = "v2";
inline constexpr const char* kFlagableTypeProducts = "products";

// Lots of flock populations are never consumed by chick-ins or by outgoing transfers.
inline constexpr const char* kStockableFlockPopulation = "PROJECT_FLOCK_POPULATION";
inline constexpr const char* kUsableChickin = "PROJECT_CHICKIN";
inline constexpr const char* kFunctionChickinOut = "CHICKIN_OUT";
inline constexpr const char* kStockTransferOut = "STOCK_TRANSFER_OUT";
// Rows of this table carry their own function code, which wins over the rule's.
inline constexpr const char* kAdjustmentTable = "adjustment_stocks";

// Every test whether a quantity is zero.
inline bool NearlyZero(double v) {
  return std::fabs(v) < 0.000001;
}

// One source row: the table it lives in, its id, the legacy type key under which its rows
// appear in stock_allocations, and the business movement it stands for.
struct Ref {
  std::string Table;
  uint64_t ID = 0;
  std::string LegacyTypeKey;
  std::string FunctionCode;
};

struct GatherRequest {
  std::string FlagGroupCode;
  std::string Lane;
  std::string AllocationPurpose;  // blank means CONSUME
  bool IgnoreSourceUsed = false;  // STOCKABLE: sum active allocations instead of the used column
  uint64_t ProductWarehouseID = 0;
  std::optional<Timestamp> From;
  std::optional<Timestamp> AsOf;
  int64_t Limit = 0;  // 0 or less: the engine's default page size
  // Keyset cursor: the last row of the previous page. With AfterSortPriority set the cursor
  // follows the page order exactly (sort date, priority, table, id); without it only
  // (sort date, table, id) is compared.
  std::optional<Timestamp> AfterSortAt;
  std::optional<int64_t> AfterSortPriority;
  std::string AfterSourceTable;
  uint64_t AfterSourceID = 0;
  bool ForUpdate = false;         // accepted; writes are serialised by the shard lock instead
  bool IncludeExhausted = false;  // STOCKABLE: also lots with nothing left (in-memory reflow)
  std::optional<db::Handle> Tx;
};

struct GatherRow {
  fifo::Ref Ref;
  std::string FlagGroupCode;
  uint64_t ProductWarehouseID = 0;
  Timestamp SortAt{};
  int64_t SortPriority = 0;
  double Quantity = 0;
  double UsedQuantity = 0;
  double PendingQuantity = 0;
  double AvailableQuantity = 0;
  std::string SourceTable;
  uint64_t SourceID = 0;
};

struct AllocationDetail {
  std::string StockableType;
  uint64_t StockableID = 0;
  double Qty = 0;
  Timestamp SortAt{};
};

// Details are absent (not merely empty) where no list was ever made; stored results keep
// the difference.
using Details = std::optional<std::vector<AllocationDetail>>;

struct AllocateRequest {
  std::string FlagGroupCode;
  uint64_t ProductWarehouseID = 0;
  Ref Usable;
  double NeedQty = 0;
  std::optional<bool> AllowOverConsume;
  std::string IdempotencyKey;
  std::optional<Timestamp> AsOf;
  std::optional<db::Handle> Tx;
};

struct AllocateResult {
  double AllocatedQty = 0;
  double PendingQty = 0;
  fifo::Details Details;
};

struct RollbackRequest {
  uint64_t ProductWarehouseID = 0;
  Ref Usable;
  std::optional<double> ReleaseQty;  // absent: release everything and reset the consumer
  std::string Reason;
  std::string IdempotencyKey;
  std::optional<db::Handle> Tx;
  // Optional, only together with Tx: the catalogue as read in that transaction, shared by the
  // caller's operations in it (catalogue.h); the operation reads its own when absent.
  CatalogueCache* Catalogue = nullptr;
};

struct RollbackResult {
  double ReleasedQty = 0;
  fifo::Details Details;
};

struct ReflowRequest {
  std::string FlagGroupCode;
  uint64_t ProductWarehouseID = 0;
  std::optional<Timestamp> AsOf;  // part of the idempotency payload only
  std::string IdempotencyKey;
  std::optional<db::Handle> Tx;
  // Optional, only together with Tx: as for RollbackRequest.
  CatalogueCache* Catalogue = nullptr;
};

struct ReflowResult {
  int64_t ProcessedUsables = 0;
  RollbackResult Rollback;
  AllocateResult Allocate;
};

struct RecalculateRequest {
  std::vector<uint64_t> ProductWarehouseIDs;  // empty: every product warehouse
  std::vector<std::string> FlagGroupCodes;    // empty: every active flag group
  std::optional<Timestamp> AsOf;
  bool FixDrift = false;
  std::string IdempotencyKey;
  std::optional<db::Handle> Tx;
  // Optional, only together with Tx: as for RollbackRequest.
  CatalogueCache* Catalogue = nullptr;
};

struct WarehouseDrift {
  uint64_t ProductWarehouseID = 0;
  double ExpectedQty = 0;
  double ActualQty = 0;
  double Delta = 0;
};

struct RecalculateResult {
  int64_t Checked = 0;
  int64_t Fixed = 0;
  std::optional<std::vector<WarehouseDrift>> Drifts;
};

}  // namespace farm::fifo
