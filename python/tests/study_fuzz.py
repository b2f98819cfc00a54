"""Mutated study files through `rocklab study plan` and `rocklab study run`.

Mutates a few study files (values replaced by numbers at and beyond every
limit, NaN, infinities, texts, lists, tables and dates; keys lost, repeated,
renamed or added; tables added; characters inserted; files cut) and, for each
mutated file, checks that

  - neither command lets an exception through (no Python traceback): each
    ends with status 0 or 2 and its own messages;
  - plan and run refuse exactly the same files, with the same message: run
    is started with a folder of programs that does not exist, so a study
    it accepts ends at the program look-up, after every check.

    python3 study_fuzz.py [--count 3000] [--seed 1] [--show 5]

Prints the counts and each fault found (up to --show); exit status 0 when
there is none.
"""

import argparse
import io
import random
import sys
import tempfile
import traceback
from pathlib import Path

import support

from rocklab import cli  # noqa: E402
from rocklab.forms import format_e12_4  # noqa: E402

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


def _main(argv):
    """(exit status, standard error, traceback or None) of rocklab ARGV run
    in this process."""
    out, err = io.StringIO(), io.StringIO()
    try:
        code = cli.main(argv, out=out, err=err)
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


def check(folder, text):
    """(faults, accepted) of one study file: faults [] when there is none;
    accepted whether plan accepts it."""
    path = Path(folder) / "study.toml"
    path.write_bytes(text.encode("utf-8", "surrogateescape"))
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


def run(count, seed=1):
    """(counts, faults): counts of accepted and refused files; faults
    [(index, text, messages)]."""
    rng = random.Random(seed)
    counts = {"accepted": 0, "refused": 0, "faults": 0}
    found = []
    with tempfile.TemporaryDirectory(prefix="study_fuzz_") as t:
        setup(t)
        for i in range(count):
            base = BASES[i % len(BASES)]
            text = base if i < len(BASES) else mutate(base, rng)
            faults, accepted = check(t, text)
            if faults:
                counts["faults"] += 1
                found.append((i, text, faults))
            else:
                counts["accepted" if accepted else "refused"] += 1
    return counts, found


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--count", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--show", type=int, default=5)
    args = ap.parse_args(argv)
    counts, found = run(args.count, args.seed)
    for i, text, faults in found[: args.show]:
        print(f"study {i}:\n{text}\n  " + "\n  ".join(faults))
    print(
        f"{args.count} study files: {counts['accepted']} accepted and "
        f"{counts['refused']} refused alike by plan and run, {counts['faults']} with a "
        f"traceback or a difference"
    )
    return 1 if counts["faults"] else 0


if __name__ == "__main__":
    sys.exit(main())
