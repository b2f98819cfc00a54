"""Reading a run folder: the map files, the porosity map, the summary and
result files, gathered into one xarray.Dataset by load_run()."""

import cmath
import errno
import fcntl
import json
import math
import os
import re
import time
from pathlib import Path

import numpy as np

from .deck import LAYER_FIELDS, RUN_FIELDS, ROCK_MODELS, Deck, DeckError
from .forms import BLANKS, fixed_field, parse_int, parse_real
from .run_journal import PARTIAL, JOURNAL, complete_moves, moves_pending

# The programs' own facts (names, case porosities, map files, statuses),
# generated from the C++ and checked by its tests: no copy is kept here.
_FACTS = json.loads((Path(__file__).resolve().parent / "programs.json").read_text())
PROGRAMS = tuple(p["name"] for p in _FACTS["programs"])
# Porosity map file read by each program when the deck has model = 1.
MAP_FILE = {p["name"]: p["map_file"] for p in _FACTS["programs"]}
MAP_FILES = tuple(dict.fromkeys(MAP_FILE.values()))
# Layout of each program's map file: "column" (one value per line) or "triplet" (j k phiw).
MAP_LAYOUT = {p["name"]: p["map_layout"] for p in _FACTS["programs"]}
# The water porosity each program uses for every cell of a layered deck.
CASE_PHIW = {p["name"]: p["case_phiw"] for p in _FACTS["programs"]}

COMPLETE = next(s["status"] for s in _FACTS["statuses"] if s["name"] == "NormalEnd")
STATUS_MEANING = {s["status"]: s["meaning"] for s in _FACTS["statuses"]}

# The tests a program runs (its --test option): rocklab runs the bonded-plate
# test unless told otherwise, the programs the specified-traction test.
TESTS = ("bonded", "specified")
DEFAULT_TEST = "bonded"
PROGRAM_DEFAULT_TEST = "specified"
TEST_NAMES = {"bonded": "bonded-plate test", "specified": "specified-traction test"}
TEST_LOADS = {
    "bonded": "1 Pa normal traction on the top plate, bonded to both solids",
    "specified": "1 Pa normal traction on each solid at the top",
}

# The estimates, by the names the results use; the plate estimate first. The
# bonded-plate test's plate modulus is the rock's equivalent P-wave modulus;
# the other three are responses of the test that ran (load over strain of one
# solid, or of the cell averages), not moduli of the rock.
ESTIMATES = ("plate", "area_change_solid1", "cell_averages", "area_change_solid3")
ESTIMATE_NAMES = {
    "plate": "bonded plate",
    "area_change_solid1": "area change of solid 1",
    "cell_averages": "cell averages",
    "area_change_solid3": "area change of solid 3",
}
ROCK_MODULUS = "the rock's equivalent P-wave modulus"
PLANE_WAVE_VALUES = (
    "vp1",
    "vp2",
    "vp3",
    "vs1",
    "vs2",
    "inv_q_1000_p1",
    "inv_q_1000_p2",
    "inv_q_1000_p3",
    "inv_q_1000_s1",
    "inv_q_1000_s2",
)
PLANE_WAVE_NAMES = {
    "vp1": "velocity of the fast P wave",
    "vp2": "velocity of slow P wave 2",
    "vp3": "velocity of slow P wave 3",
    "vs1": "velocity of S wave 1",
    "vs2": "velocity of S wave 2",
    "inv_q_1000_p1": "1000/Q of the fast P wave",
    "inv_q_1000_p2": "1000/Q of slow P wave 2",
    "inv_q_1000_p3": "1000/Q of slow P wave 3",
    "inv_q_1000_s1": "1000/Q of S wave 1",
    "inv_q_1000_s2": "1000/Q of S wave 2",
}
SOLID_NAMES = {0: ("frame", "ice"), 1: ("sand", "shale")}

# Complex values, in every Dataset and netCDF file rocklab writes, are two real
# variables: <name>_re and <name>_im (complex_of() joins them).
COMPLEX_PARTS = (("re", "real part"), ("im", "imaginary part"))

