// Dense block kernels, SSE2 (1 complex numbers per vector).
#define RP_DK_V 1
#define RP_DK_MRV 2
#define RP_DK_NR 3
#define RP_DK_LEVEL 1
#define RP_DK_NAME "SSE2"
#define RP_DK_TABLE dense_kernels_sse2
#include "sparse/dense_kernels_impl.hpp"
