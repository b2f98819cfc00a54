"""rocklab export --vtu: the maps of a run as cell data, read back with meshio,
and the run's frequency and provenance as VTK field data."""

import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

import support


from rocklab import Deck, load_run  # noqa: E402
from rocklab.export import read_field_data, read_mesh, read_pvd  # noqa: E402


class ExportTest(unittest.TestCase):
    def test_vtu_read_back(self):
        with tempfile.TemporaryDirectory() as t:
            run_dir = Path(t) / "run"
            run_dir.mkdir()
            deck = support.deck_text(nx=4, ny=3)
            (run_dir / "deck").write_text(deck)
            self.assertEqual(support.run_program("column_sweep", deck, run_dir), 40)
            r = support.rocklab("export", "--vtu", run_dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout.strip(), str(run_dir / "maps.vtu"))
            ds = load_run(run_dir)
            # Field data: numbers as Float64, texts as VTK string arrays (the
            # bytes of the text ended by a zero byte). meshio refuses string
            # arrays: read_mesh reads the cells from a copy without them.
            tree = ET.parse(run_dir / "maps.vtu")
            grid = tree.getroot().find("UnstructuredGrid")
            fields = {}
            for e in grid.find("FieldData"):
                values = e.text.split()
                fields[e.get("Name")] = (
                    e.get("type"),
                    bytes(int(v) for v in values)[:-1].decode()
                    if e.get("type") == "String"
                    else float(values[0]),
                )
            self.assertEqual(fields["frequency"], ("Float64", 100.0))
            self.assertEqual(fields["test"], ("String", "specified"))
            self.assertEqual(fields["deck_text"], ("String", deck))
            self.assertEqual(
                read_field_data(run_dir / "maps.vtu"), {k: v[1] for k, v in fields.items()}
            )
            mesh = read_mesh(run_dir / "maps.vtu")
            h = ds.attrs["h"]
            self.assertEqual(mesh.points.shape, (5 * 4, 3))
            quads = mesh.cells_dict["quad"]
            self.assertEqual(quads.shape, (12, 4))
            # Cell c = (k-1) nx + (j-1): its corners span [(j-1)h, jh] x [(k-1)h, kh].
            for c, (j, k) in enumerate((j, k) for k in range(1, 4) for j in range(1, 5)):
                corners = mesh.points[quads[c]]
                self.assertTrue(np.allclose(corners[:, :2].min(axis=0), [(j - 1) * h, (k - 1) * h]))
                self.assertTrue(np.allclose(corners[:, :2].max(axis=0), [j * h, k * h]))
            data = {name: values[0] for name, values in mesh.cell_data.items()}
            self.assertEqual(set(data), {*support.RESPONSE_MAPS, "material", "porosity"})
            self.assertTrue(
                np.array_equal(data["cell_stress_im"], ds.cell_stress_im.values.ravel())
            )
            self.assertTrue(np.array_equal(data["pressure"], ds.pressure.values.ravel()))
            self.assertTrue(
                np.array_equal(
                    np.isnan(data["pressure_gradient"]),
                    np.isnan(ds.pressure_gradient.values.ravel()),
                )
            )
            self.assertTrue((data["material"] == 1).all())
            # Every cell array carries its unit, as the Dataset has it.
            units = {
                e.get("Name"): e.get("units")
                for e in grid.iter("DataArray")
                if e.get("Name") in ds.data_vars and ds[e.get("Name")].ndim == 2
            }
            self.assertEqual(set(units), set(data))
            for name, unit in units.items():
                self.assertEqual(unit, ds[name].attrs["units"], name)
            self.assertIn("pressure: Pa", fields["units"][1].splitlines())

    def test_sweep_folder_as_a_collection_over_frequency(self):
        with tempfile.TemporaryDirectory() as t:
            deck = Path(t) / "small.deck"
            deck.write_text(support.deck_text(nx=4, ny=3, freq="10.0", freq_max="1000.0", n_freq=3))
            out = Path(t) / "sweep"
            r = support.rocklab("sweep", deck, "--out", out)
            self.assertEqual(r.returncode, 0, r.stderr)
            # One point not run: left out and named, the others exported.
            points = sorted((out / "points").iterdir())
            (points[0] / "summary.json").unlink()
            dropped = Deck.read(points[0] / "deck")["freq"]
            r = support.rocklab("export", "--vtu", out)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("rocklab export: left out: point", r.stderr)
            self.assertEqual(r.stdout.split(), [str(out / "maps_column_sweep_bonded.pvd")])
            entries = read_pvd(out / "maps_column_sweep_bonded.pvd")
            self.assertEqual(len(entries), 2)
            times = [time for time, _ in entries]
            self.assertEqual(times, sorted(times))
            for time, file in entries:
                # The time step is the frequency of the run it shows.
                fields = read_field_data(out / file)
                self.assertEqual(fields["frequency"], time)
                self.assertEqual(fields["status"], 40.0)
                self.assertEqual(read_mesh(out / file).cells_dict["quad"].shape, (12, 4))
            self.assertEqual(sorted(times + [dropped]), [10.0, 100.0, 1000.0])


if __name__ == "__main__":
    unittest.main()
