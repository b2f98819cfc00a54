"""The study file (TOML): its [study], [frequency], [parameters] and [maps]
tables read into a Design, every refusal naming the file, the table and the
key."""

from __future__ import annotations

import math
import tomllib
from pathlib import Path
from typing import Any, Iterable, TypeVar

from .. import safe_read
from ..deck import Deck, DeckError, FIELD
from ..facts import MAP_FILE, PROGRAMS, TESTS
from ..mapfiles import COLUMN_FILE, TRIPLET_FILE
from ..results import DEFAULT_TEST
from .design import Design, refuse_repeated
from .limits import refuse_repeats
from .model import (
    DEFAULT_MAX_POINTS,
    MAP_KINDS,
    Realization,
    SEED_LIMIT,
    StudyError,
    linear_band,
    positive_log_band,
)


# A Design or a class made like it (the Study).
D = TypeVar("D", bound=Design)

# The tables of a study file.
STUDY_TABLE_KEYS = {"study", "frequency", "parameters", "maps"}


def _number_list(where: str, value: Any) -> list[Any]:
    vals = value if isinstance(value, list) else [value]
    for v in vals:
        if isinstance(v, bool) or not isinstance(v, (int, float)):
            raise StudyError(f"{where}: {v!r} is not a number")
    return vals


def _table(doc: dict[str, Any], name: str, where: str) -> dict[str, Any]:
    t = doc.get(name, {})
    if not isinstance(t, dict):
        raise StudyError(f"{where}: [{name}] must be a table")
    return t


def _unknown_keys(table: dict[str, Any], known: Iterable[str], where: str) -> None:
    extra = sorted(set(table) - set(known))
    if extra:
        raise StudyError(f"{where}: unknown key {extra[0]!r} (known: {', '.join(sorted(known))})")


def _text(where: str, value: Any) -> str:
    if not isinstance(value, str):
        raise StudyError(f"{where}: expected a text in quotes, got {value!r}")
    return value


def read_design(
    path: str | Path,
    max_points: int = DEFAULT_MAX_POINTS,
    make: type[D] = Design,  # type: ignore[assignment]
) -> D:
    """Read a study file.

    Parameters
    ----------
    path : str or Path
        The study file (TOML); the paths in it are relative to its folder.
    max_points : int
        A band of more frequencies than this is refused before it is made.
    make : type
        The class of the result: Design, or a class made like it (Study).

    Returns
    -------
    Design
        The study of the file, of the class `make`.

    Raises
    ------
    StudyError
        The file cannot be read, or a value in it is refused (the message names
        the file, the table and the key).
    """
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

    freqs = _read_frequencies(doc, deck, where, max_points)
    params, fixed = _read_parameters(doc, where)

    realizations: list[Realization] | None = None
    map_axes: dict[str, list[float]] = {}
    kind: str | None = None
    maps = _table(doc, "maps", where)
    if maps:
        realizations, map_axes, kind = _read_maps(maps, base, f"{where} [maps]")
    elif deck["model"] == 1:
        # The deck's own map file, beside it, as with `rocklab run`.
        realizations = [deck_map(deck, programs)]
    try:
        out = make(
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
    refuse_repeats(out, where)
    try:
        out.refuse_repeats()
    except StudyError as e:
        raise StudyError(f"{where}: {e}") from None
    return out


def _read_frequencies(doc: dict[str, Any], deck: Deck, where: str, max_points: int) -> list[float]:
    """The [frequency] table: values, a band, or the deck's own frequency."""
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
    return freqs


def _read_parameters(
    doc: dict[str, Any], where: str
) -> tuple[dict[str, list[float]], dict[str, Any]]:
    """The [parameters] table: ({field: values} of the axes, {field: value} fixed)."""
    params: dict[str, list[float]] = {}
    fixed: dict[str, Any] = {}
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
    return params, fixed


def deck_map(deck: Deck, programs: Iterable[str]) -> Realization:
    """The map file beside a deck that reads one (model = 1), as `rocklab run` takes it.

    Parameters
    ----------
    deck : Deck
        The deck, read from a file.
    programs : iterable of str
        The programs of the study: their map files are looked for.

    Returns
    -------
    Realization
        The map file.

    Raises
    ------
    StudyError
        None of the programs' map files is beside the deck.
    """
    names = {MAP_FILE[p] for p in programs}
    folder = deck.path.parent if deck.path else Path.cwd()
    for name in (COLUMN_FILE, TRIPLET_FILE):
        if name in names and (folder / name).is_file():
            return Realization(name, path=folder / name)
    name = sorted(names)[0]
    raise StudyError(
        f"the deck reads the porosity map (model = 1), but "
        f"{folder.resolve() / name} is missing: add a [maps] table or "
        f"put {name} next to the deck"
    )


def _read_maps(
    maps: dict[str, Any], base: Path, where: str
) -> tuple[list[Realization], dict[str, list[float]], str | None]:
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
        refuse_repeated(f"{where} files", files)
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


def _check_map_params(kind: str, values: dict[str, list[float]], where: str) -> None:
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
