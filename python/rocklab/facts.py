"""The programs' own facts, read from programs.json: the programs, the water
porosity each uses for a layered deck, the map file each reads and its
layout, every status with its meaning, the deck reader's limits, the tests
a program runs (--test) and the estimates each yields. The
file is generated from the C++ and checked by its tests; rocklab keeps no
copy of these facts."""

import json
from pathlib import Path
from typing import Any

import numpy as np

_FACTS: dict[str, Any] = json.loads((Path(__file__).resolve().parent / "programs.json").read_text())

PROGRAMS: tuple[str, ...] = tuple(p["name"] for p in _FACTS["programs"])
# The water porosity each program uses for every cell of a layered deck.
CASE_PHIW: dict[str, float] = {p["name"]: p["case_phiw"] for p in _FACTS["programs"]}
# Porosity map file read by each program when the deck has model = 1, and
# its layout: "column" (one value per line) or "triplet" (j k phiw).
MAP_FILE: dict[str, str] = {p["name"]: p["map_file"] for p in _FACTS["programs"]}
MAP_LAYOUT: dict[str, str] = {p["name"]: p["map_layout"] for p in _FACTS["programs"]}

COMPLETE: int = next(s["status"] for s in _FACTS["statuses"] if s["name"] == "NormalEnd")
STATUS_MEANING: dict[int, str] = {s["status"]: s["meaning"] for s in _FACTS["statuses"]}


def _snake(name: str) -> str:
    return "".join(f"_{c.lower()}" if c.isupper() else c for c in name).lstrip("_")


def status_flags(extra: dict[int, str] | None = None) -> dict[str, Any]:
    """CF flag_values and flag_meanings of a status variable: every status
    of the programs by its name (normal_end is 40, a complete run), with the
    extra ones given ({-1: "not_run"})."""
    flags = {s["status"]: _snake(s["name"]) for s in _FACTS["statuses"]}
    flags.update(extra or {})
    values = sorted(flags)
    return {
        "flag_values": np.array(values, dtype=np.int32),
        "flag_meanings": " ".join(flags[v] for v in values),
    }


# Integer limits of the deck reader: {field: (least, largest)}, the most
# blank lines it skips before a free-format value, and the longest line the
# programs read from a deck or a map (a longer one is an input error).
DECK_LIMITS: dict[str, tuple[int, int]] = {
    k: (v[0], v[1]) for k, v in _FACTS["deck_limits"].items() if isinstance(v, list)
}
MAX_BLANK_LINES: int = _FACTS["deck_limits"]["max_blank_lines"]
MAX_LINE: int = _FACTS["deck_limits"]["max_line"]


# The tests a program runs (its --test option), in the programs' order; the
# one a program runs without --test; each test in words and its load.
TESTS: tuple[str, ...] = tuple(t["name"] for t in _FACTS["tests"])
PROGRAM_DEFAULT_TEST: str = next(t["name"] for t in _FACTS["tests"] if t["program_default"])
TEST_NAMES: dict[str, str] = {t["name"]: t["title"] for t in _FACTS["tests"]}
TEST_LOADS: dict[str, str] = {t["name"]: t["load"] for t in _FACTS["tests"]}
# The estimates each test yields, by the names of the summary.
TEST_ESTIMATES: dict[str, tuple[str, ...]] = {
    t["name"]: tuple(t["estimates"]) for t in _FACTS["tests"]
}

# The strain-controlled tests each test runs on the sample (its plate
# tests; none for the tests whose answers are estimates), and the tests that
# run any: their answer is the rock's stiffness (the summary's "stiffness").
TEST_PLATE_TESTS: dict[str, tuple[str, ...]] = {
    t["name"]: tuple(t.get("plate_tests") or ()) for t in _FACTS["tests"]
}
STIFFNESS_TESTS: tuple[str, ...] = tuple(t for t in TESTS if TEST_PLATE_TESTS[t])

# The estimates, by the names the results use: those that are the rock's
# equivalent P-wave modulus first, then the responses of the test, each group
# in the programs' order; what each is, in words.
ESTIMATES: tuple[str, ...] = tuple(
    e["name"] for e in sorted(_FACTS["estimates"], key=lambda e: not e["rock_modulus"])
)
ESTIMATE_NAMES: dict[str, str] = {e["name"]: e["label"] for e in _FACTS["estimates"]}
ROCK_MODULUS_ESTIMATES: frozenset[str] = frozenset(
    e["name"] for e in _FACTS["estimates"] if e["rock_modulus"]
)
