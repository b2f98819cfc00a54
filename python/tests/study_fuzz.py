"""Mutated study files through `rocklab study plan` and `rocklab study run`.

Mutates a few study files (values replaced by numbers at and beyond every
limit, NaN, infinities, texts, lists, tables and dates; keys lost, repeated,
renamed or added; tables added; characters inserted; files cut) and, with
--bytes, their bytes too (bytes that are not UTF-8, NUL bytes, a sequence cut
short, a line beyond the programs' longest) with paths that name a device, a
FIFO, a directory, a file beyond its bound or hold a NUL byte, as the study
file itself and as its deck and maps; for each mutated file, checks that

  - neither command lets an exception through (no Python traceback): each
    ends with status 0 or 2 and its own messages;
  - plan and run refuse exactly the same files, with the same message: run
    is started with a folder of programs that does not exist, so a study
    it accepts ends at the program look-up, after every check.

    python3 study_fuzz.py [--count 3000] [--seed 1] [--show 5] [--bytes]

Each command gets at most CHECK_S seconds and the process at most
ADDRESS_SPACE bytes while the files are checked: a reader that waits on a
FIFO or reads an endless file is a fault, not a hang.

Prints the counts and each fault found (up to --show); exit status 0 when
there is none.
"""

import argparse
import contextlib
import io
import os
import random
import resource
import signal
import sys
import tempfile
import traceback
from pathlib import Path

import support

from rocklab import cli  # noqa: E402
from rocklab.facts import MAX_LINE  # noqa: E402
from rocklab.forms import format_e12_4  # noqa: E402
from rocklab.safe_read import DECK_FILE, MAP_FILE, STUDY_FILE  # noqa: E402

CHECK_S = 120
ADDRESS_SPACE = 8 << 30

BASES = [
    support.STUDY,
    """\
[study]
deck = "small.deck"
program = "column_sweep"

[frequency]
first = 1.0
last = 1.0e4
points = 5
spacing = "log"

[parameters]
nx = [4, 6]
phi_a = [0.35, 0.4]

[maps]
kind = "patchy"
seeds = [1]
corr = [1.0, 2.0]
low = 0.05
high = 0.3
""",
    """\
[study]
deck = "small.deck"
programs = ["column_sweep_b"]

[frequency]
first = 10.0
last = 100.0
points = 3
spacing = "linear"

[maps]
files = ["a.frac", "b.dat"]
""",
    """\
[study]
deck = "small.deck"

[parameters]
eta = [0.001, 0.002]
nl = 2
key_model = 0
""",
]

VALUES = [
    "0",
    "1",
    "-1",
    "2",
    "7",
    "0.5",
    "1.5",
    "-0.0",
    "1e308",
    "-1e308",
    "1e-320",
    "nan",
    "-nan",
    "inf",
    "-inf",
    "9223372036854775807",
    "-9223372036854775808",
    "4294967295",
    "4294967296",
    "2147483648",
    "1000000",
    "1000001",
    "1000000000",
    "0.2",
    "0.3",
    '"column_sweep"',
    '"triplet"',
    '""',
    '"small.deck"',
    '"a.frac"',
    '"../x"',
    '"/dev/null"',
    '"."',
    '"b.dat"',
    '"log"',
    '"linear"',
    '"patchy"',
    '"fractal"',
    "true",
    "false",
    "[]",
    "[1]",
    "[1, 1]",
    "[0.001, 0.001]",
    "[nan]",
    "[inf, 1.0]",
    "[[1.0]]",
    '["a", 1]',
    "[true]",
    "[0]",
    "[4294967296]",
    "[-1]",
    "[1.0e-13, 1.0e-13]",
    "[1.2345678901234567e-13, 1.2345678901234568e-13]",
    "{a = 1}",
    "1979-05-27",
    "07:32:00",
    "1979-05-27T07:32:00Z",
    '"""x"""',
    "[" + ", ".join(["1.0"] * 50) + "]",
    "[" + ", ".join(str(i) for i in range(2, 200)) + "]",
    "0x10",
    "1_000",
    "+1.0",
]
# Paths that no reader may read whole or wait on (made by setup()).
PATHS = [
    '"/dev/zero"',
    '"/dev/urandom"',
    '"fifo"',
    '"dir"',
    '"huge.deck"',
    '"huge.frac"',
    '"long.deck"',
    '"nul.deck"',
    '"latin1.deck"',
    '"small\\u0000.deck"',
    '"a.frac\\u0000"',
    '["fifo"]',
    '["/dev/zero"]',
    '["huge.frac"]',
    '["dir", "a.frac"]',
    '["a\\u0000.frac"]',
]
# Bytes that are not UTF-8 (a lone continuation byte, a lead byte without its
# continuation, overlong forms, surrogates, beyond U+10FFFF), NUL and others.
BYTES = [
    b"\xe9",
    b"\xff",
    b"\xfe",
    b"\x80",
    b"\xc3",
    b"\xc3\x28",
    b"\xc0\xaf",
    b"\xe0\x80\xaf",
    b"\xed\xa0\x80",
    b"\xf4\x90\x80\x80",
    b"\xf5",
    b"\x00",
    b"\x00\x00\x00",
    b"\xef\xbb\xbf",
    b"\r",
    b"\x1b",
    b"\x7f",
]
KEYS = [
    "name",
    "deck",
    "program",
    "programs",
    "first",
    "last",
    "points",
    "spacing",
    "values",
    "kind",
    "seeds",
    "files",
    "corr",
    "share",
    "low",
    "high",
    "beta",
    "mean",
    "std",
    "min",
    "max",
    "nx",
    "ny",
    "eta",
    "akf",
    "model",
    "key_model",
    "n_layers",
    "nl",
    "freq",
    "phi_a",
    "phi_layer",
    "n_freq",
    "capa_1_0",
    "viscosity",
    "layers",
]
TABLES = [
    "[study]",
    "[frequency]",
    "[parameters]",
    "[maps]",
    "[extra]",
    "[[study]]",
    "[parameters.eta]",
    "[maps.files]",
]


