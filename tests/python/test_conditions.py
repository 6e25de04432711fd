"""Runs with replicates (--replicates): runfiles reads their conditions, and
kaven-tracks, kaven-plot, kaven-report and the workflow's summary walk the pairs of
conditions and show how well each replicate agrees with its condition. The
runs are small hand-made result folders of two conditions, B and T, of two
replicates each, in which T_r2 is a bad replicate."""

import json
import os

from support import TempDirTest, call_tool, mark_complete, read_lines
from kaven_tools import report, runfiles

BOUNDARY, COMPARTMENT = "kaven-boundary", "kaven-compartment"
REPLICATES = ["B_r1", "B_r2", "T_r1", "T_r2"]
CONDITIONS = ["B", "T"]
BINS = 8
SIZE = 10000
AGREEMENT = {"B_r1": 0.875, "B_r2": 1.0, "T_r1": 1.0, "T_r2": 0.5}


def bin_table(names, columns):
    """A bin table of chr1 with one column per name (columns[name][bin], None for N/A)."""
    lines = ["\t".join(["#chro", "start", "end", *names])]
    for k in range(BINS):
        cells = ["N/A" if columns[n][k] is None else str(columns[n][k]) for n in names]
        lines.append("\t".join(["chr1", str(k * SIZE), str((k + 1) * SIZE), *cells]))
    return "\n".join(lines) + "\n"


def pair_table(rows):
    lines = ["#chro\tstart\tend\t|diff|\tpval\tpadj\tannotation"]
    lines += [f"chr1\t{b * SIZE}\t{(b + 1) * SIZE}\t0.4\t0.001\t0.01\t{what}" for b, what in rows]
    return "\n".join(lines) + "\n"


def agreement_table():
    lines = ["#chro\treplicate\tcondition\tkept_bins\tagreement"]
    lines += [f"chr1\t{r}\t{r.split('_')[0]}\t{BINS}\t{AGREEMENT[r]:.6f}" for r in REPLICATES]
    return "\n".join(lines) + "\n"


def boundaries(summits):
    """0/1 per bin with a 1 at every bin of summits."""
    return [1 if k in summits else 0 for k in range(BINS)]


def compartments(b_bins):
    """A per bin, but B at b_bins."""
    return ["B" if k in b_bins else "A" for k in range(BINS)]


def write_run(folder, program, files):
    os.makedirs(folder)
    for key, placeholders, text in files:
        with open(os.path.join(folder, runfiles.output_name(program, key, **placeholders)), "w",
                  encoding="utf-8") as f:
            f.write(text)
    with open(os.path.join(folder, runfiles.MERGED_BINS), "w", encoding="utf-8") as f:
        f.writelines(f"chr1\t{k * SIZE}\t{(k + 1) * SIZE}\t{k}\n" for k in range(BINS))
    mark_complete(folder)
    return folder + os.sep


