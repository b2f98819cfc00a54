// column_sweep_b: the compressibility test with the case water porosity and porosity-map
// reader of this program.
#include "driver/run_driver.hpp"

int main(int argc, char** argv) { return rp::program_main(rp::kColumnSweepB, argc, argv); }
