// What makes coopfold the fold of every kandang warehouse into its location's farm warehouse.
#pragma once

#include "maintenance/fold_types.h"

namespace coopfold {

const farm::maintenance::FoldVariant& Variant();

}  // namespace coopfold
