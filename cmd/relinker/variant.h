// What makes relinker the fold of wrong-location kandang warehouses.
#pragma once

#include "maintenance/fold_types.h"

namespace relinker {

const farm::maintenance::FoldVariant& Variant();

}  // namespace relinker
