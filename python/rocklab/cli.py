"""The rocklab command: run, maps, make-map, sweep, study, export.

Exit statuses: 0 done; 1 done in part (a run that did not complete, a map
that could not be drawn, a sweep point that failed); 2 nothing done (bad
arguments, deck, folder or program).
"""

import argparse
import math
import os
import signal
import sys
import warnings
from pathlib import Path

from . import __version__, export, makemap, maps, options, stiffness, sweep, version
from .study import cli as study_cli
from .deck import Deck, DeckError
from .programs import ProgramNotFound, ProgramWarning, RunError, find_program, run
from .mapfiles import MapProblem, read_porosity_map
from .facts import ESTIMATE_NAMES, TEST_NAMES
from .results import load_run
from .run_facts import run_facts
from .runfolder import RunFolderError


class CommandError(Exception):
    pass


def _load(folder, h, deck):
    try:
        return load_run(folder, h=h, deck=deck)
    except RunFolderError as e:
        raise CommandError(str(e)) from None


def _row(label, velocity, inv_q, m_re=None, m_im=None):
    text = f"{label:<54}{velocity:>15.8g}{inv_q:>14.6g}"
    if m_re is not None:
        text += f"{m_re:>14.6g}{m_im:>14.6g}"
    return text


def resolution_line(attrs):
    """The resolution of a run in words; None when the run does not give it."""
    if attrs.get("resolution_min_diffusion_length") is None:
        return None
    d, h = attrs["resolution_min_diffusion_length"], attrs.get("resolution_cell_side", math.nan)
    ratio = attrs.get("resolution_cells_per_length", d / h if h else math.nan)
    where = ""
    if attrs.get("resolution_cell_j") is not None:
        where = f" (cell ({attrs['resolution_cell_j']}, {attrs['resolution_cell_k']}))"
    freq = attrs.get("resolution_frequency")
    at = f" at {freq:g} Hz" if freq is not None else ""
    err = attrs.get("resolution_estimated_error")
    tol = attrs.get("resolution_tolerance", 0.01)
    if attrs.get("resolution_uniform"):
        verdict = "a uniform sample, exact on any grid"
    elif err is None:
        verdict = "resolved" if attrs.get("resolution_resolved") else "not resolved"
    else:
        off = "100 % or more" if err >= 1 else f"{100 * err:.2g} %"
        if attrs.get("resolution_resolved"):
            verdict = f"estimated error of 1000/Q {off}, within {100 * tol:.2g} %"
        else:
            verdict = (
                f"estimated error of 1000/Q {off}, above {100 * tol:.2g} %: "
                "run with --grade, or refine the grid for this frequency"
            )
    graded = ""
    if attrs.get("resolution_graded"):
        nx, ny = attrs.get("resolution_graded_nx"), attrs.get("resolution_graded_ny")
        graded = f" (graded grid of {nx} x {ny} cells)" if nx and ny else " (graded grid)"
    return (
        f"resolution{at}: smallest pressure diffusion length {d * 1e3:.3g} mm{where}, "
        f"{ratio:.3g} cells of {h * 1e3:.3g} mm{graded}: {verdict}"
    )


def _print_result(ds, out, folder=None):
    """The console table of a run; the run folder named as the user gave it."""
    facts = run_facts(ds)
    test = facts.get("test", "")
    freq = f" at {float(ds.frequency):g} Hz" if "frequency" in ds.coords else ""
    print(
        f"status {facts.get('status', '?')} ({facts.get('meaning', '')}), "
        f"{TEST_NAMES.get(test, test)}{freq}, run folder {folder or facts['run_folder']}",
        file=out,
    )
    if "estimate" in ds.coords:
        print(
            f"{'estimate':<54}{'velocity (m/s)':>15}{'1000/Q':>14}{'Re M (Pa)':>14}"
            f"{'Im M (Pa)':>14}",
            file=out,
        )
        rows = list(ds.estimate.values)
        for e in rows:
            one = ds.sel(estimate=e)
            if e == "plate":
                label = "the rock's equivalent P-wave modulus (plate)"
            else:
                if e == [r for r in rows if r != "plate"][0]:
                    print(
                        f"responses of the {TEST_NAMES.get(test, test)} (load over strain, "
                        f"not moduli of the rock):",
                        file=out,
                    )
                label = "  " + ESTIMATE_NAMES[e]
            print(
                _row(
                    label,
                    float(one.velocity),
                    float(one.inv_q_1000),
                    float(one.modulus_re),
                    float(one.modulus_im),
                ),
                file=out,
            )
    stiffness.print_run(ds, out)
    if "vp1" in ds and ds.sizes.get("planewave_cell"):
        last = ds.isel(planewave_cell=-1)
        cell = f"({int(last.planewave_j)}, {int(last.planewave_k)})"
        print(
            _row(
                f"plane wave, fast P, in the medium of cell {cell}",
                float(last.vp1),
                float(last.inv_q_1000_p1),
            ),
            file=out,
        )
    line = resolution_line(facts)
    if line:
        print(line, file=out)


