#include "driver/run_driver.hpp"

namespace rp {
int run_program(const ProgramConfig&, std::istream&, Out&, std::FILE*) { return 40; }
int program_main(const ProgramConfig&) { return 40; }
}  // namespace rp
