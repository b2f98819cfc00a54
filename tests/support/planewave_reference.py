#!/usr/bin/env python3
"""High-precision plane waves of single cells, for the accuracy test of the
plane-wave analysis (tests/test_wave.cpp).

Reads a JSON list on standard input; each item holds the cell's 18
coefficients (lambda1 ... f22, doubles) and omega. Writes a JSON list of the
ten results (vp1, vp2, vp3, vs1, vs2, inv_qp1 ... inv_qs2) with 25 significant
digits, in the order of the input.

Every double is taken exactly and everything after it is computed with 50
significant digits: the compressional pencil on solid 1, fluid, solid 3 and
the shear pencil with the fluid condensed out, both straight from the
coefficients. The eigenvalues come from mpmath's QR eigensolver; the root
order that the program's ordering rules refer to (the order of the closed-form
cubic of the characteristic polynomial) is obtained by evaluating that
closed form at the same precision and pairing each of its roots with the
nearest eigenvalue.
"""

import json
import sys

import mpmath
from mpmath import mp, mpc, mpf

mp.dps = 50


def pencils(c, omega):
    """(E, A) of the compressional problem (3 x 3) and of the shear problem
    (2 x 2), as mpmath matrices."""
    x = {k: mpf(v) for k, v in c.items()}
    w = mpf(omega)
    e = mpmath.matrix([
        [2 * x["mu1"] + x["lambda1"], x["b1"], x["mu13"] + x["d3"]],
        [x["b1"], x["m"], x["b2"]],
        [x["mu13"] + x["d3"], x["b2"], 2 * x["mu3"] + x["lambda3"]]])
    a11 = mpc(x["p11"], -x["f11"] / w)
    a33 = mpc(x["p22"], -x["f22"] / w)
    a44 = mpc(x["p33"], -x["f11"] / w)
    a13 = mpc(x["p12"], x["f12"] / w)
    a14 = mpc(x["p13"], x["f11"] / w)
    a34 = mpc(x["p23"], -x["f12"] / w)
    a = mpmath.matrix([[a11, a13, a14], [a13, a33, a34], [a14, a34, a44]])
    es = mpmath.matrix([[x["mu1"], x["mu13"] / 2], [x["mu13"] / 2, x["mu3"]]])
    s22 = a11 - a13 * a13 / a33
    s25 = a14 - a13 * a34 / a33
    s55 = a44 - a34 * a34 / a33
    as_ = mpmath.matrix([[s22, s25], [s25, s55]])
    return e, a, es, as_


def cardano(b, c, d):
    """Roots of x^3 + b x^2 + c x + d in the order of the program's closed
    form: principal square root of the discriminant with the + sign, the
    principal cube root of w first, then turned by +120 and +240 degrees."""
    beta = b / 3
    p = c - b * b / 3
    q = 2 * beta ** 3 - b * c / 3 + d
    disc = mpmath.sqrt((p / 3) ** 3 + (q / 2) ** 2)
    w = disc - q / 2
    r = abs(w) ** (mpf(1) / 3)
    theta = mpmath.atan2(mpmath.im(w), mpmath.re(w)) / 3
    roots = []
    for k in range(3):
        phi = theta + k * 2 * mpmath.pi / 3
        u = r * mpmath.expj(phi)
        roots.append(u - p * mpmath.conj(mpmath.expj(phi)) / 3 / r - beta)
    return roots


def char_poly(t):
    """b, c, d of det(lambda I - t) = lambda^3 + b lambda^2 + c lambda + d."""
    b = -(t[0, 0] + t[1, 1] + t[2, 2])
    c = (t[0, 0] * t[2, 2] - t[0, 2] * t[2, 0] + t[0, 0] * t[1, 1] - t[0, 1] * t[1, 0] +
         t[1, 1] * t[2, 2] - t[1, 2] * t[2, 1])
    d = -mpmath.det(t)
    return b, c, d


def wave(s):
    """Velocity and 1000/Q of a wave of slowness s."""
    return 1 / mpmath.re(s), 1000 * abs(mpmath.im(s) / mpmath.re(s))


def solve(item):
    e, a, es, as_ = pencils(item["coef"], item["omega"])

    # Compressional waves.
    t = mpmath.inverse(e) * a
    eig = mpmath.eig(t, left=False, right=False)
    closed = cardano(*char_poly(t))
    lam = []
    for x in closed:
        k = min(range(3), key=lambda i: abs(eig[i] - x))
        lam.append(eig[k])
    if len({id(v) for v in lam}) != 3:
        raise RuntimeError("closed-form roots do not pair with the eigenvalues")
    s = [mpmath.sqrt(l) for l in lam]
    c = [1 / mpmath.re(v) for v in s]
    order = [1, 0] if c[1] > c[0] else [0, 1]
    p = [wave(s[order[0]]), wave(s[order[1]]), wave(s[2])]

    # Shear waves.
    ts = mpmath.inverse(es) * as_
    tr = ts[0, 0] + ts[1, 1]
    det = ts[0, 0] * ts[1, 1] - ts[0, 1] * ts[1, 0]
    dsc = mpmath.sqrt(tr * tr - 4 * det)
    sa = mpmath.sqrt((tr + dsc) / 2)
    sb = mpmath.sqrt((tr - dsc) / 2)
    wa, wb = wave(sa), wave(sb)
    sh = [wb, wa] if wb[0] > wa[0] else [wa, wb]

    out = {"vp1": p[0][0], "vp2": p[1][0], "vp3": p[2][0], "vs1": sh[0][0], "vs2": sh[1][0],
           "inv_qp1": p[0][1], "inv_qp2": p[1][1], "inv_qp3": p[2][1],
           "inv_qs1": sh[0][1], "inv_qs2": sh[1][1]}
    return {k: mpmath.nstr(v, 25, strip_zeros=False) for k, v in out.items()}


def main():
    items = json.load(sys.stdin)
    json.dump([solve(i) for i in items], sys.stdout, indent=1)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
