"""examples/make_example.py: the bundled example is what the default command
writes, byte for byte, --replicates writes conditions of replicates that
vary only as replicates (no condition-level difference beyond the planted
ones), and the options of realistic maps change the counts as they say."""

import filecmp
import importlib.util
import math
import os
import statistics
import subprocess

from support import EXAMPLES_DIR, TempDirTest, read_lines

GENERATOR = os.path.join(EXAMPLES_DIR, "make_example.py")
CONDITIONS = ["Bcell", "Tcell", "Fibroblast"]


def truth_records(folder):
    return [line.split("\t") for line in read_lines(os.path.join(folder, "truth.tsv"))[1:]]


def bin_range(bins):
    first, _, last = bins.partition("-")
    return int(first), int(last or first)


def contacts(folder, cell):
    """{(i, j): count} of a cell type's contact file."""
    rows = (line.split("\t") for line in read_lines(os.path.join(folder, f"{cell}.contacts.txt")))
    return {(int(i), int(j)): int(c) for i, j, c in rows}


def row_sums(pairs, n):
    sums = [0] * n
    for (i, j), count in pairs.items():
        sums[i] += count
        if i != j:
            sums[j] += count
    return sums


def generator_module():
    spec = importlib.util.spec_from_file_location("make_example", GENERATOR)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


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

    def test_visibility_scales_each_bins_contacts_by_its_own_draw_per_cell_type(self):
        plain = self.generate("plain", "--seed", "4")
        biased = self.generate("biased", "--seed", "4", "--visibility-sd", "0.3")
        # A bin's contacts change by its own factor and, less, by its partners'.
        drawn = [generator_module().visibility(4, t, 300, 0.3) for t in range(3)]
        for t, cell in enumerate(CONDITIONS):
            ratio = [math.log(b / a) for a, b in zip(row_sums(contacts(plain, cell), 300),
                                                     row_sums(contacts(biased, cell), 300))]
            own = [math.log(b) for b in drawn[t]]
            other = [math.log(b) for b in drawn[(t + 1) % 3]]
            with self.subTest(cell=cell):
                self.assertGreater(statistics.correlation(ratio, own), 0.9)
                self.assertLess(abs(statistics.correlation(ratio, other)), 0.3)
        self.assertTrue(filecmp.cmp(os.path.join(plain, "truth.tsv"),
                                    os.path.join(biased, "truth.tsv"), shallow=False))

    def test_dispersion_raises_the_variance_above_the_mean(self):
        # The diagonal pairs of A bins share one mean (about 400) in Bcell.
        for dispersion, low, high in (("0", 0.5, 2.0), ("0.1", 20.0, 80.0)):
            folder = self.generate(f"dispersion-{dispersion}", "--seed", "3",
                                   "--dispersion", dispersion)
            a_bins = [b for kind, _, bins, _, label in truth_records(folder)
                      if kind == "compartment" and label == "A"
                      for b in range(bin_range(bins)[0], bin_range(bins)[1] + 1)]
            pairs = contacts(folder, "Bcell")
            diagonal = [pairs.get((b, b), 0) for b in a_bins]
            mean = statistics.fmean(diagonal)
            with self.subTest(dispersion=dispersion):
                self.assertAlmostEqual(mean, 400, delta=40)
                self.assertTrue(low < statistics.variance(diagonal) / mean < high)

    def test_subdomains_raise_contacts_inside_them_alone_in_every_cell_type(self):
        plain = self.generate("plain", "--seed", "5")
        nested = self.generate("nested", "--seed", "5", "--subtads", "1")
        records = truth_records(nested)
        subtads = [bin_range(bins) for kind, _, bins, *_ in records if kind == "subtad"]
        self.assertGreaterEqual(len(subtads), 3)
        self.assertEqual([r for r in records if r[0] != "subtad"], truth_records(plain))
        # Inside one TAD of the shared structure that no planted change touches.
        tads = [bin_range(bins) for kind, _, bins, *_ in records if kind == "tad"]
        changed = [bin_range(bins)[0] for kind, _, bins, *_ in records
                   if kind.startswith("boundary_")]
        for first, last in subtads:
            tad = [(s, e) for s, e in tads if s <= first and last <= e]
            self.assertEqual(len(tad), 1)
            self.assertFalse([b for b in changed if tad[0][0] <= b <= tad[0][1] + 1])

        def inside(i, j):
            return any(first <= i and j <= last for first, last in subtads)
        for cell in CONDITIONS:
            before, after = contacts(plain, cell), contacts(nested, cell)
            sums = {True: [0, 0], False: [0, 0]}
            for pair in set(before) | set(after):
                sums[inside(*pair)][0] += before.get(pair, 0)
                sums[inside(*pair)][1] += after.get(pair, 0)
            with self.subTest(cell=cell):
                self.assertAlmostEqual(sums[True][1] / sums[True][0], 1.4, delta=0.06)
                self.assertAlmostEqual(sums[False][1] / sums[False][0], 1.0, delta=0.01)

    def test_realistic_is_each_option_at_its_named_strength(self):
        realistic = self.generate("realistic", "--seed", "6", "--realistic")
        spelled = self.generate("spelled", "--seed", "6", "--tad-gain-spread", "0.6",
                                "--subtads", "0.5", "--visibility-sd", "0.3",
                                "--dispersion", "0.05")
        self.assertEqual(filecmp.dircmp(realistic, spelled).diff_files, [])
        weaker = self.generate("weaker", "--seed", "6", "--realistic", "--dispersion", "0.01")
        self.assertEqual(filecmp.dircmp(realistic, weaker).diff_files,
                         [f"{cell}.contacts.txt" for cell in sorted(CONDITIONS)])
        for refused, message in ((["--subtads", "1.5"], "--subtads must be from 0 to 1"),
                                 (["--dispersion", "-0.1"], "must not be negative"),
                                 (["--realistic", "--replicates", "2"], "do not combine")):
            done = subprocess.run(["/usr/bin/python3", GENERATOR, "--outdir",
                                   self.path("refused"), *refused],
                                  capture_output=True, text=True)
            with self.subTest(refused=refused):
                self.assertEqual(done.returncode, 2)
                self.assertIn(message, done.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
