"""Saddle plots and compartment strength: the sparse sums against a dense
computation, strengths of planted and of absent compartments, and kaven-plot
saddle on the bundled example, whole and as two arms."""

import os
import shutil
import unittest

import numpy as np

from support import CELL_TYPES, EXAMPLES_DIR, TempDirTest, call_tool, read_lines

from kaven_tools import saddle  # noqa: E402
from kaven_tools.runfiles import output_name  # noqa: E402

GOLDEN_COMPARTMENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                  "golden", "kaven-compartment", "example")


def dense_saddle(matrix, labels, groups):
    """The definition, on a dense matrix: O/E by the mean of each diagonal over
    pairs of kept bins, averaged per pair of groups over every pair of kept
    bins at least MIN_DISTANCE apart."""
    n = len(matrix)
    kept = labels >= 0
    total, pairs = np.zeros((groups, groups)), np.zeros((groups, groups))
    for d in range(saddle.MIN_DISTANCE, n):
        i = np.arange(n - d)
        ok = kept[i] & kept[i + d]
        if not ok.any():
            continue
        values = matrix[i[ok], i[ok] + d]
        if values.mean() == 0:
            continue
        for a, b, oe in zip(labels[i[ok]], labels[i[ok] + d], values / values.mean()):
            total[a, b] += oe
            total[b, a] += oe
            pairs[a, b] += 1
            pairs[b, a] += 1
    return total / pairs


def sparse(matrix):
    i, j = np.nonzero(np.triu(matrix))
    return i, j, matrix[i, j]