def mutate(text, rng):
    for _ in range(rng.choice((1, 1, 2, 3))):
        lines = text.split("\n")
        k = rng.randrange(len(lines))
        op = rng.randrange(9)
        if op in (0, 1, 2):  # another value
            if "=" in lines[k]:
                key = lines[k].split("=", 1)[0]
                lines[k] = f"{key}= {rng.choice(VALUES)}"
            else:
                lines.insert(k, f"{rng.choice(KEYS)} = {rng.choice(VALUES)}")
        elif op == 3:  # a line lost
            del lines[k]
        elif op == 4:  # a line repeated
            lines.insert(k, lines[k])
        elif op == 5:  # a key renamed
            if "=" in lines[k]:
                lines[k] = rng.choice(KEYS) + " =" + lines[k].split("=", 1)[1]
        elif op == 6:  # a table added
            lines.insert(k, rng.choice(TABLES))
        elif op == 7:  # a character
            at = rng.randrange(len(text) + 1)
            text = text[:at] + rng.choice("[]{}=\"'#,.\n\x00\\é") + text[at:]
            continue
        else:  # cut short
            text = text[: rng.randrange(len(text) + 1)]
            continue
        text = "\n".join(lines)
    return text


def mutate_bytes(data, rng):
    """data with one to three byte-level faults."""
    for _ in range(rng.choice((1, 1, 2, 3))):
        at = rng.randrange(len(data) + 1)
        op = rng.randrange(16)
        if op < 8:  # a byte that is not UTF-8, a NUL, a control character
            data = data[:at] + rng.choice(BYTES) + data[at:]
        elif op < 12:  # a byte replaced by any
            if data:
                at = min(at, len(data) - 1)
                data = data[:at] + bytes([rng.randrange(256)]) + data[at + 1 :]
        elif op < 15:  # a character of two to four bytes, cut short
            char = rng.choice(("é", "€", "𝄞")).encode()
            data = data[:at] + char[: rng.randrange(1, len(char))]
        else:  # a line beyond the programs' longest
            data = data[:at] + b"#" + b"x" * (MAX_LINE + rng.choice((0, 1, 100))) + data[at:]
    return data


def mutate_paths(data, rng):
    """data whose deck or maps are a path that no reader may read whole or
    wait on (PATHS), once or twice."""
    for _ in range(rng.choice((1, 1, 2))):
        lines = data.split(b"\n")
        at_key = [k for k, line in enumerate(lines) if line.startswith((b"deck", b"files"))]
        value = rng.choice(PATHS).encode()
        if at_key:
            k = rng.choice(at_key)
            lines[k] = lines[k].split(b"=")[0] + b"= " + value
        else:
            lines.insert(rng.randrange(len(lines) + 1), b"deck = " + value)
        data = b"\n".join(lines)
    return data


def _alarm(signum, frame):
    raise TimeoutError(f"a command took longer than {CHECK_S} s")


def _main(argv):
    """(exit status, standard error, traceback or None) of rocklab ARGV run
    in this process."""
    out, err = io.StringIO(), io.StringIO()
    try:
        signal.alarm(CHECK_S)
        try:
            code = cli.main(argv, out=out, err=err)
        finally:
            signal.alarm(0)
    except SystemExit as e:  # argparse
        code = e.code
    except BaseException:
        return None, err.getvalue(), traceback.format_exc()
    return code, err.getvalue(), None