# Map variables: name -> (files, unit, description, records offset, response).
# Every response map is the response to the 1 Pa load of the test.
MAPS = {
    "strain1": (
        ("real_strain1_map", "imag_strain1_map"),
        "1",
        "vertical strain of solid 1",
        0,
        True,
    ),
    "strain3": (
        ("real_strain3_map", "imag_strain3_map"),
        "1",
        "vertical strain of solid 3",
        0,
        True,
    ),
    "cell_stress": (
        ("real_stress_map", "imag_stress_map"),
        "Pa",
        "cell stress of the cell-averages estimate, (lambda1 + 2 mu1) strain1 + "
        "d3 div w + mu13 strain3 (not the rock's stress)",
        0,
        True,
    ),
    "pressure": (("mod_pressure_p33_ice",), "Pa", "modulus of the fluid pressure", 0, True),
    "pressure_gradient": (
        ("mod_grad_pressure_p33_ice",),
        "Pa/m",
        "modulus of the fluid pressure gradient (interior cells)",
        1,
        True,
    ),
    "material": (("matnum_p33_gnu",), "1", "material number (deck layer)", 0, False),
}


def estimate_label(estimate, test):
    """What an estimate is, as the console table, the plots and the Dataset
    name it."""
    if estimate == "plate":
        return f"{ROCK_MODULUS} (bonded plate)"
    return f"{TEST_NAMES.get(test, test)} response: {ESTIMATE_NAMES[estimate]}"


def complex_of(ds, name):
    """The complex values of <name>_re and <name>_im of a Dataset, as one
    complex DataArray (for example complex_of(ds, "modulus"))."""
    return ds[f"{name}_re"] + 1j * ds[f"{name}_im"]


class RunFolderError(Exception):
    """A run folder that cannot be read as a whole (no folder, no grid size,
    unknown cell side)."""


class MapProblem(Exception):
    """One map file missing, empty, short or unreadable."""


class MapSizeError(MapProblem, ValueError):
    """A porosity map (file or array) whose record count or shape is not the
    deck's grid."""


def map_size_error(what, count, nx, ny, shape=None):
    """The one message of a porosity map (a file, or an array of `shape`)
    that does not fit the deck's grid."""
    held = f"{count} records" if shape is None else f"shape {shape}, {count} values"
    grid = f"nx x ny = {nx} x {ny} = {nx * ny} cells"
    if shape is not None:
        grid += f", an array of shape (ny, nx) = ({ny}, {nx})"
    return MapSizeError(
        f"{what} holds {held}; the deck's grid is {grid}: a porosity map has "
        f"one value per cell (rocklab neither truncates nor pads a map)"
    )


def status_meaning(status):
    if status is None:
        return "unknown (no exit status)"
    if status < 0:
        return f"killed by signal {-status}"
    return STATUS_MEANING.get(status, "unknown status")


# ---------------------------------------------------------------- files


def read_records(path):
    """The records 'j k value' of a field map, as written."""
    records = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            items = line.split()
            if not items:
                continue
            try:
                records.append((int(items[0]), int(items[1]), float(items[2])))
            except (ValueError, IndexError):
                raise MapProblem(
                    f"{Path(path).name}, line {lineno}: found "
                    f"{line.rstrip()!r}, expected 'j k value'"
                ) from None
    return records


def map_grid(path, nx, ny, offset=0):
    """A map file as an (ny, nx) array [k-1, j-1]; cells without a record are
    NaN. MapProblem when the file is missing, empty, short or outside the grid."""
    path = Path(path)
    if not path.is_file():
        raise MapProblem(f"{path.name}: missing")
    records = read_records(path)
    expected = nx * ny if offset == 0 else max(nx - 2, 0) * max(ny - 2, 0)
    if not records and expected:
        raise MapProblem(f"{path.name}: empty (the run stopped before writing it?)")
    grid = np.full((ny, nx), np.nan)
    for j, k, v in records:
        jj, kk = j + offset, k + offset
        if not (1 <= jj <= nx and 1 <= kk <= ny):
            raise MapProblem(
                f"{path.name}: record for cell ({jj}, {kk}) lies outside the " f"{nx} x {ny} grid"
            )
        grid[kk - 1, jj - 1] = v
    if len(records) != expected:
        raise MapProblem(
            f"{path.name}: {len(records)} records, expected {expected} for a " f"{nx} x {ny} grid"
        )
    return grid


# The porosity map layouts: the file name each program reads, and the layout
# of a map file of another name, told by its first record.
LAYOUT_OF_NAME = {MAP_FILE[p]: MAP_LAYOUT[p] for p in PROGRAMS}
LAYOUT_TEXT = {
    "column": "column layout: one value per line in columns 1-12",
    "triplet": "triplet layout: lines 'j k phiw'",
}


