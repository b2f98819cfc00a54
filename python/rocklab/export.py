"""rocklab export: the maps of a run as cell data on the grid, for ParaView;
of a sweep or study folder, every finished point's maps and one .pvd
collection over frequency per curve of the study (program, test, parameter
values, map), which ParaView steps through as time."""

import json
import os
import re
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

from .run_facts import run_facts

# The run's values written as field data of the VTU file: numbers, and texts
# (provenance) as VTK string arrays.
FIELD_NUMBERS = ("frequency", "h", "status")
FIELD_TEXTS = (
    "program",
    "version",
    "test",
    "deck_sha256",
    "map_sha256",
    "deck_text",
    "map_parameters",
    "warnings",
)


def grid_mesh(ds):
    """A meshio.Mesh of the run's grid: (nx+1)(ny+1) points in metres, one quad
    per cell in the order k = 1..ny (outer), j = 1..nx (inner), and every map
    as cell data (complex maps as their <name>_re and <name>_im variables)."""
    import meshio

    nx, ny = ds.sizes["x"], ds.sizes["y"]
    h = float(ds.attrs["h"])
    xs, ys = np.meshgrid(np.arange(nx + 1) * h, np.arange(ny + 1) * h)
    points = np.column_stack([xs.ravel(), ys.ravel(), np.zeros(xs.size)])
    j, k = np.meshgrid(np.arange(nx), np.arange(ny))
    corner = (k * (nx + 1) + j).ravel()
    cells = np.column_stack([corner, corner + 1, corner + nx + 2, corner + nx + 1])
    data = {}
    for name, var in ds.data_vars.items():
        if var.dims != ("y", "x"):
            continue
        values = var.values.reshape(-1)
        data[name] = [values.astype(np.int32 if values.dtype.kind == "i" else float)]
    return meshio.Mesh(points, [("quad", cells)], cell_data=data)


def field_data(ds):
    """({name: number}, {name: text}) of the run for the VTU field data."""
    numbers, texts = {}, {}
    facts = run_facts(ds)
    if "frequency" in ds.coords:
        numbers["frequency"] = float(ds.frequency)
    for name in FIELD_NUMBERS:
        if name not in numbers and isinstance(facts.get(name), (int, float, np.number)):
            numbers[name] = float(facts[name])
    for name in FIELD_TEXTS:
        value = facts.get(name)
        if isinstance(value, str):
            texts[name] = value
    return numbers, texts


def _string_array(parent, name, text):
    """A VTK string array of one value: the bytes of the text, each string
    ended by a zero byte, in ASCII format."""
    data = text.encode("utf-8") + b"\0"
    e = ET.SubElement(parent, "Array", type="String", Name=name, NumberOfTuples="1", format="ascii")
    e.text = " ".join(str(b) for b in data)


def write_vtu(ds, path):
    """Writes the maps of a loaded run as an unstructured-grid VTU file, with
    the frequency, the cell side, the status and the provenance (program,
    version, test, SHA-256 of the inputs, deck text, map parameters,
    warnings) as field data."""
    import meshio

    path = Path(path)
    meshio.write(path, grid_mesh(ds), file_format="vtu")
    numbers, texts = field_data(ds)
    tree = ET.parse(path)
    grid = tree.getroot().find("UnstructuredGrid")
    # Each cell array carries its unit (an attribute VTK readers pass over),
    # and the field data lists them all, for ParaView's Information panel.
    units = {}
    for e in grid.iter("DataArray"):
        name = e.get("Name")
        if name in ds.data_vars and "units" in ds[name].attrs:
            units[name] = str(ds[name].attrs["units"])
            e.set("units", units[name])
    if units:
        texts["units"] = "\n".join(f"{k}: {v}" for k, v in units.items())
    fd = ET.Element("FieldData")
    for name, value in numbers.items():
        e = ET.SubElement(
            fd, "DataArray", type="Float64", Name=name, NumberOfTuples="1", format="ascii"
        )
        e.text = repr(value)
    for name, value in texts.items():
        _string_array(fd, name, value)
    grid.insert(0, fd)
    tree.write(path, xml_declaration=True, encoding="utf-8")
    return path


def read_field_data(path):
    """The field data of a VTU file written by write_vtu: {name: number or
    text}."""
    out = {}
    fd = ET.parse(path).getroot().find("UnstructuredGrid/FieldData")
    for e in fd if fd is not None else []:
        values = (e.text or "").split()
        if e.get("type") == "String":
            out[e.get("Name")] = bytes(int(v) for v in values).split(b"\0")[0].decode("utf-8")
        else:
            out[e.get("Name")] = float(values[0]) if values else None
    return out


