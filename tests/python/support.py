"""Shared helpers of the Python tests: paths, running the commands, small inputs."""

import contextlib
import importlib
import io
import os
import subprocess
import sys
import tempfile
import unittest
import warnings

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
TOOLS_DIR = os.path.join(SOURCE_DIR, "tools")
EXAMPLES_DIR = os.path.join(SOURCE_DIR, "examples")
CELL_TYPES = ["Bcell", "Tcell", "Fibroblast"]
EXAMPLE_TREE = "((Bcell,Tcell)lymphoid,Fibroblast)root;"
BINSIZE = 40000

sys.path.insert(0, TOOLS_DIR)
# cooler and pandas warn about their own dependencies; not the subject here.
warnings.simplefilter("ignore", FutureWarning)
warnings.simplefilter("ignore", DeprecationWarning)


def run_tool(name, *args, cwd=None):
    """Runs the command tools/<name> as a user would; returns the CompletedProcess."""
    return subprocess.run([os.path.join(TOOLS_DIR, name), *map(str, args)],
                          cwd=cwd, capture_output=True, text=True)


def call_tool(module, *args):
    """Runs the main() of kaven_tools.<module> in this process, which saves the
    second it takes to import cooler and matplotlib in every run. Returns an
    object with returncode, stdout and stderr like run_tool."""
    main = importlib.import_module(f"kaven_tools.{module}").main
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = main([str(a) for a in args])
        except SystemExit as e:  # argparse: usage errors and --help
            code = e.code
    return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())


def program(variable):
    """Path of a C++ program from the environment (set by CTest), or skip the test."""
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{variable} is not set to an executable")
    return path


def run_program(binary, args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("GSL_RNG_TYPE", "GSL_RNG_SEED")}
    result = subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise AssertionError(f"{binary} failed:\n{result.stdout}\n{result.stderr}")
    return result


def read_example_pixels(name):
    """(bin1, bin2, count) columns of an example contact file."""
    import numpy as np
    table = np.loadtxt(os.path.join(EXAMPLES_DIR, f"{name}.contacts.txt"), dtype=np.int64)
    return table[:, 0], table[:, 1], table[:, 2]


def write_small_cooler(path, chrom="chrT"):
    """A cooler of one chromosome (chrT): 5 bins of 1 kb, two pixels."""
    import cooler
    import numpy as np
    import pandas as pd
    bins = pd.DataFrame({"chrom": chrom, "start": np.arange(5) * 1000,
                         "end": np.arange(1, 6) * 1000})
    pixels = pd.DataFrame([(0, 0, 4), (1, 3, 2)], columns=["bin1_id", "bin2_id", "count"])
    cooler.create_cooler(path, bins, pixels, ordered=True)
    return path


def renamed_copy(source, target, names):
    """A copy of a result folder with cell types and chromosomes renamed (old -> new)
    in its file names, its table headers and its first column."""
    os.mkdir(target)
    for file in os.listdir(source):
        with open(os.path.join(source, file), encoding="utf-8") as f:
            lines = f.read().split("\n")
        for k, line in enumerate(lines):
            fields = line.split("\t")
            if line.startswith("#chro"):
                fields = [names.get(field, field) for field in fields]
            else:
                fields[0] = names.get(fields[0], fields[0])
            lines[k] = "\t".join(fields)
        for old, new in names.items():
            file = file.replace(old, new)
        with open(os.path.join(target, file), "w", encoding="utf-8") as f:
            f.write("\n".join(lines))
    return target + os.sep


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().splitlines()


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)


def mark_complete(folder):
    """Writes the completion marker of a run by hand into a results folder,
    as a finished run of either program does (they share its name)."""
    from kaven_tools import runfiles
    name = runfiles.output_name("kaven-boundary", runfiles.COMPLETE)
    with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
        f.write("written by a test\n")