def map_layout(path):
    """'column' or 'triplet': porosity.frac and phiw_binary_patchy.dat by
    their name, any other file by its first record (one value: column;
    'j k phiw': triplet)."""
    path = Path(path)
    if path.name in LAYOUT_OF_NAME:
        return LAYOUT_OF_NAME[path.name]
    with open(path, encoding="latin-1") as f:
        first = next((line for line in f if line.strip(BLANKS + "\n")), "")
    return (
        "triplet"
        if len([t for t in re.split(r"[ \t\r,]+", first.strip(BLANKS + "\n")) if t]) >= 3
        else "column"
    )


def read_column_map(path):
    """The values of a column-layout map (porosity.frac): columns 1-12 of each
    record (4 implied decimals without a point, a blank record is 0), k outer,
    j inner; empty lines after the last record do not count."""
    values, last = [], 0
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            text = fixed_field(line, 12)
            v = 0.0 if not text else parse_real(text, 4)
            if v is None:
                raise MapProblem(
                    f"{path}, line {lineno}: found {line.rstrip()[:12]!r}, "
                    f"expected a number in columns 1-12 ({LAYOUT_TEXT['column']})"
                )
            values.append(v)
            if line.strip(BLANKS + "\n"):
                last = len(values)
    return values[:last]


def read_triplet_map(path):
    """The values of a triplet-layout map (phiw_binary_patchy.dat): records
    'j k phiw', empty lines skipped; the record order places the value."""
    values = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            if not line.strip(BLANKS + "\n"):
                continue
            items = [t for t in re.split(r"[ \t\r,]+", line.strip(BLANKS + "\n")) if t]
            v = (
                parse_real(items[2])
                if len(items) >= 3
                and parse_int(items[0]) is not None
                and parse_int(items[1]) is not None
                else None
            )
            if v is None:
                raise MapProblem(
                    f"{path}, line {lineno}: found {line.rstrip()!r}, "
                    f"expected 'j k phiw' ({LAYOUT_TEXT['triplet']})"
                )
            values.append(v)
    return values


def read_map_file(path):
    """(values, layout) of a porosity map file of either layout."""
    path = Path(path)
    if not path.is_file():
        raise MapProblem(f"map file {path}: no such file")
    try:
        layout = map_layout(path)
        reader = read_triplet_map if layout == "triplet" else read_column_map
        return reader(path), layout
    except OSError as e:
        raise MapProblem(f"map file {path}: {e.strerror}") from None


def read_porosity_map(path, nx, ny, strict=True):
    """A porosity map file of either layout as an (ny, nx) array [k-1, j-1].
    Its records must be the deck's cells, one each (MapSizeError otherwise);
    strict=False reads what a program reads of a longer file, the first
    nx * ny records."""
    values, _ = read_map_file(path)
    if len(values) != nx * ny and (strict or len(values) < nx * ny):
        raise map_size_error(f"map file {path}", len(values), nx, ny)
    return np.array(values[: nx * ny], dtype=float).reshape(ny, nx)


def check_porosity_array(field, nx, ny):
    """The porosity as an (ny, nx) float array; MapSizeError when its shape
    is not the deck's grid."""
    field = np.asarray(field, dtype=float)
    if field.shape != (ny, nx):
        raise map_size_error("the porosity array", field.size, nx, ny, field.shape)
    return field


def read_pair(path):
    """The first two numbers of a one-record result file such as vp_anal.phiw;
    None when the file is missing or holds no record."""
    try:
        items = Path(path).read_text(encoding="latin-1").split()
        return float(items[0]), float(items[1])
    except (OSError, ValueError, IndexError):
        return None


_REPORT = {
    ("area_change_solid1", "velocity"): r"from deltavol1 Velocity\(m/s\) FE =",
    ("area_change_solid1", "inv_q_1000"): r"from deltavol1 1000/Q FE\s*=",
    ("area_change_solid1", "q"): r"from deltavol1\s+Q FE\s*=",
    ("area_change_solid1", "re"): r"from deltavol1 Re\(p33\) FE mstar\s*=",
    ("area_change_solid1", "im"): r"from deltavol1 Im\(p33\) FE mstar\s*=",
    ("cell_averages", "velocity"): r"using averages\s+Velocity\(m/s\) FE =",
    ("cell_averages", "inv_q_1000"): r"using averages 1000/Q FE\s*=",
    ("cell_averages", "q"): r"using averages Q FE\s*=",
    ("cell_averages", "re"): r"using averages Re\(c33\) FE\s*=",
    ("cell_averages", "im"): r"using averages Im\(c33\) FE\s*=",
    ("rob_med", None): r"average density rob_med is \(kg/m\*\*3\)",
}


def parse_report(text):
    """The values of the console report that the result files do not hold in
    full: both estimates and the average density. Missing lines are absent."""
    out = {}
    for key, pattern in _REPORT.items():
        m = re.search(pattern + r"\s*(\S+)", text)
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