def read_mesh(path):
    """The grid and cell data of a VTU file written by write_vtu, as a
    meshio.Mesh. meshio (5.0) refuses a file with VTK string arrays, so the
    field data is left out of the copy it reads; read_field_data gives it."""
    import meshio

    tree = ET.parse(path)
    grid = tree.getroot().find("UnstructuredGrid")
    fd = grid.find("FieldData") if grid is not None else None
    if fd is None:
        return meshio.read(path)
    grid.remove(fd)
    handle, copy = tempfile.mkstemp(suffix=".vtu")
    os.close(handle)
    try:
        tree.write(copy, xml_declaration=True, encoding="utf-8")
        return meshio.read(copy)
    finally:
        os.unlink(copy)


class ExportError(Exception):
    pass


def is_study_folder(folder):
    """A folder of `rocklab study run` or `rocklab sweep`: its study.json
    and point folders."""
    folder = Path(folder)
    return (folder / "study.json").is_file() and (folder / "points").is_dir()


def _part(value):
    text = f"{value:g}" if isinstance(value, float) else str(value)
    return re.sub(r"[^A-Za-z0-9.+-]+", "_", text).strip("_")


def collection_name(coords, varied=None):
    """The .pvd file of a curve: maps_<program>_<test>[_<axis>-<value>...].pvd,
    with the other axes that have more than one value (varied; default all)."""
    parts = [_part(coords["program"]), _part(coords["test"])]
    parts += [
        f"{k}-{_part(v)}"
        for k, v in coords.items()
        if k not in ("program", "test") and (varied is None or k in varied)
    ]
    return "maps_" + "_".join(parts) + ".pvd"


def write_pvd(path, entries):
    """A ParaView collection: entries (time, file relative to the .pvd)."""
    root = ET.Element("VTKFile", type="Collection", version="0.1")
    coll = ET.SubElement(root, "Collection")
    for time, file in entries:
        ET.SubElement(coll, "DataSet", timestep=repr(float(time)), group="", part="0", file=file)
    ET.ElementTree(root).write(path, xml_declaration=True, encoding="utf-8")


def write_study_vtu(folder, out_dir=None):
    """The maps of every finished point of a sweep or study folder, each as
    maps.vtu in its point folder, and one .pvd per curve (every axis but the
    frequency) whose time steps are the frequencies (Hz), in out_dir
    (default the folder). Returns (the .pvd files, the points left out with
    the reason)."""
    from .results import load_run
    from .runfolder import RunFolderError, read_summary
    from .facts import COMPLETE

    folder = Path(folder)
    out_dir = Path(out_dir) if out_dir else folder
    try:
        doc = json.loads((folder / "study.json").read_text())
    except (OSError, ValueError) as e:
        raise ExportError(f"{folder / 'study.json'}: cannot read it ({e})") from None
    curves: dict[str, list[tuple[float, str]]] = {}
    left_out = []
    varied = {a["name"] for a in doc.get("axes", []) if len(a.get("values", [])) > 1}
    for point in doc.get("points", []):
        coords = dict(point["coords"])
        freq = coords.pop("frequency")
        run_dir = folder / "points" / point["key"]
        summary = read_summary(run_dir) if run_dir.is_dir() else None
        if not summary or summary.get("status") != COMPLETE:
            status = summary.get("status") if summary else "not run"
            left_out.append(f"point {point['index']} ({freq:g} Hz): status {status}")
            continue
        try:
            ds = load_run(run_dir)
        except RunFolderError as e:
            left_out.append(f"point {point['index']} ({freq:g} Hz): {e}")
            continue
        vtu = write_vtu(ds, run_dir / "maps.vtu")
        curves.setdefault(collection_name(coords, varied), []).append(
            (freq, os.path.relpath(vtu, out_dir))
        )
    out_dir.mkdir(parents=True, exist_ok=True)
    written = []
    for name, entries in curves.items():
        write_pvd(out_dir / name, sorted(entries))
        written.append(out_dir / name)
    return written, left_out


def read_pvd(path):
    """[(time, file relative to the .pvd)] of a collection."""
    root = ET.parse(path).getroot()
    return [(float(e.get("timestep")), e.get("file")) for e in root.iter("DataSet")]
