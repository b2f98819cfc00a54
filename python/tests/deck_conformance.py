"""Does rocklab.Deck read every deck as the programs do?

Mutates a few small decks many times (odd line ends and control characters,
non-ASCII digits, integers at and beyond the programs' limits, exponent
forms, NaN and infinities, blank lines up to and beyond the limit, very long
lines, shifted fixed columns, lost and repeated lines, cut decks, random
bytes) and, for each mutated deck, compares

  - acceptance: the program reads the whole deck (its summary holds the deck
    read) exactly when Deck.read() and Deck.check() accept it;
  - values: every value the program read (its summary, and its echo for
    phi_layer, which the run replaces by its case value) equals the Deck's,
    bit for bit;
  - plausibility warnings: the program warns about the same fields as
    Deck.check();
  - rewriting: a changed copy of an accepted deck (three values replaced, as
    a study writes its decks) differs from the deck in those lines only, and
    the program reads the new values there and the old ones elsewhere.

The base decks read a porosity map that is not there, so a program stops
right after the deck (a mutation that selects the uniform field runs a tiny
grid). The program runs with a limit on its address space, so a grid
mutated to millions of cells ends at once.

    python3 deck_conformance.py [--count 3000] [--seed 1] [--jobs 2] [--show 5]

Prints the counts and each disagreement (up to --show of them); exit status 0
when there is none.
"""

import argparse
import concurrent.futures
import json
import os
import random
import subprocess
import sys
import tempfile
from pathlib import Path

import support

from rocklab import Deck, DeckError  # noqa: E402
from rocklab.deck import FIELD, LAYER_FIELDS, RUN_FIELDS  # noqa: E402

ADDRESS_LIMIT = 2 << 30  # bytes of address space a program may take
WALL_LIMIT_S = 120

# Characters some readers take as line ends or digits, and other odd bytes.
ODD = [
    "\r",
    "\v",
    "\f",
    "\x1c",
    "\x1d",
    "\x1e",
    "\x85",
    "\u2028",
    "\u2029",
    "\x00",
    "\t",
    " ",
    ",",
    "\n",
    "\r\n",
    "\xa0",
    "!",
    "\x7f",
]
INT_TEXTS = [
    "0",
    "1",
    "2",
    "3",
    "7",
    "-1",
    "+1",
    "-0",
    "00001",
    "2147483647",
    "2147483648",
    "-2147483647",
    "-2147483648",
    "4294967296",
    "999999999999",
    "9999999999999",
    "99999999999999",
    "1" * 40,
    "0" * 30 + "2",
    "1.0",
    "1e3",
    "0x10",
    "1_0",
    "+-1",
    "--1",
    "",
    " ",
    "\u0663",
    "\uff11",
    "\u00b2",
    "1\u0663",
    "12345",
    "123456",
    "1,2",
    "3 4",
    "\t3",
    ",",
    "nan",
    "inf",
]
REAL_TEXTS = [
    "0.0",
    "1.5",
    "3",
    "3.",
    ".5",
    "5.",
    ".",
    "-0.0",
    "+2.5",
    "1e400",
    "-1e400",
    "1e-400",
    "4.9e-324",
    "1.7976931348623157e308",
    "1.7976931348623159e308",
    "nan",
    "NaN",
    "-inf",
    "+.nan",
    "Infinity",
    "infinit",
    "1.5D3",
    "1.5d3",
    "1.5q-2",
    "2.5+3",
    "2.5-3",
    "e5",
    "1e",
    "1e+",
    "1E0000000000000000001",
    "1e99999999999999",
    "1e9999999999999",
    "0." + "0" * 100010 + "1E100005",
    "\u0663.0",
    "1.\uff15",
    "1_000.0",
    "0x1p3",
    "1.0.0",
    "1.5e3.0",
    "+-1.0",
    "1,5",
    "1 5",
    "2250000000",
    "0.001",
    "1e-6",
    "-100.0",
    "1000.0",
    "0.35",
    "0.25",
    "1.0e-12",
    "10000.0 ! comment",
    "12345678901234567890.5",
    "1" * 25 + ".0",
]


def _encode(text):
    """Deck bytes: characters beyond Latin-1 in UTF-8, the rest as one byte."""
    return b"".join(c.encode("utf-8") if c > "\xff" else c.encode("latin-1") for c in text)


def base_decks():
    """Small decks, as text, that read a missing porosity map (model = 1)."""
    plain = support.deck_text(nx=4, ny=3, model=1)
    shaley = support.deck_text(nx=2, ny=2, model=1, rock=support.SHALEY)
    two = Deck.parse(plain).replace(n_layers=2).replace(layer=2, nl=1, eta=0.002).text()
    commented = (
        (support.EXAMPLES / "patchy_permafrost_40" / "patchy_permafrost_40.deck")
        .read_text(encoding="latin-1")
        .replace("40                   ! nx", "3    ! nx")
        .replace("40                   ! ny", "2,   ! ny")
    )
    crlf = support.deck_text(nx=3, ny=3, model=1).replace("\n", "\r\n")
    blank_lines = support.deck_text(nx=2, ny=3, model=1).replace("\n3\n", "\n\n \n\t\n3, 9\n", 1)
    return [plain, shaley, two, commented, crlf, blank_lines]


