"""Shared readers for the Python tools: the input deck, the porosity map files,
the field maps and result files a run leaves behind, and the lookup of the
three programs.

The deck reader follows the programs' own read forms:
  * free-format lines take the first value on the line (blanks or commas
    separate values, the rest of the line is ignored, empty lines are skipped);
  * lines 7-8 (key_model, model) are read from columns 1-5;
  * the twenty lines of a layer block after nl are read from columns 1-20, and
    a number there without a decimal point gets 10 implied decimals.
"""

import math
import os
import re
import shutil
from pathlib import Path

PROGRAMS = ("column_sweep", "column_sweep_b", "triplet_sweep")

# Porosity map file read by each program when the deck has model = 1.
MAP_FILE = {
    "column_sweep": "porosity.frac",
    "column_sweep_b": "porosity.frac",
    "triplet_sweep": "phiw_binary_patchy.dat",
}
MAP_FILES = ("porosity.frac", "phiw_binary_patchy.dat")

# Status of a complete run.
COMPLETE = 40

LAYER_FIELDS = (
    "akf", "ro2", "eta", "ro1", "ro3", "phi_a", "phi_layer", "capa_1_0", "capa_3_0",
    "s3", "rs1", "rs3", "coef_b13", "ak_air", "xmu_air", "ak_s1", "xmu_s1", "ak_s3",
    "xmu_s3",
)


class ToolError(Exception):
    """A failure the user can act on; the tools print its message, no traceback."""


_BLANKS = " \t\r"
_REAL = re.compile(r"^([+-]?)(\d*)(?:\.(\d*))?(?:[EeDdQq]([+-]?\d+)|([+-]\d+))?$")
_INT = re.compile(r"^[+-]?\d+$")


def parse_real(text, implied_decimals=0):
    """A real in the programs' input forms; None when the text is not one."""
    m = _REAL.match(text)
    if not m:
        if text.lstrip("+-").upper() in ("NAN", "INF", "INFINITY"):
            return float(text)
        return None
    sign, intpart, frac, exp1, exp2 = m.groups()
    if not intpart and not frac:
        return None
    exp = int(exp1 if exp1 is not None else (exp2 if exp2 is not None else 0))
    if "." not in text:
        exp -= implied_decimals
    return float(f"{sign}{intpart or '0'}.{frac or ''}e{exp}")


def format_real(x):
    """Shortest text that reads back as x, always with a decimal point."""
    s = repr(float(x))
    if "inf" in s or "nan" in s:
        return s
    mant, e, exp = s.partition("e")
    if "." not in mant:
        mant += ".0"
    return mant + (e + exp if e else "")


class Deck:
    """An input deck: its raw lines (bytes kept as read), the values and the
    index of the line each value came from."""

    def __init__(self, path, lines, values, line_of):
        self.path = Path(path)
        self.lines = lines          # list of str, line endings kept (latin-1)
        self.values = values        # name -> value
        self.line_of = line_of      # name -> 0-based line index

    def __getitem__(self, name):
        return self.values[name]

    @property
    def h(self):
        return self.values["domain_size"] / self.values["ny"]

    def with_frequency(self, freq):
        """The deck text with the frequency value replaced; every other byte,
        the rest of the frequency line included, is kept."""
        lines = list(self.lines)
        i = self.line_of["freq"]
        line = lines[i]
        start = len(line) - len(line.lstrip(_BLANKS))
        end = start
        while end < len(line) and line[end] not in _BLANKS + ",\n":
            end += 1
        lines[i] = line[:start] + format_real(freq) + line[end:]
        return "".join(lines)