# ---------------------------------------------------------------- warnings

_WARNING_IN = re.compile(
    r"^warning in (?P<file>.+?), line (?P<line>\d+), field " r"(?P<field>[^:]+): (?P<text>.*)$"
)
_WARNING = re.compile(r"^warning:\s*(?P<text>.*)$")


def warnings_of_stderr(text):
    """The warnings a program printed on standard error, as records {file,
    line, field, text} (None where the warning names none)."""
    out = []
    for line in text.splitlines():
        line = line.strip()
        m = _WARNING_IN.match(line)
        if m:
            out.append(
                {"file": m["file"], "line": int(m["line"]), "field": m["field"], "text": m["text"]}
            )
            continue
        m = _WARNING.match(line)
        if m or "pressure diffusion length" in line:
            text = m["text"] if m else line
            field = "resolution" if "pressure diffusion length" in text else None
            out.append({"file": None, "line": None, "field": field, "text": text})
    return out


def resolution_warning(resolution):
    """The warning of an unresolved pressure diffusion length, from the
    summary's resolution record; None when resolved or unknown."""
    r = resolution or {}
    if r.get("resolved") is not False:
        return None
    try:
        text = (
            f"the pressure diffusion length at {r['frequency']:g} Hz is "
            f"{r['min_diffusion_length'] * 1e3:.3g} mm, below two cells of "
            f"{r['cell_side'] * 1e3:.3g} mm: refine the grid for this frequency"
        )
    except (KeyError, TypeError, ValueError):
        text = (
            "the pressure diffusion length is below two cells: refine the grid for this "
            "frequency"
        )
    return {"file": None, "line": None, "field": "resolution", "text": text}


def program_warnings(folder, summary=None):
    """The warnings of a run folder as records {file, line, field, text}: the
    summary's `warnings` list when the program writes one, else the warnings
    on standard error (stderr.txt). An unresolved diffusion length in the
    summary is a warning even when the program's text of it is not found."""
    folder = Path(folder)
    if summary is None:
        try:
            summary = read_summary(folder) or {}
        except RunFolderError:
            summary = {}
    listed = summary.get("warnings")
    if isinstance(listed, list):
        out = [
            {
                "file": w.get("file"),
                "line": w.get("line"),
                "field": w.get("field"),
                "text": str(w.get("text", "")),
            }
            if isinstance(w, dict)
            else {"file": None, "line": None, "field": None, "text": str(w)}
            for w in listed
        ]
    else:
        stderr = folder / "stderr.txt"
        out = warnings_of_stderr(stderr.read_text(encoding="latin-1")) if stderr.is_file() else []
    extra = resolution_warning(summary.get("resolution"))
    if extra and not any(w["field"] == "resolution" for w in out):
        out.append(extra)
    return out


def warning_text(w):
    """One warning record as a line: 'FILE, line N, field F: text'."""
    where = ", ".join(
        x
        for x in (
            w.get("file"),
            f"line {w['line']}" if w.get("line") else None,
            f"field {w['field']}" if w.get("field") and w.get("file") else None,
        )
        if x
    )
    return f"{where}: {w['text']}" if where else w["text"]


def derived(modulus, rob_med):
    """Q, 1000/Q and phase velocity of a complex modulus, as the programs
    derive them."""
    with np.errstate(all="ignore"):
        q = (
            modulus.real / modulus.imag
            if modulus.imag != 0
            else math.copysign(math.inf, modulus.real)
        )
        inv_q = 1000.0 / q if q != 0 else math.inf
        try:
            v = cmath.sqrt(modulus / rob_med)
            velocity = 1.0 / (1.0 / v).real
        except (ZeroDivisionError, ValueError):
            velocity = math.nan
    return {"modulus": modulus, "q": q, "inv_q_1000": inv_q, "velocity": velocity}


def find_deck(folder):
    """The deck of a run folder: a file named 'deck' or a single *.deck."""
    folder = Path(folder)
    if (folder / "deck").is_file():
        return folder / "deck"
    decks = sorted(folder.glob("*.deck"))
    return decks[0] if len(decks) == 1 else None


def read_summary(folder):
    path = Path(folder) / "summary.json"
    if not path.is_file():
        return None
    try:
        return json.loads(path.read_text())
    except (OSError, ValueError) as e:
        raise RunFolderError(f"{path}: not a readable summary ({e})") from None


def _num(x):
    return math.nan if x is None else x