def cmd_run(args, out, err):
    deck = Deck.read(args.deck)
    deck.check()  # what the programs refuse; their warnings come from the run
    folder = Path(args.out) if args.out else Path.cwd() / f"run_{Path(args.deck).stem}"
    porosity = None
    if args.map:
        porosity = read_porosity_map(args.map, deck["nx"], deck["ny"])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ProgramWarning)
        try:
            ds = run(
                deck,
                program=args.program,
                porosity=porosity,
                workdir=folder,
                bin_dir=args.bin,
                test=args.test,
                grade=args.grade,
                tolerance=args.tolerance,
                verify=args.verify,
                angle_step=args.angle_step,
            )
        except RunError as e:
            _print_warnings(caught, err)
            print(f"rocklab run: {args.program} did not complete: {e}", file=err)
            return 1
        except ValueError as e:
            raise CommandError(str(e)) from None
    _print_warnings(caught, err)
    _print_result(ds, out, folder)
    return 0


def _print_warnings(caught, err):
    for w in caught:
        if issubclass(w.category, ProgramWarning):
            print(f"rocklab run: warning: {w.message}", file=err)


def cmd_maps(args, out, err):
    folder = Path(args.run_dir)
    if args.dpi <= 0:
        raise CommandError("--dpi must be positive")
    if args.h is not None and not (args.h > 0 and math.isfinite(args.h)):
        raise CommandError(f"the cell side must be a positive length, got h = {args.h}")
    ds = _load(folder, args.h, args.deck)
    out_dir = Path(args.out) if args.out else folder / "images"
    written, notes, problems = maps.render(ds, out_dir, args.dpi)
    # A stiffness run: its waves against angle beside the maps.
    written += stiffness.plot_run(ds, out_dir, args.dpi)
    if not written:
        raise CommandError(f"no map of a run drawn from {folder}: " + "; ".join(problems))
    for path in written:
        print(path, file=out)
    for n in notes:
        print(f"rocklab maps: no panel: {n}", file=out)
    for p in problems:
        print(f"rocklab maps: not drawn: {p}", file=err)
    return 1 if problems else 0


def cmd_export(args, out, err):
    folder = Path(args.vtu)
    if export.is_study_folder(folder):
        if args.h is not None or args.deck is not None:
            raise CommandError("a sweep or study folder takes neither --h nor --deck")
        try:
            written, left_out = export.write_study_vtu(folder, args.out)
        except export.ExportError as e:
            raise CommandError(str(e)) from None
        for path in written:
            print(path, file=out)
        for p in left_out:
            print(f"rocklab export: left out: {p}", file=err)
        if not written:
            raise CommandError(f"no finished point in {folder} to export")
        return 1 if left_out else 0
    ds = _load(folder, args.h, args.deck)
    path = Path(args.out) if args.out else folder / "maps.vtu"
    export.write_vtu(ds, path)
    print(path, file=out)
    problems = [p for p in run_facts(ds).get("map_problems", "").split("\n") if p]
    for p in problems:
        print(f"rocklab export: left out: {p}", file=err)
    return 1 if problems else 0


class _Version(argparse.Action):
    """rocklab --version: the package's version; the programs it finds are
    named when theirs differs (another build) or when none is found."""

    def __call__(self, parser, namespace, values, option_string=None):
        print(f"rocklab {__version__}")
        try:
            found = find_program("column_sweep")
            programs = version()
        except Exception as e:  # ProgramNotFound, or a program without --version
            print(f"rocklab: the programs' version is unknown: {e}", file=sys.stderr)
        else:
            if programs != __version__:
                print(
                    f"rocklab: the programs in {found.parent} are version {programs}",
                    file=sys.stderr,
                )
        parser.exit(0)


