"""Reading a run folder: the map files, the porosity map, the summary and
result files, gathered into one xarray.Dataset by load_run()."""

import json
import math
from dataclasses import dataclass, field
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from .deck import LAYER_FIELDS, RUN_FIELDS, ROCK_MODELS, Deck, DeckError
from .facts import (
    CASE_PHIW,
    ESTIMATE_NAMES,
    ESTIMATES,
    MAP_FILE,
    PROGRAM_DEFAULT_TEST,
    ROCK_MODULUS_ESTIMATES,
    TEST_LOADS,
    TEST_NAMES,
    TEST_PLATE_TESTS,
    TESTS,
)
from .mapfiles import (
    COLUMN_FILE,
    MAP_FILES,
    MapProblem,
    grid_of_maps,
    map_grid,
    read_porosity_map,
)
from .run_facts import COORD_ATTRS, fact_vars, split_facts, with_aliases
from .runfolder import (
    RunFolderError,
    find_deck,
    folder_ending,
    plane_waves_from_files,
    program_warnings,
    read_pair,
    read_point_json,
    read_summary,
    run_text,
    settle_moves,
    warning_text,
)
from .safe_read import DECK_FILE, read_bytes
from .stiffness import add_run_vars as add_stiffness_vars

if TYPE_CHECKING:
    import xarray as xr

# The tests, the estimates and their names are the programs' (rocklab.facts).
# rocklab runs the bonded-plate test unless told otherwise (its plate estimate
# is the rock's equivalent P-wave modulus); the other estimates are responses
# of the test that ran (load over strain of one solid, or of the cell
# averages), not moduli of the rock.
DEFAULT_TEST = "bonded"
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


# Short names of the maps (long_name; what they are is in description).
MAP_SHORT_NAMES = {
    "strain1": "vertical strain, solid 1",
    "strain3": "vertical strain, solid 3",
    "cell_stress": "cell stress",
    "pressure": "|fluid pressure|",
    "pressure_gradient": "|pressure gradient|",
    "material": "material number",
}
PART_SHORT = {"re": "Re", "im": "Im"}


def estimate_label(estimate: str, test: str) -> str:
    """What an estimate is, as the console table, the plots and the Dataset
    name it."""
    if estimate in ROCK_MODULUS_ESTIMATES:
        return f"{ROCK_MODULUS} ({ESTIMATE_NAMES[estimate]})"
    return f"{TEST_NAMES.get(test, test)} response: {ESTIMATE_NAMES[estimate]}"


def complex_of(ds: "xr.Dataset", name: str) -> "xr.DataArray":
    """The complex values of <name>_re and <name>_im of a Dataset, as one
    complex DataArray (for example complex_of(ds, "modulus"))."""
    return ds[f"{name}_re"] + 1j * ds[f"{name}_im"]


def _num(x: float | None) -> float:
    return math.nan if x is None else x


# ---------------------------------------------------------------- load_run


