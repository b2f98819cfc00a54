// The choice of the dense kernels from what the processor offers.
#include "sparse/dense_kernels.hpp"

namespace rp {

const DenseKernels& dense_kernels(int level) {
  static const int widest = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 3;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return 2;
    return 1;
  }();
  if (level <= 0 || level > widest) level = widest;
  return level == 3 ? dense_kernels_avx512 : level == 2 ? dense_kernels_avx2 : dense_kernels_sse2;
}

}  // namespace rp
