// Dense block kernels, AVX-512 (4 complex numbers per vector).
#define RP_DK_V 4
#define RP_DK_MRV 3
#define RP_DK_NR 4
#define RP_DK_LEVEL 3
#define RP_DK_NAME "AVX-512"
#define RP_DK_TABLE dense_kernels_avx512
#include "sparse/dense_kernels_impl.hpp"
