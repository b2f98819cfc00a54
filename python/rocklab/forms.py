"""The programs' read forms and the texts that read back through them.

Free-format lines take the first value on the line (blanks or commas separate
values, the rest of the line is ignored, empty lines are skipped); fixed fields
are read from their columns, blanks ignored, an all-blank field is 0, and a
real without a decimal point gets the field's implied decimals.
"""

import argparse
import decimal
import math
import re

from . import facts

# Characters that separate values and that fixed fields ignore; a line ends
# at '\n' only (a '\r' before it, or anywhere, is a blank).
BLANKS = " \t\r"
# ASCII digits only: the programs read no other.
_REAL = re.compile(r"([+-]?)([0-9]*)(?:\.([0-9]*))?(?:[EeDdQq]([+-]?[0-9]+)|([+-][0-9]+))?")
_INT = re.compile(r"[+-]?[0-9]+")
_NON_FINITE = re.compile(r"([+-]?)\.?(NAN|INF|INFINITY)", re.IGNORECASE)
# An integer text whose digits before the last exceed this is not read (the
# programs stop reading digits there, far beyond any meaningful value).
_INT_DIGITS_LIMIT = 999999999999
# Exponents beyond this are taken as this (the value is then 0 or infinite).
_EXP_LIMIT = 100000
# Longest line and most blank lines before a free-format value that the
# programs read; more is an input error.
MAX_LINE = facts.MAX_LINE
MAX_BLANK_LINES = facts.MAX_BLANK_LINES


class FormatError(ValueError):
    """A text that is not a number of the expected kind, or a value that has no
    text in a field of the given width."""


def parse_real(text, implied_decimals=0):
    """A real in the programs' input forms; None when the text is not one.
    NaN and Infinity parse (the readers refuse them)."""
    m = _REAL.fullmatch(text)
    if not m:
        n = _NON_FINITE.fullmatch(text)
        if n:
            v = math.nan if n.group(2).upper() == "NAN" else math.inf
            return -v if n.group(1) == "-" else v
        return None
    sign, intpart, frac, exp1, exp2 = m.groups()
    if not intpart and not frac:
        return None
    exp = 0
    if exp1 is not None or exp2 is not None:
        exp = parse_int(exp1 if exp1 is not None else exp2)
        if exp is None:
            return None
    if "." not in text:
        exp -= implied_decimals
    exp = max(-_EXP_LIMIT, min(_EXP_LIMIT, exp))
    return float(f"{sign}{intpart or '0'}.{frac or ''}e{exp}")


def parse_int(text):
    """An integer of ASCII digits with an optional sign; None when the text is
    not one or holds more digits than the programs read."""
    if not _INT.fullmatch(text):
        return None
    head = text.lstrip("+-")[:-1].lstrip("0")
    if len(head) > len(str(_INT_DIGITS_LIMIT)) or (head and int(head) > _INT_DIGITS_LIMIT):
        return None
    return int(text)


def split_lines(text):
    """The lines of a text as the programs read them: each ends at '\n' (kept);
    the last may have none. No other character ends a line."""
    parts = text.split("\n")
    lines = [p + "\n" for p in parts[:-1]]
    if parts[-1]:
        lines.append(parts[-1])
    return lines


def format_real(x):
    """Shortest text that reads back as x, always with a decimal point."""
    s = repr(float(x))
    if "inf" in s or "nan" in s:
        return s
    mant, e, exp = s.partition("e")
    if "." not in mant:
        mant += ".0"
    return mant + (e + exp if e else "")


def _texts(x, sig):
    """Texts of x rounded to `sig` significant digits, with a decimal point
    and a digit after it, in exponent and in fixed notation."""
    m, e = f"{x:.{sig - 1}e}".split("e")
    if "." not in m:
        m += ".0"
    m = m.rstrip("0")
    if m.endswith("."):
        m += "0"
    out = [f"{m}e{int(e)}"]
    decimals = sig - 1 - int(e)
    if 0 <= decimals <= 40:
        f = f"{x:.{decimals}f}"
        out.append(f if "." in f else f + ".0")
    return out


def fit_real(x, width):
    """(text, value): the shortest text of at most `width` columns with a
    decimal point that reads back as exactly x; when none exists, the text of x
    rounded to the most significant digits that fit, and the value it reads as.
    FormatError for a value that is not finite."""
    x = float(x)
    if x != x or x in (float("inf"), float("-inf")):
        raise FormatError(f"{x} is not a finite number")
    plain = format_real(x)
    if len(plain) <= width:
        return plain, x
    for sig in range(17, 0, -1):
        texts = [t for t in _texts(x, sig) if len(t) <= width]
        if texts:
            text = min(texts, key=len)
            value = parse_real(text)
            if not math.isfinite(value):
                # Rounded beyond the largest double: cut the digits instead.
                d = decimal.Context(prec=sig, rounding=decimal.ROUND_DOWN).create_decimal(repr(x))
                text = min((t for t in _texts(float(d), sig) if len(t) <= width), key=len)
                value = parse_real(text)
            return text, value
    raise FormatError(f"{x!r} has no text in {width} columns")


def fixed_field(line, width):
    """The text of columns 1..width without blanks."""
    return "".join(c for c in line.rstrip("\n")[:width] if c not in BLANKS)


def first_item(line):
    """The first value of a free-format line ('' for an empty line)."""
    return re.split(r"[ \t\r,]", line.rstrip("\n").lstrip(BLANKS), maxsplit=1)[0]


def format_e12_4(x):
    """A value in the E12.4 form of porosity.frac, e.g. '  0.2500E+00'."""
    if x == 0:
        return "  0.0000E+00"
    s = f"{abs(x):.3E}"  # d.dddE+ee
    mant, exp = s.split("E")
    digits = mant.replace(".", "")
    e = int(exp) + 1
    sign = "-" if x < 0 else " "
    return f" {sign}0.{digits}E{'+' if e >= 0 else '-'}{abs(e):02d}"


def positive_int(text):
    """An argparse type: a whole number of at least 1."""
    v = int(text)
    if v < 1:
        raise argparse.ArgumentTypeError(f"{text}: expected a number of at least 1")
    return v