def mutate(text, rng):
    """One to three mutations of a deck text."""
    for _ in range(rng.choice((1, 1, 2, 3))):
        lines = text.split("\n")
        k = rng.randrange(len(lines))
        op = rng.randrange(14)
        if op == 0:  # an odd character anywhere
            at = rng.randrange(len(text) + 1)
            text = text[:at] + rng.choice(ODD) + text[at:]
        elif op == 1:  # an odd character at a line's end
            lines[k] += rng.choice(ODD)
            text = "\n".join(lines)
        elif op in (2, 3):  # another value text in a line
            texts = INT_TEXTS if rng.random() < 0.5 else REAL_TEXTS
            new = rng.choice(texts)
            keep = lines[k][20:] if rng.random() < 0.5 else ""
            lines[k] = (
                " " * rng.choice((0, 0, 1, 3, 4, 6, 15, 19, 20))
                + new
                + (" " * rng.choice((0, 1, 10)) + keep if keep else "")
            )
            text = "\n".join(lines)
        elif op == 4:  # a line lost
            del lines[k]
            text = "\n".join(lines)
        elif op == 5:  # a line repeated
            lines.insert(k, lines[k])
            text = "\n".join(lines)
        elif op == 6:  # blank lines, up to and beyond the limit
            n = rng.choice((1, 2, 5, 9999, 10000, 10001, 10002))
            blank = rng.choice(("", " ", "\t", "\r", " \r", "\f"))
            lines[k:k] = [blank] * n
            text = "\n".join(lines)
        elif op == 7:  # the deck cut short
            text = text[: rng.randrange(len(text) + 1)]
        elif op == 8:  # a random byte
            at = rng.randrange(max(1, len(text)))
            text = text[:at] + chr(rng.randrange(256)) + text[at + 1 :]
        elif op == 9:  # other line ends throughout
            text = text.replace(
                "\n", rng.choice(("\r\n", "\r", "\n\r", "\f\n", "\x85", "\u2028", "\v\n"))
            )
        elif op == 10:  # a non-ASCII digit
            digits = [i for i, c in enumerate(text) if c in "0123456789"]
            if digits:
                at = rng.choice(digits)
                text = (
                    text[:at]
                    + chr(rng.choice((0x660, 0x6F0, 0x966, 0xFF10, 0x1D7CE)) + int(text[at]))
                    + text[at + 1 :]
                )
        elif op == 11:  # a value shifted across its columns
            lines[k] = " " * rng.choice((1, 2, 4, 5, 10, 16, 19, 20, 21)) + lines[k]
            text = "\n".join(lines)
        elif op == 12:  # the decimal point of a value dropped
            head = lines[k][:20].replace(".", "", 1)
            lines[k] = head + lines[k][20:]
            text = "\n".join(lines)
        else:  # a very long line (rarely: a megabyte)
            n = (1 << 20) + rng.choice((-30, 0, 1, 40)) if rng.random() < 0.1 else 3000
            lines[k] += " " * rng.randrange(n)
            text = "\n".join(lines)
    return text


# ------------------------------------------------------------ the program


def echo_phi_layer(stdout):
    label = FIELD["phi_layer"]["label"]
    return [
        float(line[1 + len(label) :]) for line in stdout.splitlines() if line[1:].startswith(label)
    ]


def program_reading(program, data):
    """What the program read: None when it did not read the whole deck, else
    (values, warned fields). None, None when the run did not end in time."""
    with tempfile.TemporaryDirectory(prefix="deck_conformance_") as t:
        try:
            r = subprocess.run(
                [
                    "/bin/sh",
                    "-c",
                    f"ulimit -v {ADDRESS_LIMIT >> 10} && " 'exec "$0" --summary s.json',
                    str(program),
                ],
                input=data,
                capture_output=True,
                cwd=t,
                timeout=WALL_LIMIT_S,
            )
        except subprocess.TimeoutExpired:
            return "timeout"
        try:
            summary = json.loads((Path(t) / "s.json").read_text())
        except (OSError, ValueError):
            return f"no summary (exit status {r.returncode})"
    deck = summary.get("deck")
    if deck is None:
        return None
    stdout = r.stdout.decode("latin-1")
    for layer, phi in zip(deck["layers"], echo_phi_layer(stdout)):
        layer["phi_layer"] = phi
    warned = set()
    for line in r.stderr.decode("latin-1").splitlines():
        if line.startswith("warning in standard input") and "plausible range" in line:
            warned.add(line.split(", field ", 1)[1].split(":", 1)[0])
    return deck, warned


# ------------------------------------------------------------ the package


