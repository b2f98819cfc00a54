"""rocklab study: the study file and its points (the test an axis), faults of
a study file refused before anything runs, a small study run by the local
pool and by a Dask cluster (same table), resuming after Ctrl-C or SIGTERM and
after an extension, ending the running points on a second Ctrl-C, a failing
point, warnings in the tables, results.nc read back with xarray, the plot,
and the same study through the Python API."""

import contextlib
import csv
import json
import os
import re
import signal
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path
from unittest import mock

import numpy as np

import support

import rocklab  # noqa: E402
from rocklab.mapfiles import read_column_map, read_triplet_map  # noqa: E402
from rocklab.study import StudyError, read_study  # noqa: E402

# support.STUDY: 2 programs x 2 permeabilities x 2 realizations x 2 frequencies.
STUDY = support.STUDY
N_POINTS = 16
# Columns that differ from run to run or from worker to worker.
VOLATILE = re.compile(r"^(times\.|seconds|worker)")


def write_study(folder, text=STUDY, **deck):
    folder = Path(folder)
    (folder / "small.deck").write_text(support.deck_text(**deck))
    path = folder / "study.toml"
    path.write_text(text)
    return path


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def stable(rows):
    return [{k: v for k, v in r.items() if not VOLATILE.match(k)} for r in rows]


def start_study(*args):
    """'rocklab study ARGS' in the background, in a process group of its own
    (as a shell runs a job)."""
    return subprocess.Popen(
        [support.PYTHON, "-m", "rocklab", "study", *map(str, args)],
        env=support.env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )


def slow_program(folder, seconds):
    """A column_sweep in folder that sleeps before it runs (its --version
    answers at once, so the points keep their keys). Give each test its own
    folder name and number of seconds: running_copies() looks for both."""
    folder = Path(folder)
    folder.mkdir()
    path = folder / "column_sweep"
    path.write_text(
        f"""#!/bin/sh
if [ "$1" = "--version" ]; then exec {support.bin_dir() / 'column_sweep'} "$@"; fi
sleep {seconds}
exec {support.bin_dir() / 'column_sweep'} "$@"
"""
    )
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return folder


def running_copies(folder, seconds):
    """The processes of a slow_program: its shell and its sleep."""
    found = []
    for pattern in (str(Path(folder) / "column_sweep"), f"sleep {seconds}"):
        out = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True)
        found += out.stdout.split()
    return found


def finished_folders(out):
    points = Path(out) / "points"
    return (
        [p for p in points.iterdir() if (p / "summary.json").is_file()] if points.is_dir() else []
    )


