// Folding source warehouses into farm warehouses: what relinker (kandang warehouses filed under
// the wrong location) and coopfold (every kandang warehouse) have in common. Each program
// describes itself with a FoldVariant; the plan, prechecks, apply, verification and report are
// one implementation.
//
// A plan row is one PAKAN or OVK product warehouse of a source warehouse (the survivor), with
// the target farm warehouse of its kandang's location and, when the target already holds the
// same product for the same placement, that row (the absorbed one, merged into the survivor).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace farm::maintenance {

// Everything that tells the two programs apart.
struct FoldVariant {
  std::string program;  // "relinker", "coopfold"

  // Flags.
  std::string apply_help;
  std::string delete_flag;  // "delete-wrong-warehouses", "delete-kandang-warehouses"
  std::string delete_help;
  bool offers_allocated_stocks = false;  // --allow-moving-allocated-stocks
  bool offers_skip_flags = false;        // --skip-blocked-refs-check, --skip-incomplete-locations

  // Plan query: column-name words of the source and target warehouses ("wrong"/"correct",
  // "kandang"/"farm"), the aliases of the target and absorbed rows, and whether only
  // warehouses filed under another location than their kandang's are planned.
  std::string source_word;
  std::string target_word;
  std::string target_alias;
  std::string absorbed_alias;
  bool wrong_location_only = false;
  // Name every location with kandang warehouses but no farm warehouse on standard error.
  bool warn_passed_over_locations = false;

  // Texts.
  std::string load_failure;   // "failed to load plan rows"
  std::string empty_plan;     // "No misplaced PAKAN/OVK stocks found in wrong-location warehouses"
  std::string source_ids;     // "wrong warehouse ids" (blocked-reference precheck)
  std::string pairs_cte;      // "wrong_pairs" (purchase-item precheck)
  std::string pairs_alias;    // "wp"
  std::string soft_delete;    // "soft delete wrong warehouses"
  std::string source_plural;  // "wrong warehouses" (verification)

  // Report.
  bool target_scope = false;  // the summary carries target_scope "farm"
  std::string count_key;      // "wrong_warehouses", "kandang_warehouses" (JSON)
  std::string count_label;    // "wrong_warehouses", "kandang_whs" (table summary line)
  std::string source_header;  // "WRONG_WAREHOUSE", "KANDANG_WAREHOUSE"
  std::string target_header;  // "TARGET_WAREHOUSE", "FARM_WAREHOUSE"
};

struct FoldOptions {
  bool Apply = false;
  std::string Output;
  std::string AreaName;
  std::string KandangLocationName;
  std::string DBSSLMode;
  bool DeleteSourceWarehouses = true;
  bool AllowMovingAllocatedStocks = false;
  bool SkipBlockedRefsCheck = false;
  bool SkipIncompleteLocations = false;
};

struct FoldRow {
  std::string AreaName;
  std::string KandangLocationName;
  uint64_t KandangID = 0;
  std::string KandangName;
  uint64_t SourceWarehouseID = 0;
  std::string SourceWarehouseName;
  uint64_t TargetWarehouseID = 0;
  std::string TargetWarehouseName;
  uint64_t ProductID = 0;
  std::string ProductName;
  std::optional<uint64_t> ProjectFlockKandangID;
  uint64_t SurvivorPWID = 0;
  double SurvivorCurrentQty = 0;
  std::optional<uint64_t> AbsorbedPWID;
  std::optional<double> AbsorbedCurrentQty;
};

struct PWMove {
  uint64_t FromID = 0;  // absorbed
  uint64_t ToID = 0;    // survivor
};

struct WarehouseMove {
  uint64_t SourceWarehouseID = 0;
  uint64_t TargetWarehouseID = 0;
};

struct FoldSummary {
  std::string TargetScope;
  int64_t PlanRows = 0;
  int64_t SourceWarehouses = 0;
  int64_t SurvivorProductWarehouses = 0;
  int64_t AbsorbedProductWarehouses = 0;
  int64_t NeedsReflowProductWarehouses = 0;
  std::map<std::string, int64_t> UpdatedPWRefs;
  std::map<std::string, int64_t> UpdatedWarehouseRefs;
  int64_t DeletedProductWarehouses = 0;
  int64_t SoftDeletedWarehouses = 0;
};

}  // namespace farm::maintenance