def _grid_size_from_maps(folder):
    for name in ("matnum_p33_gnu", "real_strain1_map", "real_stress_map", "mod_pressure_p33_ice"):
        path = Path(folder) / name
        if path.is_file():
            try:
                records = read_records(path)
            except MapProblem:
                continue
            if records:
                return max(r[0] for r in records), max(r[1] for r in records)
    return None


# ---------------------------------------------------------------- load_run

# How long load_run waits for a run that is moving its files into place.
MOVES_WAIT_S = 10.0


def _folder_held(folder):
    """Whether a run holds the folder now (its advisory lock is taken)."""
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        return False
    except OSError as e:
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            return True
        raise
    finally:
        os.close(fd)


def settle_moves(folder, wait=MOVES_WAIT_S):
    """Leaves the folder with the complete results of one run: completes the
    final moves that a run killed during them left (as the programs' next run
    there would), and waits for a run that is making its moves now. Returns
    True when moves were completed here. RunFolderError when a move cannot be
    made, or a run still moves its files after `wait` seconds."""
    folder = Path(folder)
    deadline = time.monotonic() + wait
    while moves_pending(folder):
        try:
            if complete_moves(folder):
                return True
        except OSError as e:
            raise RunFolderError(
                f"{folder}: cannot complete the final moves of the run killed "
                f"during them ({folder / PARTIAL / JOURNAL}): "
                f"{e.strerror or e}"
            ) from None
        if not _folder_held(folder):
            return False  # a list no program wrote: the earlier results are untouched
        if time.monotonic() > deadline:
            raise RunFolderError(
                f"{folder}: a run is still moving its files into place "
                f"after {wait:g} s; load the folder when it has ended"
            )
        time.sleep(0.02)
    return False


