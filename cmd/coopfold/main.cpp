// coopfold: folds the PAKAN and OVK stock and every reference of kandang warehouses into the
// farm warehouse of the kandang's location.
#include "coopfold/variant.h"
#include "maintenance/fold_program.h"

int main(int argc, char** argv) {
  return farm::maintenance::RunFoldProgram(coopfold::Variant(), argc, argv);
}
