"""The installed layouts: 'cmake --install' of the build into a fresh prefix
gives a 'rocklab' command that finds the package and the programs installed
beside it, with nothing from the build or source tree on its paths, and
every 'rocklab' line of the README runs as printed with that prefix on PATH;
'pip install ./python' into a venv gives the same command, with package
metadata and the programs' version; the version rules agree between the
package and the build."""

import os
import re
import subprocess
import tempfile
import unittest
from pathlib import Path

import support

from rocklab.versioning import pep440  # noqa: E402

BUILD = os.environ.get("ROCKLAB_BUILD_DIR")
NEEDS_BUILD = "ROCKLAB_BUILD_DIR (set by ctest) names the build folder to install"


def clean_env(bin_folder):
    """A user's environment: the prefix's bin on PATH, nothing of the build
    or of the source tree."""
    env = {k: v for k, v in os.environ.items() if k not in ("ROCKLAB_BIN", "PYTHONPATH")}
    env["PATH"] = f"{bin_folder}:/usr/bin:/bin"
    return env


def install(prefix, *component):
    r = subprocess.run(
        ["cmake", "--install", BUILD, "--prefix", str(prefix), *component],
        capture_output=True,
        text=True,
        timeout=300,
    )
    if r.returncode != 0:
        raise AssertionError(r.stdout + r.stderr)


def programs_version():
    r = subprocess.run(
        [str(support.bin_dir() / "column_sweep"), "--version"], capture_output=True, text=True
    )
    return r.stdout.split()[-1]


@unittest.skipUnless(BUILD, NEEDS_BUILD)
class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.prefix = Path(cls.tmp.name) / "prefix"
        install(cls.prefix)
        cls.env = clean_env(cls.prefix / "bin")

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_installed_command_runs_a_deck(self):
        t, prefix, env = self.tmp.name, self.prefix, self.env
        command = prefix / "bin" / "rocklab"
        self.assertTrue(os.access(command, os.X_OK))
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
        # The package came from the prefix, not from the source tree, and
        # knows its version as the programs do.
        r = subprocess.run(
            [str(command), "--version"], capture_output=True, text=True, env=env, timeout=60
        )
        self.assertEqual(
            (r.returncode, r.stdout, r.stderr), (0, f"rocklab {programs_version()}\n", "")
        )
        probe = subprocess.run(
            [
                "sh",
                "-c",
                f'PYTHONPATH="$(ls -d {prefix}/lib/python3*/dist-packages)" '
                f'{support.PYTHON} -c "import rocklab, importlib.metadata as m; '
                f"print(rocklab.__file__); print(m.version('rocklab'))\"",
            ],
            capture_output=True,
            text=True,
            env=env,
            timeout=60,
        )
        where, metadata = probe.stdout.split("\n")[:2]
        self.assertTrue(where.startswith(str(prefix)), probe.stdout + probe.stderr)
        self.assertEqual(metadata, programs_version())
        self.assertTrue(list(prefix.glob("lib/python3*/dist-packages/rocklab/" "deck_fields.json")))

    def test_readme_rocklab_lines_run_as_printed(self):
        # Every command of the shell blocks of the README and of
        # docs/tools.md that starts with 'rocklab' (continuation lines
        # joined), run in order by the shell from a folder holding the
        # examples, as the README's set-up leaves them (the prefix's bin on
        # PATH).
        lines = []
        for doc in ("README.md", "docs/tools.md"):
            text = (support.REPO / doc).read_text(encoding="utf-8")
            for block in re.findall(r"```sh\n(.*?)```", text, re.S):
                for command in block.replace("\\\n", " ").splitlines():
                    if command.startswith("rocklab "):
                        lines.append(command)
        self.assertGreaterEqual(len(lines), 12)
        with tempfile.TemporaryDirectory() as t:
            (Path(t) / "examples").symlink_to(support.EXAMPLES)
            for line in lines:
                with self.subTest(line=line):
                    r = subprocess.run(
                        ["sh", "-c", line],
                        capture_output=True,
                        text=True,
                        env=self.env,
                        cwd=t,
                        timeout=600,
                    )
                    self.assertEqual(r.returncode, 0, f"{line}\n{r.stdout}\n{r.stderr}")
                    self.assertNotIn("Traceback", r.stderr)
            self.assertTrue((Path(t) / "out" / "perma" / "maps.vtu").is_file())
            self.assertTrue(list((Path(t) / "out" / "perma" / "images").glob("*.png")))
            self.assertTrue((Path(t) / "out" / "sweep" / "maps_triplet_sweep_bonded.pvd").is_file())


