// Dense block kernels, AVX2+FMA (2 complex numbers per vector).
#define RP_DK_V 2
#define RP_DK_MRV 2
#define RP_DK_NR 3
#define RP_DK_LEVEL 2
#define RP_DK_NAME "AVX2+FMA"
#define RP_DK_TABLE dense_kernels_avx2
#include "sparse/dense_kernels_impl.hpp"