class ConditionsTest(TempDirTest):
    def setUp(self):
        super().setUp()
        leaf_summits = {"B_r1": boundaries({2}), "B_r2": boundaries({2}),
                        "T_r1": boundaries({2, 5}), "T_r2": boundaries({2, 6})}
        scores = {n: [0.1 * (k % 3) for k in range(BINS)] for n in REPLICATES + CONDITIONS}
        self.boundary = write_run(self.path("boundary"), BOUNDARY, [
            ("summits", {}, bin_table(REPLICATES, leaf_summits)),
            ("boundary_score", {}, bin_table(REPLICATES, scores)),
            ("condition_summits", {}, bin_table(CONDITIONS, {"B": boundaries({2}),
                                                             "T": boundaries({2, 5})})),
            ("condition_boundary_score", {}, bin_table(CONDITIONS, scores)),
            ("replicate_agreement", {}, agreement_table()),
            ("pair", {"first": "B", "second": "T"}, pair_table([(5, "created in T")]))])
        leaf = {"B_r1": compartments({0}), "B_r2": compartments(set()),
                "T_r1": compartments({3, 4}), "T_r2": compartments({0, 1, 2, 3})}
        self.compartment = write_run(self.path("compartment"), COMPARTMENT, [
            ("clusters", {}, bin_table(REPLICATES, {n: [0] * BINS for n in REPLICATES})),
            ("compartments", {}, bin_table(REPLICATES, leaf)),
            ("condition_compartments", {}, bin_table(CONDITIONS, {"B": compartments(set()),
                                                                  "T": compartments({3, 4})})),
            ("replicate_agreement", {}, agreement_table()),
            ("pair", {"first": "B", "second": "T"}, pair_table([(3, ""), (4, "")]))])

    def test_runfiles_reads_the_conditions_and_their_pairs(self):
        for run in (runfiles.BoundaryRun(self.boundary),
                    runfiles.CompartmentRun(self.compartment)):
            with self.subTest(program=run.program):
                self.assertEqual(run.names, REPLICATES)
                self.assertEqual(run.conditions, CONDITIONS)
                self.assertEqual(run.pair_names, CONDITIONS)
                self.assertEqual(list(run.pairs), [("B", "T")])
                self.assertEqual([run.condition_of(r) for r in REPLICATES], ["B", "B", "T", "T"])
                self.assertEqual(runfiles.genome_agreement(run.agreement)["T_r2", "T"], (8, 0.5))

    def test_a_missing_or_malformed_agreement_table_is_refused(self):
        path = os.path.join(self.boundary, runfiles.output_name(BOUNDARY, "replicate_agreement"))
        for text, message in [
                (None, f"cannot read result table '{path}': No such file or directory"),
                ("#chro\treplicate\tagreement\n", f"'{path}' line 1: expected the header "
                 "'#chro replicate condition kept_bins agreement'"),
                (agreement_table().replace("\t8\t", "\teight\t", 1),
                 f"'{path}' line 2: expected chromosome, replicate, condition, kept bins and "
                 "agreement")]:
            with self.subTest(message=message):
                if text is None:
                    os.remove(path)
                else:
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text)
                done = call_tool("tracks", "--boundary", self.boundary,
                                 "--out", self.path("tracks"))
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.strip(), f"kaven-tracks: error: {message}")

    def test_tracks_of_the_conditions_and_of_their_pairs(self):
        done = call_tool("tracks", "--boundary", self.boundary, "--compartment", self.compartment,
                         "--out", self.path("tracks"))
        self.assertEqual(done.returncode, 0, done.stderr)
        written = set(os.listdir(self.path("tracks")))
        for name in REPLICATES + CONDITIONS:
            self.assertTrue({f"{name}.summits.bed", f"{name}.domains.bed",
                             f"{name}.boundary_score.bedGraph",
                             f"{name}.compartments.bedGraph"} <= written, name)
        self.assertFalse([n for n in written if "_r1_vs_" in n or "_r2_vs_" in n])
        self.assertEqual(read_lines(self.path("tracks", "T.summits.bed"))[1:],
                         ["chr1\t20000\t30000\tT", "chr1\t50000\t60000\tT"])
        # The switch is named by the conditions' compartments, not the replicates'.
        self.assertEqual([line.split("\t")[:4] for line in
                          read_lines(self.path("tracks", "B_vs_T.switching_regions.bed"))[1:]],
                         [["chr1", "30000", "50000", "A_to_B"]])
        self.assertEqual(len(read_lines(self.path("tracks",
                                                  "B_vs_T.differential_boundaries.bed"))), 2)

    def test_the_compartment_figure_draws_the_pairs_of_conditions(self):
        done = call_tool("figures", "compartments", "--compartment", self.compartment,
                         "--out", self.path("compartments.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertGreater(os.path.getsize(self.path("compartments.png")), 0)

    def test_the_report_shows_condition_pairs_and_marks_the_bad_replicate(self):
        done = call_tool("report", "--boundary", self.boundary, "--compartment", self.compartment,
                         "--out", self.path("report"))
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.path("report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("<tr><th>conditions</th><td>B, T</td></tr>", page)
        self.assertIn("<td>B vs T</td>", page)
        self.assertNotIn("B_r1 vs", page)
        self.assertIn('<section id="replicates"><h2>Replicate agreement</h2>', page)
        nav = page.split("<nav>", 1)[1].split("</nav>", 1)[0]
        self.assertIn('<a href="#run">Run</a> <a href="#replicates">Replicates</a>', nav)
        rows = {r: page.split(f'<td class="text">{r}</td>', 1)[1].split("</tr>", 1)[0]
                for r in REPLICATES}
        self.assertIn('<td class="low">0.500 low</td>', rows["T_r2"])
        for r in ("B_r1", "B_r2", "T_r1"):
            self.assertNotIn("low", rows[r], r)
        # The browser shows the conditions' and their pair's tracks before the replicates'.
        files = [t["file"] for t in json.loads(page.split(
            '<script type="application/json" id="kaven-data">', 1)[1].split("</script>", 1)[0])
            ["tracks"]]
        first_replicate = next(k for k, f in enumerate(files) if f.split(".")[0] in REPLICATES)
        self.assertTrue(all(f.split(".")[0] in REPLICATES for f in files[first_replicate:]),
                        files)
        self.assertIn("B_vs_T.differential_boundaries.bed", files[:first_replicate])

    def test_only_a_replicate_unlike_its_siblings_is_marked_low(self):
        # Boundary agreements of nine good replicates, then with the third
        # Fibroblast replicate taken from Tcell's reads (benchmark runs);
        # compartment agreements of good replicates.
        good = [0.986, 0.986, 0.986, 1.0, 1.0, 1.0, 0.987, 0.987, 0.96]
        mislabelled = [0.972, 0.973, 0.973, 1.0, 1.0, 1.0, 0.773, 0.947, 0.947]
        compartments = [0.943, 0.945, 0.967, 0.952, 0.955, 0.957, 0.97, 0.968, 0.967]
        for program, values, low in [("boundary", good, set()), ("boundary", mislabelled, {6}),
                                     ("compartment", compartments, set()),
                                     ("compartment", compartments[:8] + [0.8], {8})]:
            with self.subTest(program=program, values=values):
                self.assertEqual(report.low_agreement(dict(enumerate(values)),
                                                      report.LOW_AGREEMENT_MARGIN[program]), low)

    def test_the_summary_counts_condition_pairs_and_writes_the_agreement(self):
        done = call_tool("workflow.summarize", "--boundary", "40000", self.boundary,
                         "--compartment", "40000", self.compartment, "--chromosomes", "chr1",
                         "--out", self.path("summary.tsv"),
                         "--agreement", self.path("agreement.tsv"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read_lines(self.path("summary.tsv"))[1:],
                         ["B_vs_T\tchr1\t1\t0\t0\t1\tNA\tNA\t40000\t40000\tNA\tNA\tNA"])
        lines = read_lines(self.path("agreement.tsv"))
        self.assertEqual(lines[0], "program\tresolution\treplicate\tcondition\tkept_bins\tagreement")
        self.assertIn("kaven-compartment\t40000\tT_r2\tT\t8\t0.500000", lines)
        self.assertEqual(len(lines), 1 + 2 * len(REPLICATES))


if __name__ == "__main__":
    import unittest
    unittest.main()
