"""The input deck: read, change by field name, check and write.

A deck is read and checked by the programs' own deck reader, through
--check (which prints, as JSON, exactly what a run reads: every value, its
line, the refusal and the warnings), so rocklab holds no second grammar of
the deck; reading one needs the programs. The fields, their forms and units
come from deck_fields.json, the table that reader is built on. A deck read
from a file keeps its lines: writing it back changes only the lines of the
values that changed (a comment after a value stays).
"""

import concurrent.futures
import difflib
import functools
import json
import math
import subprocess
import tempfile
from pathlib import Path
from typing import Any, Iterable, Iterator

from . import safe_read
from .forms import BLANKS, FormatError, first_item, fit_real, format_real, split_lines
from .locate import ProgramNotFound, find_program

_TABLE = json.loads((Path(__file__).resolve().parent / "deck_fields.json").read_text())
RUN_FIELDS = [f["name"] for f in _TABLE["run_fields"]]
LAYER_FIELDS = [f["name"] for f in _TABLE["layer_fields"]]
FIELD = {f["name"]: f for f in _TABLE["run_fields"] + _TABLE["layer_fields"]}

# Columns of the fixed forms (where a changed value is written).
_WIDTH = {"i5": 5, "g20.10": 20}

ROCK_MODELS = {0: "permafrost", 1: "shaley sand"}

# The programs share one deck reader; this one's --check reads a deck for rocklab.
CHECKER = "column_sweep"
# The status of a permafrost deck whose phi_layer is not below phi_a.
_PERMAFROST_STOP = 11
# The name --check gives a deck read on standard input.
_STDIN_NAME = "standard input"
# Deck texts whose --check is kept (a study checks many decks, often alike).
_CHECKS_KEPT = 4096

# A deck value, and the key of a value: (layer index or None, field name).
Value = int | float
Key = tuple[int | None, str]


class DeckError(ValueError):
    """A deck the programs would refuse or misread: names the file, line, field
    and value where they are known."""


def _is_int_form(name: str) -> bool:
    return FIELD[name]["form"] in ("free_int", "i5")


def _text_of(name: str, value: Value) -> tuple[str, Value]:
    """(text, value read back) of a field value in its form."""
    form = FIELD[name]["form"]
    if form == "free_int":
        return str(value), value
    if form == "i5":
        text = f"{value:5d}"
        if len(text) > 5:
            raise DeckError(f"{name}: {value} does not fit in columns 1-5")
        return text, value
    if form == "g20.10":
        try:
            return fit_real(value, 20)
        except FormatError as e:
            raise DeckError(f"{name}: {e}") from None
    return format_real(value), value


def _check_value(name: str, value: Any) -> Value:
    """The value as the deck holds it (int or float); DeckError if it is not
    a number of the field's kind."""
    if _is_int_form(name):
        if (
            isinstance(value, bool)
            or not isinstance(value, (int, float))
            or (isinstance(value, float) and not value.is_integer())
        ):
            raise DeckError(f"{name}: expected an integer, got {value!r}")
        return int(value)
    try:
        v = float(value)
    except (TypeError, ValueError):
        raise DeckError(f"{name}: expected a number, got {value!r}") from None
    if not math.isfinite(v):
        raise DeckError(f"{name}: expected a finite number, got {value!r}")
    return v


def _as_read(name: str, value: Any) -> Value:
    """A value of --check's record as the deck holds it."""
    return int(value) if _is_int_form(name) else float(value)


def _unknown(name: str) -> DeckError:
    close = difflib.get_close_matches(name, RUN_FIELDS + LAYER_FIELDS, n=3)
    hint = f" (did you mean {', '.join(close)}?)" if close else ""
    return DeckError(
        f"no deck field named {name!r}{hint}; fields: "
        f"{', '.join(RUN_FIELDS)}; per layer: {', '.join(LAYER_FIELDS)}"
    )


def _named(text: str, name: str) -> str:
    """A --check message or warning of a deck read on standard input, naming
    the deck as the user knows it."""
    return text.replace(f" in {_STDIN_NAME}", f" in {name}", 1)


