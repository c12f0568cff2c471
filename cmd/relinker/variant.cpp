/*
 * Describes relinker to the shared fold runner: one FoldVariant with its flag names, help texts,
 * messages, SQL aliases, count keys and report headers, handed to RunFoldProgram by main. It is
 * built on the first call and later calls return the same object.
 */
#include "relinker/variant.h"

namespace relinker {

const farm::maintenance::FoldVariant& Variant() {
  // Built once by the lambda on first use. offers_skip_flags and warn_passed_over_locations are
  // not set here, so they keep the FoldVariant defaults.
  static const farm::maintenance::FoldVariant variant = [] {
    farm::maintenance::FoldVariant v;
    v.program = "relinker";
    v.apply_help = "Apply the migration. If false, run as dry-run";
    v.delete_flag = "delete-wrong-warehouses";
    v.delete_help = "Soft delete wrong warehouse rows after all references have been moved";
    v.offers_allocated_stocks = true;
    v.source_word = "wrong";
    v.target_word = "correct";
    v.target_alias = "correct_w";
    v.absorbed_alias = "cpw";
    // True here and false in coopfold; together with target_scope and offers_allocated_stocks it
    // is what sets this fold apart.
    v.wrong_location_only = true;
    v.load_failure = "failed to load plan rows";
    v.empty_plan = "No misplaced PAKAN/OVK stocks found in wrong-location warehouses";
    v.source_ids = "wrong warehouse ids";
    v.pairs_cte = "wrong_pairs";
    v.pairs_alias = "wp";
    v.soft_delete = "soft delete wrong warehouses";
    v.source_plural = "wrong warehouses";
    v.target_scope = true;
    v.count_key = "wrong_warehouses";
    v.count_label = "wrong_warehouses";
    v.source_header = "WRONG_WAREHOUSE";
    v.target_header = "TARGET_WAREHOUSE";
    return v;
  }();
  return variant;
}

}  // namespace relinker