def python_reading(data):
    """What rocklab.Deck reads: None when it refuses the deck, else (deck,
    warned fields)."""
    with tempfile.TemporaryDirectory(prefix="deck_conformance_") as t:
        path = Path(t) / "deck"
        path.write_bytes(data)
        try:
            deck = Deck.read(path)
            warnings = deck.check()
        except DeckError:
            return None
    return deck, {w.split(" = ", 1)[0] for w in warnings}


def _same(a, b):
    """Equal values of one kind, floats bit for bit (the sign of zero too)."""
    if isinstance(a, float) or isinstance(b, float):
        return isinstance(a, float) and isinstance(b, float) and repr(a) == repr(b)
    return type(a) is type(b) and a == b


def value_differences(prog, deck):
    out = []
    for name in RUN_FIELDS:
        if not _same(prog[name], deck[name]):
            out.append(f"{name}: program {prog[name]!r}, Deck {deck[name]!r}")
    if len(prog["layers"]) != len(deck.layers):
        return out + [f"layers: program {len(prog['layers'])}, Deck {len(deck.layers)}"]
    for n, (a, b) in enumerate(zip(prog["layers"], deck.layers), 1):
        for name in LAYER_FIELDS:
            if not _same(a[name], b[name]):
                out.append(f"{name}({n}): program {a[name]!r}, Deck {b[name]!r}")
    return out


def changes_for(deck, rng):
    """Three new values, as a study would set them."""
    return {
        "freq": rng.choice((1.0, 2.5e3, 123.456)),
        "eta": rng.choice((0.002, 1.5e-3, 0.0012345678901234)),
        "nx": rng.choice((2, 5)),
    }


def rewrite_differences(program, data, deck, rng):
    """A changed copy of the deck: only the changed lines differ, and the
    program reads the new values."""
    changes = changes_for(deck, rng)
    new = deck.replace(**changes)
    old_lines, new_lines = deck.text().split("\n"), new.text().split("\n")
    if deck.text() != data.decode("latin-1"):
        return ["the deck's text is not the file's"]
    lines = {deck._line_of[(None, "freq")], deck._line_of[(None, "nx")]} | {
        deck._line_of[(n, "eta")] for n in range(deck["n_layers"])
    }
    out = []
    if len(old_lines) != len(new_lines):
        out.append(f"{len(old_lines)} lines became {len(new_lines)}")
    else:
        moved = [
            i + 1 for i, (a, b) in enumerate(zip(old_lines, new_lines)) if a != b and i not in lines
        ]
        if moved:
            out.append(f"lines {moved[:5]} changed though they hold no changed value")
    got = program_reading(program, new.text().encode("latin-1"))
    if not isinstance(got, tuple):
        return out + [f"the program does not read the changed deck ({got})"]
    return out + [f"changed deck: {d}" for d in value_differences(got[0], new)]


def compare(program, data, rng):
    """('both' | 'neither' | 'disagree' | 'inconclusive', details)."""
    prog = program_reading(program, data)
    if isinstance(prog, str):
        return "inconclusive", [prog]
    mine = python_reading(data)
    if prog is None and mine is None:
        return "neither", []
    if prog is None or mine is None:
        who = "the program" if prog is not None else "Deck"
        return "disagree", [f"only {who} accepts the deck"]
    details = value_differences(prog[0], mine[0])
    if prog[1] != mine[1]:
        details.append(f"warned fields: program {sorted(prog[1])}, Deck {sorted(mine[1])}")
    if rng.random() < 0.25:
        details += rewrite_differences(program, data, mine[0], rng)
    return ("disagree" if details else "both"), details


def cases(count, seed):
    rng = random.Random(seed)
    bases = base_decks()
    for i in range(count):
        base = bases[i % len(bases)]
        yield i, _encode(mutate(base, rng) if i >= len(bases) else base), rng.random()


def run(count, seed=1, jobs=2, program=None):
    """Counts of the outcomes and the disagreements [(index, deck bytes, details)]."""
    program = program or support.bin_dir() / "column_sweep"
    counts = {"both": 0, "neither": 0, "disagree": 0, "inconclusive": 0}
    found = []

    def one(case):
        i, data, r = case
        return i, data, compare(program, data, random.Random(r))

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for i, data, (kind, details) in pool.map(one, cases(count, seed)):
            counts[kind] += 1
            if kind in ("disagree", "inconclusive"):
                found.append((i, data, details))
    return counts, found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=min(2, os.cpu_count() or 1))
    ap.add_argument("--show", type=int, default=5)
    args = ap.parse_args(argv)
    counts, found = run(args.count, args.seed, args.jobs)
    for i, data, details in found[: args.show]:
        print(f"deck {i}: {'; '.join(details)}\n  {data[:300]!r}")
    print(
        f"{args.count} decks: {counts['both']} read alike by both, {counts['neither']} "
        f"refused by both, {counts['disagree']} disagreements, "
        f"{counts['inconclusive']} inconclusive"
    )
    return 1 if counts["disagree"] or counts["inconclusive"] else 0


if __name__ == "__main__":
    sys.exit(main())
