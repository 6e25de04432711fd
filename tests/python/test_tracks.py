"""kaven-tracks on the example's results (the golden tables) and on small hand-made runs."""

import os
import shutil

from support import SOURCE_DIR, TempDirTest, call_tool, mark_complete, read_lines, run_tool

GOLDEN = os.path.join(SOURCE_DIR, "tests", "golden")
BOUNDARY = os.path.join(GOLDEN, "kaven-boundary", "example")
COMPARTMENT = os.path.join(GOLDEN, "kaven-compartment", "example")
CELL_TYPES = ["Bcell", "Tcell", "Fibroblast"]
PAIRS = [("Bcell", "Tcell"), ("Bcell", "Fibroblast"), ("Tcell", "Fibroblast")]
COLUMNS = {".bedGraph": 4, ".summits.bed": 4, ".domains.bed": 4, ".differential_boundaries.bed": 9,
           ".switching_regions.bed": 9, "arms.bed": 9}


def table_rows(path):
    """Data rows of a result table as lists of fields, trailing tab removed."""
    return [line.rstrip("\t").split("\t") for line in read_lines(path)[1:]]


def records(path):
    """Records of a track file, after its one track line."""
    lines = read_lines(path)
    assert lines[0].startswith("track "), path
    return [line.split("\t") for line in lines[1:]]