def load_run(folder, h=None, deck=None):
    """The results of a run folder as an xarray.Dataset.

    Maps (y, x) with cell-centre coordinates x, y in metres (and the cell
    indices j, k), each the response to the test's 1 Pa load: strain1,
    strain3 and cell_stress as <name>_re and <name>_im, pressure,
    pressure_gradient (NaN on the border cells); and the inputs material and
    porosity (the water porosity of each cell). The estimates are variables
    along 'estimate' (modulus_re, modulus_im, velocity, q, inv_q_1000): the
    plate estimate of the bonded-plate test is the rock's equivalent P-wave
    modulus, the others are responses of the test. The plane-wave results are
    variables along 'planewave_cell' (cell indices planewave_j, planewave_k).
    frequency and test are scalar coordinates, so that runs stack with
    xarray.concat(runs, "frequency"). The deck values, the case, the status,
    the resolution, the program's warnings and the provenance (program,
    version, test, SHA-256 of the inputs, the deck text) are attributes;
    the Dataset saves with to_netcdf() as it is.

    A folder whose run was killed while moving its files into place is
    completed first (its list of final moves, as the programs' next run there
    would complete it), so the Dataset is always one run's results. A folder
    made by a program with --dir (its deck and summary.json beside the
    results) needs nothing else.

    Values come from summary.json when the folder has it, else from the
    console report (report.txt) and the result files. The cell side comes
    from `h`, the deck given, the summary or the folder's deck ('deck' or a
    single *.deck). Maps that are missing, empty or unreadable are left out
    and named in attrs['map_problems'].
    """
    import xarray as xr

    folder = Path(folder)
    if not folder.is_dir():
        raise RunFolderError(f"run folder {folder}: no such folder")
    settle_moves(folder)
    summary = read_summary(folder) or {}
    attrs = {"Conventions": "CF-1.8", "run_folder": str(folder.resolve())}

    # The deck: given, else from the summary, else the folder's deck file.
    if deck is not None and not isinstance(deck, Deck):
        deck = Deck.read(deck)
    run_values, layers, deck_text = None, None, None
    if deck is not None:
        run_values, layers = {k: deck[k] for k in RUN_FIELDS}, deck.layers
        deck_text = deck.text()
    elif summary.get("deck"):
        d = summary["deck"]
        run_values = {k: d.get(k) for k in RUN_FIELDS}
        layers = d.get("layers") or []
    else:
        found = find_deck(folder)
        if found is not None:
            try:
                deck = Deck.read(found)
                run_values, layers = {k: deck[k] for k in RUN_FIELDS}, deck.layers
            except DeckError as e:
                attrs["deck_problem"] = str(e)
    if deck_text is None and find_deck(folder) is not None:
        deck_text = find_deck(folder).read_bytes().decode("latin-1")
    case = summary.get("case") or {}

    program = summary.get("program")
    if program is None and (folder / "program").is_file():
        program = (folder / "program").read_text().strip() or None
    if program:
        attrs["program"] = program
    # Programs that do not name their test ran the specified-traction test.
    test = summary.get("test") or PROGRAM_DEFAULT_TEST
    attrs["test"] = test
    attrs["test_name"] = TEST_NAMES.get(test, test)
    attrs["load"] = TEST_LOADS.get(test, "")

    # Grid and cell side.
    if run_values:
        nx, ny = run_values["nx"], run_values["ny"]
    elif case.get("nx"):
        nx, ny = case["nx"], case["ny"]
    else:
        size = _grid_size_from_maps(folder)
        if size is None:
            raise RunFolderError(
                f"no map of a run in {folder} and no deck or summary to " f"tell the grid"
            )
        nx, ny = size
    size = _grid_size_from_maps(folder)
    if size is not None and size != (nx, ny) and run_values:
        raise RunFolderError(
            f"the maps in {folder} cover {size[0]} x {size[1]} cells, the "
            f"deck {nx} x {ny}: not this run's deck"
        )
    if h is None:
        h = case.get("h") or (run_values["domain_size"] / ny if run_values else None)
    if h is None or not (h > 0 and math.isfinite(h)):
        raise RunFolderError(
            f"cell side unknown for {folder}: give h, or put the deck "
            f"(named 'deck' or a single *.deck) in the folder"
        )
    h = float(h)

    key_model = run_values["key_model"] if run_values else None
    x = (np.arange(nx) + 0.5) * h
    y = (np.arange(ny) + 0.5) * h
    coords = {
        "x": ("x", x, {"units": "m", "long_name": "cell centre, x", "axis": "X"}),
        "y": ("y", y, {"units": "m", "long_name": "cell centre, y (up)", "axis": "Y"}),
        "j": ("x", np.arange(1, nx + 1), {"units": "1", "long_name": "cell index along x"}),
        "k": ("y", np.arange(1, ny + 1), {"units": "1", "long_name": "cell index along y"}),
    }
    report_path = folder / "report.txt"
    report_text = report_path.read_text(encoding="latin-1") if report_path.is_file() else ""
    freq = case.get("freq")
    if freq is None and run_values:
        freq = run_values.get("freq")
    if freq is not None:
        coords["frequency"] = ((), float(freq), {"units": "Hz", "long_name": "frequency"})
    coords["test"] = (
        (),
        test,
        {
            "long_name": "test of the sample",
            "flag_meanings": "bonded: bonded-plate test; specified: " "specified-traction test",
        },
    )

    data_vars, problems = {}, []
    s1, s3 = SOLID_NAMES.get(key_model, (None, None))
    load = f"response to the {TEST_LOADS.get(test, '1 Pa load')}"
    for name, (files, unit, text, offset, response) in MAPS.items():
        if s1 and name.startswith("strain"):
            text += f" ({s1})" if name == "strain1" else f" ({s3})"
        if response:
            text += f", {load}"
        # A complex map is two files, <name>_re and <name>_im: each kept alone.
        parts = zip(COMPLEX_PARTS, files) if len(files) == 2 else [(None, files[0])]
        for part, source in parts:
            if offset and (nx <= 2 or ny <= 2):
                grid = np.full((ny, nx), np.nan)  # no interior cells
            else:
                try:
                    grid = map_grid(folder / source, nx, ny, offset)
                except MapProblem as e:
                    problems.append(str(e))
                    continue
            if name == "material":
                if np.isnan(grid).any():
                    problems.append(f"{source}: cells without a material number")
                    continue
                grid = grid.astype(int)
            var, long_name = (
                (name, text) if part is None else (f"{name}_{part[0]}", f"{part[1]} of the {text}")
            )
            data_vars[var] = (
                ("y", "x"),
                grid,
                {"units": unit, "long_name": long_name, "source": source},
            )

    # Water porosity: the map file the program read, or the case value.
    model = run_values["model"] if run_values else None
    case_phiw = case.get("phiw")
    if case_phiw is None:
        pair = read_pair(folder / "vp_anal.phiw")
        case_phiw = pair[0] if pair else CASE_PHIW.get(program)
    if model == 1:
        names = (
            [MAP_FILE[program]]
            if program in MAP_FILE
            else [n for n in MAP_FILES if (folder / n).is_file()][:1] or ["porosity.frac"]
        )
        try:
            data_vars["porosity"] = (
                ("y", "x"),
                read_porosity_map(folder / names[0], nx, ny, strict=False),
                {"units": "1", "long_name": "water porosity", "source": names[0]},
            )
        except MapProblem as e:
            problems.append(str(e))
    elif model == 0 and case_phiw is not None:
        data_vars["porosity"] = (
            ("y", "x"),
            np.full((ny, nx), float(case_phiw)),
            {
                "units": "1",
                "long_name": "water porosity",
                "source": "case value of the program (uniform)",
            },
        )

    # Estimates and plane waves.
    report = parse_report(report_text) if report_text else {}
    rob_med = summary.get("rob_med", report.get(("rob_med", None)))
    estimates = summary.get("estimates")
    if estimates is None and not summary:
        estimates = _estimates_from_files(folder, report, rob_med)
    if estimates:
        names = [e for e in ESTIMATES if e in estimates]
        rows = [estimates.get(e) or {} for e in names]
        parts = [[_num((r.get("modulus") or [None, None])[i]) for r in rows] for i in (0, 1)]
        what = (
            "modulus of the estimate: the plate estimate is the rock's equivalent "
            "P-wave modulus, the others are responses of the test (load over strain)"
        )
        for (suffix, part_name), values in zip(COMPLEX_PARTS, parts):
            data_vars[f"modulus_{suffix}"] = (
                "estimate",
                np.array(values, float),
                {"units": "Pa", "long_name": f"{part_name} of the {what}"},
            )
        for key, unit, text in (
            (
                "velocity",
                "m/s",
                "phase velocity of the modulus and the " "mean density, 1/Re(1/sqrt(M/rob_med))",
            ),
            ("q", "1", "quality factor Re(M)/Im(M) (signed)"),
            ("inv_q_1000", "1", "1000/Q (signed)"),
        ):
            data_vars[key] = (
                "estimate",
                np.array([_num(r.get(key)) for r in rows], float),
                {"units": unit, "long_name": text},
            )
        coords["estimate"] = ("estimate", list(names), {"long_name": "estimate"})
        coords["estimate_name"] = (
            "estimate",
            [estimate_label(e, test) for e in names],
            {"long_name": "what the estimate is"},
        )
    waves = summary.get("plane_waves")
    if waves is None and not summary:
        waves = _plane_waves_from_files(folder, nx, ny)
    if waves:
        cells = [w.get("cell") or [0, 0] for w in waves]
        coords["planewave_j"] = (
            "planewave_cell",
            np.array([c[0] for c in cells], int),
            {"units": "1", "long_name": "cell index along x of the " "plane-wave cell"},
        )
        coords["planewave_k"] = (
            "planewave_cell",
            np.array([c[1] for c in cells], int),
            {"units": "1", "long_name": "cell index along y of the " "plane-wave cell"},
        )
        for key in PLANE_WAVE_VALUES:
            data_vars[key] = (
                "planewave_cell",
                np.array([_num(w.get(key)) for w in waves], float),
                {
                    "units": "m/s" if key.startswith("v") else "1",
                    "long_name": f"{PLANE_WAVE_NAMES[key]} of the cell's medium " f"(plane wave)",
                },
            )

    # Attributes: status, provenance, case, resolution, deck values, warnings.
    for key in ("status", "meaning", "message", "version", "schema_version"):
        if summary.get(key) is not None:
            attrs[key] = summary[key]
    if "status" not in attrs:
        stderr = folder / "stderr.txt"
        status = stop_status(stderr.read_text(encoding="latin-1")) if stderr.is_file() else None
        if status is None and "running time=" in report_text:
            status = COMPLETE
        if status is not None:
            attrs["status"] = status
            attrs["meaning"] = status_meaning(status)
    attrs["source"] = " ".join(
        str(x) for x in (program or "the programs", attrs.get("version")) if x
    )
    inputs = summary.get("inputs") or {}
    for key in ("deck", "map"):
        item = inputs.get(key) or {}
        if item.get("sha256"):
            attrs[f"{key}_sha256"] = item["sha256"]
        if item.get("path"):
            attrs[f"{key}_file"] = item["path"]
    if deck_text is not None:
        attrs["deck_text"] = deck_text
    point = _read_point_json(folder)
    if point.get("map"):
        attrs["map_parameters"] = json.dumps(point["map"], sort_keys=True)
    attrs["h"] = h
    if rob_med is not None:
        attrs["rob_med"] = rob_med
    if case_phiw is not None:
        attrs["phiw_case"] = float(case_phiw)
    for key in ("omega",):
        if case.get(key) is not None:
            attrs[key] = case[key]
    for k, v in (summary.get("resolution") or {}).items():
        if k == "cell" and isinstance(v, list) and len(v) == 2:
            attrs["resolution_cell_j"], attrs["resolution_cell_k"] = v
        elif isinstance(v, bool):
            attrs[f"resolution_{k}"] = int(v)
        elif v is not None:
            attrs[f"resolution_{k}"] = v
    if run_values:
        attrs.update({k: v for k, v in run_values.items() if v is not None})
        attrs["rock_model"] = ROCK_MODELS.get(key_model, "unknown")
        for n, layer in enumerate(layers or []):
            for k in LAYER_FIELDS:
                if layer.get(k) is not None:
                    attrs[k if n == 0 else f"{k}_layer{n + 1}"] = layer[k]
    for section in ("solver", "times"):
        for k, v in (summary.get(section) or {}).items():
            if v is not None:
                attrs[f"{section}_{k}"] = v
    if summary.get("non_finite"):
        attrs["non_finite"] = ", ".join(summary["non_finite"])
    attrs["values_from"] = "summary.json" if summary else "map and result files"
    attrs["warnings"] = "\n".join(warning_text(w) for w in program_warnings(folder, summary))
    if problems:
        attrs["map_problems"] = "\n".join(problems)
    return xr.Dataset(data_vars=data_vars, coords=coords, attrs=attrs)


