"""kaven-plot on the example's results (the golden tables): files, sizes and errors."""

import os
import shutil
import struct
from unittest import mock

import numpy as np

from support import (EXAMPLES_DIR, SOURCE_DIR, TempDirTest, call_tool, read_example_pixels,
                     read_lines, run_tool)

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


CHR2_BINS = 100


def genome_wide(run, out):
    """A merged two-chromosome copy of a run, as the workflow writes it: chr1 as
    in the run, then chr2 of 100 bins that carries the values of chr1's bins
    100-199 (so that the two differ), in every table and bin file."""
    os.makedirs(out)
    for name in os.listdir(run):
        lines = read_lines(os.path.join(run, name))
        if lines and lines[0].startswith("#chro"):
            rows = [line.split("\t") for line in lines[1:]]
            if "_vs_" in name:  # pair files: the calls within chr2's length
                chr2 = [["chr2", *row[1:]] for row in rows if int(row[1]) < CHR2_BINS * 40000]
            else:
                chr2 = [["chr2", *rows[k][1:3], *rows[k + CHR2_BINS][3:]]
                        for k in range(CHR2_BINS)]
            lines += ["\t".join(row) for row in chr2]
        with open(os.path.join(out, name), "w") as f:
            f.write("\n".join(lines) + "\n")
    bins = read_lines(BINS)
    with open(os.path.join(out, "bins.bed"), "w") as f:
        f.write("\n".join(bins + [line.replace("chr1", "chr2") for line in bins[:CHR2_BINS]]) + "\n")
    return out + "/"


