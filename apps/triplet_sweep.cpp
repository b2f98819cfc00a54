// triplet_sweep: the compressibility test with the case water porosity and porosity-map
// reader of this program.
#include "driver/run_driver.hpp"

int main(int argc, char** argv) { return rp::program_main(rp::kTripletSweep, argc, argv); }