def load_run(
    folder: str | Path, h: float | None = None, deck: "Deck | str | Path | None" = None
) -> "xr.Dataset":
    """The results of a run folder as an xarray.Dataset.

    Maps (y, x) with cell-centre coordinates x, y in metres (and the cell
    indices j, k), each the response to the test's 1 Pa load: strain1,
    strain3 and cell_stress as <name>_re and <name>_im, pressure,
    pressure_gradient (NaN on the border cells); and the inputs material and
    porosity (the water porosity of each cell). The estimates are variables
    along 'estimate' (modulus_re, modulus_im, velocity, q, inv_q_1000): the
    plate estimate of the bonded-plate test is the rock's equivalent P-wave
    modulus, the others are responses of the test. The stiffness tests
    (test "stiffness", "vertical", "horizontal", "shear") give instead the
    entries of the sample's stiffness along 'component' (stiffness_re,
    stiffness_im), the average stress of each test along 'plate_test' and
    'stress', and the qP and qSV waves along 'wave' and 'angle'
    (wave_velocity, wave_q, wave_inv_q_1000; see rocklab.stiffness); their
    maps are those of the first test solved. The plane-wave results are
    variables along 'planewave_cell' (cell indices planewave_j, planewave_k).
    frequency and test are scalar coordinates, so that runs stack with
    xarray.concat(runs, "frequency"). What the run said is a 0-d data
    variable each (status, meaning, message, warnings, the resolution_*,
    SHA-256 of the inputs, the deck text, times_*, solver_*, rob_med, the run
    folder; see run_facts.py), so that a stack keeps it per run; the
    attributes are what the runs of a stack share (program, version, the
    deck values, h, the case porosity). The attribute names of earlier
    versions (ds.attrs["status"], ...) and the complex maps (ds["stress"])
    still answer with a DeprecationWarning. The Dataset saves with
    to_netcdf() as it is.

    A folder whose run was killed while moving its files into place is
    completed first (its list of final moves, as the programs' next run there
    would complete it), so the Dataset is always one run's results. A folder
    made by a program with --dir (its deck and summary.json beside the
    results) needs nothing else.

    The estimates and the average density come from summary.json (a run
    through rocklab, or a program run with --dir or --summary): a folder
    without it loads its maps and plane waves alone. The cell side comes
    from `h`, the deck given, the summary or the folder's deck ('deck' or a
    single *.deck). Maps that are missing, empty or unreadable are left out
    and named in ds["map_problems"].
    """
    import xarray as xr

    folder = Path(folder)
    if not folder.is_dir():
        raise RunFolderError(f"run folder {folder}: no such folder")
    settle_moves(folder)
    summary = read_summary(folder) or {}
    inputs = _run_inputs(folder, summary, deck)
    case = summary.get("case") or {}
    program = summary.get("program") or _program_file(folder)
    # Programs that do not name their test ran the specified-traction test.
    test = summary.get("test") or PROGRAM_DEFAULT_TEST
    nx, ny = _grid(folder, inputs.values, case)
    h = _cell_side(folder, h, case, inputs.values, ny)
    key_model = inputs.value("key_model")
    freq = case.get("freq")
    if freq is None:
        freq = inputs.value("freq")

    coords = _grid_coords(nx, ny, h)
    if freq is not None:
        coords["frequency"] = ((), float(freq), {"units": "Hz", "long_name": "frequency"})
    coords["test"] = (
        (),
        test,
        {
            "long_name": "test of the sample",
            "description": "; ".join(f"{t}: the {TEST_NAMES[t]}" for t in TESTS),
        },
    )
    data_vars, problems = _map_vars(folder, nx, ny, key_model, test)

    case_phiw = case.get("phiw")
    if case_phiw is None:
        pair = read_pair(folder / "vp_anal.phiw")
        case_phiw = pair[0] if pair else CASE_PHIW.get(program or "")
    try:
        porosity = _porosity_var(folder, inputs.value("model"), program, nx, ny, case_phiw)
    except MapProblem as e:
        problems.append(str(e))
        porosity = None
    if porosity is not None:
        data_vars["porosity"] = porosity

    rob_med = summary.get("rob_med")
    estimates = summary.get("estimates")
    if estimates:
        _add_estimates(data_vars, coords, estimates, test)
    if summary.get("stiffness"):
        add_stiffness_vars(data_vars, coords, summary["stiffness"])
    waves = summary.get("plane_waves")
    if waves is None and not summary:
        waves = plane_waves_from_files(folder, nx, ny)
    if waves:
        _add_plane_waves(data_vars, coords, waves)

    attrs = _run_attrs(
        folder,
        summary,
        inputs,
        program=program,
        test=test,
        h=h,
        rob_med=rob_med,
        case_phiw=case_phiw,
    )
    if problems:
        attrs["map_problems"] = "\n".join(problems)
    # What this run said is a 0-d variable, so that a stack keeps it per run;
    # the attributes keep what the runs of a stack share.
    common, facts = split_facts(attrs)
    data_vars.update(fact_vars(facts))
    ds = xr.Dataset(data_vars=data_vars, coords=coords, attrs=common)
    # Coordinates are never missing: no fill value in a saved file.
    for name in ds.coords:
        ds[name].encoding["_FillValue"] = None
    return with_aliases(ds, {**facts, **{k: attrs[k] for k in COORD_ATTRS if k in attrs}})


@dataclass
class _RunInputs:
    """The run's deck values, layers and deck text, and why the folder's
    deck could not be read (else "")."""

    values: dict[str, Any] | None = None
    layers: list[dict[str, Any]] = field(default_factory=list)
    text: str | None = None
    problem: str = ""

    def value(self, name: str) -> Any:
        return self.values[name] if self.values else None


