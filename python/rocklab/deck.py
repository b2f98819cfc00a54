"""The input deck: read, change by field name, check and write.

The fields, their read forms, units, echo labels and plausible ranges come
from deck_fields.json, the table the programs' deck reader is built on. A deck
read from a file keeps its lines: writing it back changes only the lines of
the values that changed (a comment after a value stays).
"""

import difflib
import json
import math
from pathlib import Path
from typing import Any, Iterable, Iterator

from . import safe_read
from .facts import DECK_LIMITS
from .forms import (
    BLANKS,
    MAX_BLANK_LINES,
    MAX_LINE,
    FormatError,
    first_item,
    fit_real,
    fixed_field,
    format_real,
    parse_int,
    parse_real,
    split_lines,
)

_TABLE = json.loads((Path(__file__).resolve().parent / "deck_fields.json").read_text())
RUN_FIELDS = [f["name"] for f in _TABLE["run_fields"]]
LAYER_FIELDS = [f["name"] for f in _TABLE["layer_fields"]]
FIELD = {f["name"]: f for f in _TABLE["run_fields"] + _TABLE["layer_fields"]}

# Columns of the fixed forms, and the implied decimals of a real without a point.
_WIDTH = {"i5": 5, "g20.10": 20}
_IMPLIED = {"g20.10": 10}
# Limits of the programs' arrays: a value outside is an input error (status 1).
# Integer limits of the deck reader (a grid has no upper limit but memory).
_LIMITS = DECK_LIMITS
# Any integer of the deck lies within this (the programs' int).
INT_MAX = 2147483647

ROCK_MODELS = {0: "permafrost", 1: "shaley sand"}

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


def _read_value(where: str, i: int, label: str, item: str, value: Value) -> Value:
    """A value read from the text: reals finite, integers within the range
    the programs hold."""
    if isinstance(value, float) and not math.isfinite(value):
        raise DeckError(
            f"{where}, line {i + 1}, {label}: found {item!r}, expected a " f"finite number"
        )
    if isinstance(value, int) and not -INT_MAX <= value <= INT_MAX:
        raise DeckError(
            f"{where}, line {i + 1}, {label}: found {value}, expected an "
            f"integer from {-INT_MAX} to {INT_MAX}"
        )
    return value


