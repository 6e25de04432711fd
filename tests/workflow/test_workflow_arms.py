"""The workflow with kaven-compartment run per chromosome arm.
"""

import os
import re
import unittest

from test_workflow import (CELLS, CONFIG, DATA_SETS, PAIRS, SCRIPTS, OneWorkflowRun,
                           assert_depth_as_warned, make_data_set, qc_rows, read_lines, run, tables)


class ArmsWorkflowTest(OneWorkflowRun):
    """kaven-compartment per chromosome arm: chr1's centromere lies at bins
    61-63 (its q arm starts at bin 62), chr2's at bin 1, so its p arm (bin 0)
    has fewer bins than clusters: it is not analysed, and N/A in chr2's tables.
    With the null estimate: each arm's maps split in two halves."""

    ARMS = ("chr1p", "chr1q", "chr2q")
    PREFIX = "kaven-arms-"
    CONFIG = CONFIG.replace("fasta: genome.fa\n", "arms: centromeres.bed\n") \
        .replace("  resolutions: [40000]\n", "  resolutions: []\n", 1) \
        .replace("  resolutions: [40000, 80000]\n", "  resolutions: [40000]\n") \
        + "null_estimate: true\n"

    @classmethod
    def prepare(cls, root):
        sets = []
        for chrom, bins, seed in DATA_SETS[:2]:
            sets += ["--chrom", f"{chrom}={make_data_set(root, chrom, bins, seed)}"]
        run([os.path.join(SCRIPTS, "example-maps"), *sets, "--resolutions", "40000",
             "--out", os.path.join(root, "maps")])
        with open(os.path.join(root, "centromeres.bed"), "w") as f:
            f.write("chr1\t2440000\t2560000\nchr2\t40000\t80000\nchr9\t0\t10\n")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.require_success()

    def test_the_arms_are_put_back_together_per_chromosome(self):
        runs = [os.path.join(self.out, "chromosomes", "compartment", "40000", arm)
                for arm in self.ARMS]
        merged = os.path.join(self.out, "genome", "compartment", "40000")
        names = tables(runs[0])
        self.assertIn("compartment_assignment.txt", names)
        self.assertEqual(tables(merged), names)
        for name in names:
            expected = read_lines(os.path.join(runs[0], name))
            expected += read_lines(os.path.join(runs[1], name))[1:]
            if "_vs_" not in name:  # chr2's p arm, too short to analyse: N/A, as left-out bins
                expected.append("chr2\t0\t40000\t" + "\t".join(["N/A"] * 3) + "\n")
            expected += read_lines(os.path.join(runs[2], name))[1:]
            # Merged tables are plain TSV; pair tables gain qvalue after padj
            # and the test that made the calls last.
            expected = [line.rstrip("\n").rstrip("\t").split("\t") for line in expected]
            got = [line.rstrip("\n").split("\t") for line in
                   read_lines(os.path.join(merged, name))]
            if "_vs_" in name:
                qvalue = got[0].index("qvalue")
                self.assertEqual([fields[-1] for fields in got],
                                 ["test"] + ["calibrated"] * (len(got) - 1))
                got = [fields[:qvalue] + fields[qvalue + 1:-1] for fields in got]
            self.assertEqual(got, expected, name)
        # Every bin of both chromosomes, in order.
        prepared = os.path.join(self.out, "prepared", "40000")
        arm_bins = [read_lines(os.path.join(prepared, arm[:-1], f"{arm}.bed"))
                    for arm in ("chr1p", "chr1q", "chr2p", "chr2q")]
        self.assertEqual(read_lines(os.path.join(merged, "bins.bed")), sum(arm_bins, []))
        for chrom, arms in (("chr1", arm_bins[:2]), ("chr2", arm_bins[2:])):
            self.assertEqual([line.rsplit("\t", 1)[0] for line in sum(arms, [])],
                             [line.rsplit("\t", 1)[0] for line in
                              read_lines(os.path.join(prepared, chrom, f"{chrom}.bed"))])

    def test_skipped_arms_summary_tracks_and_report(self):
        skipped = [line.rstrip("\n").split("\t")
                   for line in read_lines(os.path.join(self.out, "skipped.tsv"))]
        self.assertIn(["chr2p", "compartment", "40000", "1",
                       "1 bins, fewer than the 2 of one bin per cluster"], skipped)
        summary = [line.split("\t")[:2] for line in read_lines(os.path.join(self.out, "summary.tsv"))]
        self.assertEqual(sorted({chrom for _, chrom in summary[1:]}), ["chr1", "chr2"])
        arms_bed = read_lines(os.path.join(self.out, "tracks", "compartment", "40000", "arms.bed"))
        self.assertEqual([line.split("\t")[:4] for line in arms_bed[1:]],
                         [["chr1", "0", "2480000", "chr1p"], ["chr1", "2480000", "6000000", "chr1q"],
                          ["chr2", "0", "40000", "chr2p"], ["chr2", "40000", "4800000", "chr2q"]])
        with open(os.path.join(self.out, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertEqual(len(re.findall(r'<line [^>]*class="arm"', page)), 2)
        self.assertIn("chr1: p arm | q arm at 2,480,000", page)
        figures = os.path.join(self.out, "figures", "compartment", "40000")
        self.assertEqual(sorted(n for n in os.listdir(figures) if not n.startswith(".")),
                         ["chr1.saddle.png", "chr1.strengths.tsv", "chr2.saddle.png",
                          "chr2.strengths.tsv"])

    def test_qc_and_null_estimate_are_per_arm(self):
        qc = qc_rows(self.out)
        self.assertEqual([(row["cell_type"], row["chromosome"], row["run"]) for row in qc],
                         [(cell, chrom, f"{chrom}{arm}") for chrom in ("chr1", "chr2")
                          for cell in CELLS for arm in "pq"])
        # Text files of raw counts, per arm; chr2p, not analysed, has no depth.
        self.assertEqual({row["run"] for row in assert_depth_as_warned(self, self.out)},
                         set(self.ARMS))
        null = os.path.join(self.out, "null", "compartment", "40000")
        self.assertEqual(sorted(os.listdir(null)), [f"{arm}.tsv" for arm in self.ARMS])
        nulls = {}
        for row in qc:
            with self.subTest(cell=row["cell_type"], run=row["run"]):
                if row["run"] in self.ARMS:
                    self.assertRegex(row["null_switching_regions"], r"^\d+$")
                    self.assertIn(f"{row['cell_type']}\t{row['chromosome']}\t"
                                  f"{row['null_switching_regions']}\n",
                                  read_lines(os.path.join(null, f"{row['run']}.tsv")))
                    key = row["cell_type"], row["chromosome"]
                    nulls[key] = nulls.get(key, 0) + int(row["null_switching_regions"])
                else:
                    self.assertEqual([row["contacts_per_kept_bin"], row["low_depth"],
                                      row["null_switching_regions"]], ["NA"] * 3)
        # The summary is per chromosome: a cell type is low on any of its arms,
        # and its null estimate is that of its arms added up.
        summary = [line.rstrip("\n").split("\t")
                   for line in read_lines(os.path.join(self.out, "summary.tsv"))]
        for row in (dict(zip(summary[0], fields)) for fields in summary[1:]):
            cells = row["pair"].split("_vs_")
            low = [cell for cell in cells if any(r["low_depth"] == "yes" for r in qc if
                                                 (r["cell_type"], r["chromosome"]) ==
                                                 (cell, row["chromosome"]))]
            self.assertEqual(row["low_depth"], ",".join(low) or "no")
            self.assertEqual(int(row["null_switching_regions"]),
                             max(nulls[cell, row["chromosome"]] for cell in cells))
        self.assertEqual(len(summary) - 1, len(PAIRS) * 2)


if __name__ == "__main__":
    unittest.main()
