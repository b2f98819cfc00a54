// Sparse direct solver: minimum-degree ordering and sparse LU without
// pivoting, in one preallocated work space. All arrays are 1-based: p[i] is
// entry i, element 0 is unused.
#pragma once

#include <cstdint>

#include "core/types.hpp"
#include "core/workspace.hpp"

namespace rp {

// Ordering driver. mode 1: ordering; 2: ordering, then reordering of the
// matrix; 3: reordering with the given ic; 4 and 5: as 2 and 3 with the
// diagonal entries first. c(k) is the unknown placed k-th, ic its inverse.
void zodrv(int n, std::int32_t* ia, std::int32_t* ja, cplx* avec, std::int32_t* c,
           std::int32_t* ic, int work_size, WorkSpace& work, int mode, int& flag);

// Factorization driver. mode 1: symbolic + numeric + solve; 2: numeric + solve
// on the kept structure; 3: solve; 4: transposed solve; 5: symbolic only.
void zndrv(int n, const std::int32_t* row_order, const std::int32_t* col_order,
           const std::int32_t* col_pos, const std::int32_t* ia, const std::int32_t* ja,
           const cplx* avec, const cplx* rhs_m, cplx* z, int work_size, WorkSpace& work, int& esp,
           int mode, int& flag);

}  // namespace rp
