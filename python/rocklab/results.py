"""Reading a run folder: the map files, the porosity map, the summary and
result files, gathered into one xarray.Dataset by load_run()."""

import cmath
import json
import math
import re
from pathlib import Path

import numpy as np

from .deck import LAYER_FIELDS, RUN_FIELDS, ROCK_MODELS, Deck, DeckError
from .forms import BLANKS, fixed_field, parse_int, parse_real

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

# The three estimates of the equivalent modulus, by the names the results use.
ESTIMATES = ("area_change_solid1", "cell_averages", "area_change_solid3")
ESTIMATE_NAMES = {"area_change_solid1": "area change of solid 1",
                  "cell_averages": "cell averages",
                  "area_change_solid3": "area change of solid 3"}
PLANE_WAVE_VALUES = ("vp1", "vp2", "vp3", "vs1", "vs2", "inv_q_1000_p1", "inv_q_1000_p2",
                     "inv_q_1000_p3", "inv_q_1000_s1", "inv_q_1000_s2")
SOLID_NAMES = {0: ("frame", "ice"), 1: ("sand", "shale")}

# Map variables: name -> (files, unit, description, records offset).
MAPS = {
    "strain1": (("real_strain1_map", "imag_strain1_map"), "1", "vertical strain of solid 1", 0),
    "strain3": (("real_strain3_map", "imag_strain3_map"), "1", "vertical strain of solid 3", 0),
    "stress": (("real_stress_map", "imag_stress_map"), "Pa", "vertical stress", 0),
    "pressure": (("mod_pressure_p33_ice",), "Pa", "modulus of the fluid pressure", 0),
    "pressure_gradient": (("mod_grad_pressure_p33_ice",), "Pa/m",
                          "modulus of the fluid pressure gradient (interior cells)", 1),
    "material": (("matnum_p33_gnu",), "1", "material number (deck layer)", 0),
}


class RunFolderError(Exception):
    """A run folder that cannot be read as a whole (no folder, no grid size,
    unknown cell side)."""


class MapProblem(Exception):
    """One map file missing, empty, short or unreadable."""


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
                raise MapProblem(f"{Path(path).name}, line {lineno}: found "
                                 f"{line.rstrip()!r}, expected 'j k value'") from None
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
            raise MapProblem(f"{path.name}: record for cell ({jj}, {kk}) lies outside the "
                             f"{nx} x {ny} grid")
        grid[kk - 1, jj - 1] = v
    if len(records) != expected:
        raise MapProblem(f"{path.name}: {len(records)} records, expected {expected} for a "
                         f"{nx} x {ny} grid")
    return grid


def read_column_map(path, count):
    """porosity.frac: the value of each record in columns 1-12 (4 implied
    decimals without a point); the first `count` records, k outer, j inner."""
    values = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            if len(values) == count:
                break
            text = fixed_field(line, 12)
            v = 0.0 if not text else parse_real(text, 4)
            if v is None:
                raise MapProblem(f"{path}, line {lineno}: found {line.rstrip()[:12]!r}, "
                                 f"expected a number in columns 1-12")
            values.append(v)
    if len(values) < count:
        raise MapProblem(f"{path}: {len(values)} records, the grid needs {count}")
    return values


def read_triplet_map(path, count):
    """phiw_binary_patchy.dat: records 'j k phiw' (empty lines skipped); the
    record order places the value, the first `count` records are used."""
    values = []
    with open(path, encoding="latin-1") as f:
        for lineno, line in enumerate(f, 1):
            if len(values) == count:
                break
            if not line.strip(BLANKS + "\n"):
                continue
            items = [t for t in re.split(r"[ \t\r,]+", line.strip(BLANKS + "\n")) if t]
            v = parse_real(items[2]) if len(items) >= 3 and parse_int(items[0]) is not None \
                and parse_int(items[1]) is not None else None
            if v is None:
                raise MapProblem(f"{path}, line {lineno}: found {line.rstrip()!r}, "
                                 f"expected 'j k phiw'")
            values.append(v)
    if len(values) < count:
        raise MapProblem(f"{path}: {len(values)} records, the grid needs {count}")
    return values


def read_porosity_map(path, nx, ny):
    """A porosity map file of either layout as an (ny, nx) array [k-1, j-1]."""
    path = Path(path)
    if not path.is_file():
        raise MapProblem(f"{path.name}: missing")
    reader = read_column_map if path.name == "porosity.frac" else read_triplet_map
    return np.array(reader(path, nx * ny), dtype=float).reshape(ny, nx)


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


def derived(modulus, rob_med):
    """Q, 1000/Q and phase velocity of a complex modulus, as the programs
    derive them."""
    with np.errstate(all="ignore"):
        q = modulus.real / modulus.imag if modulus.imag != 0 else math.copysign(math.inf,
                                                                                 modulus.real)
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
    for name in ("matnum_p33_gnu", "real_strain1_map", "real_stress_map",
                 "mod_pressure_p33_ice"):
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

