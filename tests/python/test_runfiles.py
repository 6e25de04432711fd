"""The outputs list as the Python side reads it, and the workflow's merge of
per-chromosome results that relies on it."""

import os
import unittest

from support import EXAMPLES_DIR, SOURCE_DIR, TempDirTest, call_tool, program, read_lines, run_program

from kaven_tools import runfiles


class OutputsListTest(unittest.TestCase):
    def test_names_come_from_the_list_with_their_placeholders_filled(self):
        for program, key, placeholders, name in [
                ("kaven-boundary", "summits", {}, "significant_boundaries_summit_only.txt"),
                ("kaven-boundary", "pair", {"first": "B_1", "second": "T"},
                 "B_1_vs_T_significantly_differential_boundary_regions.txt"),
                ("kaven-compartment", "factor_U", {"alias": "{first}"}, "{first}_U.txt")]:
            with self.subTest(key=key):
                self.assertEqual(runfiles.output_name(program, key, **placeholders), name)
        for program, key, placeholders in [("kaven-boundary", "pair", {"first": "B"}),
                                           ("kaven-boundary", "no_such_output", {})]:
            with self.subTest(key=key), self.assertRaises(ValueError):
                runfiles.output_name(program, key, **placeholders)

    def test_a_file_name_is_told_to_be_an_output_and_of_which_kind(self):
        for name, kind in [("boundary_score.txt", "bin table"),
                           ("A_vs_B_significantly_differential_compartmental_regions.txt",
                            "pair table"),
                           ("A.x_U.txt", "factor"), ("parameters.log", "log"),
                           ("skipped.txt", None), ("xboundary_score.txt", None)]:
            with self.subTest(name=name):
                listed = runfiles.listed_output(name)
                self.assertEqual(listed and listed.kind, kind)


class CompleteRunTest(TempDirTest):
    def test_results_without_their_completion_marker_are_refused(self):
        import shutil
        from kaven_tools.errors import UserError
        for program, run_class in (("kaven-boundary", runfiles.BoundaryRun),
                                   ("kaven-compartment", runfiles.CompartmentRun)):
            with self.subTest(program=program):
                run = self.path(program)
                shutil.copytree(os.path.join(SOURCE_DIR, "tests", "golden", program, "example"), run)
                run_class(run)
                os.remove(os.path.join(run, "run_complete.txt"))
                with self.assertRaisesRegex(UserError, "the results are incomplete, "
                                                       "run_complete.txt is missing"):
                    run_class(run)


class KeptBinsTest(TempDirTest):
    def test_the_bins_each_map_keeps_are_read_from_a_coverage_run(self):
        binary = program("KAVEN_BOUNDARY_BIN")
        run_program(binary, ["--filter-rule", "coverage", "-x", "3", "-l", "-o",
                             self.path("run."), "example.tree", "example.bed"], EXAMPLES_DIR)
        self.assertEqual(runfiles.kept_bins_by_map(self.path("run.parameters.log")),
                         {"Bcell": (300, 300), "Tcell": (300, 300), "Fibroblast": (300, 300)})
        self.assertEqual(runfiles.kept_bins_by_map(self.path("none.log")), {})


class MergeTest(TempDirTest):
    def run_folder(self, name, chrom, files):
        folder = self.path(name)
        os.makedirs(folder)
        for file_name, text in files.items():
            with open(os.path.join(folder, file_name), "w", encoding="utf-8") as f:
                f.write(text.replace("CHROM", chrom))
        return folder

    def merge(self, *runs):
        return call_tool("workflow.merge", "--out", self.path("out"), "--runs", *runs)

    def test_tables_are_merged_and_other_outputs_left_out(self):
        files = {"cluster_assignment.txt": "#chro\tstart\tend\tA\nCHROM\t0\t10\t1\n",
                 "parameters.log": "alpha = 1\n", "A_U.txt": "0.5\n", "notes.txt": "a\n"}
        done = self.merge(self.run_folder("chr1", "chr1", files),
                          self.run_folder("chr2", "chr2", files))
        self.assertEqual(done.returncode, 0, done.stderr)
        # The merged tables end with the marker of a finished run.
        self.assertEqual(sorted(os.listdir(self.path("out"))),
                         ["cluster_assignment.txt", "run_complete.txt"])
        self.assertEqual(read_lines(self.path("out", "cluster_assignment.txt")),
                         ["#chro\tstart\tend\tA", "chr1\t0\t10\t1", "chr2\t0\t10\t1"])

    def test_pair_tables_name_the_test_of_each_run(self):
        """The test column is read from each run's parameters.log: its pair
        test line, the replicate test, the program's default, or NA without a log."""
        boundary = ("A_vs_B_significantly_differential_boundary_regions.txt",
                    "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation\n"
                    "CHROM\t0\t10\t0.5\t0.001\t0.05\tcreated in B\n")
        compartment = ("A_vs_B_significantly_differential_compartmental_regions.txt",
                       "#chro\tstart\tend\t|diff|\tpval\tpadj\n"
                       "CHROM\t0\t10\t0.5\t0.001\t0.05\t\n")
        for (name, table), logs, tests in [
                (boundary, {"chr1": "pair test = effect\n", "chr2": "alpha = 1\n",
                            "chr3": "pair test = calibrated\n", "chr4": None},
                 ["effect", "summit", "calibrated", "NA"]),
                (compartment, {"chr1": "alpha = 1\n", "chr2": "pair test = calibrated\n",
                               "chr3": "replicates = moderated t\n"},
                 ["distance", "calibrated", "replicates"])]:
            with self.subTest(name=name):
                runs = [self.run_folder(f"{name}-{chrom}", chrom,
                                        {name: table, **({"parameters.log": log} if log else {})})
                        for chrom, log in logs.items()]
                out = self.path(f"{name}-merged")
                done = call_tool("workflow.merge", "--out", out, "--runs", *runs)
                self.assertEqual(done.returncode, 0, done.stderr)
                rows = [line.split("\t") for line in read_lines(os.path.join(out, name))]
                self.assertEqual(rows[0][-2:], ["annotation", "test"] if table == boundary[1]
                                 else ["qvalue", "test"])
                self.assertEqual({len(row) for row in rows}, {len(rows[0])})
                self.assertEqual([row[-1] for row in rows[1:]], tests)

    def test_a_table_without_its_header_is_refused(self):
        run = self.run_folder("chr1", "chr1", {"cluster_assignment.txt": "chr1\t0\t10\t1\n"})
        done = self.merge(run)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.strip(),
                         f"merge-tables: error: '{run}/cluster_assignment.txt' line 1: expected "
                         "the header '#chro start end ...' of a result table "
                         "(kaven-compartment clusters)")
        self.assertFalse(os.path.exists(self.path("out")))


if __name__ == "__main__":
    unittest.main()
