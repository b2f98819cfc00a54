"""The frequency band of a sweep: the programs' band rule, the one place
rocklab computes a logarithmic band.

Point i of n is 10^(log10 first + i (log10 last - log10 first) / (n - 1)),
evaluated in that order, end points included, exactly as the programs compute
the points of --band: the same doubles bit for bit (test_band checks it over
random bands), so that a sweep or a study runs the frequencies a band runs.
The end points are the rule's, which may differ from first and last in their
last bit.
"""

import math


def _pow10(x):
    """10^x as the C library computes it (pow), inf where that overflows."""
    try:
        return 10.0**x
    except OverflowError:
        return math.inf


def log_band(first: float, last: float, n: int) -> list[float]:
    """n points from first to last (both above 0), log-spaced by the
    programs' rule; n <= 1 gives [first]."""
    if n <= 1:
        return [float(first)]
    lo, hi = math.log10(first), math.log10(last)
    return [_pow10(lo + float(i) * (hi - lo) / float(n - 1)) for i in range(n)]
