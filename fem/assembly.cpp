// Assembly of the global system in Yale (compressed-row) storage.
#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "fem/fem.hpp"

namespace rp {
namespace {

// Empty matrix of n rows, cleared storage and right-hand side.
void clear_system(int n, YaleMatrix& a, cplx* rhs_m) {
  a.n = n;
  for (int i = 1; i <= n; ++i) rhs_m[i] = cplx(0.0, 0.0);
  const int cap = kStoredPerRow * n;
  std::fill(a.ja.p() + 1, a.ja.p() + cap + 1, 0);
  std::fill(a.avec.p() + 1, a.avec.p() + cap + 1, cplx(0.0, 0.0));
  for (int i = 1; i <= n + 1; ++i) a.ia(i) = 1;
}

// Elements carrying each global unknown, read from the connectivity table:
// those of unknown R are elems[4(R-1) .. 4(R-1) + count[R] - 1], in
// increasing element number (a vertex lies in at most four cells, an edge
// in at most two).
struct Incidence {
  std::vector<int> count, elems;
  Incidence(int n, int nx, int ny, const XNod& xnod)
      : count(static_cast<std::size_t>(n) + 1, 0), elems(4 * static_cast<std::size_t>(n), 0) {
    for (int ne = 1; ne <= nx * ny; ++ne) {
      for (int l = 1; l <= kLocal; ++l) {
        const int R = xnod(ne, l);
        int& c = count[static_cast<std::size_t>(R)];
        int* own = &elems[4 * static_cast<std::size_t>(R - 1)];
        // One entry per element, even where two of its local unknowns share R.
        if (c > 0 && own[c - 1] == ne) continue;
        own[c++] = ne;
      }
    }
  }
};

// Every element of the grid of sides in the assembly's order (j outer, k
// inner): its matrix and load, handed to add(ne, a_loc, rhs_loc).
template <class Add>
void each_element(double omega, const CellSides& sides, const MaterialCoefficients& mc,
                  TestKind test, Add&& add) {
  const int nx = sides.nx(), ny = sides.ny();
  LocalMatrix a_loc;
  LocalVector rhs_loc;
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      local_sys(j, k, nx, ny, omega, sides.hx(j), sides.hy(k), mc, a_loc, rhs_loc, test);
      add((k - 1) * nx + j, a_loc, rhs_loc);
    }
  }
}

}  // namespace

CellSides uniform_sides(int nx, int ny, double h) {
  CellSides s;
  s.x.assign(static_cast<std::size_t>(nx) + 1, h);
  s.y.assign(static_cast<std::size_t>(ny) + 1, h);
  s.x[0] = 0.0;
  s.y[0] = 0.0;
  return s;
}

void contribucion_yale(int C, int R, cplx v, int n, YaleMatrix& a) {
  const int first = a.ia(R);
  const int last = a.ia(R + 1) - 1;
  int q = 0;
  for (int p = first; p <= last; ++p) {
    if (a.ja(p) == C) {
      a.avec(p) = a.avec(p) + v;
      return;
    }
    if (a.ja(p) < C) ++q;
  }
  // New entry in sorted position: shift the rest of the matrix up by one.
  const int p = first + q;
  const int end = a.ia(n + 1) - 1;
  for (int s = end; s >= p; --s) {
    a.ja(s + 1) = a.ja(s);
    a.avec(s + 1) = a.avec(s);
  }
  a.avec(p) = v;
  a.ja(p) = C;
  for (int r = R + 1; r <= n + 1; ++r) a.ia(r) += 1;
}

void global_sist_literal(double omega, int nx, int ny, double h, const XNod& xnod,
                         const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m,
                         TestKind test) {
  const int n = unknowns(nx, ny, test);
  clear_system(n, a, rhs_m);
  each_element(omega, uniform_sides(nx, ny, h), mc, test,
               [&](int ne, const LocalMatrix& a_loc, const LocalVector& rhs_loc) {
                 for (int r = 1; r <= kLocal; ++r)
                   for (int c = 1; c <= kLocal; ++c)
                     contribucion_yale(xnod(ne, c), xnod(ne, r), a_loc(r, c), n, a);
                 for (int l = 1; l <= kLocal; ++l) rhs_m[xnod(ne, l)] += rhs_loc(l);
               });
}

