"""LIMITS"""

from __future__ import annotations

import itertools

from ..deck import DeckError, check_ahead
from ..facts import MAP_FILE
from ..mapfiles import MapFileError, read_map
from .model import DEFAULT_MAX_POINTS, MAP_AXIS_PREFIX, StudyError


# Decks checked together, and the programs' checks running at once.
_CHECK_BATCH = 1024

_CHECK_WORKERS = 4


def check_study(study, max_points=DEFAULT_MAX_POINTS):
    """Raises StudyError, naming the file's table and value, for a study
    that is too large, repeats a point, or holds a deck or a map the
    programs refuse."""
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


def _first_repeat(values):
    seen = {}
    for v in values:
        if v in seen:
            return seen[v], v
        seen[v] = v
    return None


def refuse_repeats(study, where):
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
        written = {}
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


def _describe(values):
    return ", ".join(f"{k} = {v!r}" for k, v in values.items()) or "the base deck"


def _check_decks(study, where):
    """Checks the deck of every combination of the parameter values; returns
    the grids (nx, ny) of the study. The programs check the decks of a batch
    four at a time."""
    names = list(study.parameters)
    maps = study.realizations != [None]
    grids = set()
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


def _check_maps(study, grids, where):
    if study.realizations == [None]:
        return
    names = list(study.map_axes)
    for combo in itertools.product(*(study.map_axes[n] for n in names)):
        params = dict(zip(names, combo))
        for nx, ny in sorted(grids):
            for program in study.programs:
                seen = {}
                for i, real in enumerate(study.realizations):
                    data = study.map_file(i, params, nx, ny, program)
                    label = real.label + "".join(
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
