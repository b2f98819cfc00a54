"""Studies: many runs of the programs as one experiment.

A study file (TOML) names a base deck, the program or programs, the test or
tests (bonded-plate by default), a frequency band or list, values of deck
fields and the porosity maps (files, or realizations generated like `rocklab
make-map` with a list of seeds). The study is the Cartesian product of these
axes; each point is one run.

    study = Study.read("study.toml")
    print(study.plan(out="out/study"))
    ds = study.run("out/study", workers=4)       # the results Dataset

A point is defined by what it runs: the deck text, the map file bytes, the
program, the program's version and the test. Its folder under DIR/points/ is named by a
hash of these, so a rerun of the same or an extended study finds the points
already done and runs only the rest.

This module reads a study file and lays out its points; study_run runs them,
study_exec is the part that runs on a worker, study_results writes the tables
and draws the plots.
"""

import functools
import hashlib
import itertools
import math
import os
import signal
import subprocess
import sys
import tomllib
from pathlib import Path
from typing import TYPE_CHECKING, Any, Iterable, Iterator, TextIO

import numpy as np

from . import safe_read
from .band import log_band
from .deck import FIELD, Deck, DeckError, check_ahead
from .facts import MAP_FILE, PROGRAMS
from .mapfiles import (
    COLUMN_FILE,
    TRIPLET_FILE,
    MapProblem,
    map_file_bytes,
    program_layout,
    read_map_as_program,
    rounded_e12_4,
)
from .facts import TESTS
from .results import DEFAULT_TEST

if TYPE_CHECKING:
    import distributed
    import xarray as xr

    from .study_run import StudyPlan

STUDY_TABLE_KEYS = {"study", "frequency", "parameters", "maps"}
MAP_KINDS = {
    # kind: {parameter: default (None: required)}
    "patchy": {"corr": 4.0, "share": 0.5, "low": None, "high": None},
    "fractal": {"beta": 3.0, "mean": None, "std": None, "min": 0.01, "max": 0.45},
}
# Axis names of the porosity-map parameters given as lists.
MAP_AXIS_PREFIX = "map_"
MAP_AXIS_UNITS = {"corr": "1"}

# Time of one run: the programs' measured wall clock on this project's
# development machine, about 0.025 s of start-up plus 0.42 s for 60 x 60
# cells, growing as (cells)^1.7; disk per point about 20 kB plus 235 bytes a
# cell (ten maps, the deck, the report and the summary).
_RUN_START_S, _RUN_FULL_S, _RUN_POWER = 0.025, 0.42, 1.7
_DISK_BASE, _DISK_PER_CELL = 20000, 235


class StudyError(Exception):
    """A study file that cannot be read or laid out."""


# Bytes a generated map takes per cell while it is made (noise, its
# transform and the filtered field, complex and real).
_MAP_BYTES_PER_CELL = 64
# The seeds of the map generator.
SEED_LIMIT = 2**32
# Points a study may have unless the command raises the limit (--max-points).
DEFAULT_MAX_POINTS = 10**6


def _map_fits(nx, ny):
    """StudyError when making a map of nx x ny cells needs more memory than
    the machine has."""
    need = nx * ny * _MAP_BYTES_PER_CELL
    try:
        have = os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError):
        return
    if need > have:
        raise StudyError(
            f"a map of {nx} x {ny} cells needs about {need / 1e9:.3g} GB to "
            f"make; this machine has {have / 1e9:.3g} GB free"
        )


class Axis:
    """One axis of the study: a name, its values, a unit and a label."""

    def __init__(self, name, values, unit="", label=None, kind="parameter"):
        self.name, self.values, self.unit = name, list(values), unit
        self.label = label or name
        self.kind = kind  # frequency, parameter, map, realization, program, test

    def __len__(self):
        return len(self.values)

    def __repr__(self):
        return f"Axis({self.name}, {len(self.values)} values)"