def _run_inputs(
    folder: Path, summary: dict[str, Any], deck: "Deck | str | Path | None"
) -> _RunInputs:
    """The deck of a run: given, else from the summary, else the folder's
    deck file; the text is the given deck's, else the folder's deck file's."""
    out = _RunInputs()
    if deck is not None:
        given = deck if isinstance(deck, Deck) else Deck.read(deck)
        out.values, out.layers = {k: given[k] for k in RUN_FIELDS}, given.layers
        out.text = given.text()
    elif summary.get("deck"):
        d = summary["deck"]
        out.values = {k: d.get(k) for k in RUN_FIELDS}
        out.layers = d.get("layers") or []
    else:
        found = find_deck(folder)
        if found is not None:
            try:
                read = Deck.read(found)
                out.values, out.layers = {k: read[k] for k in RUN_FIELDS}, read.layers
            except DeckError as e:
                out.problem = str(e)
    found = find_deck(folder)
    if out.text is None and found is not None:
        try:
            out.text = read_bytes(found, DECK_FILE).decode("latin-1")
        except OSError as e:
            raise RunFolderError(f"deck {found}: {e.strerror}") from None
    return out


def _program_file(folder: Path) -> str | None:
    """The program named in the folder's file 'program', if any."""
    path = folder / "program"
    return (run_text(path).strip() or None) if path.is_file() else None


def _grid(folder: Path, values: dict[str, Any] | None, case: dict[str, Any]) -> tuple[int, int]:
    """(nx, ny): the deck's, else the summary's case, else the maps'.
    RunFolderError when the maps do not fit the deck."""
    maps = grid_of_maps(folder)
    if values:
        nx, ny = values["nx"], values["ny"]
        if maps is not None and maps != (nx, ny):
            raise RunFolderError(
                f"the maps in {folder} cover {maps[0]} x {maps[1]} cells, the "
                f"deck {nx} x {ny}: not this run's deck"
            )
        return nx, ny
    if case.get("nx"):
        return case["nx"], case["ny"]
    if maps is None:
        raise RunFolderError(
            f"no map of a run in {folder} and no deck or summary to " f"tell the grid"
        )
    return maps


def _cell_side(
    folder: Path, h: float | None, case: dict[str, Any], values: dict[str, Any] | None, ny: int
) -> float:
    """The cell side: h given, else the summary's case, else domain_size / ny
    of the deck."""
    if h is None:
        h = case.get("h") or (values["domain_size"] / ny if values else None)
    if h is None or not (h > 0 and math.isfinite(h)):
        raise RunFolderError(
            f"cell side unknown for {folder}: give h, or put the deck "
            f"(named 'deck' or a single *.deck) in the folder"
        )
    return float(h)


def _grid_coords(nx: int, ny: int, h: float) -> dict[str, Any]:
    """Cell centres x, y in metres and cell indices j, k."""
    return {
        "x": (
            "x",
            (np.arange(nx) + 0.5) * h,
            {"units": "m", "long_name": "cell centre, x", "axis": "X"},
        ),
        "y": (
            "y",
            (np.arange(ny) + 0.5) * h,
            {"units": "m", "long_name": "cell centre, y (up)", "axis": "Y"},
        ),
        "j": ("x", np.arange(1, nx + 1), {"units": "1", "long_name": "cell index along x"}),
        "k": ("y", np.arange(1, ny + 1), {"units": "1", "long_name": "cell index along y"}),
    }


def _map_vars(
    folder: Path, nx: int, ny: int, key_model: Any, test: str
) -> tuple[dict[str, Any], list[str]]:
    """The result maps as variables (y, x), complex ones as <name>_re and
    <name>_im, and the problems of those that cannot be read."""
    data_vars: dict[str, Any] = {}
    problems: list[str] = []
    s1, s3 = SOLID_NAMES.get(key_model, (None, None))
    plates = TEST_PLATE_TESTS.get(test)
    load = (
        f"response of the {plates[0]} test at unit average strain"
        if plates
        else f"response to the {TEST_LOADS.get(test, '1 Pa load')}"
    )
    for name, (files, unit, text, offset, response) in MAPS.items():
        short = MAP_SHORT_NAMES[name]
        if s1 and name.startswith("strain"):
            solid = f" ({s1})" if name == "strain1" else f" ({s3})"
            text, short = text + solid, short + solid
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
            var, long_name, description = (
                (name, short, text)
                if part is None
                else (
                    f"{name}_{part[0]}",
                    f"{PART_SHORT[part[0]]} {short}",
                    f"{part[1]} of the {text}",
                )
            )
            data_vars[var] = (
                ("y", "x"),
                grid,
                {
                    "units": unit,
                    "long_name": long_name,
                    "description": description,
                    "source": source,
                },
            )
    return data_vars, problems