def load_run(folder, h=None, deck=None):
    """The results of a run folder as an xarray.Dataset.

    Maps (y, x) with cell-centre coordinates x, y in metres (and the cell
    indices j, k): strain1, strain3, stress (complex), pressure,
    pressure_gradient (NaN on the border cells), material, porosity (the water
    porosity of each cell). The estimates of the equivalent modulus are
    variables along 'estimate' (modulus, velocity, q, inv_q_1000), the
    plane-wave results variables along 'planewave_cell'; the deck values, the
    case and the status are attributes. Values come from summary.json when
    the folder has it, else from the console report (report.txt) and the
    result files. The cell side comes from `h`, the deck given, the summary
    or the folder's deck ('deck' or a single *.deck). Maps that are missing,
    empty or unreadable are left out and named in attrs['map_problems'].
    """
    import xarray as xr

    folder = Path(folder)
    if not folder.is_dir():
        raise RunFolderError(f"run folder {folder}: no such folder")
    summary = read_summary(folder) or {}
    attrs = {"run_folder": str(folder.resolve())}

    # The deck: given, else from the summary, else the folder's deck file.
    if deck is not None and not isinstance(deck, Deck):
        deck = Deck.read(deck)
    run_values, layers = None, None
    if deck is not None:
        run_values, layers = {k: deck[k] for k in RUN_FIELDS}, deck.layers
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
    case = summary.get("case") or {}

    program = summary.get("program")
    if program is None and (folder / "program").is_file():
        program = (folder / "program").read_text().strip() or None
    if program:
        attrs["program"] = program

    # Grid and cell side.
    if run_values:
        nx, ny = run_values["nx"], run_values["ny"]
    elif case.get("nx"):
        nx, ny = case["nx"], case["ny"]
    else:
        size = _grid_size_from_maps(folder)
        if size is None:
            raise RunFolderError(f"no map of a run in {folder} and no deck or summary to "
                                 f"tell the grid")
        nx, ny = size
    size = _grid_size_from_maps(folder)
    if size is not None and size != (nx, ny) and run_values:
        raise RunFolderError(f"the maps in {folder} cover {size[0]} x {size[1]} cells, the "
                             f"deck {nx} x {ny}: not this run's deck")
    if h is None:
        h = case.get("h") or (run_values["domain_size"] / ny if run_values else None)
    if h is None or not (h > 0 and math.isfinite(h)):
        raise RunFolderError(f"cell side unknown for {folder}: give h, or put the deck "
                             f"(named 'deck' or a single *.deck) in the folder")
    h = float(h)

    key_model = run_values["key_model"] if run_values else None
    x = (np.arange(nx) + 0.5) * h
    y = (np.arange(ny) + 0.5) * h
    coords = {"x": ("x", x, {"units": "m", "long_name": "cell centre, x"}),
              "y": ("y", y, {"units": "m", "long_name": "cell centre, y"}),
              "j": ("x", np.arange(1, nx + 1), {"long_name": "cell index along x"}),
              "k": ("y", np.arange(1, ny + 1), {"long_name": "cell index along y"})}

    data_vars, problems = {}, []
    s1, s3 = SOLID_NAMES.get(key_model, (None, None))
    for name, (files, unit, text, offset) in MAPS.items():
        if offset and (nx <= 2 or ny <= 2):
            grid = np.full((ny, nx), np.nan)     # no interior cells
        else:
            try:
                parts = [map_grid(folder / f, nx, ny, offset) for f in files]
            except MapProblem as e:
                problems.append(str(e))
                continue
            grid = parts[0] + 1j * parts[1] if len(parts) == 2 else parts[0]
        if name == "material":
            if np.isnan(grid).any():
                problems.append(f"{files[0]}: cells without a material number")
                continue
            grid = grid.astype(int)
        if s1 and name.startswith("strain"):
            text += f" ({s1})" if name == "strain1" else f" ({s3})"
        data_vars[name] = (("y", "x"), grid, {"units": unit, "long_name": text,
                                              "source": ", ".join(files)})

    # Water porosity: the map file the program read, or the case value.
    model = run_values["model"] if run_values else None
    case_phiw = case.get("phiw")
    if case_phiw is None:
        pair = read_pair(folder / "vp_anal.phiw")
        case_phiw = pair[0] if pair else CASE_PHIW.get(program)
    if model == 1:
        names = [MAP_FILE[program]] if program in MAP_FILE else \
            [n for n in MAP_FILES if (folder / n).is_file()][:1] or ["porosity.frac"]
        try:
            data_vars["porosity"] = (("y", "x"), read_porosity_map(folder / names[0], nx, ny),
                                     {"units": "1", "long_name": "water porosity",
                                      "source": names[0]})
        except MapProblem as e:
            problems.append(str(e))
    elif model == 0 and case_phiw is not None:
        data_vars["porosity"] = (("y", "x"), np.full((ny, nx), float(case_phiw)),
                                 {"units": "1", "long_name": "water porosity",
                                  "source": "case value of the program (uniform)"})

    # Estimates and plane waves.
    report_path = folder / "report.txt"
    report = parse_report(report_path.read_text(encoding="latin-1")) \
        if report_path.is_file() else {}
    rob_med = summary.get("rob_med", report.get(("rob_med", None)))
    estimates = summary.get("estimates")
    if estimates is None and not summary:
        estimates = _estimates_from_files(folder, report, rob_med)
    if estimates:
        rows = [estimates.get(e) or {} for e in ESTIMATES]
        modulus = [complex(*r["modulus"]) if r.get("modulus") and None not in r["modulus"]
                   else complex(math.nan, math.nan) for r in rows]
        data_vars["modulus"] = ("estimate", np.array(modulus),
                                {"units": "Pa", "long_name": "equivalent P-wave modulus"})
        for key, unit, text in (("velocity", "m/s", "phase velocity"), ("q", "1", "Q"),
                                ("inv_q_1000", "1", "1000/Q")):
            data_vars[key] = ("estimate", np.array([_num(r.get(key)) for r in rows], float),
                              {"units": unit, "long_name": text})
        coords["estimate"] = ("estimate", list(ESTIMATES))
        coords["estimate_name"] = ("estimate", [ESTIMATE_NAMES[e] for e in ESTIMATES])
    waves = summary.get("plane_waves")
    if waves is None and not summary:
        waves = _plane_waves_from_files(folder, nx, ny)
    if waves:
        coords["planewave_cell"] = ("planewave_cell",
                                    [f"({w['cell'][0]}, {w['cell'][1]})" for w in waves])
        for key in PLANE_WAVE_VALUES:
            data_vars[key] = ("planewave_cell", np.array([_num(w.get(key)) for w in waves],
                                                         float),
                              {"units": "m/s" if key.startswith("v") else "1",
                               "long_name": f"plane wave {key}"})

    # Attributes: status, case, deck values.
    for key in ("status", "meaning", "message", "version", "schema_version"):
        if summary.get(key) is not None:
            attrs[key] = summary[key]
    if "status" not in attrs:
        stderr = folder / "stderr.txt"
        status = stop_status(stderr.read_text(encoding="latin-1")) if stderr.is_file() \
            else None
        if status is None and report_path.is_file() and \
                "running time=" in report_path.read_text(encoding="latin-1"):
            status = COMPLETE
        if status is not None:
            attrs["status"] = status
            attrs["meaning"] = status_meaning(status)
    attrs["h"] = h
    if rob_med is not None:
        attrs["rob_med"] = rob_med
    if case_phiw is not None:
        attrs["phiw_case"] = float(case_phiw)
    for key in ("omega",):
        if case.get(key) is not None:
            attrs[key] = case[key]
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
    attrs["source"] = "summary.json" if summary else "map and result files"
    if problems:
        attrs["map_problems"] = "\n".join(problems)
    return xr.Dataset(data_vars=data_vars, coords=coords, attrs=attrs)


