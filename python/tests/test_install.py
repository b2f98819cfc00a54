"""The installed layout: 'cmake --install' of the build into a fresh prefix
gives a 'rocklab' command that finds the package and the programs installed
beside it, with nothing from the build or source tree on its paths."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

import support


@unittest.skipUnless(
    os.environ.get("ROCKLAB_BUILD_DIR"),
    "ROCKLAB_BUILD_DIR (set by ctest) " "names the build folder to install",
)
class InstallTest(unittest.TestCase):
    def test_installed_command_runs_a_deck(self):
        with tempfile.TemporaryDirectory() as t:
            prefix = Path(t) / "prefix"
            r = subprocess.run(
                ["cmake", "--install", os.environ["ROCKLAB_BUILD_DIR"], "--prefix", str(prefix)],
                capture_output=True,
                text=True,
                timeout=300,
            )
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            command = prefix / "bin" / "rocklab"
            self.assertTrue(os.access(command, os.X_OK))
            env = {k: v for k, v in os.environ.items() if k not in ("ROCKLAB_BIN", "PYTHONPATH")}
            env["PATH"] = "/usr/bin:/bin"
            deck = Path(t) / "small.deck"
            deck.write_text(support.deck_text(nx=4, ny=3))
            r = subprocess.run(
                [str(command), "run", str(deck), "--out", str(Path(t) / "run")],
                capture_output=True,
                text=True,
                env=env,
                cwd=t,
                timeout=300,
            )
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("status 40", r.stdout)
            self.assertIn("cell averages", r.stdout)
            # The package came from the prefix, not from the source tree.
            r = subprocess.run(
                [str(command), "--version"], capture_output=True, text=True, env=env, timeout=60
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            probe = subprocess.run(
                [
                    "sh",
                    "-c",
                    f'PYTHONPATH="$(ls -d {prefix}/lib/python3*/dist-packages)" '
                    f'{support.PYTHON} -c "import rocklab; print(rocklab.__file__)"',
                ],
                capture_output=True,
                text=True,
                env=env,
                timeout=60,
            )
            self.assertTrue(probe.stdout.startswith(str(prefix)), probe.stdout + probe.stderr)
            self.assertTrue(
                list(prefix.glob("lib/python3*/dist-packages/rocklab/" "deck_fields.json"))
            )


if __name__ == "__main__":
    unittest.main()
