"""kaven-plot on the example's results (the golden tables): files, sizes and errors."""

import os
import shutil
import struct

from support import EXAMPLES_DIR, SOURCE_DIR, TempDirTest, call_tool, run_tool

GOLDEN = os.path.join(SOURCE_DIR, "tests", "golden")
BOUNDARY = os.path.join(GOLDEN, "kaven-boundary", "example")
COMPARTMENT = os.path.join(GOLDEN, "kaven-compartment", "example")
TREE = os.path.join(EXAMPLES_DIR, "example.tree")
BINS = os.path.join(EXAMPLES_DIR, "example.bed")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class PlotTest(TempDirTest):
    def plot(self, *args):
        return call_tool("figures", *args)

    def boundaries(self, *args):
        return self.plot("boundaries", "--boundary", BOUNDARY, "--tree", TREE, "--bins", BINS, *args)

    def test_figures_are_written_at_the_requested_size(self):
        compartments = lambda *a: self.plot("compartments", "--compartment", COMPARTMENT, *a)
        cases = [
            ("boundaries", self.boundaries, ["--region", "chr1:800,000-7,200,000"], ["png", "pdf"]),
            ("whole chromosome", self.boundaries, [], ["png"]),
            ("compartments", compartments, [], ["png", "pdf"]),
            ("compartments, region", compartments, ["--region", "chr1:1000000-6000000"], ["png"]),
        ]
        for label, draw, extra, formats in cases:
            with self.subTest(label):
                paths = {f: self.path(label, "f." + f) for f in formats}
                result = draw(*extra, "--width", 8, "--height", 6.5, "--dpi", 50,
                              *[a for path in paths.values() for a in ("--out", path)])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(png_size(paths["png"]), (400, 325))
                self.assertGreater(os.path.getsize(paths["png"]), 5000)
                self.assertIn(f"kaven-plot: wrote {paths['png']}", result.stdout)
                if "pdf" in paths:
                    with open(paths["pdf"], "rb") as f:
                        self.assertEqual(f.read(5), b"%PDF-")
                    self.assertGreater(os.path.getsize(paths["pdf"]), 5000)

    def test_default_height_grows_with_the_cell_types(self):
        self.assertEqual(self.plot("compartments", "--compartment", COMPARTMENT, "--dpi", 10,
                                   "--out", self.path("c.png")).returncode, 0)
        width, height = png_size(self.path("c.png"))
        self.assertEqual(width, 100)
        self.assertEqual(height, round(10 * (1.0 + 0.7 * 3 + 0.35 * 3)))

    def test_bad_input(self):
        no_scores = self.path("no-scores") + "/"
        shutil.copytree(BOUNDARY, no_scores)
        os.remove(no_scores + "boundary_score.txt")
        two_cells = self.path("two.tree")
        with open(two_cells, "w") as f:
            f.write("1\t3\tBcell\tBcell.contacts.txt\n2\t3\tTcell\tTcell.contacts.txt\n3\t0\tr\tN/A\n")
        out = ["--out", self.path("x.png")]
        cases = [
            (["--region", "chr2:1-5"], "--region 'chr2:1-5': the run is on chr1, not chr2"),
            (["--region", "chr1:5-1"], "--region 'chr1:5-1': the start must be below the end"),
            (["--region", "chr1:20000000-30000000"],
             "--region 'chr1:20000000-30000000': chr1 ends at 12000000"),
            (["--region", "chr1:a-b"], "--region 'chr1:a-b': expected CHROM or CHROM:START-END"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                result = self.boundaries(*extra, *out)
                self.assertEqual(result.returncode, 1)
                self.assertIn("kaven-plot: error: " + message, result.stderr)
        result = self.plot("boundaries", "--boundary", no_scores, "--tree", TREE, "--bins", BINS, *out)
        self.assertIn("boundary_score.txt: run kaven-boundary with -b", result.stderr)
        result = self.plot("boundaries", "--boundary", BOUNDARY, "--tree", two_cells,
                           "--bins", BINS, *out)
        self.assertIn("(Bcell, Tcell) are not those of the run (Bcell, Tcell, Fibroblast)",
                      result.stderr)
        no_ab = self.path("k3") + "/"
        shutil.copytree(COMPARTMENT, no_ab)
        os.remove(no_ab + "compartment_assignment.txt")
        result = self.plot("compartments", "--compartment", no_ab, *out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("A/B needs kaven-compartment with -k 2", result.stderr)
        self.assertFalse(os.path.exists(self.path("x.png")))
        result = self.plot("compartments", "--compartment", COMPARTMENT, "--out", self.path("x.jpg"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("must end in .png, .pdf or .svg", result.stderr)

    def test_the_command_runs(self):
        result = run_tool("kaven-plot", "compartments", "--compartment", COMPARTMENT,
                          "--dpi", 20, "--out", self.path("c.svg"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(os.path.getsize(self.path("c.svg")), 5000)
        help_text = run_tool("kaven-plot", "boundaries", "--help").stdout
        for option in ("--boundary", "--tree", "--bins", "--region", "--depth", "--out",
                       "--width", "--height", "--dpi"):
            self.assertIn(option, help_text)


if __name__ == "__main__":
    import unittest
    unittest.main()