def setup(folder):
    folder = Path(folder)
    (folder / "small.deck").write_text(support.deck_text())
    values = [0.05 + 0.01 * (i % 20) for i in range(30)]
    (folder / "a.frac").write_text("".join(format_e12_4(v) + "\n" for v in values))
    (folder / "b.dat").write_text(
        "".join(f"{i % 6 + 1} {i // 6 + 1} {v}\n" for i, v in enumerate(values[::-1]))
    )
    deck = support.deck_text()
    os.mkfifo(folder / "fifo")
    (folder / "dir").mkdir()
    # Sparse: beyond their bounds without taking the disk.
    for name, bound in (("huge.deck", DECK_FILE), ("huge.frac", MAP_FILE)):
        with open(folder / name, "wb") as f:
            f.write(deck.encode())
            f.truncate(bound.max_size + 1)
    (folder / "long.deck").write_text(deck + "#" + "x" * (MAX_LINE + 1) + "\n")
    (folder / "nul.deck").write_bytes(deck.encode().replace(b"\n", b"\x00\n", 3))
    (folder / "latin1.deck").write_bytes(deck.encode() + b"# caf\xe9\n")
    with open(folder / "huge.toml", "wb") as f:
        f.write(support.STUDY.encode())
        f.truncate(STUDY_FILE.max_size + 1)


# Study files no reader may read whole or wait on (made by setup()).
STUDY_PATHS = ["/dev/zero", "fifo", "dir", "huge.toml", "study\0.toml", "long.deck"]


def check(folder, text, path=None):
    """(faults, accepted) of one study file (text or bytes, or the file at
    path): faults [] when there is none; accepted whether plan accepts it."""
    if path is None:
        path = Path(folder) / "study.toml"
        data = text if isinstance(text, bytes) else text.encode("utf-8", "surrogateescape")
        path.write_bytes(data)
    faults = []
    plan = _main(["study", "plan", str(path)])
    run = _main(
        [
            "study",
            "run",
            str(path),
            "--out",
            str(Path(folder) / "out"),
            "--workers",
            "1",
            "--bin",
            str(Path(folder) / "no-programs"),
        ]
    )
    for name, (code, err, tb) in (("plan", plan), ("run", run)):
        if tb or "Traceback" in err:
            faults.append(f"{name}: traceback\n{tb or err}")
        elif code not in (0, 2):
            faults.append(f"{name}: exit status {code}: {err.strip()}")
    if faults:
        return faults, False
    if plan[0] == 2:
        refusal = plan[1].strip().replace("rocklab study plan: ", "rocklab study run: ", 1)
        if run[0] != 2 or run[1].strip() != refusal:
            faults.append(f"plan refuses ({plan[1].strip()}) but run says: {run[1].strip()}")
    elif "not found" not in run[1]:
        faults.append(f"plan accepts but run says: {run[1].strip()}")
    return faults, plan[0] == 0


@contextlib.contextmanager
def bounded():
    """SIGALRM ends a command (see _main); the address space is capped."""
    old_handler = signal.signal(signal.SIGALRM, _alarm)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    cap = ADDRESS_SPACE if hard == resource.RLIM_INFINITY else min(ADDRESS_SPACE, hard)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        signal.signal(signal.SIGALRM, old_handler)


def run(count, seed=1, raw=False):
    """(counts, faults): counts of accepted and refused files; faults
    [(index, text, messages)]. raw: half the files get byte-level faults
    or paths of PATHS, and the study files of STUDY_PATHS are tried first."""
    rng = random.Random(seed)
    counts = {"accepted": 0, "refused": 0, "faults": 0}
    found = []
    with tempfile.TemporaryDirectory(prefix="study_fuzz_") as t, bounded():
        setup(t)

        def tally(i, text, result):
            faults, accepted = result
            if faults:
                counts["faults"] += 1
                found.append((i, text, faults))
            else:
                counts["accepted" if accepted else "refused"] += 1

        if raw:
            for name in STUDY_PATHS:
                tally(name, name, check(t, None, os.path.join(t, name)))
        for i in range(count):
            base = BASES[i % len(BASES)]
            text = base if i < len(BASES) else mutate(base, rng)
            if raw and i >= len(BASES) and (i // len(BASES)) % 2:
                faults = mutate_paths if (i // len(BASES)) % 4 == 1 else mutate_bytes
                text = faults(text.encode("utf-8", "surrogateescape"), rng)
            tally(i, text, check(t, text))
    return counts, found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--show", type=int, default=5)
    ap.add_argument("--bytes", action="store_true", help="mutate the bytes and paths too")
    args = ap.parse_args(argv)
    counts, found = run(args.count, args.seed, args.bytes)
    for i, text, faults in found[: args.show]:
        shown = text[:2000] if isinstance(text, (str, bytes)) else text
        print(f"study {i}:\n{shown!r}\n  " + "\n  ".join(f[:2000] for f in faults))
    print(
        f"{sum(counts.values())} study files: {counts['accepted']} accepted and "
        f"{counts['refused']} refused alike by plan and run, {counts['faults']} with a "
        f"traceback or a difference"
    )
    return 1 if counts["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