def parser():
    ap = argparse.ArgumentParser(
        prog="rocklab",
        description="Decks, runs, maps and sweeps of the rock-physics "
        "programs (column_sweep, column_sweep_b, triplet_sweep).",
        epilog=__doc__.split("\n\n", 1)[1],
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    ap.add_argument(
        "--version",
        action=_Version,
        nargs=0,
        help="the version of rocklab and of the programs (one source tree)",
    )
    sub = ap.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = sub.add_parser(
        "run",
        help="run a program on a deck in a run folder",
        description="Runs a program on a deck in a run folder (deck, report.txt, "
        "summary.json, result files and maps) and prints the estimates, the "
        "resolution and the program's warnings. A deck with model = 1 takes "
        "the program's map file from beside the deck, or from --map; a map "
        "must hold one record per cell of the deck's grid.",
    )
    p.add_argument("deck", metavar="DECK")
    options.add_program(p)
    p.add_argument("--out", metavar="DIR", help="run folder (default run_<deck name>)")
    p.add_argument(
        "--map",
        metavar="FILE",
        help="porosity map file (either layout, one record "
        "per cell); the deck is run with model = 1",
    )
    options.add_bin(p)
    options.add_test(p)
    p.add_argument(
        "--angle-step",
        metavar="D",
        type=float,
        help="with a stiffness test: the qP and qSV waves every D degrees from the vertical "
        "(default 5)",
    )
    options.add_grading(p)
    p.set_defaults(func=cmd_run)

    p = sub.add_parser(
        "maps",
        help="draw the maps of a run as PNG images",
        description=maps.__doc__,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument("run_dir", metavar="RUN_DIR", help="folder of a finished run")
    p.add_argument("--out", metavar="DIR", help="folder for the images (default RUN_DIR/images)")
    options.add_cell_side(
        p, "the run's deck (default: summary.json, or the folder's 'deck' or single *.deck)"
    )
    p.add_argument(
        "--dpi",
        type=int,
        default=maps.DEFAULT_DPI,
        help=f"resolution (default {maps.DEFAULT_DPI}: single maps "
        f"{int(maps.MAP_SIZE_IN[0] * maps.DEFAULT_DPI)} x "
        f"{int(maps.MAP_SIZE_IN[1] * maps.DEFAULT_DPI)} pixels)",
    )
    p.set_defaults(func=cmd_maps)

    # Commands whose module holds their options, their text and their action.
    for name, text, module in (
        ("make-map", "write a patchy or fractal porosity map", makemap),
        ("sweep", "run a program over the deck's frequency band", sweep),
        ("study", "plan, run and plot a study of many runs", study_cli),
    ):
        p = sub.add_parser(
            name,
            help=text,
            description=module.__doc__,
            formatter_class=argparse.RawDescriptionHelpFormatter,
        )
        module.add_arguments(p)
        p.set_defaults(func=module.command)

    p = sub.add_parser(
        "export",
        help="write the maps of a run, a sweep or a study for ParaView (VTU, PVD)",
        description="Writes the maps of a run as cell data on its grid "
        "(points in metres, z = 0) in a VTU file; complex maps as _re and "
        "_im arrays, each with its unit; the run's frequency and provenance as "
        "field data. For the folder of a sweep or a study: every finished "
        "point's maps.vtu in its point folder and one .pvd collection over "
        "frequency (ParaView's time) per curve of the study: "
        "maps_<program>_<test>[_<axis>-<value>...].pvd.",
    )
    p.add_argument(
        "--vtu",
        metavar="FOLDER",
        required=True,
        help="folder of a finished run, or of a sweep or study",
    )
    p.add_argument(
        "--out",
        metavar="PATH",
        help="VTU file (default FOLDER/maps.vtu); for a sweep or study, the "
        "folder of the .pvd files (default FOLDER)",
    )
    options.add_cell_side(p)
    p.set_defaults(func=cmd_export)
    return ap


def main(argv=None, out=None, err=None):
    out = out or sys.stdout
    err = err or sys.stderr
    args = parser().parse_args(argv)
    name = f"rocklab {args.command}"
    try:
        code = args.func(args, out, err)
        out.flush()
        return code
    except BrokenPipeError:
        # The reader of standard output went away (| head): end quietly, with
        # the status of a program ended by SIGPIPE.
        _drop_stdout(out)
        return 128 + signal.SIGPIPE
    except (CommandError, DeckError, ProgramNotFound, RunFolderError, MapProblem) as e:
        print(f"{name}: {e}", file=err)
        return 2
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        print(f"{name}: {where}{e.strerror or e}", file=err)
        return 2


def _drop_stdout(out):
    """Points standard output at /dev/null, so that the interpreter's last
    flush of what is still buffered finds no closed pipe."""
    if out is sys.stdout:
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass


def launcher():
    """Entry of the installed 'rocklab' script."""
    sys.exit(main())
