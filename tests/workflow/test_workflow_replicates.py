"""The workflow on samples grouped as conditions, each with its replicates.
"""

import os
import tempfile
import unittest

from test_workflow import (CELLS, CONFIG, PAIRS, PYTHON, REPO, SCRIPTS, OneWorkflowRun,
                           read_lines, run, snakemake)

REPLICATES = {cell: [f"{cell}_r1", f"{cell}_r2"] for cell in CELLS}
REPLICATE_CONFIG = (
    "samples:\n"
    + "".join(f"  {cell}:\n" + "".join(f"    {r}: maps/{r}.mcool\n" for r in replicates)
              for cell, replicates in REPLICATES.items())
    + CONFIG[CONFIG.index("tree:"):].replace("fasta: genome.fa\n", "arms: centromeres.bed\n")
    .replace("resolutions: [40000, 80000]", "resolutions: [40000]"))


class ReplicatesTest(OneWorkflowRun):
    """Samples grouped as conditions, two replicates each, on one chromosome:
    the workflow puts each condition's replicates under it in the tree, runs
    both programs with --replicates, and its summary and report show the pairs
    of conditions and each replicate's agreement with its condition.
    kaven-compartment runs per arm, and chr1 is acrocentric: its p arm, one
    bin, is too short to analyse (N/A in the bin tables), and the merged
    agreement table holds the q arm's rows alone."""

    PREFIX = "kaven-replicates-"
    CONFIG = REPLICATE_CONFIG

    @classmethod
    def prepare(cls, root):
        directory = os.path.join(root, "sets", "chr1")
        run([PYTHON, os.path.join(REPO, "examples/make_example.py"), "--bins", "120",
             "--seed", "11", "--replicates", "2", "--outdir", directory])
        run([os.path.join(SCRIPTS, "example-maps"), "--chrom", f"chr1={directory}",
             "--out", os.path.join(root, "maps")])
        with open(os.path.join(root, "centromeres.bed"), "w") as f:
            f.write("chr1\t40000\t80000\n")

    def test_conditions_are_tested_in_pairs_and_replicates_agreement_is_shown(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        tree = [line.split("\t")[:3] for line in
                read_lines(os.path.join(self.out, "prepared", "40000", "chr1", "chr1.tree"))]
        names = {number: name for number, _, name in tree}
        self.assertEqual({name: names[parent] for _, parent, name in tree[:6]},
                         {r: cell for cell, rs in REPLICATES.items() for r in rs})
        for program in ("boundary", "compartment"):
            merged = os.listdir(os.path.join(self.out, "genome", program, "40000"))
            pair_files = sorted(n.split("_significantly")[0] for n in merged if "_vs_" in n)
            self.assertEqual(pair_files, sorted(PAIRS), program)
            # The config's calibrated test is left out: the replicate test made the calls.
            for name in (n for n in merged if "_vs_" in n):
                rows = [line.rstrip("\n").split("\t") for line in
                        read_lines(os.path.join(self.out, "genome", program, "40000", name))]
                self.assertEqual([row[-1] for row in rows],
                                 ["test"] + ["replicates"] * (len(rows) - 1), name)
        summary = read_lines(os.path.join(self.out, "summary.tsv"))[1:]
        self.assertEqual(sorted({line.split("\t")[0] for line in summary}), sorted(PAIRS))
        agreement = [line.rstrip("\n").split("\t")
                     for line in read_lines(os.path.join(self.out, "replicate_agreement.tsv"))]
        self.assertEqual(agreement[0], ["program", "resolution", "replicate", "condition",
                                        "kept_bins", "agreement"])
        self.assertEqual(sorted((row[0], row[2], row[3]) for row in agreement[1:]),
                         sorted((f"kaven-{p}", r, cell) for p in ("boundary", "compartment")
                                for cell, rs in REPLICATES.items() for r in rs))
        merged, arm = [[line.rstrip("\n").rstrip("\t") for line in read_lines(os.path.join(
            self.out, folder, "compartment", "40000", *run, "replicate_agreement.txt"))]
            for folder, run in (("genome", ()), ("chromosomes", ("chr1q",)))]
        self.assertEqual(merged, arm)
        with open(os.path.join(self.out, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("<h2>Replicate agreement</h2>", page)
        self.assertIn("<td>Bcell vs Tcell</td>", page)

    def test_samples_the_workflow_cannot_use_are_refused_before_any_job(self):
        second = "    Fibroblast_r2: maps/Fibroblast_r2.mcool\n"
        for replaced, by, message in [
                ("  Fibroblast:\n    Fibroblast_r1: maps/Fibroblast_r1.mcool\n" + second,
                 "  Fibroblast: maps/Fibroblast_r1.mcool\n",
                 "samples: either every sample is a condition with its replicates "
                 "(name: {replicate: map, ...}) or none is; Fibroblast has no replicates"),
                # It would end the tree the workflow writes in Newick.
                (second, "    '<b>r2&amp;': maps/Fibroblast_r2.mcool\n",
                 "samples: the replicate name '<b>r2&amp;' of 'Fibroblast' cannot be used: it "
                 "holds ';', which a name in a Newick tree cannot hold"),
                (second, "    Fibroblast_r2: {40000: maps/Fibroblast_r2.mcool, fine: x.mcool}\n",
                 "samples: the map of the replicate 'Fibroblast_r2' of 'Fibroblast' is a "
                 "mapping, so its keys must be resolutions (numbers); 'fine' is not one")]:
            with self.subTest(message), tempfile.TemporaryDirectory(prefix="kaven-config-") as root:
                with open(os.path.join(root, "config.yaml"), "w") as f:
                    f.write(REPLICATE_CONFIG.replace(replaced, by))
                done = snakemake(root, "--dry-run")
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stdout + done.stderr)
                self.assertEqual(sorted(n for n in os.listdir(root) if not n.startswith(".")),
                                 ["config.yaml"])


if __name__ == "__main__":
    unittest.main()
