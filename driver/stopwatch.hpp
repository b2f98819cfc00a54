// Processor-time stopwatch of the run.
#pragma once

namespace rp {

// Keeps the previous reading of the processor time (user plus system seconds)
// in single precision; each call returns the time used since the previous one.
class Stopwatch {
 public:
  double timer();

 private:
  float time0_ = 0.0f;
};

// Processor time consumed by the process so far, user plus system, seconds.
float processor_seconds();

}  // namespace rp