def _porosity_var(
    folder: Path, model: int | None, program: str | None, nx: int, ny: int, case_phiw: float | None
) -> Any:
    """The water porosity of each cell: the map file the program read
    (model = 1), else the case value of a layered deck; None when neither is
    known. MapProblem when the map file cannot be read."""
    if model == 1:
        if program in MAP_FILE:
            name = MAP_FILE[program]
        else:
            name = next((n for n in MAP_FILES if (folder / n).is_file()), COLUMN_FILE)
        return (
            ("y", "x"),
            read_porosity_map(folder / name, nx, ny, strict=False),
            {"units": "1", "long_name": "water porosity", "source": name},
        )
    if model == 0 and case_phiw is not None:
        return (
            ("y", "x"),
            np.full((ny, nx), float(case_phiw)),
            {
                "units": "1",
                "long_name": "water porosity",
                "source": "case value of the program (uniform)",
            },
        )
    return None


def _add_estimates(
    data_vars: dict[str, Any], coords: dict[str, Any], estimates: dict[str, Any], test: str
) -> None:
    """The estimates as variables along 'estimate', the plate first."""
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
            {
                "units": "Pa",
                "long_name": f"{PART_SHORT[suffix]} modulus",
                "description": f"{part_name} of the {what}",
            },
        )
    for key, unit, short, text in (
        (
            "velocity",
            "m/s",
            "velocity",
            "phase velocity of the modulus and the mean density, 1/Re(1/sqrt(M/rob_med))",
        ),
        ("q", "1", "Q", "quality factor Re(M)/Im(M) (signed)"),
        ("inv_q_1000", "1", "1000/Q", "1000/Q, signed: negative for an active response"),
    ):
        data_vars[key] = (
            "estimate",
            np.array([_num(r.get(key)) for r in rows], float),
            {"units": unit, "long_name": short, "description": text},
        )
    coords["estimate"] = ("estimate", list(names), {"long_name": "estimate"})
    coords["estimate_name"] = (
        "estimate",
        [estimate_label(e, test) for e in names],
        {"long_name": "what the estimate is"},
    )


def _add_plane_waves(
    data_vars: dict[str, Any], coords: dict[str, Any], waves: list[dict[str, Any]]
) -> None:
    """The plane-wave results as variables along 'planewave_cell'."""
    cells = [w.get("cell") or [0, 0] for w in waves]
    for i, (axis, name) in enumerate((("j", "x"), ("k", "y"))):
        coords[f"planewave_{axis}"] = (
            "planewave_cell",
            np.array([c[i] for c in cells], int),
            {"units": "1", "long_name": f"plane-wave cell, index along {name}"},
        )
    for key in PLANE_WAVE_VALUES:
        data_vars[key] = (
            "planewave_cell",
            np.array([_num(w.get(key)) for w in waves], float),
            {
                "units": "m/s" if key.startswith("v") else "1",
                "long_name": f"plane wave {key}",
                "description": f"{PLANE_WAVE_NAMES[key]} of the cell's medium (plane wave)",
            },
        )