def _estimates_from_files(folder, report, rob_med):
    """The estimates from the console report (area change of solid 1, cell
    averages) and fort.18 (area change of solid 3); None when none is there."""
    out = {}
    for est in ("area_change_solid1", "cell_averages"):
        if (est, "re") in report and (est, "im") in report:
            out[est] = {"modulus": [report[(est, "re")], report[(est, "im")]],
                        "velocity": report.get((est, "velocity")),
                        "q": report.get((est, "q")),
                        "inv_q_1000": report.get((est, "inv_q_1000"))}
    fort18 = folder / "fort.18"
    if fort18.is_file() and rob_med is not None:
        try:
            items = fort18.read_text().split()
            m = complex(float(items[1]), float(items[2]))
            d = derived(m, rob_med)
            out["area_change_solid3"] = {"modulus": [m.real, m.imag], "velocity": d["velocity"],
                                         "q": d["q"], "inv_q_1000": d["inv_q_1000"]}
        except (ValueError, IndexError):
            pass
    return out or None


def _plane_waves_from_files(folder, nx, ny):
    """The fast P wave of cell (nx, ny): vp_anal.phiw and 1000_over_q_anal.phiw."""
    vp = read_pair(folder / "vp_anal.phiw")
    q = read_pair(folder / "1000_over_q_anal.phiw")
    if vp is None and q is None:
        return None
    return [{"cell": [nx, ny], "vp1": vp[1] if vp else None,
             "inv_q_1000_p1": q[1] if q else None}]


def run_values(folder):
    """The velocity and 1000/Q of the three estimates and of the fast P plane
    wave of cell (nx, ny) of a complete run, keyed as the sweep table's
    columns (vp_<estimate>_ms, invq_<estimate>, vp_fast_p_wave_ms,
    invq_fast_p_wave); a value the run did not leave is None."""
    folder = Path(folder)
    summary = read_summary(folder) or {}
    report_path = folder / "report.txt"
    report = parse_report(report_path.read_text(encoding="latin-1")) \
        if report_path.is_file() else {}
    rob_med = summary.get("rob_med", report.get(("rob_med", None)))
    estimates = summary.get("estimates") if summary else \
        _estimates_from_files(folder, report, rob_med)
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
