"""What the workflow refuses before any job, and a job that fails: names from
the maps and the config, settings the programs refuse, and the config itself.
"""

import os
import shutil
import tempfile
import unittest

from test_workflow import (CELLS, CONFIG, EXAMPLES, PYTHON, REPO, SCRIPTS, TREE,
                           make_data_set, read_lines, run, snakemake, write_hic_map)

class FailingChromosomeTest(unittest.TestCase):
    def test_the_job_fails_with_the_program_message(self):
        with tempfile.TemporaryDirectory(prefix="kaven-workflow-fail-") as root:
            maps = os.path.join(root, "maps")
            directory = os.path.join(root, "sets", "chr1")
            run([PYTHON, os.path.join(REPO, "examples/make_example.py"), "--bins", "120",
                 "--outdir", directory])
            run([os.path.join(SCRIPTS, "example-maps"), "--chrom", f"chr1={directory}", "--out", maps])
            with open(os.path.join(root, "genome.fa"), "w") as f:
                f.write("ACGT\n")  # no FASTA: known once the job reads it
            with open(os.path.join(root, "config.yaml"), "w") as f:
                f.write(CONFIG.replace("resolutions: [40000, 80000]", "resolutions: []"))
            done = snakemake(root)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("sequence before the first '>' header; is this a FASTA file?", done.stderr)
        self.assertIn("kaven-prepare chr1 at 40000 bp: failed with exit status 1", done.stderr)

    def test_options_the_program_refuses_stop_the_workflow_before_any_job(self):
        with tempfile.TemporaryDirectory(prefix="kaven-workflow-fail-") as root:
            os.makedirs(os.path.join(root, "maps"))
            for cell in CELLS:
                write_hic_map(os.path.join(root, "maps", f"{cell}.hic"), cell,
                              [("chr1", EXAMPLES, 300)])
            with open(os.path.join(root, "config.yaml"), "w") as f:
                f.write(CONFIG.replace(".mcool", ".hic").replace("fasta: genome.fa\n", "")
                        .replace("stride: 2000000", "stride: 8000000")
                        .replace("resolutions: [40000, 80000]", "resolutions: [40000]"))
            done = snakemake(root)
            self.assertNotEqual(done.returncode, 0)
            self.assertIn("kaven-boundary --plan at 40000 bp failed:\nkaven-boundary: error: "
                          "the stride (-s)", done.stdout + done.stderr)
            self.assertFalse(os.path.exists(os.path.join(root, "out")))


def files_under(root):
    return sorted(os.path.relpath(os.path.join(d, n), root)
                  for d, _, names in os.walk(root) for n in names)


