"""rocklab study report DIR: one self-contained HTML page of a study (no
file or network beside it: the figures are inline PNG images, the style is
in the page): the plan, the points' table, the plots, the warnings grouped
by field, the failed points, the provenance and the command that resumes
the study."""

from __future__ import annotations

import base64
import html
import io
import json
import re
import shlex
import tempfile
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..facts import COMPLETE
from ..stiffness import CAPTIONS as STIFFNESS_CAPTIONS
from .model import StudyError
from .plots import plot
from .store import PLAN_JSON, RESULTS_CSV, RESULTS_NC
from .tables import read_results_csv

if TYPE_CHECKING:
    import pandas as pd

REPORT_HTML = "report.html"

STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 1200px; color: #222; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; margin-top: 1.6em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; font-size: 0.85em; }
th, td { border: 1px solid #ccc; padding: 2px 6px; text-align: left; vertical-align: top; }
th { background: #f2f2f2; }
td.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.failed td { background: #fde8e8; }
figure { margin: 1em 0; } figure img { max-width: 100%; border: 1px solid #ddd; }
pre { background: #f7f7f7; padding: 0.6em; overflow-x: auto; font-size: 0.85em; }
.counts span { margin-right: 1.5em; }
.scroll { max-height: 32em; overflow-y: auto; }
"""

# Shows, once the page has loaded, how many of its figures were drawn: a
# figure that did not load is named.
CHECK_SCRIPT = """
window.addEventListener("load", function () {
  var figures = document.querySelectorAll("figure img");
  var shown = 0;
  figures.forEach(function (img) {
    if (img.complete && img.naturalWidth > 0) { shown += 1; }
    else { img.insertAdjacentText("afterend", "(this figure did not load)"); }
  });
  document.body.setAttribute("data-figures-shown", shown + "/" + figures.length);
});
"""

# program's warnings: "FILE, line N, field F: text"; the others are about
# the run (the resolution of the grid).
_FIELD = re.compile(r"field ([^:]+):")


def _e(text: Any) -> str:
    return html.escape(str(text), quote=True)


def _number(text: Any) -> str:
    try:
        v = float(text)
    except (TypeError, ValueError):
        return _e(text)
    return f"{v:.6g}"


def warning_field(line: str) -> str:
    """The field a warning is about.

    Parameters
    ----------
    line : str
        A warning of a point.

    Returns
    -------
    str
        The deck or map field it names, else "resolution" for an unresolved
        diffusion length, else "other".
    """
    m = _FIELD.search(line)
    if m:
        return m.group(1).strip()
    if "pressure diffusion length" in line:
        return "resolution"
    return "other"


def _png(path: Path) -> str:
    return base64.b64encode(Path(path).read_bytes()).decode("ascii")


def _resume_command(doc: dict[str, Any], folder: Path) -> str:
    source = doc.get("source")
    study = source if source else "STUDY.toml"
    return "rocklab study run " + " ".join(shlex.quote(str(a)) for a in (study, "--out", folder))


def write_report(folder: str | Path, out: str | Path | None = None) -> Path:
    """Write the HTML report of a study folder.

    The counts, the plan, the plots, the warnings by field, the points that did
    not complete, the points' table, the provenance and how to resume.

    Parameters
    ----------
    folder : str or Path
        The study folder.
    out : str or Path, optional
        The report (default DIR/report.html).

    Returns
    -------
    Path
        The report's path.

    Raises
    ------
    StudyError
        The folder holds no results.
    """
    import pandas as pd
    import xarray as xr

    folder = Path(folder)
    for name in (PLAN_JSON, RESULTS_CSV, RESULTS_NC):
        if not (folder / name).is_file():
            raise StudyError(
                f"{folder / name} not found: run the study (or rocklab study collect) first"
            )
    doc = json.loads((folder / PLAN_JSON).read_text())
    table = read_results_csv(folder / RESULTS_CSV)
    with xr.open_dataset(folder / RESULTS_NC) as ds:
        ds.load()
    with tempfile.TemporaryDirectory() as t:
        figures = [(p.stem, _png(p)) for p in plot(ds, t, ds.attrs.get("study", ""))]

    status = pd.to_numeric(table["status"], errors="coerce")
    planned = len(doc.get("points", []))
    complete = int((status == COMPLETE).sum())
    failed = int(status.notna().sum()) - complete
    parts = []
    title = f"Study {doc.get('name', folder.name)}"
    parts.append(f"<h1>{_e(title)}</h1>")
    parts.append(
        '<p class="counts">'
        f"<span><b>{planned}</b> points</span><span><b>{complete}</b> complete</span>"
        f"<span><b>{failed}</b> failed</span><span><b>{planned - complete - failed}</b> "
        "not run</span></p>"
    )

    parts += _plan_section(doc)

    parts.append("<h2>Plots</h2>")
    for stem, data in figures:
        caption = next(
            (text for suffix, text in STIFFNESS_CAPTIONS.items() if stem.endswith(f"_{suffix}")),
            "velocity and 1000/Q against frequency (the plate estimate first, the rock's "
            "equivalent P-wave modulus)",
        )
        parts.append(
            f'<figure><img alt="{_e(stem)}" src="data:image/png;base64,{data}">'
            f"<figcaption>{_e(stem)}: {_e(caption)}</figcaption></figure>"
        )

    parts += _warnings_section(table)
    parts += _failed_section(table[status != COMPLETE])
    parts += _points_section(table, doc, folder)
    parts += _provenance_section(ds.attrs, doc, folder)

    page = io.StringIO()
    page.write(
        '<!DOCTYPE html>\n<html lang="en"><head><meta charset="utf-8">'
        f"<title>{_e(title)}</title><style>{STYLE}</style>"
        f"<script>{CHECK_SCRIPT}</script></head><body>\n"
    )
    page.write("\n".join(parts))
    page.write("\n</body></html>\n")
    path = Path(out) if out else folder / REPORT_HTML
    path.write_text(page.getvalue(), encoding="utf-8")
    return path


def _plan_section(doc: dict[str, Any]) -> list[str]:
    """The plan: the axes and their values."""
    parts: list[str] = []
    # The plan: the axes.
    rows: list[str] = []
    for a in doc.get("axes", []):
        values = a.get("values", [])
        shown = ", ".join(_number(v) if isinstance(v, float) else _e(v) for v in values[:8])
        if len(values) > 8:
            shown += f", … ({len(values)} values)"
        rows.append(
            f"<tr><td>{_e(a['name'])}</td><td>{_e(a.get('unit') or '')}</td>"
            f'<td class="num">{len(values)}</td><td>{shown}</td></tr>'
        )
    parts.append("<h2>Plan</h2>")
    parts.append(_html_table(["axis", "unit", "values", ""], rows))
    return parts


def _warnings_section(table: pd.DataFrame) -> list[str]:
    """The warnings, grouped by the field they are about."""
    parts: list[str] = []
    groups: dict[str, list[tuple[Any, str]]] = {}
    for _, row in table.iterrows():
        for line in str(row.get("warnings") or "").splitlines():
            if line.strip():
                groups.setdefault(warning_field(line), []).append((row["point"], line))
    parts.append("<h2>Warnings</h2>")
    if not groups:
        parts.append("<p>No point warned.</p>")
    else:
        rows = []
        for field_name, items in sorted(groups.items(), key=lambda kv: -len(kv[1])):
            points = sorted({int(p) for p, _ in items})
            listed = ", ".join(str(p) for p in points[:20]) + (" …" if len(points) > 20 else "")
            rows.append(
                f'<tr><td>{_e(field_name)}</td><td class="num">{len(points)}</td>'
                f"<td>{_e(items[0][1])}</td><td>{listed}</td></tr>"
            )
        parts.append(_html_table(["field", "points", "for example", "the points"], rows))
    return parts


def _failed_section(bad: pd.DataFrame) -> list[str]:
    """The points that did not complete."""
    parts: list[str] = []
    parts.append("<h2>Points that did not complete</h2>")
    if len(bad) == 0:
        parts.append("<p>None.</p>")
    else:
        rows = [
            f"<tr><td class=\"num\">{_e(r['point'])}</td><td>{_e(r['status'] or 'not run')}</td>"
            f"<td>{_e(r['meaning'])}</td><td>{_e(r['message'])}</td><td>{_e(r['folder'])}</td></tr>"
            for _, r in bad.iterrows()
        ]
        parts.append(_html_table(["point", "status", "meaning", "message", "folder"], rows))
    return parts


def _html_table(headers: list[str], rows: list[str]) -> str:
    """A table of the report: a row of headers, then the rows."""
    return (
        "<table><tr>"
        + "".join(f"<th>{h}</th>" for h in headers)
        + "</tr>"
        + "".join(rows)
        + "</table>"
    )


def _points_section(table: pd.DataFrame, doc: dict[str, Any], folder: Path) -> list[str]:
    """The points' table: coordinates, status, the rock's answer."""
    parts: list[str] = []
    # The points' table: coordinates, status, the rock's answer.
    coords = [
        c
        for c in table.columns
        if c in ("program", "test")
        or c.startswith("frequency")
        or c in [a["name"] for a in doc.get("axes", [])]
        or any(c.startswith(a["name"] + " [") for a in doc.get("axes", []))
    ]
    values = [
        c
        for c in (
            "plate.velocity [m/s]",
            "plate.inv_q_1000",
            "stiffness.C33_re [Pa]",
            "stiffness.C55_re [Pa]",
            "plane_wave.vp1 [m/s]",
        )
        if c in table.columns
    ]
    head = "".join(f"<th>{_e(c)}</th>" for c in ["point", *coords, "status", *values])
    rows = []
    for _, r in table.iterrows():
        cls = "" if str(r["status"]) == str(COMPLETE) else ' class="failed"'
        cells = [f'<td class="num">{_e(r["point"])}</td>']
        cells += [f"<td>{_number(r[c])}</td>" for c in coords]
        cells.append(f"<td>{_e(r['status'])}</td>")
        cells += [f'<td class="num">{_number(r[c])}</td>' for c in values]
        rows.append(f"<tr{cls}>" + "".join(cells) + "</tr>")
    parts.append("<h2>Points</h2>")
    parts.append(f'<div class="scroll"><table><tr>{head}</tr>' + "".join(rows) + "</table></div>")
    parts.append(f"<p>Every value of every point: <code>{_e(folder / RESULTS_CSV)}</code>.</p>")
    return parts


def _provenance_section(attrs: dict[str, Any], doc: dict[str, Any], folder: Path) -> list[str]:
    """The provenance, and how to resume or extend the study."""
    parts: list[str] = []
    parts.append("<h2>Provenance</h2>")
    facts = [
        ("programs", attrs.get("programs", "")),
        ("tests", attrs.get("tests", "")),
        ("study file", attrs.get("study_file", "")),
        ("base deck", attrs.get("deck_file", "")),
        ("results written", attrs.get("history", "")),
        ("report written", time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())),
    ]
    parts.append(
        "<table>"
        + "".join(f"<tr><th>{_e(k)}</th><td>{_e(v)}</td></tr>" for k, v in facts if v)
        + "</table>"
    )
    for label, key in (
        ("The study file", "study_text"),
        ("The base deck", "deck_text"),
        ("The maps", "map_parameters"),
    ):
        if attrs.get(key):
            parts.append(f"<h3>{label}</h3><pre>{_e(attrs[key])}</pre>")

    parts.append("<h2>Resume or extend</h2>")
    parts.append(
        "<p>Run again (the points finished are kept; new axis values run only their "
        "points):</p>"
        f"<pre>{_e(_resume_command(doc, folder))}</pre>"
    )
    return parts
