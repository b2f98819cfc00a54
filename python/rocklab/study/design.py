"""The design of a study: the Cartesian product of its axes (programs,
tests, deck parameters, map parameters, maps, frequencies) and the point each
combination runs, with its deck, its map file and its key."""

from __future__ import annotations

import functools
import itertools
import math
from pathlib import Path
from typing import Any, Iterable, Iterator

from ..deck import Deck, DeckError, FIELD, check_ahead
from ..facts import MAP_FILE, PROGRAMS, TESTS
from ..results import DEFAULT_TEST
from .model import (
    Axis,
    MAP_AXIS_PREFIX,
    MAP_AXIS_UNITS,
    Point,
    Realization,
    StudyError,
    check_map_fits,
)


# Time of one run: the programs' measured wall clock on this project's
# development machine, about 0.025 s of start-up plus 0.42 s for 60 x 60
# cells, growing as (cells)^1.7; disk per point about 20 kB plus 235 bytes a
# cell (ten maps, the deck, the report and the summary).
_RUN_START_S, _RUN_FULL_S, _RUN_POWER = 0.025, 0.42, 1.7
_DISK_BASE, _DISK_PER_CELL = 20000, 235


class Design:
    """The design of a study: its axes and what every point runs.

    Parameters
    ----------
    deck : Deck
        The base deck.
    programs : iterable of str
        The programs (an axis).
    frequencies : iterable of float
        The frequencies, Hz (the innermost axis).
    parameters : dict, optional
        {deck field: list of values}, each an axis.
    fixed : dict, optional
        {deck field: value}, changes of every point's deck.
    realizations : iterable of Realization or None, optional
        The maps (an axis); [None] (the default) for the deck's own porosity.
    map_axes : dict, optional
        {map parameter: values}, each an axis.
    name : str, optional
        The study's name (default: the deck's file name).
    source : str or Path, optional
        The study file.
    generated_kind : str, optional
        "patchy" or "fractal" when the maps are generated.
    tests : iterable of str
        The tests (an axis).
    check_repeats : bool
        Refuse a value given twice on an axis (the reader does it itself, naming
        the file's tables).
    grade : bool
        Run every point on a graded grid (the default) or the deck's uniform one.
    tolerance : float, optional
        The grading's tolerance (None: the programs' default).

    Raises
    ------
    StudyError
        No program, test or frequency, an unknown one, an empty axis, a repeated
        value, or a deck that reads a map while the study names none.
    """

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
        # the map files made, by realization, map parameters, grid and file
        self._maps: dict[tuple[Any, ...], bytes] = {}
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

    def refuse_repeats(self) -> None:
        """Refuse a value given twice on an axis: a repeated point would never complete.

        Raises
        ------
        StudyError
            Naming the axis and the value.
        """
        axes: list[tuple[str, Iterable[Any]]] = [
            ("program", self.programs),
            ("test", self.tests),
            ("frequency", self.frequencies),
            *((f"parameters {n}", v) for n, v in self.parameters.items()),
            *((f"maps {n}", v) for n, v in self.map_axes.items()),
        ]
        for where, values in axes:
            refuse_repeated(where, values)

    # ---------------------------------------------------------------- axes

    def warnings(self) -> list[str]:
        """The warnings of the points' decks, grouped by the value that causes them.

        Values outside their plausible range (the programs' own table of ranges): a
        warning of the base deck concerns every point, one of an axis value the
        points with that value.

        Returns
        -------
        list of str
            One line a warning, with the points it concerns.
        """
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
        """The study's axes.

        Returns
        -------
        list of Axis
            Program, test, the deck parameters, the map parameters, the maps,
            frequency (the innermost).
        """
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
        """The name of the maps' axis.

        "realization" for the maps the study draws (one per seed, summed up as
        median and range), "sample" for map files (each a sample of its own).
        """
        files = self.realizations != [None] and not self.generated_kind
        return "sample" if files else "realization"

    @property
    def size(self) -> int:
        """The number of points (the product of the axes' lengths)."""
        n = 1
        for a in self.axes():
            n *= len(a)
        return n

    def deck_for(self, values: dict[str, Any]) -> Deck:
        """The deck of a point.

        Parameters
        ----------
        values : dict
            {deck field: value} of the point.

        Returns
        -------
        Deck
            The base deck with the fixed changes and the values applied.

        Raises
        ------
        StudyError
            A value the deck refuses.
        """
        try:
            return self.deck.replace(**{**self.fixed, **values})
        except DeckError as e:
            raise StudyError(f"parameters: {e}") from None

    # ---------------------------------------------------------------- points

    def points(self, versions: dict[str, str]) -> list[Point]:
        """Every point, in the order of the axes (frequency innermost).

        Parameters
        ----------
        versions : dict
            {program: version}.

        Returns
        -------
        list of Point
            The points; maps are made once per realization, grid and program.
        """
        return list(self.iter_points(versions))

    def iter_points(self, versions: dict[str, str]) -> Iterator[Point]:
        """The points one by one, as `points` lists them.

        Parameters
        ----------
        versions : dict
            {program: version}.

        Yields
        ------
        Point
            The next point.
        """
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

    def grading_key(self) -> str:
        """What the points' grid adds to their key.

        Returns
        -------
        str
            "" on the uniform grid (the points of studies made before grading keep
            their folders), the grading and its tolerance otherwise.
        """
        if not self.grade:
            return ""
        return "\ngrade" + (f" tolerance {self.tolerance!r}" if self.tolerance is not None else "")

    def _deck_text(self, values: dict[str, Any]) -> str:
        return self.deck_for(values).text()

    def map_file(
        self, real_index: int, map_params: dict[str, float], nx: int, ny: int, program: str
    ) -> bytes:
        """The bytes of a map file, made once, then kept.

        Parameters
        ----------
        real_index : int
            The realization.
        map_params : dict
            The map parameters of the point.
        nx, ny : int
            The grid.
        program : str
            The program that reads the file.

        Returns
        -------
        bytes
            The file.

        Raises
        ------
        StudyError
            The map cannot be made or read, or does not fit in memory.
        """
        cache = self._maps
        key = (real_index, tuple(sorted(map_params.items())), nx, ny, MAP_FILE[program])
        if key not in cache:
            real = self.realizations[real_index]
            if real is None:
                raise StudyError("the deck's own porosity has no map file")
            if map_params:
                real = Realization(
                    real.label, real.path, real.kind, {**real.params, **map_params}, real.seed
                )
            if real.path is None:
                check_map_fits(nx, ny)
            try:
                cache[key] = real.file_bytes(nx, ny, program)
            except MemoryError:
                raise StudyError(
                    f"{real.label}: a map of {nx} x {ny} cells does not fit in " f"memory"
                ) from None
        return cache[key]

    def estimate(
        self,
        workers: int,
        seconds_per_point: float | None = None,
        bytes_per_point: float | None = None,
    ) -> tuple[float, float]:
        """The time and disk of the whole study.

        Parameters
        ----------
        workers : int
            The workers sharing the points.
        seconds_per_point, bytes_per_point : float, optional
            Measured means; without them, the estimate from the grid size.

        Returns
        -------
        tuple of float
            (seconds, bytes).
        """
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

    def _grid_combos(self) -> Iterator[dict[str, Any]]:
        """The combinations of the parameters that change the grid size."""
        grid = {k: v for k, v in self.parameters.items() if k in ("nx", "ny")}
        names = list(grid)
        for combo in itertools.product(*(grid[n] for n in names)):
            yield dict(zip(names, combo))

    def _n_grid_combos(self) -> int:
        n = 1
        for k in ("nx", "ny"):
            n *= len(self.parameters.get(k, [None]))
        return n


def refuse_repeated(where: str, values: Iterable[Any]) -> None:
    """Refuse a value given twice.

    Parameters
    ----------
    where : str
        What the values are, for the message.
    values : iterable
        The values.

    Raises
    ------
    StudyError
        Naming the value given twice.
    """
    seen = set()
    for v in values:
        if v in seen:
            shown = f"{v:g}" if isinstance(v, float) else str(v)
            raise StudyError(
                f"{where}: the value {shown} is given twice; each value of an "
                f"axis names one set of points"
            )
        seen.add(v)