@functools.lru_cache(maxsize=_CHECKS_KEPT)
def _check_text(data: bytes) -> dict[str, Any]:
    """What the programs' --check reads of a deck text: the deck's values and
    lines, whether a run would use it, its message and warnings. The run
    folder is an empty one, so that only the deck is checked."""
    try:
        program = find_program(CHECKER)
    except ProgramNotFound as e:
        raise DeckError(f"a deck is read by the programs' --check: {e}") from None
    with tempfile.TemporaryDirectory(prefix="rocklab_check_") as empty:
        try:
            r = subprocess.run(
                [str(program), "--check", "--dir", empty],
                input=data,
                capture_output=True,
                timeout=600,
            )
            found = json.loads(r.stdout)
        except (OSError, subprocess.SubprocessError, ValueError) as e:
            raise DeckError(f"{program} --check did not answer: {e}") from None
    if not isinstance(found, dict) or found.get("check") is not True:
        raise DeckError(f"{program} --check did not answer with its record")
    return found


# Appended to the programs' status-11 message for a deck that reads a map.
_MAP_PHI_HINT = (
    "; the programs stop on it even when a porosity map (model = 1) gives the water "
    "porosity: set phi_layer below phi_a (a map run uses no other value of it)"
)


def _deck_read(data: bytes, name: str, map_run: bool = False) -> dict[str, Any]:
    """--check's record of a deck the programs read to its end; DeckError
    with their message otherwise. What --check refuses after the deck (its
    map file, the memory of its grid) belongs to a run's folder and machine,
    not to the deck."""
    found = _check_text(data)
    if found["deck"] is None:
        message = _named(found["message"] or str(found["meaning"]), name)
        hint = _MAP_PHI_HINT if map_run and found["status"] == _PERMAFROST_STOP else ""
        raise DeckError(message + hint)
    return found