def _read_point_json(folder):
    """The point.json a study leaves in a point folder, else {}."""
    try:
        doc = json.loads((Path(folder) / "point.json").read_text())
    except (OSError, ValueError):
        return {}
    return doc if isinstance(doc, dict) else {}


def _estimates_from_files(folder, report, rob_med):
    """The estimates from the console report (area change of solid 1, cell
    averages) and fort.18 (area change of solid 3); None when none is there."""
    out = {}
    for est in ("area_change_solid1", "cell_averages"):
        if (est, "re") in report and (est, "im") in report:
            out[est] = {
                "modulus": [report[(est, "re")], report[(est, "im")]],
                "velocity": report.get((est, "velocity")),
                "q": report.get((est, "q")),
                "inv_q_1000": report.get((est, "inv_q_1000")),
            }
    fort18 = folder / "fort.18"
    if fort18.is_file() and rob_med is not None:
        try:
            items = fort18.read_text().split()
            m = complex(float(items[1]), float(items[2]))
            d = derived(m, rob_med)
            out["area_change_solid3"] = {
                "modulus": [m.real, m.imag],
                "velocity": d["velocity"],
                "q": d["q"],
                "inv_q_1000": d["inv_q_1000"],
            }
        except (ValueError, IndexError):
            pass
    return out or None


