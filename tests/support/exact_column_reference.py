#!/usr/bin/env python3
"""High-precision bonded-plate modulus of layered columns, for the test of the
exact column (tests/test_exact_column.cpp, tests/support/exact_column.hpp).

Reads a JSON list on standard input; each item holds "omega" and "layers", a
list (bottom to top) of layers with "thickness" and the twelve coefficients
lambda1 ... d3, f11, f12, f22 (doubles). Writes a JSON list of the plate
moduli [re, im] (Pa) as strings of 30 significant digits, in the order of the
input.

Every double is taken exactly and everything after it is computed with 50
significant digits, by another route than the C++ solution: the modes of
each layer are the eigenvectors of C^-1 F from mpmath's QR eigensolver, and
the diffusive modes are written as exp(-kappa (y - y_bottom)) and
exp(-kappa (y_top - y)) with Re kappa > 0; the conditions (U = 0 at the
bottom; U and C U' continuous; at the top w = 0, u1y = u3y and
(C U')_1 + (C U')_3 = -1 Pa) are solved by mpmath's LU solver.
"""

import json
import sys

import mpmath
from mpmath import mp, mpf

mp.dps = 50


def stiffness(x):
    return mpmath.matrix(
        [
            [x["lambda1"] + 2 * x["mu1"], x["b1"], x["d3"] + x["mu13"]],
            [x["b1"], x["m"], x["b2"]],
            [x["d3"] + x["mu13"], x["b2"], x["lambda3"] + 2 * x["mu3"]],
        ]
    )


def friction(x):
    f11, f12, f22 = x["f11"], x["f12"], x["f22"]
    return mpmath.matrix([[f11, -f12, -f11], [-f12, f22, f12], [-f11, f12, f11]])


def layer_columns(x, omega):
    """For each of the six functions of a layer: U and C U' at its bottom and
    top, as 3-vectors (the locked mode: constant and linear in y - y_bottom)."""
    d = x["thickness"]
    c = stiffness(x)
    mu, vec = mpmath.eig(c**-1 * friction(x))
    order = sorted(range(3), key=lambda i: abs(mu[i]))
    s0 = mpmath.matrix([1, 0, 1])
    zero = mpmath.matrix([0, 0, 0])
    # (U bottom, U' bottom, U top, U' top) of s0 and of s0 (y - y_bottom) / d
    cols = [(s0, zero, s0, zero), (zero, s0 / d, s0, s0 / d)]
    for i in order[1:]:
        s = mpmath.matrix([vec[r, i] for r in range(3)])
        kappa = mpmath.sqrt(mpmath.mpc(0, 1) * omega * mpmath.re(mu[i]))
        decay = mpmath.exp(-kappa * d)
        cols.append((s, -kappa * s, s * decay, -kappa * decay * s))  # from the bottom
        cols.append((s * decay, kappa * decay * s, s, kappa * s))  # from the top
    out = []
    for ub, dub, ut, dut in cols:
        out.append((ub, c * dub, ut, c * dut))
    return out


def modulus(item):
    omega = mpf(item["omega"])
    layers = [{k: mpf(v) for k, v in layer.items()} for layer in item["layers"]]
    n = 6 * len(layers)
    a = mpmath.matrix(n, n)
    b = mpmath.matrix(n, 1)
    h = sum(layer["thickness"] for layer in layers)
    scale = max(stiffness(layer)[0, 0] for layer in layers) / h
    cols = [layer_columns(layer, omega) for layer in layers]
    row = 0
    for r in range(3):
        for u in range(6):
            a[row, u] = cols[0][u][0][r]
        row += 1
    for li in range(len(layers) - 1):
        for r in range(3):
            for u in range(6):
                a[row, 6 * li + u] = cols[li][u][2][r]
                a[row, 6 * (li + 1) + u] = -cols[li + 1][u][0][r]
            row += 1
        for r in range(3):
            for u in range(6):
                a[row, 6 * li + u] = cols[li][u][3][r] / scale
                a[row, 6 * (li + 1) + u] = -cols[li + 1][u][1][r] / scale
            row += 1
    base = 6 * (len(layers) - 1)
    top = cols[-1]
    for u in range(6):
        a[row, base + u] = top[u][2][1]
        a[row + 1, base + u] = top[u][2][0] - top[u][2][2]
        a[row + 2, base + u] = (top[u][3][0] + top[u][3][2]) / scale
    b[row + 2] = mpf(-1) / scale
    x = mpmath.lu_solve(a, b)
    u1 = sum(top[u][2][0] * x[base + u] for u in range(6))
    m = -h / u1
    return [mpmath.nstr(mpmath.re(m), 30), mpmath.nstr(mpmath.im(m), 30)]


def main():
    items = json.load(sys.stdin)
    json.dump([modulus(item) for item in items], sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