def planted_map(contrast, n=80, block=10):
    """Contacts falling with distance, times contrast[(x, y)] between bins of
    compartments x and y (blocks of `block` bins, A first); and the signs."""
    compartment = np.array(["A" if (k // block) % 2 == 0 else "B" for k in range(n)])
    d = np.abs(np.subtract.outer(np.arange(n), np.arange(n)))
    factor = np.vectorize(lambda x, y: contrast["".join(sorted(x + y))])(
        compartment[:, None], compartment[None, :])
    return 100.0 / (d + 1) * factor, np.where(compartment == "A", 1.0, -1.0)


class SaddleSumsTest(unittest.TestCase):
    def test_sparse_sums_are_the_dense_definition(self):
        rng = np.random.default_rng(7)
        n = 40
        matrix = rng.poisson(5, (n, n)).astype(float) * (rng.random((n, n)) < 0.6)
        matrix = np.triu(matrix) + np.triu(matrix, 1).T
        scores = rng.normal(size=n)
        scores[[3, 17, 18]] = np.nan  # bins left out
        labels = saddle.quantile_groups(scores, 4)
        self.assertEqual(list(np.bincount(labels[labels >= 0])), [10, 9, 9, 9])
        sums = saddle.Sums(4)
        sums.add(*sparse(matrix), labels)
        np.testing.assert_allclose(sums.means(), dense_saddle(matrix, labels, 4))

    def test_strength_of_planted_and_of_absent_compartments(self):
        cases = [("planted", {"AA": 1.6, "BB": 1.4, "AB": 0.6}, 1.5, 3.0),
                 ("none", {"AA": 1.0, "BB": 1.0, "AB": 1.0}, 0.999, 1.001)]
        for what, contrast, low, high in cases:
            with self.subTest(what):
                matrix, signs = planted_map(contrast)
                scores = signs * (1 + np.arange(len(signs)) / 1000)  # ties broken
                corners = saddle.Sums(3)
                corners.add(*sparse(matrix), saddle.corner_labels(scores))
                value, aa, bb, ab = saddle.strength(corners)
                self.assertTrue(low < value < high, value)
                self.assertAlmostEqual(value, (aa + bb) / (2 * ab))


class SaddleCommandTest(TempDirTest):
    """kaven-plot saddle on the example's compartments and scores."""

    def setUp(self):
        super().setUp()
        self.run = self.path("compartment")
        shutil.copytree(GOLDEN_COMPARTMENT, self.run)
        # The example's tree with its contact files named by their absolute paths.
        self.tree = self.path("example.tree")
        with open(self.tree, "w") as f:
            for line in read_lines(os.path.join(EXAMPLES_DIR, "example.tree")):
                node, parent, name, file = line.split()
                f.write(f"{node}\t{parent}\t{name}\t"
                        f"{file if file == 'N/A' else os.path.join(EXAMPLES_DIR, file)}\n")
        self.bins = os.path.join(EXAMPLES_DIR, "example.bed")

    def saddle(self, *args):
        return call_tool("figures", "saddle", "--compartment", self.run + "/", *args)

    def strengths(self, path, column="strength"):
        lines = [line.split("\t") for line in read_lines(path)]
        self.assertEqual(lines[0], saddle.STRENGTH_COLUMNS)
        return {row[0]: float(row[lines[0].index(column)]) for row in lines[1:]}

    def test_maps_thinned_to_the_shallowest_depth(self):
        """Each strength's depth is that of kaven-compartment's depth.txt;
        with --common-depth every map is thinned to the shallowest (Tcell's)."""
        depths = {line.split("\t")[0]: float(line.split("\t")[3]) for line in
                  read_lines(os.path.join(GOLDEN_COMPARTMENT, "depth.txt"))[1:]}
        for option, name in (([], "own.tsv"), (["--common-depth", "--seed", "5"], "common.tsv")):
            done = self.saddle("--tree", self.tree, "--bins", self.bins, "--out",
                               self.path("s.png"), "--strengths", self.path(name), *option)
            self.assertEqual(done.returncode, 0, done.stderr)
        own = self.strengths(self.path("own.tsv"), "contacts_per_kept_bin")
        self.assertEqual(own, {name: round(depth, 2) for name, depth in depths.items()})
        common = self.strengths(self.path("common.tsv"), "contacts_per_kept_bin")
        self.assertEqual(common["Tcell"], own["Tcell"])
        for name in ("Bcell", "Fibroblast"):
            self.assertLess(common[name], own[name])
            self.assertAlmostEqual(common[name] / own["Tcell"], 1, delta=0.01)

    def test_whole_chromosome_and_two_arms(self):
        done = self.saddle("--tree", self.tree, "--bins", self.bins, "--out", self.path("s.png"),
                           "--strengths", self.path("whole.tsv"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("s.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        whole = self.strengths(self.path("whole.tsv"))
        self.assertEqual(list(whole), CELL_TYPES)
        for value in whole.values():  # the example's planted compartments: 1.6, 1.4 vs 0.6
            self.assertGreater(value, 1.5)

        # The same chromosome as two arms, bins 0-149 and 150-299, pooled.
        arm_args = []
        bins = read_lines(self.bins)
        for arm, first, last in (("armp", 0, 150), ("armq", 150, 300)):
            with open(self.path(f"{arm}.bed"), "w") as f:
                f.writelines("\t".join(line.split()[:3] + [str(k - first)]) + "\n"
                             for k, line in enumerate(bins[first:last], first))
            with open(self.path(f"{arm}.tree"), "w") as f:
                for line in read_lines(self.tree):
                    node, parent, name, file = line.split()
                    if file != "N/A":
                        file = self.path(f"{name}.{arm}.contacts.txt")
                        with open(file, "w") as out:
                            for record in read_lines(os.path.join(EXAMPLES_DIR,
                                                                  f"{name}.contacts.txt")):
                                i, j, v = record.split()
                                if first <= int(i) < last and first <= int(j) < last:
                                    out.write(f"{int(i) - first}\t{int(j) - first}\t{v}\n")
                    f.write(f"{node}\t{parent}\t{name}\t{file}\n")
            arm_args += ["--tree", self.path(f"{arm}.tree"), "--bins", self.path(f"{arm}.bed")]
        done = self.saddle(*arm_args, "--out", self.path("arms.png"),
                           "--strengths", self.path("arms.tsv"))
        self.assertEqual(done.returncode, 0, done.stderr)
        for name, value in self.strengths(self.path("arms.tsv")).items():
            self.assertGreater(value, 1.5)
            self.assertNotEqual(value, whole[name])  # the pairs across the arms are left out

    def test_refused_inputs(self):
        other_tree = self.path("other.tree")
        with open(other_tree, "w") as f:
            f.write("1\t3\tBcell\tx.txt\n2\t3\tTcell\ty.txt\n3\t0\troot\tN/A\n")
        other_bins = self.path("other.bed")
        with open(other_bins, "w") as f:
            f.write("chr1\t20000\t60000\t0\n")
        balanced, balanced_tree = self.path("balanced.txt"), self.path("balanced.tree")
        with open(balanced, "w") as f:
            f.write("0\t2\t0.5\n")
        with open(balanced_tree, "w") as f:
            f.write("".join(f"{k}\t4\t{name}\t{balanced}\n" for k, name in enumerate(CELL_TYPES, 1))
                    + "4\t0\troot\tN/A\n")
        cases = [(["--tree", other_tree, "--bins", self.bins], 1,
                  "are not those of the run (Bcell, Tcell, Fibroblast)"),
                 (["--tree", self.tree, "--bins", other_bins], 1,
                  f"the bin file '{other_bins}': chr1:20000 is not a bin of"),
                 (["--tree", self.tree, "--tree", self.tree, "--bins", self.bins], 2,
                  "give one --bins per --tree"),
                 (["--tree", self.tree, "--bins", self.bins, "--region", "chr1:0-400000"], 2,
                  "a saddle plot is of a whole chromosome"),
                 (["--tree", self.tree, "--bins", self.bins, "--region", "chr2"], 1,
                  "--region 'chr2': the run is on chr1, not chr2"),
                 (["--tree", balanced_tree, "--bins", self.bins, "--common-depth"], 1,
                  f"--common-depth thins raw counts: '{balanced}' holds values that are not "
                  "whole counts")]
        for args, status, message in cases:
            with self.subTest(message):
                done = self.saddle(*args, "--out", self.path("x.png"))
                self.assertEqual(done.returncode, status)
                self.assertIn(message, done.stderr)
        os.remove(os.path.join(self.run, output_name("kaven-compartment", "score")))
        done = self.saddle("--tree", self.tree, "--bins", self.bins, "--out", self.path("x.png"))
        self.assertEqual(done.returncode, 1)
        self.assertIn("compartment_score.txt: kaven-compartment writes it", done.stderr)


if __name__ == "__main__":
    unittest.main()
