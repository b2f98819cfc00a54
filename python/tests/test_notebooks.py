"""The notebooks of examples/notebooks/ run from top to bottom in a fresh
kernel (Debian's nbclient and ipykernel), as a user runs them from that
folder: each asserts its physical check in a cell (a failed assert fails the
run) and ends in a figure."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

import support

NOTEBOOKS = sorted((support.EXAMPLES / "notebooks").glob("*.ipynb"))


def _missing():
    try:
        import ipykernel  # noqa: F401
        import nbclient  # noqa: F401
        import nbformat  # noqa: F401
    except ImportError as e:
        return f"{e.name} is not installed (Debian: python3-nbclient, python3-ipykernel)"
    return None


@unittest.skipIf(_missing(), _missing() or "")
class NotebookTest(unittest.TestCase):
    def test_three_notebooks(self):
        self.assertEqual(
            [p.stem for p in NOTEBOOKS], ["paraview_export", "permafrost_band", "shaley_study"]
        )

    def test_each_runs_and_ends_in_a_figure(self):
        import nbclient
        import nbformat

        env = dict(os.environ, PYDEVD_DISABLE_FILE_VALIDATION="1")
        env.pop("MPLBACKEND", None)  # the notebook's own inline backend
        for path in NOTEBOOKS:
            with self.subTest(path.stem), tempfile.TemporaryDirectory() as t:
                # The examples as the notebooks see them: one folder up.
                for entry in support.EXAMPLES.iterdir():
                    if entry.name != "notebooks":
                        (Path(t) / entry.name).symlink_to(entry)
                here = Path(t) / "notebooks"
                here.mkdir()
                shutil.copy(path, here)
                nb = nbformat.read(here / path.name, as_version=4)
                client = nbclient.NotebookClient(
                    nb,
                    timeout=600,
                    kernel_name="python3",
                    resources={"metadata": {"path": str(here)}},
                )
                saved = dict(os.environ)
                os.environ.clear()
                os.environ.update(env)
                try:
                    client.execute()
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
                code = [c for c in nb.cells if c.cell_type == "code"]
                self.assertTrue(code[-1].outputs, "the last cell shows nothing")
                self.assertTrue(
                    any("image/png" in o.get("data", {}) for o in code[-1].outputs),
                    "the last cell draws no figure",
                )
                errors = [o for c in code for o in c.outputs if o.output_type == "error"]
                self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
