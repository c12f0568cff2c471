/*
 * Describes coopfold to the shared fold runner: one FoldVariant holding its flag names, help
 * texts, messages, SQL aliases, count keys and report headers, which main passes to
 * RunFoldProgram. The value is built on the first call and every later call returns a reference to
 * that same object.
 */
#include "coopfold/variant.h"

namespace coopfold {

const farm::maintenance::FoldVariant& Variant() {
  // A function-local static initialised by an immediately invoked lambda is built exactly once,
  // even with concurrent first callers, and the reference stays valid for the rest of the program.
  static const farm::maintenance::FoldVariant variant = [] {
    farm::maintenance::FoldVariant v;
    v.program = "coopfold";
    v.apply_help = "Apply the consolidation. If false, run as dry-run";
    v.delete_flag = "delete-kandang-warehouses";
    v.delete_help = "Soft delete kandang warehouse rows after all stocks have been moved";
    v.offers_skip_flags = true;
    v.source_word = "kandang";
    v.target_word = "farm";
    v.target_alias = "fw";
    v.absorbed_alias = "fpw";
    // False here where relinker sets it true; target_scope and the optional flags offered are the
    // other switches on which the two variants differ.
    v.wrong_location_only = false;
    v.warn_passed_over_locations = true;
    v.load_failure = "failed to load consolidate rows";
    v.empty_plan = "No kandang-level PAKAN/OVK stocks found to consolidate";
    v.source_ids = "kandang warehouse ids";
    v.pairs_cte = "kandang_pairs";
    v.pairs_alias = "kp";
    v.soft_delete = "soft delete kandang warehouses";
    v.source_plural = "kandang warehouses";
    v.target_scope = false;
    v.count_key = "kandang_warehouses";
    v.count_label = "kandang_whs";
    v.source_header = "KANDANG_WAREHOUSE";
    v.target_header = "FARM_WAREHOUSE";
    return v;
  }();
  return variant;
}

}  // namespace coopfold