def _unknown(name: str) -> DeckError:
    close = difflib.get_close_matches(name, RUN_FIELDS + LAYER_FIELDS, n=3)
    hint = f" (did you mean {', '.join(close)}?)" if close else ""
    return DeckError(
        f"no deck field named {name!r}{hint}; fields: "
        f"{', '.join(RUN_FIELDS)}; per layer: {', '.join(LAYER_FIELDS)}"
    )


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
        """A deck from its text, read as the programs read it: lines end at
        '\n' only, blanks are ' ', '\t' and '\r', digits are ASCII. A text
        holding characters beyond Latin-1 is taken as its UTF-8 bytes, which
        is what a program reads from such a file."""
        if any(c > "\xff" for c in text):
            text = text.encode("utf-8", "surrogateescape").decode("latin-1")
        lines = split_lines(text)
        where = f"deck {path}" if path is not None else "deck"
        pos = 0
        line_of: dict[Key, int] = {}
        run: dict[str, Value] = {}
        layers: list[dict[str, Value]] = []

        def next_line(label: str) -> tuple[int, str]:
            nonlocal pos
            if pos >= len(lines):
                raise DeckError(f"{where} ends before the value of {label} (line {pos + 1})")
            pos += 1
            if len(lines[pos - 1].rstrip("\n")) > MAX_LINE:
                raise DeckError(
                    f"{where}, line {pos}, {label}: found a line longer than "
                    f"{MAX_LINE} characters"
                )
            return pos - 1, lines[pos - 1]

        def read(name: str, label: str) -> tuple[int, Value]:
            form = FIELD[name]["form"]
            kind = "an integer" if _is_int_form(name) else "a number"
            if form.startswith("free"):
                for blank in range(MAX_BLANK_LINES + 2):
                    if blank > MAX_BLANK_LINES:
                        raise DeckError(
                            f"{where}, line {pos + 1}, {label}: found more than "
                            f"{MAX_BLANK_LINES} blank lines, expected {kind}"
                        )
                    i, line = next_line(label)
                    if line.strip(BLANKS + "\n"):
                        break
                item = first_item(line)
                value = parse_int(item) if _is_int_form(name) else parse_real(item)
                if value is None:
                    raise DeckError(
                        f"{where}, line {i + 1}, {label}: found {item!r}, " f"expected {kind}"
                    )
                return i, _read_value(where, i, label, item, value)
            width = _WIDTH[form]
            i, line = next_line(label)
            item = fixed_field(line, width)
            if not item:
                return i, 0 if _is_int_form(name) else 0.0
            value = (
                parse_int(item) if _is_int_form(name) else parse_real(item, _IMPLIED.get(form, 0))
            )
            if value is None:
                raise DeckError(
                    f"{where}, line {i + 1}, {label}: found "
                    f"{line.rstrip(chr(10))[:width]!r}, expected {kind} in "
                    f"columns 1-{width}"
                )
            return i, _read_value(where, i, label, item, value)

        for name in RUN_FIELDS:
            line_of[(None, name)], run[name] = read(name, name)
            if FIELD[name]["unit"] == "Hz" and run[name] < 0:
                raise DeckError(
                    f"{where}, line {line_of[(None, name)] + 1}, {name}: found "
                    f"{run[name]!r}, expected a frequency of at least 0 Hz"
                )
        for name, (lo, hi) in _LIMITS.items():
            if not lo <= run[name] <= hi:
                raise DeckError(
                    f"{where}, line {line_of[(None, name)] + 1}, {name}: found "
                    f"{run[name]}, expected an integer from {lo} to {hi}"
                )
        for i in range(int(run["n_layers"])):
            layer = {}
            for name in LAYER_FIELDS:
                line_of[(i, name)], layer[name] = read(name, f"{name}({i + 1})")
            layers.append(layer)
        deck = cls(run, layers, path, lines, line_of)
        for at, name in line_of:
            deck._orig[(at, name)] = run[name] if at is None else layers[at][name]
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
        any physics (input errors, status 11); returns warnings: values outside
        their plausible range in SI units (a value given in the unit of its
        console label, GPa for akf, g/cm^3 for ro2, is the usual cause)."""
        for key, value in self._items():
            if isinstance(value, int) and not -INT_MAX <= value <= INT_MAX:
                raise DeckError(f"{key[1]}: {value} is outside {-INT_MAX}..{INT_MAX}")
        for name, (lo, hi) in _LIMITS.items():
            if not lo <= self._run[name] <= hi:
                raise DeckError(f"{name}: {self._run[name]} is outside {lo}..{hi}")
        if len(self._layers) != self._run["n_layers"]:
            raise DeckError(
                f"n_layers is {self._run['n_layers']}, the deck holds "
                f"{len(self._layers)} layer(s)"
            )
        nls = [layer["nl"] for layer in self._layers]
        if min(nls) < 0 or sum(nls) < 1:
            raise DeckError(
                f"nl: layer thicknesses {nls}, each must be at least 0 and " f"their sum at least 1"
            )
        for n, layer in enumerate(self._layers, 1):
            if self._run["key_model"] == 0 and layer["phi_layer"] >= layer["phi_a"]:
                if self._run["model"] == 1:
                    raise DeckError(
                        f"layer {n}: phi_a ({layer['phi_a']}) is not above the deck's "
                        f"phi_layer ({layer['phi_layer']}): the programs stop with status 11 "
                        f"on such a permafrost deck even when a porosity map (model = 1) "
                        f"gives the water porosity; set phi_layer below phi_a (a map run "
                        f"uses no other value of it)"
                    )
                raise DeckError(
                    f"layer {n}: permafrost needs phi_layer "
                    f"({layer['phi_layer']}) below phi_a ({layer['phi_a']}); "
                    f"the programs stop with status 11"
                )
        for key, value in self._items():
            if isinstance(value, float) and not math.isfinite(value):
                raise DeckError(
                    f"{key[1]}: {value!r} is not a finite number; the programs " f"refuse it"
                )
        for name in ("freq", "freq_max"):
            if self._run[name] < 0:
                raise DeckError(
                    f"{name}: {self._run[name]!r} is a negative frequency; the "
                    f"programs refuse it"
                )
        model = "permafrost" if self._run["key_model"] == 0 else "shaley_sand"
        warnings = []
        for key, value in self._items():
            if FIELD[key[1]].get("used_by", "both") not in ("both", model):
                continue  # the other rock model ignores this value
            lo_hi = FIELD[key[1]]["plausible"]
            if lo_hi is not None and not lo_hi[0] <= value <= lo_hi[1]:
                where = key[1] if key[0] is None else f"{key[1]}({key[0] + 1})"
                unit = FIELD[key[1]]["unit"]
                warnings.append(
                    f"{where} = {value!r} lies outside the plausible range "
                    f"{lo_hi[0]:g} .. {lo_hi[1]:g} {unit}".rstrip()
                )
        return warnings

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


def read_deck(path: str | Path) -> Deck:
    """Deck.read(path)."""
    return Deck.read(path)