class Deck:
    """An input deck: nine run values and one or two layer blocks.

    deck["freq"] is a run value; deck["eta"] a value of layer 1, the layer
    every cell uses (deck.layers[i]["eta"] for layer i + 1). A Deck does not
    change: replace() returns a new one.
    """

    def __init__(
        self,
        run: dict[str, Value],
        layers: Iterable[dict[str, Value]],
        path: str | Path | None = None,
        _lines: list[str] | None = None,
        _line_of: dict[Key, int] | None = None,
    ) -> None:
        self._run = dict(run)
        self._layers = [dict(layer) for layer in layers]
        self.path = Path(path) if path is not None else None
        self._lines = _lines  # the source lines, line endings kept
        self._line_of = _line_of or {}  # (layer index or None, name) -> line index
        self._orig: dict[Key, Value] = {}  # (layer index or None, name) -> value read

    # ------------------------------------------------------------ reading

    @classmethod
    def read(cls, path: str | Path) -> "Deck":
        """Reads a deck file; DeckError naming the file, line and field on a fault."""
        path = Path(path)
        try:
            raw = safe_read.read_bytes(path, safe_read.DECK_FILE)
        except safe_read.FileRefused as e:
            raise DeckError(str(e)) from None
        except FileNotFoundError:
            raise DeckError(f"deck {path}: no such file") from None
        except OSError as e:
            raise DeckError(f"deck {path}: cannot read ({e.strerror})") from None
        return cls.parse(raw.decode("latin-1"), path)

    @classmethod
    def parse(cls, text: str, path: str | Path | None = None) -> "Deck":
        """A deck from its text, read by the programs' --check: DeckError with
        their message (file, line, field) for a deck a run would refuse or
        stop on before any physics. A text holding characters beyond Latin-1
        is taken as its UTF-8 bytes, which is what a program reads from such a
        file."""
        if any(c > "\xff" for c in text):
            text = text.encode("utf-8", "surrogateescape").decode("latin-1")
        name = str(path) if path is not None else "the deck"
        found = _deck_read(text.encode("latin-1"), name)
        read, lines = found["deck"], found["lines"]
        run: dict[str, Value] = {k: _as_read(k, read[k]) for k in RUN_FIELDS}
        layers = [{k: _as_read(k, x[k]) for k in LAYER_FIELDS} for x in read["layers"]]
        line_of: dict[Key, int] = {(None, k): lines[k] - 1 for k in RUN_FIELDS}
        for i, at in enumerate(lines["layers"]):
            line_of.update({(i, k): at[k] - 1 for k in LAYER_FIELDS})
        deck = cls(run, layers, path, split_lines(text), line_of)
        for at, field in line_of:
            deck._orig[(at, field)] = run[field] if at is None else layers[at][field]
        return deck

    # ------------------------------------------------------------ values

    def __getitem__(self, name: str) -> Any:
        if name in self._run:
            return self._run[name]
        if name in LAYER_FIELDS:
            return self._layers[0][name]
        if name == "layers":
            return self.layers
        raise _unknown(name)

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Deck) and self.values() == other.values()

    def __repr__(self) -> str:
        where = f" from {self.path}" if self.path else ""
        return (
            f"<Deck{where}: {ROCK_MODELS.get(self['key_model'], '?')}, "
            f"{self['nx']} x {self['ny']} cells, {self['freq']:g} Hz>"
        )

    @property
    def layers(self) -> list[dict[str, Value]]:
        return [dict(layer) for layer in self._layers]

    @property
    def h(self) -> float:
        """The cell side (m): domain_size / ny."""
        return self._run["domain_size"] / self._run["ny"]

    def line_of(self, name: str, layer: int = 1) -> int | None:
        """The line (from 1) of the source text the field's value was read
        from, as the programs' --check reports it; None for a value the
        source did not have. A layer field is of layer `layer`."""
        if name not in FIELD:
            raise _unknown(name)
        i = self._line_of.get((None, name) if name in RUN_FIELDS else (layer - 1, name))
        return None if i is None else i + 1

    def values(self) -> dict[str, Any]:
        """Every value: the run fields and 'layers', a list of dicts."""
        out: dict[str, Any] = dict(self._run)
        out["layers"] = self.layers
        return out

    # ------------------------------------------------------------ changing

    def replace(self, layer: int | None = None, **changes: object) -> "Deck":
        """A new deck with the named fields changed, e.g.
        deck.replace(freq=10.0, eta=0.002). A layer field changes every layer,
        or only layer `layer` (1 or 2) when given. Raising n_layers to 2 adds a
        copy of layer 1. A real of a (g20.10) line that needs more than 20
        columns is rounded to the digits that fit: the new deck holds the value
        the programs will read. DeckError on an unknown name or a value that
        is not a number of the field's kind; check() tells what the programs
        would refuse."""
        run = dict(self._run)
        layers = [dict(x) for x in self._layers]
        if layer is not None and layer not in range(1, len(layers) + 1):
            raise DeckError(f"layer {layer}: the deck has {len(layers)} layer(s)")
        for name, value in changes.items():
            if name not in FIELD:
                raise _unknown(name)
            value = _check_value(name, value)
            if name in RUN_FIELDS:
                run[name] = value
                continue
            if FIELD[name]["form"] == "g20.10":
                value = _text_of(name, value)[1]
            for i, block in enumerate(layers):
                if layer is None or i == layer - 1:
                    block[name] = value
        if run["n_layers"] != len(layers):
            if run["n_layers"] not in (1, 2):
                raise DeckError(f"n_layers: expected 1 or 2, got {run['n_layers']}")
            layers = (layers + [dict(layers[0])])[: int(run["n_layers"])]
        new = Deck(run, layers, self.path, self._lines, self._line_of)
        new._orig = self._orig
        return new

    def check(self) -> list[str]:
        """Raises DeckError for a deck the programs refuse or stop on before
        any physics (input errors, status 11), with their message; returns
        their warnings: values outside the plausible range in SI units (a
        value given in the unit of its console label, GPa for akf, g/cm^3 for
        ro2, is the usual cause). The deck's text is checked by the programs'
        --check, once per distinct text."""
        name = str(self.path) if self.path is not None else "the deck"
        found = _deck_read(self.text().encode("latin-1"), name, self._run["model"] == 1)
        read = found["deck"]
        held = self.values()
        if {k: read[k] for k in RUN_FIELDS} != {k: held[k] for k in RUN_FIELDS} or read[
            "layers"
        ] != held["layers"]:
            raise DeckError(f"{name}: the programs read other values than the deck holds")
        return [
            f"{w['field']}: {w['text']}" if w.get("field") else w["text"]
            for w in found["warnings"]
            if w.get("file") == _STDIN_NAME
        ]

    # ------------------------------------------------------------ writing

    def _items(self) -> Iterator[tuple[Key, Value]]:
        for name in RUN_FIELDS:
            yield (None, name), self._run[name]
        for n, layer in enumerate(self._layers):
            for name in LAYER_FIELDS:
                yield (n, name), layer[name]

    def _fresh_line(self, key: Key, value: Value) -> str:
        name = key[1]
        text = _text_of(name, value)[0]
        unit = FIELD[name]["unit"]
        label = f"{name}({key[0] + 1})" if key[0] is not None else name
        return f"{text:<20} ! {label}" + (f" ({unit})" if unit not in ("", "1") else "") + "\n"

    def _changed_line(self, key: Key, value: Value, line: str) -> str:
        """The source line with its value's text replaced; every other byte
        of the line kept (blanks around a fixed-column value give way only
        where the new text needs their columns)."""
        name = key[1]
        text = _text_of(name, value)[0].strip()
        form = FIELD[name]["form"]
        body = line[:-1] if line.endswith("\n") else line
        ending = "\n"
        if form in _WIDTH:
            width = _WIDTH[form]
            field, rest = body[:width], body[width:]
            inner = [k for k, c in enumerate(field) if c not in BLANKS]
            start, end = (inner[0], inner[-1] + 1) if inner else (0, 0)
            before, after = field[:start], field[end:]
            # The field keeps its width when something follows it.
            room = width - len(text)
            if len(before) + len(after) > room:
                after = after[: max(0, room - len(before))]
                before = before[: room - len(after)]
            if form == "i5" and rest and len(before) + len(after) < room:
                before = " " * (room - len(after)) if not before.strip(" ") else before
            new = before + text + after
            if rest and len(new) < width:
                new += " " * (width - len(new))
            return new + rest + ending
        start = len(body) - len(body.lstrip(BLANKS))
        end = start + len(first_item(body))
        return body[:start] + text + body[end:] + ending

    def text(self) -> str:
        """The deck text: the source lines with changed values rewritten, new
        lines for values the source did not have."""
        out = []
        pos = 0
        src = self._lines or []
        open_end = None  # where a last line without its '\n' went
        for key, value in self._items():
            i = self._line_of.get(key)
            if i is None:
                out.append(self._fresh_line(key, value))
                continue
            out.extend(src[pos:i])  # empty lines before a free value
            line = src[i]
            orig = self._orig.get(key)
            if not (orig == value and type(orig) is type(value)):
                line = self._changed_line(key, value, line)
            if not line.endswith("\n"):
                open_end = len(out)
            out.append(line)
            pos = i + 1
        last = max(self._line_of.values(), default=-1)
        out.extend(src[last + 1 :])  # lines after the deck's last value
        # A last source line without its '\n' gets one when lines follow it.
        if open_end is not None and open_end != len(out) - 1:
            out[open_end] += "\n"
        return "".join(out)

    def write(self, path: str | Path) -> Path:
        """Writes the deck text to path; returns the path."""
        path = Path(path)
        path.write_text(self.text(), encoding="latin-1", newline="")
        return path


def check_ahead(decks: Iterable[Deck], workers: int = 4) -> None:
    """Runs --check on the distinct texts of many decks, `workers` at a time,
    so that their check() then answers from what was kept. At most as many
    texts as are kept (4096); errors wait for check()."""
    texts = list(dict.fromkeys(d.text().encode("latin-1") for d in decks))[:_CHECKS_KEPT]

    def ahead(data: bytes) -> None:
        try:
            _check_text(data)
        except DeckError:
            pass  # check() raises it, naming its deck

    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, workers)) as pool:
        list(pool.map(ahead, texts))


def read_deck(path: str | Path) -> Deck:
    """Deck.read(path)."""
    return Deck.read(path)
