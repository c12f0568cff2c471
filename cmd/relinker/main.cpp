// relinker: moves the PAKAN and OVK stock of kandang warehouses filed under the wrong location,
// and every reference to them, to the farm warehouse of the kandang's own location.
#include "maintenance/fold_program.h"
#include "relinker/variant.h"

int main(int argc, char** argv) {
  return farm::maintenance::RunFoldProgram(relinker::Variant(), argc, argv);
}
