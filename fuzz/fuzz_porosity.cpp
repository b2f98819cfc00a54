// Fuzz target: Both porosity-map readers on an arbitrary map file and a small grid.
// Input layout and checks: fuzz_checks.hpp.
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static rp_fuzz::Scratch scratch;
  const rp_fuzz::Verdict v = rp_fuzz::check_porosity(scratch, data, size);
  if (!v.finding.empty()) {
    std::fprintf(stderr, "FINDING: %s\n", v.finding.c_str());
    std::abort();
  }
  return v.rejected ? -1 : 0;
}
