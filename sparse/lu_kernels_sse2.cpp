// Numeric-factorization kernels, SSE2 (1 complex number per vector).
#define RP_LU_V 1
#define RP_LU_LEVEL 1
#define RP_LU_NAME "SSE2"
#define RP_LU_TABLE lu_kernels_sse2
#include "sparse/lu_kernels_impl.hpp"