class StudyFileTest(unittest.TestCase):
    def test_points_of_the_product(self):
        with tempfile.TemporaryDirectory() as t:
            study = read_study(write_study(t))
            self.assertEqual(
                [a.name for a in study.axes()],
                ["program", "test", "capa_1_0", "realization", "frequency"],
            )
            self.assertEqual(study.tests, ["bonded"])
            self.assertEqual(study.size, N_POINTS)
            points = study.points({"column_sweep": "v1", "triplet_sweep": "v1"})
            self.assertEqual(len(points), N_POINTS)
            self.assertEqual(len({p.key for p in points}), N_POINTS)
            # Frequency innermost; each deck holds its values and reads the map.
            self.assertEqual([p.frequency for p in points[:4]], [10.0, 1000.0] * 2)
            for p in points:
                with self.subTest(point=p.index):
                    lines = p.deck_text.splitlines()
                    self.assertEqual(float(lines[0].split()[0]), p.frequency)
                    self.assertEqual(lines[7].split()[0], "1")  # model
                    self.assertEqual(float(lines[12][:20]), 0.002)  # eta
                    self.assertEqual(float(lines[17][:20]), p.coords["capa_1_0"])
            # The same realization in each program's layout holds the same values.
            by_program = {
                p.program: p for p in points if p.coords["realization"] == "fractal seed 4"
            }
            with tempfile.TemporaryDirectory() as m:
                col, tri = Path(m) / "porosity.frac", Path(m) / "phiw_binary_patchy.dat"
                col.write_bytes(by_program["column_sweep"].map_bytes)
                tri.write_bytes(by_program["triplet_sweep"].map_bytes)
                self.assertEqual(read_column_map(col), read_triplet_map(tri))
            seed3 = [p for p in points if p.coords["realization"] == "fractal seed 3"][0]
            self.assertNotEqual(seed3.map_bytes, by_program[seed3.program].map_bytes)
            # A new program version makes new points.
            other = study.points({"column_sweep": "v2", "triplet_sweep": "v1"})
            changed = [a.key != b.key for a, b in zip(points, other)]
            self.assertEqual(changed, [p.program == "column_sweep" for p in points])
            # The test is an axis; the same deck under the other test is another point.
            both = read_study(
                write_study(
                    t,
                    STUDY.replace(
                        'programs = ["column_sweep", "triplet_sweep"]',
                        'programs = ["column_sweep", "triplet_sweep"]\n'
                        'test = ["specified", "bonded"]',
                    ),
                )
            )
            self.assertEqual(both.size, 2 * N_POINTS)
            pts = both.points({"column_sweep": "v1", "triplet_sweep": "v1"})
            by = {(p.test, p.deck_text, p.map_bytes, p.program): p.key for p in pts}
            self.assertEqual(len(set(by.values())), 2 * N_POINTS)
            self.assertEqual({p.key for p in pts if p.test == "bonded"}, {p.key for p in points})

    def test_band_and_map_axes(self):
        with tempfile.TemporaryDirectory() as t:
            text = (
                STUDY.replace(
                    "values = [10.0, 1000.0]",
                    'first = 1.0\nlast = 1.0e4\npoints = 5\nspacing = "log"',
                )
                .replace('kind = "fractal"', 'kind = "patchy"\ncorr = [1.0, 2.0]')
                .replace("mean = 0.2\nstd = 0.04\nmax = 0.3", "low = 0.05\nhigh = 0.3")
            )
            study = read_study(write_study(t, text))
            axes = {a.name: a.values for a in study.axes()}
            self.assertEqual(axes["frequency"], [1.0, 10.0, 100.0, 1000.0, 10000.0])
            self.assertEqual(axes["map_corr"], [1.0, 2.0])
            self.assertEqual(study.size, 2 * 2 * 2 * 2 * 5)

    def test_refused_files(self):
        maps = 'kind = "fractal"\nseeds = [3, 4]\nmean = 0.2\nstd = 0.04\nmax = 0.3'
        band = "values = [10.0, 1000.0]"
        # (label, text of STUDY, its replacement (or the whole file), words of the error)
        cases = (
            ("unknown table", "max = 0.3\n", "max = 0.3\n\n[extra]\n", "unknown key 'extra'"),
            (
                "not a deck field",
                "eta = 0.002",
                "viscosity = 0.002",
                "'viscosity' is not a deck field",
            ),
            ("bad value", "eta = 0.002", 'eta = "thin"', "not a number"),
            ("no deck", 'deck = "small.deck"\n', "", "needs deck"),
            ("missing deck", '"small.deck"', '"none.deck"', "none.deck"),
            ("bad program", '"triplet_sweep"', '"triplet"', "'triplet'"),
            (
                "bad spacing",
                band,
                'first = 1.0\nlast = 10.0\npoints = 3\nspacing = "cubic"',
                "spacing",
            ),
            ("zero in a log band", band, "first = 0.0\nlast = 10.0\npoints = 3", "positive"),
            ("map without mean", "mean = 0.2\n", "", "need mean"),
            ("repeated seed", "[3, 4]", "[3, 3]", "repeated"),
            ("not TOML", None, "[study\n", "not a TOML file"),
            (
                "bad test",
                'name = "small"',
                'name = "small"\ntest = "plate"',
                "'plate' is not a test",
            ),
            (
                "repeated parameter value",
                "[1.0e-13, 1.0e-12]",
                "[1.0e-13, 1.0e-13]",
                "[parameters] capa_1_0: 1e-13 comes twice",
            ),
            ("repeated frequency", band, "values = [10.0, 10.0]", "[frequency]: 10 Hz comes twice"),
            (
                "repeated test",
                'name = "small"',
                'name = "small"\ntest = ["bonded", "bonded"]',
                "test: the value bonded is given twice",
            ),
            (
                "kind and files",
                'kind = "fractal"',
                'kind = "fractal"\nfiles = ["a.frac"]',
                "either files = [...] (map files) or kind",
            ),
            (
                "missing map file",
                maps,
                'files = ["maps/none.frac"]',
                "map file maps/none.frac not found in ",
            ),
        )
        with tempfile.TemporaryDirectory() as t:
            for label, old, new, words in cases:
                with self.subTest(label):
                    if old is not None:
                        self.assertIn(old, STUDY)  # the case changes the study
                    text = new if old is None else STUDY.replace(old, new, 1)
                    with self.assertRaises(StudyError) as cm:
                        read_study(write_study(t, text))
                    self.assertIn(words, str(cm.exception))
            # A study made in Python refuses its repeats as it is made.
            study = read_study(write_study(t))
            for label, changes, words in (
                (
                    "frequency",
                    {"frequencies": [10.0, 10.0]},
                    "frequency: the value 10 is given twice",
                ),
                (
                    "parameter",
                    {"parameters": {"eta": [0.001, 0.001]}},
                    "parameters eta: the value 0.001 is given twice",
                ),
            ):
                with self.subTest(f"made in Python, repeated {label}"):
                    args = dict(
                        deck=study.deck,
                        programs=study.programs,
                        frequencies=study.frequencies,
                        realizations=study.realizations,
                        map_axes=study.map_axes,
                    )
                    with self.assertRaises(StudyError) as cm:
                        rocklab.Study(**{**args, **changes})
                    self.assertIn(words, str(cm.exception))

    def test_refused_before_any_point_runs(self):
        """Faults of the maps or decks of some points: `rocklab study plan`
        names them (exit status 2) before anything runs."""
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            (base / "maps").mkdir()
            # A porosity.frac whose first record has three items: still the
            # column layout (by its name), reported as such.
            (base / "maps" / "porosity.frac").write_text("0.2 0.3 0.4\n0.2\n")
            files = STUDY.replace(
                'kind = "fractal"\nseeds = [3, 4]\nmean = 0.2\nstd = 0.04' "\nmax = 0.3",
                'files = ["maps/porosity.frac"]',
            )
            cases = (
                (
                    "malformed porosity.frac",
                    files,
                    [
                        "porosity.frac, line 1: found '0.2 0.3 0.4'",
                        "expected a number in columns 1-12",
                        "column layout",
                    ],
                ),
                # phi_a varied in a map study: the deck's phi_layer (0.25) is
                # checked by the programs even though the map replaces it.
                (
                    "phi_a in a map study",
                    STUDY.replace("eta = 0.002", "phi_a = [0.35, 0.2]"),
                    [
                        "phi_a = 0.2",
                        "stop 11 in ",
                        "field phi_layer(1): found 0.25, expected a water porosity below "
                        "phi_a(1) = 0.2",
                        "even when a porosity map (model = 1) gives the water porosity",
                    ],
                ),
            )
            for label, text, words in cases:
                with self.subTest(label):
                    r = support.rocklab("study", "plan", write_study(t, text))
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertNotIn("Traceback", r.stderr)
                    for w in words:
                        self.assertIn(w, r.stderr)
            # With phi_layer below every phi_a the same map study plans.
            ok = STUDY.replace("eta = 0.002", "phi_a = [0.35, 0.2]\nphi_layer = 0.1")
            r = support.rocklab("study", "plan", write_study(t, ok))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("test: 1 x  bonded", r.stdout)

    def test_plan_times_in_words(self):
        # A study of small grids is not announced to take "0 s".
        from rocklab.study.progress import duration

        for seconds, text in (
            (0.004, "under 1 s"),
            (0.999, "under 1 s"),
            (4.66, "4.7 s"),
            (45.2, "45 s"),
            (600, "10 min"),
            (9000, "2.5 h"),
        ):
            self.assertEqual(duration(seconds), text)

    def test_progress_quiet_in_a_log_a_bar_on_a_terminal(self):
        import io

        from rocklab.study.progress import Progress

        class Terminal(io.StringIO):
            def isatty(self):
                return True

        for stream in (io.StringIO(), Terminal()):
            progress = Progress(40, stream)
            for _ in range(40):
                progress.done += 1
                progress.show()
            progress.note("a point's message")
            progress.end()
            text = stream.getvalue()
            with self.subTest(terminal=stream.isatty()):
                self.assertIn("a point's message\n", text)
                if stream.isatty():
                    # tqdm's bar, redrawn in place.
                    self.assertIn("\r", text)
                    self.assertIn("40/40", text)
                else:
                    # A line per tenth of the points (not per point), the last once.
                    lines = [ln for ln in text.splitlines() if "points," in ln]
                    self.assertLessEqual(len(lines), 11, lines)
                    self.assertEqual(sum("40/40 points" in ln for ln in lines), 1)

    def test_docs_example_plans(self):
        """The study of docs/studies.md, with its deck path made absolute."""
        doc = (support.REPO / "docs" / "studies.md").read_text()
        text = re.search(r"cat > fractal_perm\.toml <<'EOF'\n(.*?)\nEOF\n", doc, re.S).group(1)
        with tempfile.TemporaryDirectory() as t:
            path = Path(t) / "fractal_perm.toml"
            path.write_text(text.replace('deck = "examples/', f'deck = "{support.EXAMPLES}/'))
            r = support.rocklab("study", "plan", path, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("72 points", r.stdout)
            self.assertRegex(r.stdout, r"estimate \(from the grid size\): [\d.]+ s on 2 worker")


class RunTest(unittest.TestCase):
    """The 16-point study by two local workers, then on a Dask cluster."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        cls.study = write_study(base)
        cls.out = base / "local"
        cls.result = support.rocklab(
            "study",
            "run",
            cls.study,
            "--out",
            cls.out,
            "--workers",
            "2",
            "--bin",
            support.bin_dir(),
        )
        cls.rows = read_csv(cls.out / "results.csv") if (cls.out / "results.csv").is_file() else []

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_point_complete(self):
        self.assertEqual(self.result.returncode, 0, self.result.stderr)
        self.assertNotIn("Traceback", self.result.stderr)
        self.assertEqual(len(self.rows), N_POINTS)
        self.assertEqual({r["status"] for r in self.rows}, {"40"})
        self.assertIn("16 of 16 points complete", self.result.stderr)
        # 6 x 5 cells of 1 cm: the diffusion length of some points is below two
        # cells, and the program says so.
        self.assertRegex(
            self.result.stderr,
            r"rocklab study run: \d+ of 16 points with " r"warnings \(the warnings column of ",
        )
        self.assertRegex(self.result.stderr, r"\d+/16 points, [\d.]+ s, .*\(0 failed, \d running\)")

    def test_point_folders(self):
        for r in self.rows:
            folder = self.out / r["folder"]
            with self.subTest(point=r["point"]):
                self.assertEqual(folder.name, r["key"])
                summary = json.loads((folder / "summary.json").read_text())
                info = json.loads((folder / "point.json").read_text())
                self.assertEqual(info["key"], r["key"])
                self.assertEqual(summary["program"], r["program"])
                self.assertEqual(summary["inputs"]["deck"]["path"], "deck")
                map_name = (
                    "porosity.frac" if r["program"] == "column_sweep" else "phiw_binary_patchy.dat"
                )
                import hashlib

                self.assertEqual(
                    summary["inputs"]["map"]["sha256"],
                    hashlib.sha256((folder / map_name).read_bytes()).hexdigest(),
                )
                for name in ("deck", "report.txt", "stderr.txt", "real_stress_map", "vp_anal.phiw"):
                    self.assertTrue((folder / name).is_file(), name)
                # The table holds the summary's values.
                est = summary["estimates"]["cell_averages"]
                self.assertEqual(float(r["cell_averages.velocity [m/s]"]), est["velocity"])
                self.assertEqual(float(r["cell_averages.modulus_im [Pa]"]), est["modulus"][1])
                self.assertEqual(float(r["frequency [Hz]"]), summary["case"]["freq"])
                self.assertEqual(
                    float(r["capa_1_0 [m^2]"]), summary["deck"]["layers"][0]["capa_1_0"]
                )
        self.assertFalse([p for p in (self.out / "points").iterdir() if p.name.startswith(".")])

    def test_outputs_readable_as_the_umask_allows(self):
        # The tables go through private temporary files; in place they carry
        # the mode any new file of this process gets.
        mask = os.umask(0)
        os.umask(mask)
        for name in ("results.csv", "results.nc", "study.json"):
            with self.subTest(name=name):
                self.assertEqual(stat.S_IMODE((self.out / name).stat().st_mode), 0o666 & ~mask)

    def test_netcdf_read_back(self):
        import numpy as np
        import xarray as xr

        with xr.open_dataset(self.out / "results.nc") as ds:
            ds.load()
        self.assertEqual(
            dict(ds.status.sizes),
            {"program": 2, "test": 1, "capa_1_0": 2, "realization": 2, "frequency": 2},
        )
        self.assertEqual(
            list(ds.estimate.values),
            ["plate", "area_change_solid1", "cell_averages", "area_change_solid3"],
        )
        self.assertEqual(ds.attrs["Conventions"], "CF-1.8")
        self.assertEqual(ds.attrs["tests"], "bonded")
        self.assertIn("[maps]", ds.attrs["study_text"])
        self.assertEqual(ds.attrs["deck_text"], (self.study.parent / "small.deck").read_text())
        self.assertEqual(
            json.loads(ds.attrs["map_parameters"])["realizations"][0],
            {
                "kind": "fractal",
                "beta": 3.0,
                "mean": 0.2,
                "std": 0.04,
                "min": 0.01,
                "max": 0.3,
                "seed": 3,
            },
        )

        def cell(r):
            """The point of a row of results.csv in the Dataset."""
            return dict(
                program=r["program"],
                test=r["test"],
                capa_1_0=float(r["capa_1_0 [m^2]"]),
                frequency=float(r["frequency [Hz]"]),
                realization=["fractal seed 3", "fractal seed 4"].index(r["realization"]),
            )

        # The warnings of each point: its count, its text, the table's column.
        for r in self.rows:
            at = cell(r)
            text = str(ds.warnings.sel(**at).values)
            self.assertEqual(text, r["warnings"])
            self.assertEqual(int(ds.warning_count.sel(**at)), len(text.splitlines()))
            for line in text.splitlines():
                self.assertIn("pressure diffusion length", line)
        self.assertTrue((ds.status == 40).all())
        self.assertEqual(ds.velocity.attrs["units"], "m/s")
        self.assertEqual(list(ds.realization_label.values), ["fractal seed 3", "fractal seed 4"])
        for r in self.rows:
            at = cell(r)
            with self.subTest(point=r["point"]):
                for e in ("plate", "area_change_solid1", "cell_averages", "area_change_solid3"):
                    self.assertEqual(
                        float(ds.inv_q_1000.sel(estimate=e, **at)), float(r[f"{e}.inv_q_1000"])
                    )
                summary = json.loads((self.out / r["folder"] / "summary.json").read_text())
                self.assertEqual(
                    str(ds.deck_sha256.sel(**at).values), summary["inputs"]["deck"]["sha256"]
                )
                self.assertGreater(float(r["plate.modulus_im [Pa]"]), 0.0)
                self.assertEqual(float(ds.vp1.sel(**at)), float(r["plane_wave.vp1 [m/s]"]))
        # The two programs read the same maps: the same results.
        a, b = (ds.velocity.sel(program=p).values for p in ("column_sweep", "triplet_sweep"))
        np.testing.assert_allclose(a, b, rtol=1e-12)

    def test_netcdf_is_cf_clean(self):
        # Read with netCDF4 itself: what a CF checker or another tool sees.
        import netCDF4

        with netCDF4.Dataset(self.out / "results.nc") as nc:
            for name in ("program", "test", "capa_1_0", "realization", "frequency", "estimate"):
                self.assertNotIn("_FillValue", nc[name].ncattrs(), name)
            values, meanings = nc["status"].flag_values, nc["status"].flag_meanings.split()
            self.assertEqual(len(values), len(meanings))
            self.assertEqual(dict(zip(values.tolist(), meanings))[40], "normal_end")
            self.assertEqual(dict(zip(values.tolist(), meanings))[-1], "not_run")
            self.assertEqual(nc["resolution_resolved"].flag_values.tolist(), [0.0, 1.0])
            self.assertRegex(
                nc.history, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ: rocklab \S+ wrote results\.nc$"
            )
            # Names, not the paths of the machine that ran it.
            self.assertEqual((nc.study_file, nc.deck_file), ("study.toml", "small.deck"))
            texts = [str(nc.getncattr(a)) for a in nc.ncattrs()]
            for var in nc.variables.values():
                texts += [str(var.getncattr(a)) for a in var.ncattrs()]
                if var.dtype is str:
                    texts += [str(v) for v in np.asarray(var[:]).ravel()]
            self.assertFalse([t for t in texts if self.tmp.name in t])
            # Short names (xarray's titles and colour bars), the rest in description.
            for name, var in nc.variables.items():
                if "long_name" in var.ncattrs():
                    self.assertLessEqual(len(var.long_name), 40, (name, var.long_name))

    def test_rerun_runs_nothing(self):
        before = {p: p.stat().st_mtime_ns for p in (self.out / "points").glob("*/summary.json")}
        r = support.rocklab("study", "run", self.study, "--out", self.out, "--workers", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("16 already finished", r.stderr)
        self.assertIn("0 to run", r.stderr)
        after = {p: p.stat().st_mtime_ns for p in (self.out / "points").glob("*/summary.json")}
        self.assertEqual(before, after)
        self.assertEqual(stable(read_csv(self.out / "results.csv")), stable(self.rows))
        r = support.rocklab("study", "plan", self.study, "--out", self.out)
        self.assertIn("16 of 16 points finished", r.stdout)
        self.assertIn("estimate (measured in the folder): nothing left to run,", r.stdout)

    def test_plot(self):
        r = support.rocklab("study", "plot", self.out)
        self.assertEqual(r.returncode, 0, r.stderr)
        paths = [Path(p) for p in r.stdout.split()]
        self.assertEqual(
            [p.name for p in paths], ["study_column_sweep.png", "study_triplet_sweep.png"]
        )
        img = support.read_png(paths[0])
        # Five columns: the plate estimate, the three responses, the plane wave.
        self.assertEqual(img.shape[:2], (740, 2100))
        # Both permeability curves are drawn (colours C0 and C1).
        for rgb in ((31, 119, 180), (255, 127, 14)):
            close = (abs(img.astype(int) - rgb).sum(axis=2) < 30).sum()
            self.assertGreater(close, 200, rgb)

    @unittest.skipUnless(support.have_distributed(), "python3-distributed is not installed")
    def test_dask_cluster_gives_the_same_table(self):
        with tempfile.TemporaryDirectory() as t, support.Cluster(t) as cluster:
            out = Path(t) / "dask"
            # No --bin: the workers find the programs through ROCKLAB_BIN.
            r = support.rocklab(
                "study", "run", self.study, "--out", out, "--scheduler", cluster.address
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("on Dask cluster tcp://127.0.0.1:", r.stderr)
            self.assertEqual(stable(read_csv(out / "results.csv")), stable(self.rows))
            for r in self.rows:
                a, b = self.out / r["folder"], out / r["folder"]
                self.assertEqual(
                    (a / "real_stress_map").read_bytes(), (b / "real_stress_map").read_bytes()
                )


class SampleAxisTest(unittest.TestCase):
    """Two map files and both tests: the files are a categorical `sample`
    axis (one curve each, no band), every curve is named in the plot's one
    legend, and no axis of the plot shows an offset."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        base = Path(cls.tmp.name)
        (base / "maps").mkdir()
        rng = np.random.default_rng(5)
        for name, low, high in (("a.frac", 0.1, 0.3), ("b.frac", 0.15, 0.2)):
            values = rng.uniform(low, high, size=12)
            (base / "maps" / name).write_text("".join(f"{v:12.4E}\n" for v in values))
        text = (
            '[study]\nname = "two samples"\ndeck = "small.deck"\nprogram = "column_sweep"\n'
            'test = ["specified", "bonded"]\n\n[frequency]\nvalues = [10.0, 1000.0]\n\n'
            '[maps]\nfiles = ["maps/a.frac", "maps/b.frac"]\n'
        )
        cls.study = write_study(base, text, nx=4, ny=3)
        cls.out = base / "out"
        r = support.rocklab("study", "run", cls.study, "--out", cls.out)
        assert r.returncode == 0, r.stderr

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_are_samples(self):
        import xarray as xr

        with xr.open_dataset(self.out / "results.nc") as ds:
            self.assertEqual(
                dict(ds.status.sizes), {"program": 1, "test": 2, "sample": 2, "frequency": 2}
            )
            self.assertEqual(list(ds.sample.values), ["maps/a.frac", "maps/b.frac"])
            self.assertNotIn("realization", ds.dims)
        rows = read_csv(self.out / "results.csv")
        self.assertEqual(sorted({r["sample"] for r in rows}), ["maps/a.frac", "maps/b.frac"])
        # A study that draws its maps keeps realizations.
        drawn = Path(self.tmp.name) / "drawn"
        drawn.mkdir()
        self.assertEqual(read_study(write_study(drawn, STUDY)).sample_axis, "realization")

    def test_plot_names_every_curve_without_offsets(self):
        import matplotlib.figure
        from matplotlib.backends.backend_agg import FigureCanvasAgg

        from rocklab.study import plot

        import xarray as xr

        figures = []
        real_savefig = matplotlib.figure.Figure.savefig

        def keep(fig, *args, **kwargs):
            figures.append(fig)
            return real_savefig(fig, *args, **kwargs)

        with xr.open_dataset(self.out / "results.nc") as ds:
            ds.load()
        # Velocities that differ in the fourth digit only, as a sweep's do:
        # ticks in m/s, not an offset in a corner.
        close = ds.copy()
        close["velocity"] = 3460.0 + 0.1 * xr.ones_like(ds.velocity).cumsum("frequency")
        with tempfile.TemporaryDirectory() as t:
            with mock.patch.object(matplotlib.figure.Figure, "savefig", keep):
                plot(ds, t, "two samples")
                plot(close, t, "close velocities")
        fig, close_fig = figures
        FigureCanvasAgg(fig).draw()
        want = {
            f"test = {test}, map file = maps/{f}"
            for test in ("specified", "bonded")
            for f in ("a.frac", "b.frac")
        }
        legends = [a.get_legend() for a in fig.axes if a.get_legend() is not None]
        self.assertEqual(len(legends), 1)
        self.assertEqual({t.get_text() for t in legends[0].get_texts()}, want)
        # Every drawn curve is one the legend names; no min-max band of map files.
        drawn = {ln.get_label() for a in fig.axes for ln in a.get_lines()}
        self.assertEqual({d for d in drawn if not d.startswith("_")}, want)
        self.assertFalse([c for a in fig.axes for c in a.collections])
        FigureCanvasAgg(close_fig).draw()
        for ax in fig.axes + close_fig.axes:
            self.assertEqual(ax.yaxis.get_offset_text().get_text(), "", ax.get_title())
        labels = [t.get_text() for t in close_fig.axes[0].get_yticklabels()]
        self.assertTrue(any(text.startswith("3460") for text in labels), labels)


class ApiAndWarningsTest(unittest.TestCase):
    """akf = [2.25, 2.5] (GPa given for Pa) through rocklab.Study: plan, run
    (the results Dataset, as results.nc holds it), the program's warnings in
    the tables; then `rocklab study run` on the same folder finds the points
    done and counts the points with warnings."""

    def test_study_api_and_warnings(self):
        import io
        import xarray as xr

        text = """\
[study]
deck = "small.deck"

[frequency]
values = [100.0]

[parameters]
akf = [2.25, 2.5]
"""
        with tempfile.TemporaryDirectory() as t:
            path = write_study(t, text)
            out = Path(t) / "out"
            study = rocklab.Study.read(path)
            plan = study.plan(workers=2)
            self.assertEqual((plan.size, plan.finished), (2, None))
            self.assertIn("study study: 2 points", str(plan))
            # Before anything runs: each warning with the points it concerns.
            r = support.rocklab("study", "plan", path)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(
                r.stderr.splitlines(),
                [
                    f"rocklab study plan: warning: akf(1): {v} Pa lies outside the plausible "
                    f"range 1e+06 .. 1e+11 Pa (values are in SI units) (1 of 2 points: akf = {v})"
                    for v in (2.25, 2.5)
                ],
            )
            err = io.StringIO()
            ds = study.run(out, workers=2, bin_dir=support.bin_dir(), err=err)
            self.assertIn("2 points, 0 already finished", err.getvalue())
            self.assertEqual(
                (ds.attrs["points_complete"], ds.attrs["points_with_warnings"]), (2, 2)
            )
            # akf; the diffusion length that so soft a fluid makes tiny does not
            # warn: the sample is uniform, and the test exact on any grid.
            self.assertEqual(list(ds.warning_count.values.ravel()), [1, 1])
            self.assertTrue(bool(ds.resolution_uniform.values.ravel()[0]))
            self.assertEqual(
                str(ds.warnings.sel(akf=2.25).values.ravel()[0]).split("\n")[0],
                "deck, line 11, field akf(1): 2.25 Pa lies outside the plausible "
                "range 1e+06 .. 1e+11 Pa (values are in SI units)",
            )
            with xr.open_dataset(out / "results.nc") as back:
                xr.testing.assert_identical(ds, back.load())
            self.assertEqual(study.plan(out=out, workers=2, bin_dir=support.bin_dir()).finished, 2)
            r = support.rocklab("study", "run", path, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("2 already finished", r.stderr)
            self.assertEqual(
                r.stderr.splitlines()[-1],
                f"rocklab study run: 2 of 2 points with warnings (the warnings "
                f"column of {out / 'results.csv'})",
            )
            rows = read_csv(out / "results.csv")
            self.assertEqual(
                [row["warnings"].split(": ", 1)[1][:30] for row in rows],
                ["2.25 Pa lies outside the plaus", "2.5 Pa lies outside the plausi"],
            )


class InterruptTest(unittest.TestCase):
    def test_stop_then_resume_then_extend(self):
        """SIGTERM stops submitting and waits for the running points; the rerun
        runs only the rest; an extended study runs only its new points."""
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            study = write_study(base, STUDY.replace(', "triplet_sweep"', ""))
            out = base / "out"
            slow = slow_program(base / "slow-a", 0.417)
            p = start_study("run", study, "--out", out, "--workers", "2", "--bin", slow)
            try:
                self.assertTrue(support.wait_for(lambda: len(finished_folders(out)) >= 2, 120))
                p.send_signal(signal.SIGTERM)
                _, err = p.communicate(timeout=120)
            finally:
                if p.poll() is None:
                    p.kill()
            self.assertEqual(p.returncode, 130, err)
            self.assertIn("stopping: no new points", err)
            self.assertIn(f"to resume, run again: rocklab study run {study} --out {out}", err)
            self.assertEqual(running_copies(slow, 0.417), [])
            folders = [f for f in (out / "points").iterdir()]
            done = finished_folders(out)
            self.assertEqual(sorted(folders), sorted(done))  # no half-written folder
            self.assertLess(len(done), 8)
            rows = read_csv(out / "results.csv")
            self.assertEqual(sorted(r["key"] for r in rows), sorted(f.name for f in done))
            stamps = {f: (f / "summary.json").stat().st_mtime_ns for f in done}

            r = support.rocklab("study", "run", study, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(f"8 points, {len(done)} already finished", r.stderr)
            self.assertIn(f"{8 - len(done)} to run", r.stderr)
            self.assertEqual({f: (f / "summary.json").stat().st_mtime_ns for f in done}, stamps)
            self.assertEqual(len(read_csv(out / "results.csv")), 8)

            study.write_text(study.read_text().replace("[10.0, 1000.0]", "[10.0, 100.0, 1000.0]"))
            r = support.rocklab("study", "run", study, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("12 points, 8 already finished", r.stderr)
            rows = read_csv(out / "results.csv")
            self.assertEqual(len(rows), 12)
            self.assertEqual({r["status"] for r in rows}, {"40"})

    def test_second_ctrl_c_ends_the_running_points(self):
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            study = write_study(base, STUDY.replace(', "triplet_sweep"', ""))
            out = base / "out"
            slow = slow_program(base / "slow-b", 59.713)
            p = start_study("run", study, "--out", out, "--workers", "2", "--bin", slow)
            try:
                # Two shells and two sleeps: both workers run a point.
                self.assertTrue(
                    support.wait_for(lambda: len(running_copies(slow, 59.713)) == 4, 60)
                )
                os.killpg(p.pid, signal.SIGINT)  # Ctrl-C: the whole process group
                time.sleep(0.5)
                os.killpg(p.pid, signal.SIGINT)
                _, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
            self.assertEqual(p.returncode, 130, err)
            self.assertIn("ended 2 running point(s)", err)
            self.assertTrue(support.wait_for(lambda: not running_copies(slow, 59.713), 5))
            self.assertEqual(list((out / "points").iterdir()), [])
            self.assertEqual(read_csv(out / "results.csv"), [])

    def test_signals_while_stopping_leave_the_status_130(self):
        """SIGTERM, then SIGTERMs every few milliseconds until the process has
        exited: they reach it while it ends the points, writes the tables,
        lets the workers go and exits, and none changes how it ends."""
        with tempfile.TemporaryDirectory() as t:
            base = Path(t)
            study = write_study(base, STUDY.replace(', "triplet_sweep"', ""))
            out = base / "out"
            slow = slow_program(base / "slow-c", 58.931)
            p = start_study("run", study, "--out", out, "--workers", "2", "--bin", slow)
            try:
                self.assertTrue(
                    support.wait_for(lambda: len(running_copies(slow, 58.931)) == 4, 60)
                )
                sent = 0
                deadline = time.monotonic() + 30
                while p.poll() is None and time.monotonic() < deadline:
                    with contextlib.suppress(ProcessLookupError):
                        p.send_signal(signal.SIGTERM)
                        sent += 1
                    time.sleep(0.003)
                _, err = p.communicate(timeout=30)
            finally:
                if p.poll() is None:
                    p.kill()
            self.assertGreater(sent, 10)
            self.assertEqual(p.returncode, 130, err)
            self.assertNotIn("Traceback", err)
            self.assertNotIn("interrupted", err)
            self.assertIn("ended 2 running point(s)", err)
            self.assertIn(f"stopped; to resume, run again: rocklab study run {study}", err)
            self.assertTrue(support.wait_for(lambda: not running_copies(slow, 58.931), 5))
            self.assertEqual(read_csv(out / "results.csv"), [])


class FailingPointTest(unittest.TestCase):
    def test_failure_recorded_the_rest_completes(self):
        # phi_a 0.27 lies below column_sweep's case water porosity 0.28: no ice.
        text = """\
[study]
deck = "small.deck"

[frequency]
values = [10.0, 1000.0]

[parameters]
phi_a = [0.35, 0.27]
"""
        with tempfile.TemporaryDirectory() as t:
            study = write_study(t, text)
            out = Path(t) / "out"
            r = support.rocklab("study", "run", study, "--out", out, "--workers", "2")
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertRegex(
                r.stderr,
                r"point 2 \(column_sweep, bonded test, 10 Hz, "
                r"phi_a = 0\.27\) failed: "
                r"status 45678 \(.*without ice",
            )
            rows = read_csv(out / "results.csv")
            self.assertEqual(
                [(r["phi_a"], r["status"]) for r in rows],
                [("0.35", "40")] * 2 + [("0.27", "45678")] * 2,
            )
            for row in rows[2:]:
                self.assertIn("without ice", row["meaning"])
                self.assertEqual(row["cell_averages.velocity [m/s]"], "")
            for row in rows[:2]:
                self.assertGreater(float(row["cell_averages.velocity [m/s]"]), 1000)
            # A stop of the physics is a finished point: not run again.
            r = support.rocklab("study", "run", study, "--out", out)
            self.assertIn("4 already finished", r.stderr)
            # The plot draws what completed.
            r = support.rocklab("study", "plot", out)
            self.assertEqual(r.returncode, 0, r.stderr)

    def test_program_missing_on_the_workers(self):
        with tempfile.TemporaryDirectory() as t:
            study = write_study(t, STUDY.replace(', "triplet_sweep"', ""))
            empty = Path(t) / "empty"
            empty.mkdir()
            r = support.rocklab("study", "run", study, "--out", Path(t) / "out", "--bin", empty)
            self.assertEqual(r.returncode, 2, r.stderr)
            self.assertIn("column_sweep not found", r.stderr)
            self.assertNotIn("Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