class _LineSource:
    def __init__(self, path, lines):
        self.path = path
        self.lines = lines
        self.pos = 0

    def where(self, index):
        return f"deck {self.path}, line {index + 1}"

    def next_line(self, field):
        if self.pos >= len(self.lines):
            raise ToolError(f"deck {self.path} ends before the value of {field} "
                            f"(line {self.pos + 1})")
        self.pos += 1
        return self.pos - 1, self.lines[self.pos - 1].rstrip("\n")

    def free(self, field, kind):
        while True:
            i, line = self.next_line(field)
            if line.strip(_BLANKS):
                break
        item = re.split(r"[ \t\r,]", line.lstrip(_BLANKS), maxsplit=1)[0]
        if kind is int:
            value = int(item) if _INT.match(item) else None
        else:
            value = parse_real(item)
        if value is None:
            raise ToolError(f"{self.where(i)}, {field}: found {item!r}, expected "
                            f"{'an integer' if kind is int else 'a number'}")
        return i, value

    def fixed(self, field, width, kind, decimals=0):
        i, line = self.next_line(field)
        text = "".join(c for c in line[:width] if c not in _BLANKS)
        if not text:
            return i, kind(0)
        value = (int(text) if _INT.match(text) else None) if kind is int \
            else parse_real(text, decimals)
        if value is None:
            raise ToolError(f"{self.where(i)}, {field}: found {line[:width]!r}, expected "
                            f"{'an integer' if kind is int else 'a number'} "
                            f"in columns 1-{width}")
        return i, value


def read_deck(path):
    """Reads a deck file; raises ToolError with the file and line on a fault."""
    path = Path(path)
    if not path.is_file():
        raise ToolError(f"deck {path}: no such file")
    try:
        raw = path.read_bytes()
    except OSError as e:
        raise ToolError(f"deck {path}: cannot read ({e.strerror})") from None
    lines = raw.decode("latin-1").splitlines(keepends=True)
    src = _LineSource(path, lines)
    values, line_of = {}, {}

    def put(name, got):
        line_of[name], values[name] = got

    put("freq", src.free("freq", float))
    put("freq_max", src.free("freq_max", float))
    put("n_freq", src.free("n_freq", int))
    put("domain_size", src.free("domain_size", float))
    put("nx", src.free("nx", int))
    put("ny", src.free("ny", int))
    put("key_model", src.fixed("key_model", 5, int))
    put("model", src.fixed("model", 5, int))
    put("n_layers", src.free("n_layers", int))
    for name, lo, hi in (("nx", 1, 60), ("ny", 1, 60), ("key_model", 0, 1),
                         ("model", 0, 1), ("n_layers", 1, 2)):
        if not lo <= values[name] <= hi:
            raise ToolError(f"{src.where(line_of[name])}, {name}: found {values[name]}, "
                            f"expected an integer from {lo} to {hi}")
    layers = []
    for n in range(1, values["n_layers"] + 1):
        layer = {}
        _, layer["nl"] = src.free(f"nl({n})", int)
        for field in LAYER_FIELDS:
            _, layer[field] = src.fixed(f"{field}({n})", 20, float, 10)
        layers.append(layer)
    values["layers"] = layers
    return Deck(path, lines, values, line_of)


def sweep_frequencies(freq, freq_max, n_freq):
    """The band of the deck: n_freq points spaced logarithmically from freq to
    freq_max, by the programs' own rule 10^(log10 freq + i (log10 freq_max -
    log10 freq) / (n_freq - 1)); the end points are the deck's own values."""
    if n_freq <= 1:
        return [freq]
    if not (freq > 0 and freq_max > 0):
        raise ToolError(f"a logarithmic band needs positive frequencies; the deck has "
                        f"freq = {freq}, freq_max = {freq_max}")
    lo, hi = math.log10(freq), math.log10(freq_max)
    out = [10.0 ** (lo + i * (hi - lo) / (n_freq - 1)) for i in range(n_freq)]
    out[0], out[-1] = freq, freq_max
    return out


# ---------------------------------------------------------------- map files

def format_e12_4(x):
    """A value in the E12.4 form of porosity.frac, e.g. '  0.2500E+00'."""
    if x == 0:
        return "  0.0000E+00"
    s = f"{abs(x):.3E}"                   # d.dddE+ee
    mant, exp = s.split("E")
    digits = mant.replace(".", "")
    e = int(exp) + 1
    sign = "-" if x < 0 else " "
    return f" {sign}0.{digits}E{'+' if e >= 0 else '-'}{abs(e):02d}"


def read_column_map(path, count):
    """porosity.frac: the value of each record in columns 1-12 (4 implied
    decimals without a point); the first `count` records, k outer, j inner."""
    values = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            if len(values) == count:
                break
            field = line.rstrip("\n")[:12]
            text = "".join(c for c in field if c not in _BLANKS)
            v = 0.0 if not text else parse_real(text, 4)
            if v is None:
                raise ToolError(f"{path}, line {lineno}: found {field!r}, expected a "
                                f"number in columns 1-12")
            values.append(v)
    if len(values) < count:
        raise ToolError(f"{path}: {len(values)} records, the grid needs {count}")
    return values


