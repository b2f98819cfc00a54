"""rocklab export: the maps of a run as cell data on the grid, for ParaView."""

import os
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
