// Numeric-factorization kernels, AVX2 (2 complex numbers per vector).
#define RP_LU_V 2
#define RP_LU_LEVEL 2
#define RP_LU_NAME "AVX2"
#define RP_LU_TABLE lu_kernels_avx2
#include "sparse/lu_kernels_impl.hpp"
