"""Chromosome arms: the centromere file, where a chromosome splits, and the
per-arm inputs kaven-prepare --arms writes (their union is the chromosome)."""

import os
import tempfile
import unittest

import numpy as np

from support import (BINSIZE, CELL_TYPES, EXAMPLE_TREE, TempDirTest, call_tool,
                     read_example_pixels, read_lines)

import cooler  # noqa: E402  (after support, which silences its warnings)
import pandas as pd  # noqa: E402
from kaven_tools import arms  # noqa: E402
from kaven_tools.errors import UserError  # noqa: E402

# The example's chr1 (300 bins of 40 kb) with its centromere around 5 Mb:
# bin 125 (5,000,000-5,040,000) is the first whose middle is past 5 Mb.
CENTROMERE = (4960000, 5040000)
FIRST_Q = 125


def write_file(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


class CentromereFileTest(TempDirTest):
    def test_bed_and_cytoband_files(self):
        cases = [
            ("a BED, one row per chromosome",
             "chr1\t100\t200\nchr2\t50\t60\tname\n", {"chr1": (100, 200), "chr2": (50, 60)}),
            ("a BED of pieces that touch spans them",
             "track name=x\n# c\nchr1\t140\t200\nchr1\t100\t150\nchr1\t200\t210\n",
             {"chr1": (100, 210)}),
            ("a BED with a score and a strand", "chr1\t100\t200\tcen\t0\t+\n",
             {"chr1": (100, 200)}),
            ("a cytoband file: only the acen bands",
             "chr1\t0\t100\tp12\tgneg\nchr1\t100\t150\tp11.1\tacen\n"
             "chr1\t150\t200\tq11\tacen\nchr1\t200\t300\tq12\tgpos50\n",
             {"chr1": (100, 200)}),
            ("a cytoband file in capitals",
             "chr1\t0\t100\tp12\tGNEG\nchr1\t100\t200\tp11\tACEN\n", {"chr1": (100, 200)}),
        ]
        for what, text, expected in cases:
            with self.subTest(what):
                path = write_file(self.path("centromeres.txt"), text)
                self.assertEqual(arms.read_centromeres(path), expected)

    def test_bad_files_name_the_line(self):
        cases = [("chr1\t100\n", "line 1: expected 'chromosome start end'"),
                 ("chr1\t0\t10\nchr2\t20\t10\n", "line 2: the end must be greater"),
                 ("chr1\t-5\t10\n", "line 1: the end must be greater than the start, which "
                                    "must not be negative"),
                 ("# nothing\n", "holds no centromere"),
                 ("chr1\t100\t150\nchr2\t0\t5\nchr1\t170\t200\n",
                  "lines 1 and 3: two centromeres of chr1 that do not touch (100-150 and "
                  "170-200 bp); a chromosome has one"),
                 ("chr1\t0\t100\tp12\tgneg\nchr1\t100\t200\tq12\tgpos50\n",
                  "is a cytoband file (line 1 has the stain 'gneg') without an 'acen' band: it "
                  "marks no centromere")]
        for text, message in cases:
            with self.subTest(text=text):
                path = write_file(self.path("bad.bed"), text)
                with self.assertRaises(UserError) as caught:
                    arms.read_centromeres(path)
                self.assertIn(message, str(caught.exception))
                self.assertIn(path, str(caught.exception))


class ArmRunsTest(unittest.TestCase):
    def test_where_a_chromosome_splits(self):
        starts, ends = arms.regular_bins(10, 100)  # 0-1000
        cases = [("middle", (380, 420), [("c1p", 0, 4), ("c1q", 4, 10)]),
                 ("a bin's middle goes to q", (350, 350), [("c1p", 0, 3), ("c1q", 3, 10)]),
                 ("before the first bin: no p arm", (0, 20), [("c1q", 0, 10)]),
                 ("past the last bin's middle: no q arm", (960, 1000), [("c1p", 0, 10)])]
        for what, centromere, expected in cases:
            with self.subTest(what):
                self.assertEqual(arms.arm_runs("c1", starts, ends, {"c1": centromere}), expected)
        self.assertEqual(arms.arm_runs("c2", starts, ends, {"c1": (380, 420)}), [("c2", 0, 10)])

    def test_a_centromere_beyond_the_end_is_refused_naming_its_lines(self):
        starts, ends = arms.regular_bins(10, 100)  # 0-1000
        with tempfile.TemporaryDirectory() as folder:
            path = write_file(os.path.join(folder, "cen.bed"),
                              "c1\t990\t1500\nc1\t1500\t2000\n")
            with self.assertRaises(UserError) as caught:
                arms.arm_runs("c1", starts, ends, arms.read_centromeres(path))
        self.assertEqual(str(caught.exception),
                         f"'{path}' lines 1, 2: the centromere of c1 (990-2000 bp) lies beyond "
                         "the chromosome's end (1000 bp in the maps): is the file of another "
                         "assembly?")

    def test_arm_names_that_clash_or_break_the_rule_are_refused(self):
        problems = arms.check_arm_names([("chr1", "chr1p"), ("chr1", "chr1q"), ("chr2", "chr2")],
                                        {"chr1", "chr2", "chr1p"}, "--arms 'c.bed'")
        self.assertEqual(problems, ["--arms 'c.bed': the arm chr1p of chr1 has the name of a "
                                    "chromosome of the maps"])


class PrepareArmsTest(TempDirTest):
    """The example's chr1 and a small chrT with no centromere in the file."""

    def setUp(self):
        super().setUp()
        bins = pd.DataFrame({"chrom": ["chr1"] * 300 + ["chrT"] * 5,
                             "start": np.r_[np.arange(300), np.arange(5)] * BINSIZE,
                             "end": np.r_[np.arange(1, 301), np.arange(1, 6)] * BINSIZE})
        self.maps = []
        for name in CELL_TYPES:
            i, j, v = read_example_pixels(name)
            pixels = pd.DataFrame({"bin1_id": i, "bin2_id": j, "count": v})
            pixels = pd.concat([pixels, pd.DataFrame({"bin1_id": [300], "bin2_id": [302],
                                                      "count": [3]})])
            path = self.path(f"{name}.cool")
            cooler.create_cooler(path, bins, pixels, ordered=True)
            self.maps.append(f"--map={name}={path}")
        self.centromeres = write_file(self.path("cen.bed"), "chr1\t%d\t%d\n" % CENTROMERE)

    def prepare(self, *extra):
        return call_tool("prepare", "--tree", EXAMPLE_TREE, *self.maps, "--chrom", "chr1",
                         "--chrom", "chrT", "--raw", "--out", self.path("out"), *extra)

    def contacts(self, name):
        pairs = {}
        for line in read_lines(self.path("out", name)):
            i, j, v = line.split("\t")
            pairs[int(i), int(j)] = v
        return pairs

    def test_the_arms_together_are_the_chromosome(self):
        done = self.prepare("--arms", self.centromeres)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("no centromere of chrT: not split into arms", done.stderr)
        out = sorted(os.listdir(self.path("out")))
        self.assertFalse([name for name in out if name.startswith(("chrTp", "chrTq"))])

        whole = read_lines(self.path("out", "chr1.bed"))
        p, q = read_lines(self.path("out", "chr1p.bed")), read_lines(self.path("out", "chr1q.bed"))
        self.assertEqual((len(p), len(q)), (FIRST_Q, 300 - FIRST_Q))
        # The chromosome's name and coordinates, indices from 0 in each arm.
        strip = [line.rsplit("\t", 1)[0] for line in whole]
        self.assertEqual([line.rsplit("\t", 1)[0] for line in p + q], strip)
        self.assertEqual([int(line.rsplit("\t", 1)[1]) for line in q], list(range(len(q))))
        self.assertEqual(read_lines(self.path("out", "chr1q.tree"))[0],
                         "1\t4\tBcell\tBcell.chr1q.contacts.txt")

        for name in CELL_TYPES:
            chromosome = self.contacts(f"{name}.chr1.contacts.txt")
            arm_pairs = self.contacts(f"{name}.chr1p.contacts.txt")
            arm_pairs.update({(i + FIRST_Q, j + FIRST_Q): v for (i, j), v in
                              self.contacts(f"{name}.chr1q.contacts.txt").items()})
            within = {(i, j): v for (i, j), v in chromosome.items()
                      if (i < FIRST_Q) == (j < FIRST_Q)}
            self.assertEqual(arm_pairs, within)
            self.assertLess(len(within), len(chromosome))  # pairs across the centromere
        log = read_lines(self.path("out", "prepare.log"))
        self.assertIn(f"chr1: arm chr1q, bins {FIRST_Q}-299 (5000000-12000000 bp), chr1q.bed, "
                      "chr1q.tree", log)

    def test_each_arm_has_the_raw_depth_of_its_own_pairs(self):
        """Behind balanced values: the raw row sums of the pairs within the arm,
        which its run reads (the chromosome's also count pairs across)."""
        for path in (m.split("=", 2)[2] for m in self.maps):
            cooler.balance_cooler(cooler.Cooler(path), store=True)
        done = call_tool("prepare", "--tree", EXAMPLE_TREE, *self.maps, "--chrom", "chr1",
                         "--balanced", "--out", self.path("out"), "--arms", self.centromeres)
        self.assertEqual(done.returncode, 0, done.stderr)

        def sums(name):
            return [[float(v) for v in line.split("\t")[3:]]
                    for line in read_lines(self.path("out", name))[1:]]
        whole, p, q = (sums(f"{run}.raw-depth.txt") for run in ("chr1", "chr1p", "chr1q"))
        self.assertEqual((len(p), len(q)), (FIRST_Q, 300 - FIRST_Q))
        arms = np.array(p + q)
        self.assertTrue(np.all(arms <= np.array(whole)))
        self.assertTrue(np.any(arms < np.array(whole)))  # pairs across the centromere
        # Linked coolers: the programs read the chromosome's raw counts, not its arms'.
        done = call_tool("prepare", "--tree", EXAMPLE_TREE, *self.maps, "--chrom", "chr1",
                         "--balanced", "--out", self.path("linked"), "--arms", self.centromeres,
                         "--link-coolers")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(n for n in os.listdir(self.path("linked")) if "raw-depth" in n),
                         ["chr1p.raw-depth.txt", "chr1q.raw-depth.txt"])
        self.assertEqual(read_lines(self.path("linked", "chr1q.raw-depth.txt")),
                         read_lines(self.path("out", "chr1q.raw-depth.txt")))

    def test_linked_coolers_still_give_the_arms_contact_files(self):
        done = self.prepare("--arms", self.centromeres, "--link-coolers")
        self.assertEqual(done.returncode, 0, done.stderr)
        out = os.listdir(self.path("out"))
        self.assertNotIn("Bcell.chr1.contacts.txt", out)
        self.assertIn("Bcell.chr1p.contacts.txt", out)
        self.assertIn("Bcell.chr1q.contacts.txt", out)

    def test_without_arms_nothing_changes_and_a_bad_file_writes_nothing(self):
        self.assertEqual(self.prepare().returncode, 0)
        self.assertFalse([n for n in os.listdir(self.path("out")) if "chr1p" in n or "chr1q" in n])
        for text, message in [
                ("chr1\t10\n", "line 1: expected 'chromosome start end'"),
                ("chr1\t13000000\t13100000\n", "line 1: the centromere of chr1 "
                 "(13000000-13100000 bp) lies beyond the chromosome's end (12000000 bp")]:
            with self.subTest(text=text):
                bad = write_file(self.path("bad.bed"), text)
                done = call_tool("prepare", "--tree", EXAMPLE_TREE, *self.maps, "--chrom",
                                 "chr1", "--raw", "--out", self.path("new"), "--arms", bad)
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"'{bad}' {message}", done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(self.path("new")))


if __name__ == "__main__":
    unittest.main()