def read_triplet_map(path, count):
    """phiw_binary_patchy.dat: records 'j k phiw' (empty lines skipped); the
    record order places the value, the first `count` records are used."""
    values = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            if len(values) == count:
                break
            if not line.strip(_BLANKS + "\n"):
                continue
            items = [t for t in re.split(r"[ \t\r,]+", line.strip(_BLANKS + "\n")) if t]
            v = parse_real(items[2]) if len(items) >= 3 and _INT.match(items[0]) \
                and _INT.match(items[1]) else None
            if v is None:
                raise ToolError(f"{path}, line {lineno}: found {line.rstrip()!r}, expected "
                                f"'j k phiw'")
            values.append(v)
    if len(values) < count:
        raise ToolError(f"{path}: {len(values)} records, the grid needs {count}")
    return values


def read_porosity_map(path, nx, ny):
    """A porosity map file of either layout as rows [k-1][j-1]."""
    path = Path(path)
    reader = read_column_map if path.name == "porosity.frac" else read_triplet_map
    flat = reader(path, nx * ny)
    return [flat[k * nx:(k + 1) * nx] for k in range(ny)]


def read_field_records(path):
    """The records 'j k value' of a field map (j, k as written)."""
    records = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            items = line.split()
            if not items:
                continue
            try:
                records.append((int(items[0]), int(items[1]), float(items[2])))
            except (ValueError, IndexError):
                raise ToolError(f"{path}, line {lineno}: found {line.rstrip()!r}, "
                                f"expected 'j k value'") from None
    return records


# ---------------------------------------------------------------- results

def read_pair(path):
    """The two numbers of a one-record result file such as vp_anal.phiw;
    None when the file is missing or holds no record."""
    try:
        with open(path, encoding="latin-1") as f:
            items = f.read().split()
    except OSError:
        return None
    try:
        return float(items[0]), float(items[1])
    except (ValueError, IndexError):
        return None


_REPORT_LINES = {
    "vp_volume": r"from deltavol1\s+Velocity\(m/s\)\s+FE\s*=",
    "invq_volume": r"from deltavol1\s+1000/Q\s+FE\s*=",
    "vp_averages": r"using averages\s+Velocity\(m/s\)\s+FE\s*=",
    "invq_averages": r"using averages\s+1000/Q\s+FE\s*=",
}


def parse_report(text):
    """The upscaled velocity and 1000/Q of both estimates from a console
    report; a missing line gives None."""
    out = {}
    for key, pattern in _REPORT_LINES.items():
        m = re.search(pattern + r"\s*(\S+)", text)
        out[key] = None
        if m:
            try:
                out[key] = float(m.group(1))
            except ValueError:
                pass
    return out


def stop_status(stderr_text):
    """The number of the last 'STOP n' notice, or None."""
    found = re.findall(r"STOP\s+(-?\d+)", stderr_text)
    return int(found[-1]) if found else None


# ---------------------------------------------------------------- programs

def find_program(name, bin_dir=None, script_dir=None):
    """The path of one of the three programs: in --bin, else $ROCKLAB_BIN,
    else beside the calling script (the installed layout), else on PATH, else
    in the source tree's build/apps."""
    if bin_dir is not None:
        candidates = [Path(bin_dir) / name]
    else:
        candidates = []
        if os.environ.get("ROCKLAB_BIN"):
            candidates.append(Path(os.environ["ROCKLAB_BIN"]) / name)
        here = Path(__file__).resolve().parent
        if script_dir is not None:
            candidates.append(Path(script_dir) / name)
        on_path = shutil.which(name)
        if on_path:
            candidates.append(Path(on_path))
        candidates.append(here.parent / "build" / "apps" / name)
    for c in candidates:
        if c.is_file() and os.access(c, os.X_OK):
            return c.resolve()
    raise ToolError(f"program {name} not found (looked in: "
                    f"{', '.join(str(c.parent) for c in candidates)}); "
                    f"give its folder with --bin or ROCKLAB_BIN")