class PlotTest(TempDirTest):
    def setUp(self):
        super().setUp()
        # The example's tree names its contact files relative to its folder,
        # where the programs run on it: kaven-plot reads them from there too.
        self.addCleanup(os.chdir, os.getcwd())
        os.chdir(EXAMPLES_DIR)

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

    def drawn(self, *args):
        """The figure a command draws (kept in memory), and the result."""
        figures = []
        with mock.patch("kaven_tools.figures.save", lambda fig, paths: figures.append(fig)):
            result = self.plot(*args, "--dpi", 10, "--out", self.path("x.png"))
        return (figures[0] if figures else None), result

    def test_genome_wide_tables_draw_the_chromosome_of_the_region(self):
        boundary = genome_wide(BOUNDARY, self.path("boundary"))
        compartment = genome_wide(COMPARTMENT, self.path("compartment"))
        scores = [float(line.split("\t")[3])
                  for line in read_lines(boundary + "boundary_score.txt")[1:]]
        labels = [line.split("\t")[3] for line in read_lines(compartment + "compartment_assignment.txt")[1:]]
        sign = {"A": 1.0, "B": -1.0}
        draw = {"boundaries": ["--boundary", boundary, "--tree", TREE, "--bins", boundary + "bins.bed"],
                "compartments": ["--compartment", compartment]}
        cases = [  # kind, region, title, x range in Mb, Bcell's values drawn
            ("boundaries", "chr2", "chr2:0-4,000,000", (0, 4), scores[300:]),
            ("boundaries", "chr1:0-4,000,000", "chr1:0-4,000,000", (0, 4), scores[:100]),
            ("compartments", "chr2", "chr2:0-4,000,000", (0, 4),
             [sign[v] for v in labels[300:]]),
            ("compartments", "chr1", "chr1:0-12,000,000", (0, 12),
             [sign[v] for v in labels[:300]]),
        ]
        for kind, region, title, xlim, values in cases:
            with self.subTest(kind=kind, region=region):
                fig, result = self.drawn(kind, *draw[kind], "--region", region)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(fig._suptitle.get_text(), title)
                axes = fig.axes
                self.assertEqual(axes[0].get_xlim(), xlim)
                if kind == "boundaries":
                    drawn = list(axes[1].lines[0].get_ydata())
                else:  # the A and B stairs of Bcell's track
                    a, b = (patch.get_data().values for patch in axes[0].patches[:2])
                    drawn = list(a + b)
                self.assertEqual(drawn, values)
        refusals = [
            ("compartments", [], "the compartment tables hold several chromosomes (chr1, chr2): "
                                 "choose one with --region CHROM[:START-END]"),
            ("boundaries", [], "the boundary tables hold several chromosomes (chr1, chr2)"),
            ("compartments", ["--region", "chr3"],
             "--region 'chr3': the compartment tables have no chr3 (they hold chr1, chr2)"),
        ]
        chr1_tree = self.path("chr1.tree")
        with open(chr1_tree, "w") as f:
            f.write("".join(line.replace(".contacts", ".chr1.contacts") + "\n"
                            for line in read_lines(TREE)))
        refusals.append(("boundaries", ["--tree", chr1_tree, "--region", "chr2"],
                         f"the contact files of '{chr1_tree}' are of chr1, not chr2: "
                         "give the tree of chr2"))
        for kind, extra, message in refusals:
            with self.subTest(kind=kind, extra=extra):
                fig, result = self.drawn(kind, *draw[kind], *extra)
                self.assertEqual(result.returncode, 1)
                self.assertIn("kaven-plot: error: " + message, result.stderr)
        # The run's only chromosome and another chromosome's bins: refused.
        result = self.plot("boundaries", "--boundary", BOUNDARY, "--tree", TREE, "--bins",
                           self.chr2_bins(), "--out", self.path("x.png"))
        self.assertIn(f"the bin file '{self.chr2_bins()}' has no chr1 (it holds chr2)",
                      result.stderr)

    def test_default_depth_follows_the_bin_size(self):
        from kaven_tools.figures import default_depth, run_window

        self.assertEqual(run_window(BOUNDARY + "/"), 4_000_000)
        self.assertIsNone(run_window(self.path("none") + "/"))
        cases = [  # window from parameters.log, bin size, region width, depth
            (4_000_000, 40_000, 12_000_000, 4_000_000),
            (None, 40_000, 12_000_000, 4_000_000),
            (None, 2_000_000, 240_000_000, 200_000_000),  # 100 bins, not one
            (None, 10_000, 500_000, 500_000),
            (8_000_000, 40_000, 6_400_000, 6_400_000),
        ]
        for window, binsize, width, depth in cases:
            with self.subTest(window=window, binsize=binsize, width=width):
                self.assertEqual(default_depth(window, binsize, width), depth)
        # The maps' height is half the depth, in Mb: the example's window of 4 Mb.
        fig, result = self.drawn("boundaries", "--boundary", BOUNDARY, "--tree", TREE,
                                 "--bins", BINS, "--region", "chr1:800,000-7,200,000")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(fig.axes[0].get_ylim(), (0, 2.0))

    def test_the_call_panel_names_the_pair_test_of_the_log(self):
        run = self.path("run")
        shutil.copytree(BOUNDARY, run)
        cases = [  # parameters.log, title of the call panel
            (None, "differential boundaries (in the second cell type)"),
            ("", "differential boundaries (in the second cell type; summit pair test)"),
            ("pair test = effect\n",
             "differential boundaries (in the second cell type; effect pair test)"),
        ]
        for extra, title in cases:
            with self.subTest(log=extra):
                log = os.path.join(run, "parameters.log")
                shutil.copy(os.path.join(BOUNDARY, "parameters.log"), log)
                if extra is None:
                    os.remove(log)
                else:
                    with open(log, "a") as f:
                        f.write(extra)
                fig, result = self.drawn("boundaries", "--boundary", run + "/", "--tree", TREE,
                                         "--bins", BINS, "--region", "chr1:800,000-7,200,000")
                self.assertEqual(result.returncode, 0, result.stderr)
                titles = [ax.get_title(loc="left") for ax in fig.axes]
                self.assertIn(title, titles)

    def test_trees_naming_coolers_draw_the_maps_of_the_text_files(self):
        """The workflow's trees name coolers (.cool, .mcool::/resolutions/N, .mcool):
        their maps are those of the example's text files, read relative to the
        working directory; a file that is not there names where it was looked
        for, and the tree file's folder when that has it."""
        import cooler
        import pandas as pd

        bins = pd.read_csv(BINS, sep="\t", header=None, usecols=[0, 1, 2],
                           names=["chrom", "start", "end"])
        folder = self.path("maps")
        os.makedirs(folder)
        for cell in ("Bcell", "Tcell", "Fibroblast"):
            i, j, v = read_example_pixels(cell)
            pixels = pd.DataFrame({"bin1_id": np.minimum(i, j), "bin2_id": np.maximum(i, j),
                                   "count": v}).sort_values(["bin1_id", "bin2_id"])
            cooler.create_cooler(os.path.join(folder, f"{cell}.cool"), bins, pixels, ordered=True)
            cooler.zoomify_cooler(os.path.join(folder, f"{cell}.cool"),
                                  os.path.join(folder, f"{cell}.mcool"), [40000], chunksize=10**6)
        region = ["--region", "chr1:800,000-7,200,000"]

        def drawn_maps(tree):
            fig, result = self.drawn("boundaries", "--boundary", BOUNDARY, "--tree", tree,
                                     "--bins", BINS, *region)
            self.assertEqual(result.returncode, 0, result.stderr)
            return [ax.images[0].get_array() for ax in fig.axes if ax.images]

        expected = drawn_maps(TREE)
        os.chdir(self.tmp)  # the cooler trees name their files relative to it
        for form in ("maps/{}.cool", "maps/{}.mcool::/resolutions/40000", "maps/{}.mcool"):
            with self.subTest(form=form):
                tree = self.path("cooler.tree")
                with open(tree, "w") as f:
                    f.writelines(line.replace(f"{line.split()[2]}.contacts.txt",
                                              form.format(line.split()[2])) + "\n"
                                 for line in read_lines(TREE))
                got = drawn_maps(tree)
                self.assertEqual(len(got), 3)
                for a, b in zip(expected, got):
                    np.testing.assert_array_equal(a.filled(0), b.filled(0))
        # The example's tree read from elsewhere: its folder has the files.
        fig, result = self.drawn("boundaries", "--boundary", BOUNDARY, "--tree", TREE,
                                 "--bins", BINS, *region)
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"kaven-plot: error: tree file '{TREE}' record 1: no contact file "
                      f"'Bcell.contacts.txt' (looked for {self.path('Bcell.contacts.txt')}, "
                      "relative to the working directory); the tree file's folder has it, "
                      f"{os.path.join(EXAMPLES_DIR, 'Bcell.contacts.txt')}", result.stderr)

    def chr2_bins(self):
        path = self.path("chr2.bed")
        with open(path, "w") as f:
            f.write("\n".join(line.replace("chr1", "chr2") for line in read_lines(BINS)) + "\n")
        return path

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