class Realization:
    """A porosity map: a file, or a generated field (kind, parameters, seed)."""

    def __init__(self, label, path=None, kind=None, params=None, seed=None):
        self.label, self.path, self.kind = label, path, kind
        self.params, self.seed = dict(params or {}), seed

    def values(self, nx, ny):
        """The (ny, nx) water porosities, rounded to the four digits of the
        column map file (generated maps) or as read (files)."""
        if self.path is not None:
            return read_map_file(self.path, nx, ny)[0]
        from .makemap import MapError, fractal_field, patchy_field

        p = self.params
        try:
            # Extreme parameters overflow quietly; such a field is refused.
            with np.errstate(all="ignore"):
                if self.kind == "patchy":
                    field = patchy_field(
                        nx, ny, self.seed, p["corr"], p["share"], p["low"], p["high"]
                    )
                else:
                    field = fractal_field(
                        nx, ny, self.seed, p["beta"], p["mean"], p["std"], p["min"], p["max"]
                    )
        except MapError as e:
            raise StudyError(f"{self.label}: {e}") from None
        return rounded_e12_4(field)

    def describe(self):
        """The map's parameters (provenance of a point): the file, or the kind,
        parameters and seed of a generated map."""
        if self.path is not None:
            # As the study file names it (relative to the study file).
            return {"file": self.label}
        return {"kind": self.kind, **self.params, "seed": self.seed}

    def file_bytes(self, nx, ny, program):
        """The bytes of the map file the program reads: a file of the
        program's layout as it is, else the values written in that layout."""
        layout = program_layout(program)
        if self.path is not None:
            values, file_layout = read_map_file(self.path, nx, ny)
            if file_layout == layout:
                try:
                    return safe_read.read_bytes(self.path, safe_read.MAP_FILE)
                except OSError as e:
                    raise StudyError(f"map file {self.path}: {e.strerror}") from None
        else:
            values = self.values(nx, ny)
        return map_file_bytes(values, program)


class Point:
    """One run of the study: its coordinates on every axis, the program, the
    deck text, the map file (name and bytes) and its key. deck_text may be
    given as a function that makes it: it is then made again when needed
    rather than kept (a large study holds many points)."""

    __slots__ = (
        "index",
        "coords",
        "program",
        "_deck",
        "map_name",
        "map_bytes",
        "version",
        "test",
        "map_info",
        "key",
    )

    def __init__(
        self,
        index,
        coords,
        program,
        deck_text,
        map_name,
        map_bytes,
        version,
        test=DEFAULT_TEST,
        map_info=None,
        grading="",
    ):
        self.index, self.coords, self.program = index, coords, program
        self._deck, self.map_name, self.map_bytes = deck_text, map_name, map_bytes
        self.version, self.test, self.map_info = version, test, map_info
        # a graded point is another run than the same point on the uniform grid
        self.key = point_key(self.deck_text, map_bytes, program, version, test + grading)

    @property
    def deck_text(self):
        return self._deck() if callable(self._deck) else self._deck

    @property
    def frequency(self):
        return self.coords["frequency"]

    def describe(self):
        parts = [f"{self.program}", f"{self.test} test", f"{self.frequency:.6g} Hz"]
        for name, value in self.coords.items():
            if name not in ("frequency", "program", "realization", "sample", "test"):
                parts.append(
                    f"{name} = {value:g}" if isinstance(value, float) else f"{name} = {value}"
                )
        if self.map_name is not None:
            parts.append(f"map {self.coords.get('realization', self.coords.get('sample'))}")
        return ", ".join(parts)


def point_key(deck_text, map_bytes, program, version, test=DEFAULT_TEST):
    """The hash that names a point's folder: the deck text, the map bytes,
    the program, its version and the test, each with its length so that no
    two different points share the text that is hashed."""
    h = hashlib.sha256(b"rocklab study point\n")
    for part in (
        program.encode(),
        version.encode(),
        deck_text.encode(),
        map_bytes or b"",
        test.encode(),
    ):
        h.update(len(part).to_bytes(8, "little"))
        h.update(part)
    return h.hexdigest()[:20]


def read_map_file(path, nx, ny):
    """(values, layout) of a porosity map file read as the program of its
    layout reads it (mapfiles.read_map_as_program); StudyError with what is
    wrong."""
    try:
        return read_map_as_program(path, nx, ny)
    except MapProblem as e:
        raise StudyError(str(e)) from None


def positive_log_band(first, last, n):
    """log_band, refusing a band end at or below 0 Hz."""
    if n > 1 and not (first > 0 and last > 0):
        raise StudyError(
            f"a logarithmic band needs positive frequencies, got {first} " f"and {last}"
        )
    return log_band(first, last, n)


def linear_band(first, last, n):
    if n <= 1:
        return [float(first)]
    out = [first + i * (last - first) / (n - 1) for i in range(n)]
    out[0], out[-1] = float(first), float(last)
    return out


