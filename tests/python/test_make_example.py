"""examples/make_example.py: the bundled example is what the default command
writes, byte for byte, and --replicates writes conditions of replicates that
vary only as replicates (no condition-level difference beyond the planted ones)."""

import filecmp
import os
import subprocess

from support import EXAMPLES_DIR, TempDirTest, read_lines

GENERATOR = os.path.join(EXAMPLES_DIR, "make_example.py")
CONDITIONS = ["Bcell", "Tcell", "Fibroblast"]


def truth_records(folder):
    return [line.split("\t") for line in read_lines(os.path.join(folder, "truth.tsv"))[1:]]


class MakeExampleTest(TempDirTest):
    def generate(self, name, *options):
        folder = self.path(name)
        done = subprocess.run(["/usr/bin/python3", GENERATOR, "--outdir", folder, *options],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return folder

    def test_the_default_command_writes_the_bundled_example(self):
        folder = self.generate("example")
        names = sorted(os.listdir(folder))
        self.assertEqual(names, ["Bcell.contacts.txt", "Fibroblast.contacts.txt",
                                 "Tcell.contacts.txt", "example.bed", "example.tree",
                                 "truth.tsv"])
        _, different, missing = filecmp.cmpfiles(folder, EXAMPLES_DIR, names, shallow=False)
        self.assertEqual((different, missing), ([], []))

    def test_replicates_sit_under_their_condition_and_vary_alone(self):
        options = ["--bins", "600", "--replicates", "3", "--seed", "3"]
        folder = self.generate("replicates", *options)
        tree = [line.split("\t") for line in read_lines(os.path.join(folder, "example.tree"))]
        names = {number: name for number, _, name, _ in tree}
        leaves = [(name, names[parent]) for _, parent, name, file in tree if file != "N/A"]
        self.assertEqual(leaves, [(f"{c}_r{r}", c) for c in CONDITIONS for r in (1, 2, 3)])
        for name, _ in leaves:
            self.assertTrue(os.path.getsize(os.path.join(folder, f"{name}.contacts.txt")))
        records = truth_records(folder)
        # Each replicate has its own weak boundaries and flipped TADs; no two
        # replicates of a condition share one, so none is a condition's.
        for kind in ("replicate_boundary", "replicate_flip"):
            for condition in CONDITIONS:
                places = [bins for k, cell, bins, *_ in records
                          if k == kind and cell.startswith(condition + "_r")]
                with self.subTest(kind=kind, condition=condition):
                    self.assertGreaterEqual(len(places), 3)
                    self.assertEqual(len(places), len(set(places)))
        planted = [r for r in records if r[0].startswith(("boundary_", "compartment_switch"))]
        self.assertTrue(planted)
        # The same command writes the same bytes; a null set plants no difference.
        again = self.generate("again", *options)
        self.assertEqual(filecmp.dircmp(folder, again).diff_files, [])
        null = self.generate("null", *options, "--no-differences")
        self.assertFalse([r for r in truth_records(null)
                          if r[0].startswith(("boundary_", "compartment_switch"))])

    def test_a_spread_varies_each_tads_strength_and_nothing_else(self):
        plain = self.generate("plain", "--seed", "5")
        varied = self.generate("varied", "--seed", "5", "--tad-gain-spread", "0.6")
        self.assertTrue(filecmp.cmp(os.path.join(plain, "truth.tsv"),
                                    os.path.join(varied, "truth.tsv"), shallow=False))
        tads = [bins for kind, cell, bins, *_ in truth_records(plain) if kind == "tad"]
        first, last = (int(b) for b in tads[1].split("-"))

        def within(folder):  # Bcell's contacts inside the second TAD
            rows = (line.split("\t") for line in
                    read_lines(os.path.join(folder, "Bcell.contacts.txt")))
            return sum(int(c) for i, j, c in rows if first <= int(i) and int(j) <= last)
        self.assertNotEqual(within(plain), within(varied))
        done = subprocess.run(["/usr/bin/python3", GENERATOR, "--outdir", self.path("refused"),
                               "--replicates", "2", "--tad-gain-spread", "0.5"],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--tad-gain-spread does not combine with --replicates", done.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