class UsersNamesTest(unittest.TestCase):
    """Names from the maps and the config reach file names and commands as data."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kaven-names-")
        cls.sets = [make_data_set(cls.root, "chr1", 150, 11), make_data_set(cls.root, "chr2", 120, 12)]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def workflow(self, names, *extra, config=CONFIG):
        """A workflow on .hic maps whose two chromosomes are called names, in
        a folder of its own."""
        root = tempfile.mkdtemp(dir=self.root)
        for cell in CELLS:
            write_hic_map(os.path.join(root, f"{cell}.hic"), cell,
                          [(name, directory, bins) for name, directory, bins
                           in zip(names, self.sets, (150, 120))])
        with open(os.path.join(root, "config.yaml"), "w") as f:
            f.write(config.replace("maps/", "").replace(".mcool", ".hic")
                    .replace("fasta: genome.fa\n", "")
                    .replace("resolutions: [40000, 80000]", "resolutions: [40000]"))
        return root, snakemake(root, *extra)

    def test_names_that_are_shell_code_run_nothing(self):
        # Without blanks, which bin files cannot hold: $IFS is one to a shell.
        names = ("x$(touch$IFS\"PWNED\")", "y'||touch$IFS\"PWNED2\"||'")
        root, done = self.workflow(names)
        self.assertEqual(done.returncode, 0, done.stderr)
        markers = [f for f in files_under(root) if os.path.basename(f) in ("PWNED", "PWNED2")]
        self.assertEqual(markers, [])
        bins = [line.split("\t")[0] for line in
                read_lines(os.path.join(root, "out", "genome", "boundary", "40000", "bins.bed"))]
        self.assertEqual(sorted(set(bins), key=bins.index), list(names))

    def test_names_that_cannot_be_file_names_are_refused_before_any_job(self):
        centromeres = os.path.join(self.root, "centromeres.bed")
        with open(centromeres, "w") as f:
            f.write("chr2\t1000000\t1100000\nchr1\t7000000\t7100000\n")
        for names, config, message in [
                (("-dash", "chr2"), CONFIG,
                 "the map of Bcell (Bcell.hic): the chromosome name '-dash' cannot be used: "
                 "it starts with '-'"),
                (("x$(touch PWNED)", "y'||touch PWNED2||'"), CONFIG,
                 "the map of Bcell (Bcell.hic): the chromosome name \"y'||touch PWNED2||'\" "
                 "cannot be used: it holds a blank"),
                (("chr\t1", "chr2"), CONFIG,
                 "listing the chromosomes of Bcell at 40000 bp failed:\nkaven-prepare: error: "
                 "Bcell: 'Bcell.hic at 40000 bp': the chromosome name 'chr\\t1' cannot be "
                 "listed: it holds a control character"),
                (("chr1", "chr\n2"), CONFIG, "the chromosome name 'chr\\n2' cannot be listed"),
                (("chr1", "chr2"), CONFIG + f"arms: {centromeres}\n",
                 f"arms: '{centromeres}' line 2: the centromere of chr1 (7000000-7100000 bp) "
                 "lies beyond the chromosome's end (6000000 bp in the maps)"),
                (("x${IFS}", "chr2"), CONFIG,
                 "the chromosome name 'x${IFS}' cannot be used: it holds a brace"),
                (("chr1", "chr2"), CONFIG + "chromosomes: [chr1, ../esc]\n",
                 "chromosomes: the chromosome name '../esc' cannot be used: it holds a path "
                 "separator"),
                (("chr1", "chr2"), CONFIG + "compartment:\n  k: 3\n",
                 "compartment.k: the key is now `clusters:`")]:
            with self.subTest(message=message):
                root, done = self.workflow(names, config=config)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stdout + done.stderr)
                self.assertNotIn("Traceback", done.stdout + done.stderr)
                self.assertEqual([f for f in files_under(root) if not f.startswith(".")],
                                 ["Bcell.hic", "Fibroblast.hic", "Tcell.hic", "config.yaml"])




class CalibratedNeedsRawCountsTest(unittest.TestCase):
    """pair_test: calibrated (the default) is refused before any job when the
    programs would get values that are not raw counts."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kaven-calibrated-")
        directory = make_data_set(cls.root, "chr1", 120, 11)
        maps = os.path.join(cls.root, "maps")
        run([os.path.join(SCRIPTS, "example-maps"), "--chrom", f"chr1={directory}",
             "--out", maps])
        for cell in CELLS:
            write_hic_map(os.path.join(maps, f"{cell}.hic"), cell, [("chr1", directory, 120)])
        # The maps hold raw counts only; balanced copies beside them.
        import cooler
        balanced = os.path.join(maps, "balanced")
        os.mkdir(balanced)
        for cell in CELLS:
            path = shutil.copy(os.path.join(maps, f"{cell}.mcool"), balanced)
            for group in cooler.fileops.list_coolers(path):
                cooler.balance_cooler(cooler.Cooler(f"{path}::{group}"), store=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def test_values_that_are_not_raw_counts_are_refused_with_what_to_do(self):
        config = (CONFIG.replace("fasta: genome.fa\n", "")
                  .replace("resolutions: [40000, 80000]", "resolutions: [40000]")
                  .replace("maps/", os.path.join(self.root, "maps") + "/"))
        hic = config.replace(".mcool", ".hic")
        other_tests = (config.replace("  max_k: 4\n", "  max_k: 4\n  pair_test: effect\n")
                       .replace("  threads: 1\nprograms:",
                                "  threads: 1\n  pair_test: distance\nprograms:"))
        refused = ("use raw values (values: raw, hic_normalization: NONE), let the programs "
                   "read the coolers directly")
        balanced = lambda text: text.replace("/maps/", "/maps/balanced/")  # noqa: E731
        for name, text, message in [
                ("balanced coolers in text files",
                 balanced(config).replace("values: raw", "values: balanced\nread_coolers: false"),
                 "boundary.pair_test: calibrated needs raw counts, but kaven-boundary would get "
                 "balanced values (values: balanced) in text contact files; compartment"),
                ("normalized .hic maps", hic + "hic_normalization: KR\n",
                 "kaven-compartment would get normalized .hic maps (hic_normalization: KR): "
                 + refused),
                ("the other tests", balanced(other_tests).replace(
                    "values: raw", "values: balanced\nread_coolers: false"), None),
                ("balanced coolers read directly",
                 balanced(config).replace("values: raw", "values: balanced"), None),
                ("coolers without their weights",
                 other_tests.replace("values: raw", "values: balanced"),
                 "Bcell: '" + os.path.join(self.root, "maps", "Bcell.mcool")
                 + "::/resolutions/40000' has no 'weight' column of balancing weights")]:
            with self.subTest(name), tempfile.TemporaryDirectory(dir=self.root) as folder:
                with open(os.path.join(folder, "config.yaml"), "w") as f:
                    f.write(text)
                done = snakemake(folder, "--dry-run")
                output = done.stdout + done.stderr
                if message is None:
                    self.assertEqual(done.returncode, 0, output)
                    self.assertNotIn("needs raw counts", output)
                    continue
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, output)
                self.assertIn("or choose the program's other test (boundary.pair_test: "
                              "effect, compartment.pair_test: distance)" if "weights" not in name
                              else "(with values: balanced every cooler map needs its balancing "
                              "weights: balance it with cooler balance, or set values: raw)",
                              output)
                self.assertEqual(os.listdir(folder), ["config.yaml"])


class ConfigCheckTest(unittest.TestCase):
    def test_the_config_is_checked_before_any_job(self):
        """A leaf without a sample, a sample that is no leaf and an outdir that is
        a file: all three reported by one dry run, before anything is written."""
        with tempfile.TemporaryDirectory(prefix="kaven-config-") as root:
            with open(os.path.join(root, "config.yaml"), "w") as f:
                f.write(CONFIG.replace(TREE, "((Bcell,Tcell)lymphoid,Mono)root;")
                        .replace("outdir: out", "outdir: a-file"))
            open(os.path.join(root, "a-file"), "w").close()
            done = snakemake(root, "--dry-run")
            self.assertNotEqual(done.returncode, 0)
            for message in ("tree: the cell type 'Mono' has no map: add it to `samples:` "
                            "(Mono: path/to/Mono.mcool)",
                            "samples: 'Fibroblast' is not a leaf of the tree "
                            "(leaves: Bcell, Tcell, Mono)",
                            "outdir: 'a-file' is an existing file, not a folder"):
                self.assertIn(message, done.stdout + done.stderr)
            self.assertEqual(sorted(n for n in os.listdir(root) if not n.startswith(".")),
                             ["a-file", "config.yaml"])


if __name__ == "__main__":
    unittest.main()
