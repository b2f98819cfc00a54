"""rocklab export: the maps of a run as cell data on the grid, for ParaView."""

from pathlib import Path

import numpy as np


def grid_mesh(ds):
    """A meshio.Mesh of the run's grid: (nx+1)(ny+1) points in metres, one quad
    per cell in the order k = 1..ny (outer), j = 1..nx (inner), and every map
    as cell data; a complex map gives <name>_real and <name>_imag."""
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
        if np.iscomplexobj(values):
            data[f"{name}_real"] = [values.real.copy()]
            data[f"{name}_imag"] = [values.imag.copy()]
        else:
            data[name] = [values.astype(np.int32 if values.dtype.kind == "i" else float)]
    return meshio.Mesh(points, [("quad", cells)], cell_data=data)


def write_vtu(ds, path):
    """Writes the maps of a loaded run as an unstructured-grid VTU file."""
    import meshio
    path = Path(path)
    meshio.write(path, grid_mesh(ds), file_format="vtu")
    return path