// Same arrays as global_sist_literal, in linear time: the sorted pattern is
// laid out first, then the element contributions are added in the same
// element order. Until an entry receives its first contribution its column is
// kept negated; the first contribution is stored (not added to the cleared
// zero, which would turn a -0.0 into +0.0), later ones are added.
void global_sist(double omega, int nx, int ny, double h, const XNod& xnod,
                 const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m, TestKind test) {
  global_sist(omega, uniform_sides(nx, ny, h), xnod, mc, a, rhs_m, test);
}

void global_sist(double omega, const CellSides& sides, const XNod& xnod,
                 const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m, TestKind test) {
  global_pattern(sides.nx(), sides.ny(), xnod, a, rhs_m, test);
  global_values(omega, sides, xnod, mc, a, rhs_m, test);
}

void global_pattern(int nx, int ny, const XNod& xnod, YaleMatrix& a, cplx* rhs_m, TestKind test) {
  const int n = unknowns(nx, ny, test);
  clear_system(n, a, rhs_m);

  // Pattern: row R lists every unknown sharing an element with R.
  const Incidence inc(n, nx, ny, xnod);
  for (int R = 1; R <= n; ++R) {
    const int* ne = &inc.elems[4 * static_cast<std::size_t>(R - 1)];
    const int ncells = inc.count[static_cast<std::size_t>(R)];
    std::array<int, 4 * kLocal> cols;
    int cnt = 0;
    for (int e = 0; e < ncells; ++e)
      for (int l = 1; l <= kLocal; ++l) cols[static_cast<std::size_t>(cnt++)] = xnod(ne[e], l);
    std::sort(cols.begin(), cols.begin() + cnt);
    const int nu = static_cast<int>(std::unique(cols.begin(), cols.begin() + cnt) - cols.begin());
    const int p0 = a.ia(R);
    for (int t = 0; t < nu; ++t) a.ja(p0 + t) = -cols[static_cast<std::size_t>(t)];
    a.ia(R + 1) = p0 + nu;
  }
}

void global_values(double omega, int nx, int ny, double h, const XNod& xnod,
                   const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m, TestKind test) {
  global_values(omega, uniform_sides(nx, ny, h), xnod, mc, a, rhs_m, test);
}

void global_values(double omega, const CellSides& sides, const XNod& xnod,
                   const MaterialCoefficients& mc, YaleMatrix& a, cplx* rhs_m, TestKind test) {
  each_element(omega, sides, mc, test,
               [&](int ne, const LocalMatrix& a_loc, const LocalVector& rhs_loc) {
                 // Local indices in increasing order of their global numbers.
                 int order[kLocal];
                 for (int l = 0; l < kLocal; ++l) order[l] = l + 1;
                 for (int s = 1; s < kLocal; ++s) {
                   const int l = order[s];
                   int t = s;
                   for (; t > 0 && xnod(ne, order[t - 1]) > xnod(ne, l); --t)
                     order[t] = order[t - 1];
                   order[t] = l;
                 }

                 for (int r = 1; r <= kLocal; ++r) {
                   // Slots of the element's columns in row R, found in one sweep.
                   int pos[kLocal + 1];
                   int p = a.ia(xnod(ne, r));
                   for (int s = 0; s < kLocal; ++s) {
                     const int C = xnod(ne, order[s]);
                     while (a.ja(p) != C && a.ja(p) != -C) ++p;
                     pos[order[s]] = p;
                   }
                   for (int c = 1; c <= kLocal; ++c) {
                     const int q = pos[c];
                     if (a.ja(q) < 0) {
                       a.avec(q) = a_loc(r, c);
                       a.ja(q) = -a.ja(q);
                     } else {
                       a.avec(q) = a.avec(q) + a_loc(r, c);
                     }
                   }
                 }
                 for (int l = 1; l <= kLocal; ++l) rhs_m[xnod(ne, l)] += rhs_loc(l);
               });
}

