"""Water-porosity map files for decks with model = 1 (rocklab make-map).

Two kinds of map, each written in both layouts the programs read
(porosity.frac for column_sweep and column_sweep_b, phiw_binary_patchy.dat for
triplet_sweep), with the same values in both:

  patchy   two water porosities in patches: a smooth Gaussian random field
           (correlation length --corr cells) cut at the quantile that gives
           the requested share of water-rich cells;
  fractal  a spectral (power-law) random field: white noise filtered so that
           its power spectrum falls as |k|^-beta, scaled to the requested mean
           and standard deviation and clipped to [--min, --max].

The same arguments and --seed give the same files. Values are rounded to the
four significant digits of porosity.frac before they are written, so both
layouts read as the same numbers.

Examples:
  rocklab make-map patchy --nx 40 --ny 40 --seed 11 --low 0.05 --high 0.30 --out DIR
  rocklab make-map fractal --nx 40 --ny 40 --seed 7 --mean 0.22 --std 0.04 --out DIR
"""

import argparse

import numpy as np

from .forms import positive_int
from .mapfiles import Grid, rounded_e12_4, write_porosity_map


class MapError(Exception):
    pass


def _wavenumbers(nx, ny):
    kx = np.fft.fftfreq(nx)
    ky = np.fft.fftfreq(ny)
    return np.sqrt(kx[np.newaxis, :] ** 2 + ky[:, np.newaxis] ** 2)


def _noise(nx, ny, seed):
    # The legacy generator keeps its stream fixed across numpy versions.
    return np.random.RandomState(seed).standard_normal((ny, nx))


def _filtered(noise, gain):
    field = np.real(np.fft.ifft2(np.fft.fft2(noise) * gain))
    std = field.std()
    if not std > 0:
        raise MapError(
            "the random field came out constant; use a larger grid or " "other parameters"
        )
    return (field - field.mean()) / std


def patchy_field(
    nx: int, ny: int, seed: int, corr: float, share: float, low: float, high: float
) -> Grid:
    """Rows [k-1][j-1] holding `high` on about `share` of the cells and `low`
    elsewhere, in patches of about `corr` cells."""
    k = _wavenumbers(nx, ny)
    field = _filtered(_noise(nx, ny, seed), np.exp(-((np.pi * corr * k) ** 2)))
    cut = np.quantile(field, 1.0 - share)
    return np.where(field > cut, high, low)


def fractal_field(
    nx: int, ny: int, seed: int, beta: float, mean: float, std: float, lo: float, hi: float
) -> Grid:
    """Rows [k-1][j-1] of a power-law random field: power spectrum ~ |k|^-beta."""
    k = _wavenumbers(nx, ny)
    gain = np.zeros_like(k)
    gain[k > 0] = k[k > 0] ** (-beta / 2.0)
    field = mean + std * _filtered(_noise(nx, ny, seed), gain)
    return np.clip(field, lo, hi)


def _fraction(text):
    v = float(text)
    if not 0.0 <= v <= 1.0:
        raise argparse.ArgumentTypeError(f"{text} is not a fraction from 0 to 1")
    return v


def add_arguments(ap):
    """The options of 'rocklab make-map'."""
    sub = ap.add_subparsers(dest="kind", required=True, metavar="KIND")
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--nx", type=positive_int, required=True, help="cells along x")
    common.add_argument("--ny", type=positive_int, required=True, help="cells along y")
    common.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    common.add_argument("--out", default=".", help="folder for the map files (default .)")
    common.add_argument(
        "--layout",
        choices=("both", "column", "triplet"),
        default="both",
        help="porosity.frac (column), phiw_binary_patchy.dat (triplet) " "or both (default)",
    )
    p = sub.add_parser("patchy", parents=[common], help="two-valued patches")
    p.add_argument(
        "--corr",
        type=float,
        default=4.0,
        help="patch size, correlation length in cells (default 4)",
    )
    p.add_argument(
        "--share",
        type=_fraction,
        default=0.5,
        help="share of cells with the high value (default 0.5)",
    )
    p.add_argument("--low", type=_fraction, required=True, help="low water porosity")
    p.add_argument("--high", type=_fraction, required=True, help="high water porosity")
    f = sub.add_parser("fractal", parents=[common], help="power-law random field")
    f.add_argument(
        "--beta", type=float, default=3.0, help="spectral exponent: power ~ |k|^-beta (default 3)"
    )
    f.add_argument("--mean", type=_fraction, required=True, help="mean water porosity")
    f.add_argument("--std", type=float, required=True, help="standard deviation")
    f.add_argument("--min", type=_fraction, default=0.01, help="lower clip (default 0.01)")
    f.add_argument("--max", type=_fraction, default=0.45, help="upper clip (default 0.45)")


def command(args, out, err):
    """rocklab make-map: writes the map files; returns the exit status."""
    try:
        if args.kind == "patchy":
            if args.corr <= 0:
                raise MapError("--corr must be positive")
            field = patchy_field(
                args.nx, args.ny, args.seed, args.corr, args.share, args.low, args.high
            )
        else:
            if args.min >= args.max:
                raise MapError("--min must be below --max")
            if args.std < 0:
                raise MapError("--std must not be negative")
            field = fractal_field(
                args.nx, args.ny, args.seed, args.beta, args.mean, args.std, args.min, args.max
            )
        layouts = ("column", "triplet") if args.layout == "both" else (args.layout,)
        r = rounded_e12_4(field)
        written = write_porosity_map(r, args.out, layouts)
    except MapError as e:
        print(f"rocklab make-map: {e}", file=err)
        return 2
    except BrokenPipeError:
        raise  # standard output closed: rocklab's main ends quietly
    except OSError as e:
        print(f"rocklab make-map: cannot write the map files: {e}", file=err)
        return 2
    print(
        f"{args.kind} map {args.nx} x {args.ny}, seed {args.seed}: water porosity "
        f"{r.min():.4f} .. {r.max():.4f}, mean {r.mean():.4f}",
        file=out,
    )
    for path in written:
        print(f"  wrote {path}", file=out)
    return 0
