#include "core/stop.hpp"

namespace rp {

void stop_run(int status) { throw Stop{status, {}}; }

void input_error(const std::string& message) { throw Stop{kInputErrorStatus, message}; }

void output_error(const std::string& message) { throw Stop{kOutputErrorStatus, message}; }

}  // namespace rp
