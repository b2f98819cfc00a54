// Numeric-factorization kernels, AVX-512 (4 complex numbers per vector).
#define RP_LU_V 4
#define RP_LU_LEVEL 3
#define RP_LU_NAME "AVX-512"
#define RP_LU_TABLE lu_kernels_avx512
#include "sparse/lu_kernels_impl.hpp"