def _plane_waves_from_files(folder, nx, ny):
    """The fast P wave of cell (nx, ny): vp_anal.phiw and 1000_over_q_anal.phiw."""
    vp = read_pair(folder / "vp_anal.phiw")
    q = read_pair(folder / "1000_over_q_anal.phiw")
    if vp is None and q is None:
        return None
    return [{"cell": [nx, ny], "vp1": vp[1] if vp else None, "inv_q_1000_p1": q[1] if q else None}]


def run_values(folder):
    """The velocity and 1000/Q of the estimates and of the fast P plane
    wave of cell (nx, ny) of a complete run, keyed as the sweep table's
    columns (vp_<estimate>_ms, invq_<estimate>, vp_fast_p_wave_ms,
    invq_fast_p_wave); a value the run did not leave is None."""
    folder = Path(folder)
    summary = read_summary(folder) or {}
    report_path = folder / "report.txt"
    report = (
        parse_report(report_path.read_text(encoding="latin-1")) if report_path.is_file() else {}
    )
    rob_med = summary.get("rob_med", report.get(("rob_med", None)))
    estimates = (
        summary.get("estimates") if summary else _estimates_from_files(folder, report, rob_med)
    )
    out = {}
    for e in ESTIMATES:
        row = (estimates or {}).get(e) or {}
        out[f"vp_{e}_ms"] = row.get("velocity")
        out[f"invq_{e}"] = row.get("inv_q_1000")
    if summary:
        waves = summary.get("plane_waves") or []
        deck = summary.get("deck") or {}
        last = [w for w in waves if deck and w.get("cell") == [deck.get("nx"), deck.get("ny")]]
        wave = last[-1] if last else (waves[-1] if waves else {})
    else:
        vp = read_pair(folder / "vp_anal.phiw")
        q = read_pair(folder / "1000_over_q_anal.phiw")
        wave = {"vp1": vp[1] if vp else None, "inv_q_1000_p1": q[1] if q else None}
    out["vp_fast_p_wave_ms"] = wave.get("vp1")
    out["invq_fast_p_wave"] = wave.get("inv_q_1000_p1")
    return out