def program_version(program_path):
    """The program's version (its --version output without the name)."""
    try:
        # A session of its own: whatever it starts ends with it if this is stopped.
        proc = subprocess.Popen(
            [str(program_path), "--version"],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            stdin=subprocess.DEVNULL,
            start_new_session=True,
        )
    except OSError as e:
        raise StudyError(f"cannot start {program_path}: {e.strerror}") from None
    try:
        stdout, _ = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        _end_group(proc)
        raise StudyError(f"{program_path} --version gave no answer within 60 s") from None
    except BaseException:
        _end_group(proc)
        raise
    words = stdout.split()
    if proc.returncode != 0 or len(words) < 2:
        raise StudyError(
            f"{program_path} --version gave no version (exit status "
            f"{proc.returncode}): the study needs programs that take options"
        )
    return words[-1]


def _end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except OSError:
        pass
    proc.wait()


class Study:
    """The axes of a study and what every point runs.

    deck: the base Deck; programs: program names; frequencies: list of Hz;
    parameters: {deck field: list of values} (each an axis) and fixed
    changes {deck field: value}; realizations: list of Realization, or [None]
    for the deck's own porosity field; map_axes: {map parameter: values};
    tests: the tests run ("bonded", "specified"; an axis).

    Study.read(path) reads a study file; plan() tells what it runs and what
    it takes; run(out, workers=..., scheduler=...) runs it and returns the
    results Dataset."""

    def __init__(
        self,
        deck: Deck,
        programs: Iterable[str],
        frequencies: Iterable[float],
        parameters: dict[str, list[float]] | None = None,
        fixed: dict[str, Any] | None = None,
        realizations: "Iterable[Realization | None] | None" = None,
        map_axes: dict[str, list[float]] | None = None,
        name: str | None = None,
        source: str | Path | None = None,
        generated_kind: str | None = None,
        tests: Iterable[str] = (DEFAULT_TEST,),
        check_repeats: bool = True,
        grade: bool = True,
        tolerance: float | None = None,
    ) -> None:
        self.deck, self.programs = deck, list(programs)
        # every point on a graded grid (the default) or the deck's uniform one
        self.grade, self.tolerance = bool(grade), tolerance
        self.tests = list(tests)
        self.frequencies = [float(f) for f in frequencies]
        self.parameters = dict(parameters or {})
        self.fixed = dict(fixed or {})
        self.realizations = list(realizations) if realizations else [None]
        self.map_axes = dict(map_axes or {})
        self.name = name or (Path(deck.path).stem if deck.path else "study")
        self.source = source
        self.generated_kind = generated_kind
        if not self.programs:
            raise StudyError("no program named")
        for p in self.programs:
            if p not in PROGRAMS:
                raise StudyError(f"program {p!r}: expected one of {', '.join(PROGRAMS)}")
        for t in self.tests:
            if t not in TESTS:
                raise StudyError(f"test {t!r}: expected one of {', '.join(TESTS)}")
        if not self.tests:
            raise StudyError("no test named")
        if not self.frequencies:
            raise StudyError("no frequency")
        for f in self.frequencies:
            if not (f > 0 and math.isfinite(f)):
                raise StudyError(f"frequency {f!r}: expected a positive number of Hz")
        for name, values in self.parameters.items():
            if not values:
                raise StudyError(f"parameters.{name}: an empty list")
        # read_study refuses repeats itself, naming the file's tables.
        if check_repeats:
            self.refuse_repeats()
        # A deck that reads a map file needs one for every point.
        uses_map = self.realizations != [None]
        if not uses_map and self.deck_for({})["model"] == 1:
            raise StudyError(
                "the deck reads a porosity map (model = 1) but the study names "
                "no map: add a [maps] table"
            )

    def refuse_repeats(self):
        """StudyError for a value given twice on an axis: a repeated point
        would never complete."""
        for where, values in (
            ("program", self.programs),
            ("test", self.tests),
            ("frequency", self.frequencies),
            *((f"parameters {n}", v) for n, v in self.parameters.items()),
            *((f"maps {n}", v) for n, v in self.map_axes.items()),
        ):
            _refuse_repeats(where, values)

    # ---------------------------------------------------------------- axes

    @classmethod
    def read(cls, path: str | Path, max_points: int = DEFAULT_MAX_POINTS) -> "Study":
        """The study of a study file (paths in it relative to its folder); a
        frequency band of more than max_points points is refused unmade."""
        return read_study(path, max_points)

    def plan(
        self,
        out: str | Path | None = None,
        workers: int | None = None,
        bin_dir: str | Path | None = None,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> "StudyPlan":
        """A StudyPlan: the axes, the number of points, the estimated time
        and disk, and with `out` (the study's folder) the points finished
        there. Checks the study first (see check)."""
        from .study_run import StudyPlan

        return StudyPlan(self, out, workers, bin_dir, max_points)

    def run(
        self,
        out: str | Path,
        workers: int | None = None,
        scheduler: "str | distributed.Client | None" = None,
        bin_dir: str | Path | None = None,
        err: TextIO | None = None,
        name: str = "rocklab study",
        security: "distributed.Security | None" = None,
        worker_timeout: float = 30.0,
        max_points: int = DEFAULT_MAX_POINTS,
    ) -> "xr.Dataset":
        """Runs every point not finished in the folder `out`, on `workers`
        local processes (default: one per core) or on the Dask cluster at
        `scheduler` (tcp://HOST:PORT, or tls://HOST:PORT with `security`, a
        distributed.Security; or a distributed.Client, used and left open, or
        a cluster such as distributed.LocalCluster), with progress and the
        decks' warnings on err
        (default standard error); writes out/results.csv and out/results.nc
        and returns the results Dataset. Running it again resumes.

        The study is checked first (see check). worker_timeout: with a
        scheduler, the seconds to wait for it and for a worker. Attributes of
        the Dataset: points_planned, points_finished, points_complete,
        points_failed, points_with_warnings, interrupted (Ctrl-C or SIGTERM
        during the run), failure (what stopped the run after its points
        started: the scheduler or the workers lost, the disk full; "" when
        nothing did; the tables are then removed if the disk refused them).
        Ctrl-C before any point ran raises StudyInterrupted."""
        from .study_run import StudyInterrupted, StudyRun, locked, make_pool

        err = err or sys.stderr
        # The whole study is refused before anything runs or DIR is made.
        self.check(max_points)
        for w in self.warnings():
            print(f"{name}: warning: {w}", file=err)
        out_dir = Path(out)
        if bin_dir and scheduler is None:
            bin_dir = str(Path(bin_dir).resolve())
        run = None
        with locked(out_dir):
            pool = make_pool(workers, scheduler, worker_timeout, security)
            try:
                run = StudyRun(self, out_dir, pool, bin_dir=bin_dir, err=err, name=name)
                todo = run.plan(run.versions())
                done = len(run.points) - len(todo)
                print(
                    f"{name}: {len(run.points)} points, {done} already finished in "
                    f"{out_dir}, {len(todo)} to run on {pool.where}",
                    file=err,
                )
                ds = run.run(todo)
            except KeyboardInterrupt:
                # Workers and programs end with the study; DIR is released.
                pool.abort()
                raise StudyInterrupted(run is not None and run.started) from None
            finally:
                pool.close()
        return ds

    def check(self, max_points: int = DEFAULT_MAX_POINTS) -> None:
        """Refuses, before any point runs, a study of more than max_points
        points, a repeated point, a deck the programs would refuse at some
        point of the study and a map (file or generated) they would refuse
        or whose records are not the grid of every deck it is run with."""
        from .study_limits import check_study

        check_study(self, max_points)

    def warnings(self) -> list[str]:
        """The warnings of the points' decks, grouped by the value that causes
        them: values outside their plausible range (the programs' own table
        of ranges). A warning of the base deck concerns every point, one of
        an axis value the points with that value. Returns lines."""
        base = set(self.deck_for({}).check())
        out = [f"{w} (every point)" for w in sorted(base)]
        axes = [(name, values) for name, values in self.parameters.items()]
        axes.append(("freq", self.frequencies))
        for name, values in axes:
            # A value's warning is its own field's range test: when the
            # smallest and largest values of an axis add none, no value does.
            ends = [min(values), max(values)]
            check_ahead(self.deck_for({name: v}) for v in ends)
            if all(set(self.deck_for({name: v}).check()) <= base for v in ends):
                continue
            check_ahead(self.deck_for({name: v}) for v in values)
            for v in values:
                for w in self.deck_for({name: v}).check():
                    if w not in base:
                        shown = f"{v:g}" if isinstance(v, float) else str(v)
                        out.append(
                            f"{w} ({self.size // len(values)} of {self.size} points: "
                            f"{'frequency' if name == 'freq' else name} = {shown})"
                        )
        return out

    def axes(self) -> list[Axis]:
        """The study axes in their order: program, test, the deck parameters,
        the map parameters, realization, frequency (the innermost)."""
        out = [
            Axis("program", self.programs, "", "program", "program"),
            Axis("test", self.tests, "", "test", "test"),
        ]
        for name, values in self.parameters.items():
            out.append(Axis(name, values, FIELD[name]["unit"], name, "parameter"))
        for name, values in self.map_axes.items():
            label = f"map {name}" + (" (cells)" if name == "corr" else "")
            out.append(
                Axis(MAP_AXIS_PREFIX + name, values, MAP_AXIS_UNITS.get(name, ""), label, "map")
            )
        labels = [r.label if r is not None else "deck" for r in self.realizations]
        name = self.sample_axis
        out.append(Axis(name, labels, "", "map file" if name == "sample" else name, name))
        out.append(Axis("frequency", self.frequencies, "Hz", "frequency", "frequency"))
        return out

    @property
    def sample_axis(self) -> str:
        """The name of the maps' axis: "realization" for the maps the study
        draws (one per seed, summed up as median and range), "sample" for
        map files (each a sample of its own)."""
        files = self.realizations != [None] and not self.generated_kind
        return "sample" if files else "realization"

    @property
    def size(self) -> int:
        n = 1
        for a in self.axes():
            n *= len(a)
        return n

    def deck_for(self, values: dict[str, Any]) -> Deck:
        """The base deck with the fixed changes and the given parameter
        values applied."""
        try:
            return self.deck.replace(**{**self.fixed, **values})
        except DeckError as e:
            raise StudyError(f"parameters: {e}") from None

    # ---------------------------------------------------------------- points

    def points(self, versions: dict[str, str]) -> list[Point]:
        """Every point, in the order of the axes (frequency innermost).
        versions: {program: version}. Maps are made once per realization,
        grid and program."""
        return list(self.iter_points(versions))

    def iter_points(self, versions: dict[str, str]) -> Iterator[Point]:
        """The points one by one, as points() lists them."""
        axes = self.axes()
        for index, combo in enumerate(itertools.product(*(range(len(a)) for a in axes))):
            coords = {a.name: a.values[i] for a, i in zip(axes, combo)}
            program, test = coords["program"], coords["test"]
            values = {name: coords[name] for name in self.parameters}
            values["freq"] = coords["frequency"]
            real = self.realizations[combo[-2]]
            if real is not None:
                values["model"] = 1
            deck = self.deck_for(values)
            # The frequency as the deck holds it.
            coords["frequency"] = deck["freq"]
            map_name = map_bytes = map_info = None
            if real is not None:
                map_params = {name: coords[MAP_AXIS_PREFIX + name] for name in self.map_axes}
                map_name = MAP_FILE[program]
                map_bytes = self.map_file(combo[-2], map_params, deck["nx"], deck["ny"], program)
                r = real
                if map_params:
                    r = Realization(
                        real.label, real.path, real.kind, {**real.params, **map_params}, real.seed
                    )
                map_info = r.describe()
            yield Point(
                index,
                coords,
                program,
                functools.partial(self._deck_text, values),
                map_name,
                map_bytes,
                versions[program],
                test,
                map_info,
                self.grading_key(),
            )

    def grading_key(self):
        """What the points' grid adds to their key: nothing on the uniform
        grid (the points of studies made before grading keep their folders),
        the grading and its tolerance otherwise."""
        if not self.grade:
            return ""
        return "\ngrade" + (f" tolerance {self.tolerance!r}" if self.tolerance is not None else "")

    def _deck_text(self, values):
        return self.deck_for(values).text()

    def map_file(self, real_index, map_params, nx, ny, program):
        """The bytes of the map file `program` reads for realization
        real_index with the map parameters map_params on an nx x ny grid;
        made once, then kept."""
        cache = self.__dict__.setdefault("_maps", {})
        key = (real_index, tuple(sorted(map_params.items())), nx, ny, MAP_FILE[program])
        if key not in cache:
            real = self.realizations[real_index]
            if map_params:
                real = Realization(
                    real.label, real.path, real.kind, {**real.params, **map_params}, real.seed
                )
            if real.path is None:
                _map_fits(nx, ny)
            try:
                cache[key] = real.file_bytes(nx, ny, program)
            except MemoryError:
                raise StudyError(
                    f"{real.label}: a map of {nx} x {ny} cells does not fit in " f"memory"
                ) from None
        return cache[key]

    def estimate(self, workers, seconds_per_point=None, bytes_per_point=None):
        """(seconds, bytes) of the whole study on `workers` workers: from
        measured means when given, else from the grid size."""
        total_s = total_b = 0.0
        for values in self._grid_combos():
            deck = self.deck_for(values)
            cells = deck["nx"] * deck["ny"]
            share = self.size // self._n_grid_combos()
            total_s += share * (
                seconds_per_point
                if seconds_per_point is not None
                else _RUN_START_S + _RUN_FULL_S * (cells / 3600.0) ** _RUN_POWER
            )
            total_b += share * (
                bytes_per_point
                if bytes_per_point is not None
                else _DISK_BASE + _DISK_PER_CELL * cells
            )
        return total_s / max(1, workers), total_b

    def _grid_combos(self):
        """The combinations of the parameters that change the grid size."""
        grid = {k: v for k, v in self.parameters.items() if k in ("nx", "ny")}
        names = list(grid)
        for combo in itertools.product(*(grid[n] for n in names)):
            yield dict(zip(names, combo))

    def _n_grid_combos(self):
        n = 1
        for k in ("nx", "ny"):
            n *= len(self.parameters.get(k, [None]))
        return n


# -------------------------------------------------------------------- file


def _refuse_repeats(where, values):
    seen = set()
    for v in values:
        if v in seen:
            shown = f"{v:g}" if isinstance(v, float) else str(v)
            raise StudyError(
                f"{where}: the value {shown} is given twice; each value of an "
                f"axis names one set of points"
            )
        seen.add(v)


def _number_list(where, value):
    vals = value if isinstance(value, list) else [value]
    for v in vals:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise StudyError(f"{where}: {v!r} is not a number")
    return vals


def _table(doc, name, where):
    t = doc.get(name, {})
    if not isinstance(t, dict):
        raise StudyError(f"{where}: [{name}] must be a table")
    return t


def _unknown_keys(table, known, where):
    extra = sorted(set(table) - set(known))
    if extra:
        raise StudyError(f"{where}: unknown key {extra[0]!r} (known: {', '.join(sorted(known))})")


def _text(where, value):
    if not isinstance(value, str):
        raise StudyError(f"{where}: expected a text in quotes, got {value!r}")
    return value


def read_study(path, max_points=DEFAULT_MAX_POINTS):
    """Reads a study file; paths in it are relative to its folder. A band of
    more than max_points frequencies is refused before it is made."""
    path = Path(path)
    try:
        doc = tomllib.loads(safe_read.read_text(path, safe_read.STUDY_FILE))
    except safe_read.FileRefused as e:
        raise StudyError(str(e)) from None
    except OSError as e:
        raise StudyError(f"{safe_read.shown_path(path)}: {e.strerror}") from None
    except tomllib.TOMLDecodeError as e:
        raise StudyError(f"{path}: not a TOML file: {e}") from None
    where = str(path)
    _unknown_keys(doc, STUDY_TABLE_KEYS, where)
    base = path.parent

    study = _table(doc, "study", where)
    _unknown_keys(
        study,
        {"name", "deck", "program", "programs", "test", "grade", "tolerance"},
        f"{where} [study]",
    )
    grade = study.get("grade", True)
    if not isinstance(grade, bool):
        raise StudyError(f"{where} [study] grade: {grade!r}, expected true or false")
    tolerance = study.get("tolerance")
    if tolerance is not None and (
        isinstance(tolerance, bool)
        or not isinstance(tolerance, (int, float))
        or not 1e-6 <= tolerance <= 0.5
    ):
        raise StudyError(
            f"{where} [study] tolerance: {tolerance!r}, expected the largest error of 1000/Q "
            "accepted, from 1e-6 to 0.5 (0.01 is 1 %)"
        )
    if "deck" not in study:
        raise StudyError(f'{where}: [study] needs deck = "FILE"')
    if "name" in study:
        _text(f"{where} [study] name", study["name"])
    try:
        deck = Deck.read(base / _text(f"{where} [study] deck", study["deck"]))
    except DeckError as e:
        raise StudyError(str(e)) from None
    programs = study.get("programs", study.get("program", "column_sweep"))
    programs = programs if isinstance(programs, list) else [programs]
    tests = study.get("test", DEFAULT_TEST)
    tests = tests if isinstance(tests, list) else [tests]
    for t in tests:
        if t not in TESTS:
            raise StudyError(
                f"{where} [study] test: {t!r} is not a test; expected "
                f"{' or '.join(repr(x) for x in TESTS)}, or a list of them"
            )
    for p in programs:
        if not isinstance(p, str) or p not in PROGRAMS:
            raise StudyError(
                f"{where} [study]: program {p!r}: expected one of " f"{', '.join(PROGRAMS)}"
            )
        if programs.count(p) > 1:
            raise StudyError(f"{where} [study] programs: {p} is repeated")

    freq = _table(doc, "frequency", where)
    _unknown_keys(freq, {"first", "last", "points", "spacing", "values"}, f"{where} [frequency]")
    if "values" in freq:
        if set(freq) - {"values"}:
            raise StudyError(f"{where} [frequency]: give either values or first/last/points")
        freqs = _number_list(f"{where} [frequency] values", freq["values"])
    elif freq:
        missing = [k for k in ("first", "last", "points") if k not in freq]
        if missing:
            raise StudyError(f"{where} [frequency]: {missing[0]} missing")
        spacing = freq.get("spacing", "log")
        if spacing not in ("log", "linear"):
            raise StudyError(f"{where} [frequency] spacing: 'log' or 'linear', got {spacing!r}")
        n = freq["points"]
        if isinstance(n, bool) or not isinstance(n, int) or n < 1:
            raise StudyError(f"{where} [frequency] points: a whole number of at least 1")
        if n > max_points:
            raise StudyError(
                f"{where} [frequency] points: {n} points, more than the limit "
                f"of {max_points} points of a study (--max-points)"
            )
        for k in ("first", "last"):
            if isinstance(freq[k], list):
                raise StudyError(f"{where} [frequency] {k}: one number, not a list")
        first, last = (
            _number_list(f"{where} [frequency] {k}", freq[k])[0] for k in ("first", "last")
        )
        freqs = (positive_log_band if spacing == "log" else linear_band)(first, last, n)
    else:
        freqs = [deck["freq"]]

    params, fixed = {}, {}
    for name, value in _table(doc, "parameters", where).items():
        if name not in FIELD:
            raise StudyError(f"{where} [parameters]: {name!r} is not a deck field")
        if name == "freq":
            raise StudyError(f"{where} [parameters]: the frequency goes in [frequency]")
        vals = _number_list(f"{where} [parameters] {name}", value)
        if isinstance(value, list):
            params[name] = vals
        else:
            fixed[name] = value

    realizations, map_axes, kind = None, {}, None
    maps = _table(doc, "maps", where)
    if maps:
        realizations, map_axes, kind = _read_maps(maps, base, f"{where} [maps]")
    elif deck["model"] == 1:
        # The deck's own map file, beside it, as with `rocklab run`.
        realizations = [_deck_map(deck, programs)]
    try:
        out = Study(
            deck,
            programs,
            freqs,
            params,
            fixed,
            realizations,
            map_axes,
            name=study.get("name") or path.stem,
            source=path,
            generated_kind=kind,
            tests=tests,
            check_repeats=False,
            grade=grade,
            tolerance=tolerance,
        )
    except (DeckError, StudyError) as e:
        raise StudyError(f"{where}: {e}") from None
    # Repeats named by the file's tables, values that become one in the
    # deck included; then those of the other axes.
    from .study_limits import refuse_repeats

    refuse_repeats(out, where)
    try:
        out.refuse_repeats()
    except StudyError as e:
        raise StudyError(f"{where}: {e}") from None
    return out


def _deck_map(deck, programs):
    names = {MAP_FILE[p] for p in programs}
    for name in (COLUMN_FILE, TRIPLET_FILE):
        if name in names and (deck.path.parent / name).is_file():
            return Realization(name, path=deck.path.parent / name)
    name = sorted(names)[0]
    raise StudyError(
        f"the deck reads the porosity map (model = 1), but "
        f"{deck.path.parent.resolve() / name} is missing: add a [maps] table or "
        f"put {name} next to the deck"
    )


def _read_maps(maps, base, where):
    if "files" in maps and "kind" in maps:
        raise StudyError(
            f"{where}: give either files = [...] (map files) or kind = "
            f'"patchy" or "fractal" with its parameters (generated maps), '
            f"not both"
        )
    if "files" in maps:
        _unknown_keys(maps, {"files"}, where)
        files = maps["files"]
        if not isinstance(files, list) or not files or not all(isinstance(f, str) for f in files):
            raise StudyError(f"{where} files: a list of file names")
        _refuse_repeats(f"{where} files", files)
        out = []
        for f in files:
            p = base / f
            if files.count(f) > 1:
                raise StudyError(f"{where} files: {f} is repeated")
            try:
                found = p.is_file()
            except (OSError, ValueError):
                found = False
            if not found:
                raise StudyError(f"{where}: map file {f} not found in {p.parent.resolve()}")
            out.append(Realization(f, path=p))
        return out, {}, None
    kind = maps.get("kind")
    if not isinstance(kind, str) or kind not in MAP_KINDS:
        raise StudyError(f'{where}: kind = "patchy" or "fractal" (or files = [...])')
    known = MAP_KINDS[kind]
    _unknown_keys(maps, {"kind", "seeds", *known}, where)
    seeds = maps.get("seeds", [1])
    if (
        not isinstance(seeds, list)
        or not seeds
        or not all(
            isinstance(s, int) and not isinstance(s, bool) and 0 <= s < SEED_LIMIT for s in seeds
        )
    ):
        raise StudyError(f"{where} seeds: a list of whole numbers from 0 to {SEED_LIMIT - 1}")
    if len(set(seeds)) != len(seeds):
        raise StudyError(f"{where} seeds: a seed is repeated")
    params, axes = {}, {}
    for name, default in known.items():
        if name not in maps:
            if default is None:
                raise StudyError(f"{where}: {kind} maps need {name}")
            params[name] = default
            continue
        vals = _number_list(f"{where} {name}", maps[name])
        if not vals:
            raise StudyError(f"{where} {name}: an empty list")
        for v in vals:
            if not math.isfinite(v):
                raise StudyError(f"{where} {name}: {v!r} is not a finite number")
            if vals.count(v) > 1:
                raise StudyError(f"{where} {name}: {v!r} is repeated")
        if isinstance(maps[name], list):
            axes[name] = [float(v) for v in vals]
        params[name] = float(vals[0])
    _check_map_params(kind, {n: axes.get(n, [v]) for n, v in params.items()}, where)
    out = [Realization(f"{kind} seed {s}", kind=kind, params=params, seed=s) for s in seeds]
    return out, axes, kind


def _check_map_params(kind, values, where):
    """The rules of rocklab make-map for every value of every map parameter
    (values: {parameter: list of values})."""
    fractions = ("share", "low", "high") if kind == "patchy" else ("mean", "min", "max")
    for name in fractions:
        for v in values[name]:
            if not 0.0 <= v <= 1.0:
                raise StudyError(
                    f"{where} {name}: {v!r} is not a water porosity (fraction) " f"from 0 to 1"
                )
    if kind == "patchy":
        for v in values["corr"]:
            if not v > 0:
                raise StudyError(
                    f"{where} corr: {v!r}, expected a correlation length above " f"0 cells"
                )
        return
    for v in values["std"]:
        if v < 0:
            raise StudyError(f"{where} std: {v!r}, expected a standard deviation of at least 0")
    if max(values["min"]) >= min(values["max"]):
        raise StudyError(
            f"{where}: min ({max(values['min'])!r}) must be below max " f"({min(values['max'])!r})"
        )


def sweep_study(deck, program, freqs, test=DEFAULT_TEST, grade=True, tolerance=None):
    """The study of `rocklab sweep`: one deck's band on one program and test,
    with the program's map file from beside the deck when the deck reads
    one."""
    realizations = None
    if deck["model"] == 1:
        realizations = [_deck_map(deck, [program])]
    # Repeated frequencies are refused by check_study, in a study's words.
    return Study(
        deck,
        [program],
        freqs,
        realizations=realizations,
        name=Path(deck.path).stem if deck.path else "sweep",
        tests=[test],
        check_repeats=False,
        grade=grade,
        tolerance=tolerance,
    )
