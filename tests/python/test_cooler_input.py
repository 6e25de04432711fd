"""Both programs reading .cool and .mcool files named in the tree file: the
same results as from the text files kaven-prepare writes (raw and balanced),
and one clear message for each kind of bad cooler."""

import filecmp
import os
import shutil
import subprocess
import unittest

from support import CELL_TYPES, EXAMPLE_TREE, TempDirTest, call_tool, program, read_lines

import cooler  # noqa: E402  (after support, which silences its warnings)
import test_prepare  # noqa: E402  (its Inputs: the example as .cool, .mcool, HiC-Pro)

INPUTS = None
BOUNDARY_OPTIONS = ["-m", "2", "-x", "3", "-b", "-p", "-l"]  # fewer k: a fast run
COMPARTMENT_OPTIONS = ["-u", "-l"]


def setUpModule():
    global INPUTS
    INPUTS = test_prepare.Inputs()
    # cooler's own balancing; it masks some bins (NaN weights), whose pairs drop.
    for name in CELL_TYPES:
        for uri in (f"{name}.cool", f"{name}.mcool::/resolutions/40000"):
            cooler.balance_cooler(cooler.Cooler(INPUTS.file(uri)), store=True)


def tearDownModule():
    INPUTS.cleanup()


def run(binary, args, cwd):
    env = {k: v for k, v in os.environ.items() if k not in ("GSL_RNG_TYPE", "GSL_RNG_SEED")}
    return subprocess.run([binary, *args], cwd=cwd, capture_output=True, text=True, env=env)


class CoolerInputTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.boundary = program("KAVEN_BOUNDARY_BIN")
        self.compartment = program("KAVEN_COMPARTMENT_BIN")

    def prepare_text(self, folder, *values):
        """The example's chr1 as kaven-prepare's text files, with its bin and tree files."""
        result = call_tool("prepare", "--tree", EXAMPLE_TREE, *INPUTS.maps("mcool-uri"),
                           "--chrom", "chr1", "--out", self.path(folder), *values)
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(folder)

    def tree_naming(self, folder, form, names=CELL_TYPES):
        """A copy of folder's chr1.tree whose cell types in `names` name a cooler
        (form: "{}.cool", ...) instead of their text file."""
        lines = []
        for line in read_lines(os.path.join(folder, "chr1.tree")):
            fields = line.split("\t")
            if fields[2] in names:
                fields[3] = INPUTS.file(form.format(fields[2]))
            lines.append("\t".join(fields) + "\n")
        path = os.path.join(folder, "cooler.tree")
        with open(path, "w") as f:
            f.writelines(lines)
        return "cooler.tree"

    def results(self, binary, folder, tree, options, label):
        out = self.path("results", label) + "/"
        os.makedirs(out)
        result = run(binary, ["-o", out, *options, tree, "chr1.bed"], folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        return out, result

    def assert_same_files(self, expected, got, label, weight=None):
        """Same files, byte for byte; with weight, parameters.log records it
        and names the values balanced. depth.txt counts what each reader
        has: a cooler's raw counts, a text file's values."""
        names = sorted(os.listdir(expected))
        self.assertGreater(len(names), 3)
        self.assertEqual(sorted(os.listdir(got)), names, label)
        for name in names:
            if name == "parameters.log" and weight:
                lines = read_lines(os.path.join(got, name))
                self.assertIn(f"balancing weights = {weight}", lines, label)
                lines.remove(f"balancing weights = {weight}")
                expected_lines = [line.replace("raw counts", f"balanced (weight column {weight})")
                                  for line in read_lines(os.path.join(expected, name))]
                self.assertEqual(expected_lines, lines, label)
                continue
            if name == "depth.txt":
                self.assert_depth(os.path.join(expected, name), os.path.join(got, name),
                                  weight, label)
                continue
            self.assertTrue(filecmp.cmp(os.path.join(expected, name), os.path.join(got, name),
                                        shallow=False), f"{label}: {name} differs")


    def assert_depth(self, text_path, cooler_path, weight, label):
        """The same kept bins; without weight the same contacts."""
        text = [line.split("\t") for line in read_lines(text_path)]
        cooler_rows = [line.split("\t") for line in read_lines(cooler_path)]
        self.assertEqual([r[:2] for r in cooler_rows], [r[:2] for r in text], label)
        if not weight:
            self.assertEqual([r[:4] for r in cooler_rows], [r[:4] for r in text], label)


class SameResultsTest(CoolerInputTest):
    # (values of kaven-prepare, -W of the programs, cooler forms in the tree for
    # kaven-boundary and for kaven-compartment); the forms differ in opening
    # only, so each program need not read all of them.
    CASES = [
        ("--raw", [], ["{}.cool"], ["{}.cool", "{}.mcool", "{}.mcool::/resolutions/40000"]),
        ("--balanced", ["-W", "weight"], ["{}.mcool"], ["{}.cool"]),
    ]

    def test_coolers_give_the_text_files_results_byte_for_byte(self):
        for values, weight, boundary_forms, compartment_forms in self.CASES:
            folder = self.prepare_text(values, values)
            for binary, options, forms in [(self.boundary, BOUNDARY_OPTIONS, boundary_forms),
                                           (self.compartment, COMPARTMENT_OPTIONS,
                                            compartment_forms)]:
                label = f"{values} {os.path.basename(binary)}"
                text, _ = self.results(binary, folder, "chr1.tree", options, label + " text")
                for form in forms:
                    with self.subTest(values=values, program=binary, form=form):
                        tree = self.tree_naming(folder, form)
                        got, result = self.results(binary, folder, tree, weight + options,
                                                   f"{label} {form}")
                        self.assert_same_files(text, got, f"{label} {form}",
                                               weight[1] if weight else None)
                        if weight:
                            # Pairs of masked bins are left out, and said so.
                            self.assertIn("left out: the balancing weight of a bin is missing",
                                          result.stderr)

    def test_prepare_can_name_the_coolers_in_the_tree_instead_of_writing_text(self):
        text_folder = self.prepare_text("text", "--balanced")
        text, _ = self.results(self.compartment, text_folder, "chr1.tree", COMPARTMENT_OPTIONS,
                               "text")
        linked = self.prepare_text("linked", "--balanced", "--link-coolers")
        self.assertEqual(sorted(os.listdir(linked)), ["chr1.bed", "chr1.tree", "prepare.log"])
        self.assertEqual([line.split("\t")[3] for line in read_lines(os.path.join(linked, "chr1.tree"))],
                         [INPUTS.file(f"{name}.mcool::/resolutions/40000") for name in CELL_TYPES]
                         + ["N/A", "N/A"])
        got, _ = self.results(self.compartment, linked, "chr1.tree",
                              ["-W", "weight", *COMPARTMENT_OPTIONS], "linked")
        self.assert_same_files(text, got, "linked", "weight")

    def test_a_run_may_mix_text_files_and_coolers(self):
        folder = self.prepare_text("raw", "--raw")
        text, _ = self.results(self.compartment, folder, "chr1.tree", COMPARTMENT_OPTIONS, "text")
        tree = self.tree_naming(folder, "{}.mcool", names=["Tcell"])
        mixed, _ = self.results(self.compartment, folder, tree, COMPARTMENT_OPTIONS, "mixed")
        self.assert_same_files(text, mixed, "mixed")


class DepthTest(CoolerInputTest):
    def test_the_depth_warning_counts_raw_counts_behind_balanced_values(self):
        """Balanced text values (about 1 per pair) are far below 300 contacts
        per kept bin; with -W the cooler's raw counts behind the same values
        are counted, and the run says so."""
        raw = self.prepare_text("raw", "--raw")
        raw_out, _ = self.results(self.compartment, raw, "chr1.tree", ["-l"], "raw")
        balanced = self.prepare_text("balanced", "--balanced")
        text_out, text = self.results(self.compartment, balanced, "chr1.tree", ["-l"], "text")
        tree = self.tree_naming(balanced, "{}.mcool")
        cooler_out, with_w = self.results(self.compartment, balanced, tree,
                                          ["-l", "-W", "weight"], "cooler")

        def depth(folder):
            return {r[0]: r for r in (line.split("\t") for line in
                                      read_lines(os.path.join(folder, "depth.txt"))[1:])}
        self.assertIn("contacts per kept bin, fewer than the 300", text.stderr)
        self.assertNotIn("contacts per kept bin", with_w.stderr)
        for name in CELL_TYPES:
            with self.subTest(name=name):
                self.assertEqual(depth(text_out)[name][4], "contact values")
                self.assertLess(float(depth(text_out)[name][3]), 300)
                self.assertEqual(depth(cooler_out)[name][4], "raw counts")
                # Balancing masks a few bins: the raw contacts of fewer bins.
                self.assertGreater(float(depth(cooler_out)[name][3]),
                                   0.9 * float(depth(raw_out)[name][3]))
                self.assertEqual(depth(raw_out)[name][4], "contact values")
        self.assertIn("input matrices = balanced (weight column weight)",
                      read_lines(os.path.join(cooler_out, "parameters.log")))
        # kaven-prepare records the raw contacts behind its balanced values.
        sums = read_lines(os.path.join(balanced, "chr1.raw-depth.txt"))
        self.assertEqual(sums[0], "#chro\tstart\tend\t" + "\t".join(CELL_TYPES))
        self.assertEqual(len(sums), 301)
        # ... and what its contact files hold, in depth.txt's words: the QC
        # counts raw counts in text files as the program's depth warning does.
        for folder, counted in ((raw, "raw counts"), (balanced, "contact values")):
            self.assertEqual(read_lines(os.path.join(folder, "counted.tsv")),
                             ["#cell_type\tcounted"]
                             + [f"{name}\t{counted}" for name in CELL_TYPES])


class BadCoolerTest(CoolerInputTest):
    def test_each_bad_cooler_is_one_message_and_status_1_before_any_result(self):
        folder = self.prepare_text("raw", "--raw")
        truncated = self.path("truncated.cool")
        with open(INPUTS.file("Bcell.cool"), "rb") as f:
            data = f.read()
        with open(truncated, "wb") as f:
            f.write(data[: len(data) // 2])
        with open(os.path.join(folder, "chr9.bed"), "w") as f:
            f.writelines(line.replace("chr1", "chr9") + "\n"
                         for line in read_lines(os.path.join(folder, "chr1.bed")))
        # (Bcell's contact field, extra options, bin file, words of the message)
        cases = [
            (self.path("missing.cool"), [], "chr1.bed", ["no contact file", "(looked for "]),
            (INPUTS.file("Bcell.mcool::/resolutions/5000"), [], "chr1.bed",
             ["no group '/resolutions/5000'", "40000, 80000"]),
            (INPUTS.file("junk.cool"), [], "chr1.bed", ["not a cooler", "not an HDF5 file"]),
            (INPUTS.file("Bcell.cool"), [], "chr9.bed", ["no chromosome 'chr9'", "chr9.bed",
                                                         "chr2, chr1"]),
            (INPUTS.file("Bcell.cool"), ["-W", "KR"], "chr1.bed", ["no bin column 'KR'"]),
            (INPUTS.file("other-assembly.cool"), [], "chr1.bed",
             ["'chr1' has 301 bins here but 300 in bin file 'chr1.bed'", "bin 300"]),
            (truncated, [], "chr1.bed", ["truncated"]),
        ]
        for field, extra, bed, words in cases:
            for binary in (self.boundary, self.compartment):
                with self.subTest(field=field, extra=extra, bed=bed, program=binary):
                    lines = read_lines(os.path.join(folder, "chr1.tree"))
                    fields = lines[0].split("\t")
                    fields[3] = field
                    with open(os.path.join(folder, "bad.tree"), "w") as f:
                        f.write("\n".join(["\t".join(fields)] + lines[1:]) + "\n")
                    out = self.path("out") + "/"
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    result = run(binary, ["-o", out, *extra, "bad.tree", bed], folder)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    errors = [line for line in result.stderr.splitlines() if ": error: " in line]
                    self.assertEqual(len(errors), 1, result.stderr)
                    self.assertIn(f"contact file '{field}'", errors[0])
                    for word in words:
                        self.assertIn(word, errors[0])
                    self.assertEqual(os.listdir(out), [])
                    self.assertNotIn("HDF5-DIAG", result.stderr)


if __name__ == "__main__":
    unittest.main()
