/*
 * Measures processor time, not wall-clock time: the threads of the process add up.
 */
#include "driver/stopwatch.hpp"

#include <sys/resource.h>

namespace rp {

float processor_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double user =
      static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec);
  const double sys =
      static_cast<double>(u.ru_stime.tv_sec) + 1e-6 * static_cast<double>(u.ru_stime.tv_usec);
  return static_cast<float>(user + sys);
}

// The first call returns all the time since the process started, as time0_ begins at 0: readings
// of 1.5 and 4.0 return 1.5 and 2.5.
double Stopwatch::timer() {
  const float now = processor_seconds();
  const float elapsed = now - time0_;
  time0_ = now;
  return static_cast<double>(elapsed);
}

}  // namespace rp