class TracksTest(TempDirTest):
    def tracks(self, *args):
        return call_tool("tracks", *args, "--out", self.path("tracks"))

    def track(self, name):
        return records(self.path("tracks", name))

    def assert_browser_ready(self, path):
        """Standard column count, integer coordinates with start < end, genome order,
        no N/A, no more than one track line."""
        lines = read_lines(path)
        self.assertLessEqual(sum(line.startswith("track") for line in lines), 1, path)
        width = next(n for suffix, n in COLUMNS.items() if path.endswith(suffix))
        keys = []
        for line in lines:
            if line.startswith("track"):
                continue
            fields = line.split("\t")
            self.assertEqual(len(fields), width, line)
            self.assertNotIn("N/A", fields)
            start, end = int(fields[1]), int(fields[2])
            self.assertLess(start, end)
            if width == 9:
                self.assertEqual((int(fields[6]), int(fields[7])), (start, end))
                self.assertTrue(0 <= int(fields[4]) <= 1000)
                self.assertRegex(fields[8], r"^\d+,\d+,\d+$")
            keys.append((fields[0], start, end))
        self.assertEqual(keys, sorted(keys), path)
        if path.endswith(".bedGraph"):
            self.assertTrue(all(a[2] <= b[1] for a, b in zip(keys, keys[1:])), "overlap")

    def test_example_tracks_match_the_result_tables(self):
        result = self.tracks("--boundary", BOUNDARY, "--compartment", COMPARTMENT)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = sorted(
            [f"{c}.{kind}" for c in CELL_TYPES for kind in
             ("boundary_score.bedGraph", "summits.bed", "domains.bed", "compartments.bedGraph",
              "compartment_score.bedGraph")]
            + [f"{a}_vs_{b}.{kind}" for a, b in PAIRS for kind in
               ("differential_boundaries.bed", "shifted_boundaries.bedpe",
                "switching_regions.bed")])
        self.assertEqual(sorted(os.listdir(self.path("tracks"))), expected)
        for name in expected:
            if not name.endswith(".bedpe"):
                self.assert_browser_ready(self.path("tracks", name))
        # Each shift from the boundary of the first cell type to that of the
        # second (docs/kaven-boundary.md's shift from bin 27 to bin 31); a chain of
        # shifted bins too far apart to be one shift makes two.
        bedpe = lambda name: [line.split("\t") for line in read_lines(self.path("tracks", name))]
        self.assertEqual(bedpe("Bcell_vs_Tcell.shifted_boundaries.bedpe"),
                         [["chr1", "1080000", "1120000", "chr1", "1240000", "1280000",
                           "shifted", "251", ".", "."]])
        self.assertEqual([r[1] + ">" + r[4] for r in bedpe(
            "Tcell_vs_Fibroblast.shifted_boundaries.bedpe")], ["1240000>1080000",
                                                               "10000000>9840000"])

        scores = table_rows(os.path.join(BOUNDARY, "boundary_score.txt"))
        summits = table_rows(os.path.join(BOUNDARY, "significant_boundaries_summit_only.txt"))
        compartments = table_rows(os.path.join(COMPARTMENT, "compartment_assignment.txt"))
        compartment_scores = table_rows(os.path.join(COMPARTMENT, "compartment_score.txt"))
        for k, cell in enumerate(CELL_TYPES):
            self.assertEqual(self.track(f"{cell}.compartment_score.bedGraph"),
                             [row[:3] + [row[3 + k]] for row in compartment_scores])
            self.assertEqual(self.track(f"{cell}.boundary_score.bedGraph"),
                             [row[:3] + [row[3 + k]] for row in scores])
            self.assertEqual(self.track(f"{cell}.summits.bed"),
                             [row[:3] + [cell] for row in summits if row[3 + k] == "1"])
            self.assertEqual(self.track(f"{cell}.compartments.bedGraph"),
                             [row[:3] + ["1" if row[3 + k] == "A" else "-1"]
                              for row in compartments])
        self.assertGreater(len(self.track("Bcell.summits.bed")), 10)

        for a, b in PAIRS:
            calls = table_rows(os.path.join(
                BOUNDARY, f"{a}_vs_{b}_significantly_differential_boundary_regions.txt"))
            self.assertEqual([r[:4] for r in self.track(f"{a}_vs_{b}.differential_boundaries.bed")],
                             [row[:3] + [row[6].replace(" ", "_")] for row in calls])
            self.assert_regions_cover_the_switching_bins(a, b, compartments)

        bcell_tcell = self.track("Bcell_vs_Tcell.differential_boundaries.bed")
        self.assertEqual([(r[3], r[4], r[8]) for r in bcell_tcell], [
            ("shifted", "251", "0,114,178"), ("shifted", "212", "0,114,178"),
            ("created_in_Tcell", "73", "0,158,115"), ("deleted_in_Tcell", "258", "213,94,0")])
        # Tcell's planted switch of bins 108-125 from A to B, as one region.
        self.assertEqual([r[:5] for r in self.track("Bcell_vs_Tcell.switching_regions.bed")],
                         [["chr1", "4320000", "5040000", "A_to_B", "892"]])
        self.assertIn('itemRgb="On"', read_lines(
            self.path("tracks", "Bcell_vs_Tcell.switching_regions.bed"))[0])
        # Every cell type's score on a symmetric scale of its own: its largest |score|.
        for k, cell in enumerate(CELL_TYPES):
            limit = max(abs(float(row[3 + k])) for row in compartment_scores if row[3 + k] != "N/A")
            line = read_lines(self.path("tracks", f"{cell}.compartment_score.bedGraph"))[0]
            self.assertIn(f'viewLimits="-{limit:g}:{limit:g}"', line)

    def test_arms_of_the_compartment_tables(self):
        centromeres = self.path("cen.txt")
        with open(centromeres, "w") as f:  # a cytoband file: its acen bands
            f.write("chr1\t0\t4960000\tp12\tgneg\nchr1\t4960000\t5000000\tp11\tacen\n"
                    "chr1\t5000000\t5040000\tq11\tacen\nchr2\t0\t10\tq11\tacen\n")
        result = self.tracks("--compartment", COMPARTMENT, "--arms", centromeres)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.track("arms.bed"),
                         [["chr1", "0", "5000000", "chr1p", "0", ".", "0", "5000000", "150,150,150"],
                          ["chr1", "5000000", "12000000", "chr1q", "0", ".", "5000000", "12000000",
                           "90,90,90"]])
        self.assert_browser_ready(self.path("tracks", "arms.bed"))

    def assert_regions_cover_the_switching_bins(self, a, b, compartments):
        bins = table_rows(os.path.join(
            COMPARTMENT, f"{a}_vs_{b}_significantly_differential_compartmental_regions.txt"))
        regions = self.track(f"{a}_vs_{b}.switching_regions.bed")
        covered = [(r[0], start, start + 40000) for r in regions
                   for start in range(int(r[1]), int(r[2]), 40000)]
        self.assertEqual(covered, [(row[0], int(row[1]), int(row[2])) for row in bins])
        ab = {(row[0], row[1]): (row[3 + CELL_TYPES.index(a)], row[3 + CELL_TYPES.index(b)])
              for row in compartments}
        for r in regions:
            first, second = ab[(r[0], r[1])]
            self.assertEqual(r[3], f"{first}_to_{second}")

    def test_no_track_line_and_clipped_last_bin(self):
        bins = self.path("short.bed")
        lines = read_lines(os.path.join(SOURCE_DIR, "examples", "example.bed"))
        lines[-1] = lines[-1].replace("12000000", "11990000")
        with open(bins, "w") as f:
            f.write("\n".join(lines) + "\n")
        result = self.tracks("--boundary", BOUNDARY, "--bins", bins, "--no-track-line")
        self.assertEqual(result.returncode, 0, result.stderr)
        score = read_lines(self.path("tracks", "Tcell.boundary_score.bedGraph"))
        self.assertEqual(len(score), 300)
        self.assertEqual(score[-1].split("\t")[:3], ["chr1", "11960000", "11990000"])

    def test_removed_bins_and_runs_without_optional_tables(self):
        """A run with N/A bins, no boundary_score.txt (no -b) and three clusters (-k 3)."""
        run = self.path("run") + "/"
        os.makedirs(run)
        header = "#chro\tstart\tend\tX\tY\n"
        rows = ["chrZ\t0\t100\t0\t1\t", "chrZ\t100\t200\tN/A\tN/A\t", "chrZ\t200\t300\t1\t1\t",
                "chrZ\t300\t400\t0\t0\t"]
        files = {
            "significant_boundaries_summit_only.txt": header + "\n".join(rows) + "\n",
            "X_vs_Y_significantly_differential_boundary_regions.txt":
                "#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation\n"
                "chrZ\t0\t100\t0.5\t0\t0.01\tcreated in Y\n",
            "cluster_assignment.txt": header + "chrZ\t0\t100\t0\t2\t\nchrZ\t100\t200\t1\t2\t\n",
            "X_vs_Y_significantly_differential_compartmental_regions.txt":
                "#chro\tstart\tend\t|diff|\tpval\tpadj\n"
                "chrZ\t0\t100\t0.25\t0\t0.01\t\nchrZ\t100\t200\t0.75\t0\t0.01\t\n",
        }
        for name, text in files.items():
            with open(run + name, "w") as f:
                f.write(text)
        mark_complete(run)
        result = self.tracks("--boundary", run, "--compartment", run)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no boundary score tracks", result.stderr)
        self.assertIn("no compartment tracks", result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("tracks"))), [
            "X.domains.bed", "X.summits.bed", "X_vs_Y.differential_boundaries.bed",
            "X_vs_Y.shifted_boundaries.bedpe", "X_vs_Y.switching_regions.bed", "Y.domains.bed",
            "Y.summits.bed"])
        self.assertEqual(self.track("Y.summits.bed"),
                         [["chrZ", "0", "100", "Y"], ["chrZ", "200", "300", "Y"]])
        self.assertEqual(self.track("X_vs_Y.switching_regions.bed"),
                         [["chrZ", "0", "200", "switch", "750", ".", "0", "200", "60,60,60"]])
        for name in os.listdir(self.path("tracks")):
            if not name.endswith(".bedpe"):
                self.assert_browser_ready(self.path("tracks", name))

    def test_domains_lie_between_the_summits(self):
        """Bins of 100 bp; per chromosome the summit column of one cell type
        (1 a summit, '-' N/A), and the domains expected."""
        cases = [
            ("no summit", [("chrA", "0000")], [("chrA", 0, 400)]),
            ("summits in the first and last bins", [("chrA", "1001")],
             [("chrA", 0, 300), ("chrA", 300, 400)]),
            ("summits inside", [("chrA", "001010")],
             [("chrA", 0, 200), ("chrA", 200, 400), ("chrA", 400, 600)]),
            ("an N/A gap splits; a summit just after it adds nothing", [("chrA", "010--10")],
             [("chrA", 0, 100), ("chrA", 100, 300), ("chrA", 500, 700)]),
            ("N/A at both ends", [("chrA", "-00-")], [("chrA", 100, 300)]),
            ("two chromosomes", [("chrA", "01"), ("chrB", "00")],
             [("chrA", 0, 100), ("chrA", 100, 200), ("chrB", 0, 200)]),
        ]
        for label, chromosomes, expected in cases:
            with self.subTest(label):
                run = self.path(label) + "/"
                os.makedirs(run)
                rows = [f"{chrom}\t{100 * k}\t{100 * k + 100}\t{'N/A' if v == '-' else v}\t"
                        for chrom, values in chromosomes for k, v in enumerate(values)]
                with open(run + "significant_boundaries_summit_only.txt", "w") as f:
                    f.write("#chro\tstart\tend\tX\n" + "\n".join(rows) + "\n")
                mark_complete(run)
                result = call_tool("tracks", "--boundary", run, "--out", self.path(label, "t"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(records(self.path(label, "t", "X.domains.bed")),
                                 [[c, str(s), str(e), "X"] for c, s, e in expected])
        # --bins ends the last domain at the chromosome's end.
        with open(self.path("chrA.bed"), "w") as f:
            f.write("".join(f"chrA\t{100 * k}\t{min(100 * k + 100, 350)}\t{k}\n" for k in range(4)))
        result = call_tool("tracks", "--boundary", self.path("no summit"), "--bins",
                           self.path("chrA.bed"), "--out", self.path("clipped"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(records(self.path("clipped", "X.domains.bed")), [["chrA", "0", "350", "X"]])

    def test_bigwig_tracks_hold_the_bedgraph_records(self):
        import numpy as np
        import pyBigWig

        bins = os.path.join(SOURCE_DIR, "examples", "example.bed")
        result = self.tracks("--boundary", BOUNDARY, "--compartment", COMPARTMENT, "--bins", bins,
                             "--bigwig")
        self.assertEqual(result.returncode, 0, result.stderr)
        bedgraphs = sorted(n for n in os.listdir(self.path("tracks")) if n.endswith(".bedGraph"))
        self.assertEqual(sorted(n for n in os.listdir(self.path("tracks")) if n.endswith(".bw")),
                         sorted(n.replace(".bedGraph", ".bw") for n in bedgraphs))
        for name in bedgraphs:
            with self.subTest(name):
                bw = pyBigWig.open(self.path("tracks", name.replace(".bedGraph", ".bw")))
                self.assertEqual(bw.chroms(), {"chr1": 12000000})
                # bigWig stores single-precision values.
                self.assertEqual(list(bw.intervals("chr1")),
                                 [(int(s), int(e), float(np.float32(v)))
                                  for _, s, e, v in self.track(name)])
                bw.close()
        self.assertEqual(self.tracks("--boundary", BOUNDARY, "--bigwig").returncode, 2)

    def test_missing_or_malformed_tables(self):
        run = self.path("run") + "/"
        shutil.copytree(BOUNDARY, run)
        os.remove(run + "Bcell_vs_Fibroblast_significantly_differential_boundary_regions.txt")
        result = self.tracks("--boundary", run)
        self.assertEqual(result.returncode, 1)
        self.assertIn("kaven-tracks: error: cannot read result table '" + run +
                      "Bcell_vs_Fibroblast_significantly_differential_boundary_regions.txt'",
                      result.stderr)
        with open(run + "significant_boundaries_summit_only.txt", "a") as f:
            f.write("chr1\t12000000\t12040000\t1\n")
        result = self.tracks("--boundary", run)
        self.assertIn("significant_boundaries_summit_only.txt' line 302: expected 6 fields, "
                      "found 4", result.stderr)
        self.assertEqual(self.tracks().returncode, 2)

    def test_the_command_runs(self):
        result = run_tool("kaven-tracks", "--compartment", COMPARTMENT, "--out", self.path("t"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(os.listdir(self.path("t"))), 9)  # compartments, scores, switches
        self.assertIn("--no-track-line", run_tool("kaven-tracks", "--help").stdout)


if __name__ == "__main__":
    import unittest
    unittest.main()