@unittest.skipUnless(BUILD, NEEDS_BUILD)
class VenvInstallTest(unittest.TestCase):
    """pip install --no-build-isolation ./python into a venv that sees
    Debian's packages, the programs installed into the same venv."""

    def test_pip_install_in_a_venv(self):
        with tempfile.TemporaryDirectory() as t:
            venv = Path(t) / "venv"
            steps = [
                [support.PYTHON, "-m", "venv", "--system-site-packages", str(venv)],
                [
                    str(venv / "bin" / "python"),
                    "-m",
                    "pip",
                    "install",
                    "--no-build-isolation",
                    "--no-index",
                    "--quiet",
                    str(support.PACKAGE_ROOT),
                ],
            ]
            for step in steps:
                r = subprocess.run(step, capture_output=True, text=True, timeout=600, cwd=t)
                self.assertEqual(r.returncode, 0, f"{step}\n{r.stdout}\n{r.stderr}")
            install(venv, "--component", "programs")
            env = clean_env(venv / "bin")
            version = programs_version()
            self.assertRegex(version, r"^\d+(\.\d+)*(\.(dev|post)\d+)?(\+[a-z0-9.]+)?$")
            r = subprocess.run(
                ["rocklab", "--version"], capture_output=True, text=True, env=env, timeout=60
            )
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, f"rocklab {version}\n", ""))
            r = subprocess.run(
                [
                    "python",
                    "-c",
                    "import importlib.metadata as m, rocklab; "
                    "print(m.version('rocklab')); print(rocklab.__file__); "
                    "print(rocklab.find_program('column_sweep'))",
                ],
                capture_output=True,
                text=True,
                env=env,
                cwd=t,
                timeout=60,
            )
            self.assertEqual(r.returncode, 0, r.stderr)
            metadata, module, program = r.stdout.splitlines()
            self.assertEqual(metadata, version)
            self.assertTrue(module.startswith(str(venv)), module)
            self.assertEqual(program, str(venv / "bin" / "column_sweep"))
            deck = Path(t) / "small.deck"
            deck.write_text(support.deck_text(nx=4, ny=3))
            r = subprocess.run(
                ["rocklab", "run", str(deck), "--out", "run"],
                capture_output=True,
                text=True,
                env=env,
                cwd=t,
                timeout=300,
            )
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn("status 40", r.stdout)


# (git describe --always --dirty --tags --long, commits of HEAD) -> version,
# the file VERSION holding 0.4.
VERSION_CASES = [
    (("d7c2586", 237), "0.4.dev237+gd7c2586"),
    (("d7c2586-dirty", 237), "0.4.dev237+gd7c2586.dirty"),
    (("v0.5-0-gabc1234", 300), "0.5"),
    (("v0.5-0-gabc1234-dirty", 300), "0.5+dirty"),
    (("0.5.1-12-gabc1234", 300), "0.5.1.post12+gabc1234"),
    (("v1-3-gabc1234-dirty", 300), "1.post3+gabc1234.dirty"),
    # a tag that names no release: the commits are counted from VERSION
    (("nightly-7-gabc1234", 41), "0.4.dev41+gabc1234"),
    (("before-v2-0-gabc1234", 41), "0.4.dev41+gabc1234"),
    (("", 0), "0.4.dev0+unknown"),
]


class VersionRulesTest(unittest.TestCase):
    def test_cases(self):
        from packaging.version import Version

        for (describe, count), expected in VERSION_CASES:
            with self.subTest(describe=describe):
                self.assertEqual(pep440(describe, count, "0.4"), expected)
                self.assertEqual(str(Version(expected)), expected)  # valid PEP 440

    def test_the_build_computes_the_same(self):
        script = support.REPO / "cmake" / "RocklabVersion.cmake"
        for (describe, count), expected in VERSION_CASES:
            with self.subTest(describe=describe):
                r = subprocess.run(
                    [
                        "cmake",
                        f"-DDESCRIBE={describe}",
                        f"-DCOUNT={count}",
                        "-DBASE=0.4",
                        "-P",
                        str(script),
                    ],
                    capture_output=True,
                    text=True,
                    timeout=60,
                )
                self.assertEqual((r.returncode, r.stderr.strip()), (0, expected))

    def test_ordering(self):
        # Later commits sort later: a dev version before its release, a post
        # version after it.
        from packaging.version import Version

        dev, release, post = (
            Version(pep440(d, c, "0.5"))
            for d, c in (("abc1234", 10), ("v0.5-0-gabc1234", 11), ("v0.5-2-gabc1234", 13))
        )
        self.assertLess(dev, release)
        self.assertLess(release, post)


if __name__ == "__main__":
    unittest.main()