namespace {

// The plan of the system global_sist left in a (its columns all set), or no
// plan (ready false) where a slot does not fit the plan's byte or an entry
// of the pattern receives no contribution (global_sist would leave it
// cleared, the plan would not).
void make_plan(int nx, int ny, const XNod& xnod, const YaleMatrix& a, AssemblyPlan& plan,
               TestKind test) {
  plan.ready = false;
  const int n = a.n;
  const int stored = a.ia(n + 1) - 1;
  // exactly the room of this grid (the plan's bytes are counted)
  decltype(plan.ia)(a.ia.p(), a.ia.p() + n + 2).swap(plan.ia);
  decltype(plan.slot)(static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny) * kLocal * kLocal)
      .swap(plan.slot);
  std::vector<char> seen(static_cast<std::size_t>(stored) + 1, 0);
  const std::int32_t* ja = a.ja.p();
  // The element order of global_sist, and in each element its rows, then
  // their columns, in the order it adds them.
  for (int j = 1; j <= nx; ++j) {
    for (int k = 1; k <= ny; ++k) {
      const int ne = (k - 1) * nx + j;
      std::uint8_t* sl = &plan.slot[static_cast<std::size_t>(ne - 1) * kLocal * kLocal];
      for (int r = 1; r <= kLocal; ++r) {
        const int R = xnod(ne, r);
        const int p0 = a.ia(R), p1 = a.ia(R + 1);
        for (int c = 1; c <= kLocal; ++c) {
          const int C = xnod(ne, c);
          const int q = static_cast<int>(std::lower_bound(ja + p0, ja + p1, C) - ja);
          if (q >= p1 || ja[q] != C || q - p0 >= AssemblyPlan::kFirstContribution) return;
          std::uint8_t v = static_cast<std::uint8_t>(q - p0);
          if (!seen[static_cast<std::size_t>(q)]) v |= AssemblyPlan::kFirstContribution;
          seen[static_cast<std::size_t>(q)] = 1;
          sl[(r - 1) * kLocal + (c - 1)] = v;
        }
      }
    }
  }
  for (int q = 1; q <= stored; ++q)
    if (!seen[static_cast<std::size_t>(q)]) return;
  plan.nx = nx;
  plan.ny = ny;
  plan.test = test;
  plan.ready = true;
}

}  // namespace

void global_sist_planned(double omega, int nx, int ny, double h, const XNod& xnod,
                         const MaterialCoefficients& mc, AssemblyPlan& plan, YaleMatrix& a,
                         cplx* rhs_m, TestKind test) {
  global_sist_planned(omega, uniform_sides(nx, ny, h), xnod, mc, plan, a, rhs_m, test);
}

void global_sist_planned(double omega, const CellSides& sides, const XNod& xnod,
                         const MaterialCoefficients& mc, AssemblyPlan& plan, YaleMatrix& a,
                         cplx* rhs_m, TestKind test) {
  const int nx = sides.nx(), ny = sides.ny();
  if (!plan.holds(nx, ny, test)) {
    global_sist(omega, sides, xnod, mc, a, rhs_m, test);
    try {
      make_plan(nx, ny, xnod, a, plan, test);
    } catch (const std::bad_alloc&) {
      plan = AssemblyPlan{};
    }
    return;
  }
  const int n = unknowns(nx, ny, test);
  a.n = n;
  for (int i = 1; i <= n; ++i) rhs_m[i] = cplx(0.0, 0.0);
  // The row pointers; the storage after the last entry cleared as
  // global_sist clears it. Every entry before it receives its first
  // contribution below.
  std::copy(plan.ia.begin() + 1, plan.ia.begin() + n + 2, a.ia.p() + 1);
  const int stored = a.ia(n + 1) - 1;
  const int cap = kStoredPerRow * n;
  std::fill(a.ja.p() + stored + 1, a.ja.p() + cap + 1, 0);
  std::fill(a.avec.p() + stored + 1, a.avec.p() + cap + 1, cplx(0.0, 0.0));

  each_element(
      omega, sides, mc, test, [&](int ne, const LocalMatrix& a_loc, const LocalVector& rhs_loc) {
        const std::uint8_t* sl = &plan.slot[static_cast<std::size_t>(ne - 1) * kLocal * kLocal];
        for (int r = 1; r <= kLocal; ++r) {
          const int base = a.ia(xnod(ne, r));
          for (int c = 1; c <= kLocal; ++c) {
            const std::uint8_t v = sl[(r - 1) * kLocal + (c - 1)];
            const int q = base + (v & (AssemblyPlan::kFirstContribution - 1));
            if (v & AssemblyPlan::kFirstContribution) {
              a.avec(q) = a_loc(r, c);
              a.ja(q) = xnod(ne, c);
            } else {
              a.avec(q) = a.avec(q) + a_loc(r, c);
            }
          }
        }
        for (int l = 1; l <= kLocal; ++l) rhs_m[xnod(ne, l)] += rhs_loc(l);
      });
}

}  // namespace rp
