"""Reading a run folder: the map files, the porosity map, the summary and
result files, gathered into one xarray.Dataset by load_run()."""

import json
import math
from pathlib import Path

import numpy as np

from .deck import LAYER_FIELDS, RUN_FIELDS, ROCK_MODELS, Deck, DeckError
from .facts import CASE_PHIW, MAP_FILE
from .mapfiles import (
    COLUMN_FILE,
    MAP_FILES,
    MapProblem,
    grid_of_maps,
    map_grid,
    read_porosity_map,
)
from .runfolder import (
    RunFolderError,
    estimates_from_files,
    find_deck,
    folder_ending,
    parse_report,
    plane_waves_from_files,
    program_warnings,
    read_pair,
    read_point_json,
    read_summary,
    settle_moves,
    warning_text,
)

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


def _num(x):
    return math.nan if x is None else x


# ---------------------------------------------------------------- load_run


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
        size = grid_of_maps(folder)
        if size is None:
            raise RunFolderError(
                f"no map of a run in {folder} and no deck or summary to " f"tell the grid"
            )
        nx, ny = size
    size = grid_of_maps(folder)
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
            else [n for n in MAP_FILES if (folder / n).is_file()][:1] or [COLUMN_FILE]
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
        estimates = estimates_from_files(folder, report, rob_med)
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
        waves = plane_waves_from_files(folder, nx, ny)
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
        ending = folder_ending(folder)
        if ending.status is not None:
            attrs["status"] = ending.status
            attrs["meaning"] = ending.meaning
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
    point = read_point_json(folder)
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