def _run_attrs(
    folder: Path,
    summary: dict[str, Any],
    inputs: _RunInputs,
    *,
    program: str | None,
    test: str,
    h: float,
    rob_med: float | None,
    case_phiw: float | None,
) -> dict[str, Any]:
    """The attributes of a run's Dataset: status, provenance, case,
    resolution, deck values, solver and times, warnings."""
    attrs: dict[str, Any] = {"Conventions": "CF-1.8", "run_folder": str(folder)}
    if inputs.problem:
        attrs["deck_problem"] = inputs.problem
    if program:
        attrs["program"] = program
    attrs["test"] = test
    attrs["test_name"] = TEST_NAMES.get(test, test)
    attrs["load"] = TEST_LOADS.get(test, "")
    attrs.update(_status_attrs(folder, summary))
    attrs["source"] = " ".join(
        str(x) for x in (program or "the programs", attrs.get("version")) if x
    )
    attrs.update(_provenance_attrs(folder, summary, inputs.text))
    attrs["h"] = h
    if rob_med is not None:
        attrs["rob_med"] = rob_med
    if case_phiw is not None:
        attrs["phiw_case"] = float(case_phiw)
    omega = (summary.get("case") or {}).get("omega")
    if omega is not None:
        attrs["omega"] = omega
    attrs.update(_summary_attrs(summary))
    if inputs.values:
        attrs.update(_deck_attrs(inputs.values, inputs.layers))
    for section in ("solver", "times"):
        for k, v in (summary.get(section) or {}).items():
            if v is not None:
                attrs[f"{section}_{k}"] = v
    if summary.get("non_finite"):
        attrs["non_finite"] = ", ".join(summary["non_finite"])
    attrs["values_from"] = "summary.json" if summary else "map and result files"
    attrs["warnings"] = "\n".join(warning_text(w) for w in program_warnings(folder, summary))
    return attrs


def _status_attrs(folder: Path, summary: dict[str, Any]) -> dict[str, Any]:
    """Status, meaning, message and version of the run: the summary's, else
    the ending its other files tell."""
    out = {
        key: summary[key]
        for key in ("status", "meaning", "message", "version", "schema_version")
        if summary.get(key) is not None
    }
    if "status" not in out:
        ending = folder_ending(folder)
        if ending.status is not None:
            out["status"], out["meaning"] = ending.status, ending.meaning
    return out


def _provenance_attrs(
    folder: Path, summary: dict[str, Any], deck_text: str | None
) -> dict[str, Any]:
    """The inputs' SHA-256 and paths, the deck text and a study point's map
    parameters."""
    out: dict[str, Any] = {}
    inputs = summary.get("inputs") or {}
    for key in ("deck", "map"):
        item = inputs.get(key) or {}
        if item.get("sha256"):
            out[f"{key}_sha256"] = item["sha256"]
        if item.get("path"):
            out[f"{key}_file"] = item["path"]
    if deck_text is not None:
        out["deck_text"] = deck_text
    point = read_point_json(folder)
    if point.get("map"):
        out["map_parameters"] = json.dumps(point["map"], sort_keys=True)
    return out


def _summary_attrs(summary: dict[str, Any]) -> dict[str, Any]:
    """The summary's resolution record, flattened."""
    out: dict[str, Any] = {}
    for k, v in (summary.get("resolution") or {}).items():
        if k == "cell" and isinstance(v, list) and len(v) == 2:
            out["resolution_cell_j"], out["resolution_cell_k"] = v
        elif k == "graded_grid" and isinstance(v, dict):
            # the graded grid's cells, smallest side, ratio and whether it was limited
            cells = v.get("cells") or [None, None]
            out["resolution_graded_nx"], out["resolution_graded_ny"] = cells
            for name in ("smallest_side", "ratio", "limited"):
                if v.get(name) is not None:
                    out[f"resolution_graded_{name}"] = (
                        int(v[name]) if isinstance(v[name], bool) else v[name]
                    )
        elif k == "verified" and isinstance(v, dict):
            # --verify: per estimate the errors the two grids give
            for est, e in (v.get("estimates") or {}).items():
                for name in ("inv_q_1000_error", "modulus_error"):
                    if isinstance(e, dict) and e.get(name) is not None:
                        out[f"resolution_verified_{est}_{name}"] = e[name]
        elif isinstance(v, bool):
            out[f"resolution_{k}"] = int(v)
        elif v is not None:
            out[f"resolution_{k}"] = v
    return out


def _deck_attrs(values: dict[str, Any], layers: list[dict[str, Any]]) -> dict[str, Any]:
    """The deck values, the rock model and the layer values (the second
    layer's with the suffix _layer2)."""
    out = {k: v for k, v in values.items() if v is not None}
    out["rock_model"] = ROCK_MODELS.get(values["key_model"], "unknown")
    for n, layer in enumerate(layers or []):
        for k in LAYER_FIELDS:
            if layer.get(k) is not None:
                out[k if n == 0 else f"{k}_layer{n + 1}"] = layer[k]
    return out
