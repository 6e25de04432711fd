"""The workflow when kaven-boundary analyses no chromosome: the five-chromosome
set of test_workflow.py, of which only chr3 and chr4 are asked for.
"""

import os
import unittest
import warnings

from test_workflow import (CELLS, CONFIG, DATA_SETS, PAIRS, OneWorkflowRun,
                           assert_depth_as_warned, make_maps, read_lines, write_hic_map)

# Two chromosomes kaven-boundary analyses neither of: chr3 is shorter than its
# window, and its region filter refuses chr4. The maps are balanced coolers but
# for Bcell, a .hic file of raw counts (a sixteenth of the set's, below the
# depth compartment calls need): every map goes through text files, so
# the programs run their other pair tests (calibrated needs raw counts).
SKIPPED_CONFIG = (CONFIG.replace("values: raw", "values: balanced")
                  .replace("Bcell.mcool", "Bcell.hic").replace("fasta: genome.fa\n", "")
                  .replace("resolutions: [40000, 80000]", "resolutions: [40000]")
                  .replace("  max_k: 4\n", "  max_k: 4\n  pair_test: effect\n")
                  .replace("  threads: 1\nprograms:",
                           "  threads: 1\n  pair_test: distance\nprograms:")
                  + "chromosomes: [chr3, chr4]\nnull_estimate: true\n")


class EveryBoundaryChromosomeSkippedTest(OneWorkflowRun):
    """The compartment results are merged, summarised and reported all the
    same, and the QC counts the raw contacts behind the balanced values."""

    PREFIX = "kaven-workflow-skipped-"
    CONFIG = SKIPPED_CONFIG

    @classmethod
    def prepare(cls, root):
        import cooler

        make_maps(root)
        maps = os.path.join(root, "maps")
        for cell in ("Tcell", "Fibroblast"):
            path = os.path.join(maps, f"{cell}.mcool")
            for group in cooler.fileops.list_coolers(path):
                with warnings.catch_warnings():  # weights that converge slowly do here
                    warnings.simplefilter("ignore")
                    cooler.balance_cooler(cooler.Cooler(f"{path}::{group}"), store=True)
        shallow = []
        for chrom, bins, _ in DATA_SETS:
            folder = os.path.join(root, "shallow", chrom)
            os.makedirs(folder)
            with open(os.path.join(folder, "Bcell.contacts.txt"), "w") as f:
                for line in read_lines(os.path.join(root, "sets", chrom, "Bcell.contacts.txt")):
                    i, j, count = map(int, line.split())
                    if count >= 16:
                        f.write(f"{i}\t{j}\t{count // 16}\n")
            shallow.append((chrom, folder, bins))
        write_hic_map(os.path.join(maps, "Bcell.hic"), "Bcell", shallow)

    def test_the_workflow_ends_with_a_note_for_the_skipped_program(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        self.assertIn("merge-tables: note: every chromosome was skipped", self.done.stderr)
        for part in ("genome", "tracks"):
            self.assertEqual([n for n in os.listdir(os.path.join(self.out, part, "boundary", "40000"))
                              if not n.startswith(".")], ["skipped.txt"])

    def test_the_compartment_results_are_merged_and_tracked(self):
        merged = os.path.join(self.out, "genome", "compartment", "40000")
        lines = read_lines(os.path.join(merged, "compartment_assignment.txt"))
        self.assertEqual(sorted({line.split("\t")[0] for line in lines[1:]}), ["chr3", "chr4"])
        self.assertFalse([line for line in lines if line.endswith("\t\n")])
        tracks = os.listdir(os.path.join(self.out, "tracks", "compartment", "40000"))
        self.assertIn("Bcell.compartments.bw", tracks)

    def test_summary_and_qc_count_the_raw_contacts(self):
        rows = [line.rstrip("\n").split("\t") for line in read_lines(os.path.join(self.out, "summary.tsv"))]
        header = rows[0]
        self.assertEqual(len(rows) - 1, len(PAIRS) * 2)
        for row in rows[1:]:
            row = dict(zip(header, row))
            self.assertEqual([row[k] for k in ("created", "deleted", "shifted")], ["NA"] * 3)
            self.assertNotEqual(row["switching_compartment_regions"], "NA")
        qc = [dict(zip(QC_HEADER, line.rstrip("\n").split("\t")))
              for line in read_lines(os.path.join(self.out, "qc.tsv"))[1:]]
        self.assertEqual([(r["cell_type"], r["chromosome"]) for r in qc],
                         [(cell, chrom) for chrom in ("chr3", "chr4") for cell in CELLS])
        for row in qc:
            with self.subTest(cell=row["cell_type"], chrom=row["chromosome"]):
                # The programs read balanced values (about 1 per bin pair);
                # the QC counts the raw contacts of the maps.
                run = os.path.join(self.out, "chromosomes", "compartment", "40000", row["chromosome"])
                depth = {f[0]: f for f in (line.split("\t") for line in
                                            read_lines(os.path.join(run, "depth.txt"))[1:])}
                self.assertEqual(depth[row["cell_type"]][4], "contact values\n")
                self.assertEqual(row["counted"], "raw counts")
                self.assertEqual(row["compartment_kept_bins"], depth[row["cell_type"]][1])
                self.assertEqual(row["boundary_kept_bins"], "NA")
                self.assertEqual(row["run"], row["chromosome"])
                per_bin = float(row["contacts_per_kept_bin"])
                read = float(depth[row["cell_type"]][3])
                if row["cell_type"] == "Bcell":
                    # The .hic map's raw counts, as the program read them.
                    self.assertEqual(per_bin, read)
                    self.assertLess(per_bin, 300)
                    # Its raw counts split into halves: a count of their switches.
                    self.assertRegex(row["null_switching_regions"], r"^\d+$")
                else:
                    self.assertGreater(per_bin, 50 * read)
                    # Text files of balanced values: no counts to split.
                    self.assertEqual(row["null_switching_regions"], "NA")
                self.assertEqual(row["low_depth"], "yes" if per_bin < 300 else "no")

    def test_the_depth_of_the_hic_map_is_that_of_the_depth_warning(self):
        rows = assert_depth_as_warned(self, self.out, ["Bcell"])
        self.assertEqual([row["low_depth"] for row in rows], ["yes", "yes"])

    def test_the_report_shows_the_qc_and_the_skipped_chromosomes(self):
        with open(os.path.join(self.out, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertLess(page.index('id="qc"'), page.index('id="run"'))
        self.assertIn("Chromosomes not analysed (2)", page)
        self.assertIn("No kaven-boundary results: every chromosome was skipped", page)
        self.assertIn("the region filter kept", page)
        self.assertIn("Switching compartment regions", page)


QC_HEADER = ["cell_type", "chromosome", "run", "contacts_per_kept_bin", "raw_contacts", "counted",
             "compartment_kept_bins", "boundary_kept_bins", "bins", "low_depth", "warnings",
             "null_switching_regions", "boundary_resolution", "compartment_resolution",
             "boundary_kept_by_map"]


if __name__ == "__main__":
    unittest.main()
