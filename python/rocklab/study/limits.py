"""The checks of a whole study before anything runs: its size, its repeated
points, the decks of every combination of its parameters (through the
programs' --check) and its maps on every grid and program."""

from __future__ import annotations

import itertools
from typing import Any, Iterable

from ..deck import DeckError, check_ahead
from ..facts import MAP_FILE
from ..mapfiles import MapFileError, read_map
from .design import Design
from .model import DEFAULT_MAX_POINTS, MAP_AXIS_PREFIX, StudyError


# Decks checked together, and the programs' checks running at once.
_CHECK_BATCH = 1024

_CHECK_WORKERS = 4


def check_study(study: Design, max_points: int = DEFAULT_MAX_POINTS) -> None:
    """Refuse, before any point runs, a study the programs would not complete.

    Parameters
    ----------
    study : Design
        The study.
    max_points : int
        The most points it may have (--max-points).

    Raises
    ------
    StudyError
        Naming the file's table and value: a study that is too large, repeats a
        point, or holds a deck or a map the programs refuse.
    """
    where = str(study.source) if study.source else "the study"
    size = 1
    for axis in study.axes():
        size *= len(axis)
    if size > max_points:
        raise StudyError(
            f"{where}: {size} points, more than the limit of {max_points} "
            f"(--max-points {size} to plan or run it)"
        )
    refuse_repeats(study, where)
    grids = _check_decks(study, where)
    _check_maps(study, grids, where)


def _first_repeat(values: Iterable[Any]) -> tuple[Any, Any] | None:
    seen: dict[Any, Any] = {}
    for v in values:
        if v in seen:
            return seen[v], v
        seen[v] = v
    return None


def refuse_repeats(study: Design, where: str) -> None:
    """Refuse the repeats the study file's tables name.

    Values that become one in the deck included (two numbers the deck writes
    alike), and a model other than 1 with [maps].

    Parameters
    ----------
    study : Design
        The study.
    where : str
        The study file, for the message.

    Raises
    ------
    StudyError
        Naming the table, the field and the values.
    """
    rep = _first_repeat(study.frequencies)
    if rep:
        raise StudyError(
            f"{where} [frequency]: {rep[0]:g} Hz comes twice; each point must " f"differ"
        )
    maps = study.realizations != [None]
    if maps and study.fixed.get("model", 1) != 1:
        raise StudyError(
            f"{where} [parameters] model: a study with [maps] runs every point " f"with model = 1"
        )
    for name, values in study.parameters.items():
        if name == "model" and maps:
            raise StudyError(
                f"{where} [parameters] model: a study with [maps] runs every "
                f"point with model = 1"
            )
        written: dict[Any, Any] = {}
        for v in values:
            deck = study.deck_for({name: v})
            w = deck[name]
            if w in written:
                a = written[w]
                same = a == v and type(a) is type(v)
                raise StudyError(
                    f"{where} [parameters] {name}: {v!r} comes twice"
                    if same
                    else f"{where} [parameters] {name}: {a!r} and {v!r} are the same value in "
                    f"the deck ({w!r})"
                )
            written[w] = v
    for name, values in study.map_axes.items():
        rep = _first_repeat(values)
        if rep:
            raise StudyError(f"{where} [maps] {name}: {rep[0]!r} comes twice")


def _describe(values: dict[str, Any]) -> str:
    return ", ".join(f"{k} = {v!r}" for k, v in values.items()) or "the base deck"


def _check_decks(study: Design, where: str) -> set[tuple[int, int]]:
    """Checks the deck of every combination of the parameter values; returns
    the grids (nx, ny) of the study. The programs check the decks of a batch
    four at a time."""
    names = list(study.parameters)
    maps = study.realizations != [None]
    grids: set[tuple[int, int]] = set()
    combos = itertools.product(*(study.parameters[n] for n in names))
    while batch := list(itertools.islice(combos, _CHECK_BATCH)):
        points = []
        for combo in batch:
            values = dict(zip(names, combo))
            values["freq"] = study.frequencies[0]
            if maps:
                values["model"] = 1
            points.append((values, study.deck_for(values)))
        check_ahead((deck for _, deck in points), workers=_CHECK_WORKERS)
        for values, deck in points:
            try:
                deck.check()
            except DeckError as e:
                del values["freq"]
                if maps:
                    del values["model"]
                raise StudyError(f"{where}: the deck with {_describe(values)}: {e}") from None
            grids.add((deck["nx"], deck["ny"]))
    # The other frequencies change the freq line only, and every one is
    # positive (the study refuses others when it is read).
    return grids


def _check_maps(study: Design, grids: set[tuple[int, int]], where: str) -> None:
    if study.realizations == [None]:
        return
    names = list(study.map_axes)
    for combo in itertools.product(*(study.map_axes[n] for n in names)):
        params = dict(zip(names, combo))
        for nx, ny in sorted(grids):
            for program in study.programs:
                seen: dict[bytes, str] = {}
                for i, real in enumerate(study.realizations):
                    data = study.map_file(i, params, nx, ny, program)
                    label = (real.label if real else "deck") + "".join(
                        f", {MAP_AXIS_PREFIX}{k} = {v:g}" for k, v in params.items()
                    )
                    try:
                        read_map(data, MAP_FILE[program], nx, ny)
                    except MapFileError as e:
                        raise StudyError(
                            f"{where} [maps]: {label}, as {MAP_FILE[program]} "
                            f"for {nx} x {ny} cells: {e}"
                        ) from None
                    if data in seen:
                        raise StudyError(
                            f"{where} [maps]: {seen[data]} and {label} give the "
                            f"same map ({nx} x {ny} cells); each point must "
                            f"differ"
                        )
                    seen[data] = label
