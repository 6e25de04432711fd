"""kaven-report on the example's results (the golden tables): what the page
shows, what it says when inputs are missing, and how bad input is refused.
tests/browser/ opens the pages in a real browser."""

import json
import os
import re
import shutil

from support import EXAMPLES_DIR, SOURCE_DIR, TempDirTest, call_tool
from kaven_tools import report, saddle

GOLDEN = os.path.join(SOURCE_DIR, "tests", "golden")
BOUNDARY = os.path.join(GOLDEN, "kaven-boundary", "example")
COMPARTMENT = os.path.join(GOLDEN, "kaven-compartment", "example")
TREE = os.path.join(EXAMPLES_DIR, "example.tree")
BINS = os.path.join(EXAMPLES_DIR, "example.bed")
CELL_TYPES = ["Bcell", "Tcell", "Fibroblast"]
PAIRS = [("Bcell", "Tcell"), ("Bcell", "Fibroblast"), ("Tcell", "Fibroblast")]
BOUNDARY_PAIR = "{}_vs_{}_significantly_differential_boundary_regions.txt"
COMPARTMENT_PAIR = "{}_vs_{}_significantly_differential_compartmental_regions.txt"
# A 1 x 1 PNG, as kaven-plot's figures would be copied.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360f8cfc0f01f0005fe02fe"
                    "a7d6a5ee0000000049454e44ae426082")


def page_data(html):
    """The data the page's script gives the genome browser."""
    found = re.search(r'<script type="application/json" id="kaven-data">(.*?)</script>', html, re.S)
    return json.loads(found.group(1))


def decode(track):
    """(chrom, start, end, value or name) of a track's columns, as report.js reads them."""
    c, records, i = track["columns"], [], 0
    for chrom, count in c["chr"]:
        end = 0
        for i in range(i, i + count):
            start = end + c["gap"][i]
            end = start + c["width"][i]
            records.append((track["chroms"][chrom], start, end,
                            c["value"][i] if track["kind"] == "wig" else c["name"][i]))
        i += 1
    return records


def text_of(html):
    return re.sub(r"\s+", " ", re.sub(r"<[^>]+>", " ", html))


class ReportTest(TempDirTest):
    def report(self, *args, out="report"):
        return call_tool("report", *args, "--out", self.path(out))

    def page(self, out="report"):
        with open(self.path(out, "index.html"), encoding="utf-8") as f:
            return f.read()

    def copy_run(self, source, name):
        """A copy of a golden result folder to change."""
        target = self.path(name)
        shutil.copytree(source, target)
        return target + os.sep

    def test_example_report_shows_the_run_counts_tracks_and_calls(self):
        tracks = self.path("tracks")
        os.mkdir(tracks)
        with open(os.path.join(tracks, "Tcell.domains.bed"), "w") as f:
            f.write("track name=x\nchr1\t0\t1080000\tdomain1\nchr1\t1080000\t2000000\tdomain2\n")
        figures = self.path("figures")
        os.mkdir(figures)
        with open(os.path.join(figures, "boundaries.png"), "wb") as f:
            f.write(PNG)
        result = self.report("--boundary", BOUNDARY, "--compartment", COMPARTMENT, "--tree", TREE,
                             "--bins", BINS, "--tracks", tracks, "--figures", figures)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("report"))),
                         ["figures", "igv.min.js", "index.html"])
        self.assertEqual(os.listdir(self.path("report", "figures")), ["boundaries.png"])
        html = self.page()
        text = text_of(html)

        # The run: the tree with every node, bin size, options of both parameters.log.
        svg = re.search(r"<svg class=\"tree\".*?</svg>", html).group(0)
        self.assertEqual(re.findall(r"<text[^>]*>([^<]*)</text>", svg),
                         ["Bcell", "Tcell", "lymphoid", "Fibroblast", "root"])
        self.assertIn("bin size 40,000 bp", text)
        self.assertIn("chr1 (12,000,000 bp)", text)
        for option in ("window size 4000000", "FDR 0.05", "input matrices raw counts"):
            self.assertIn(option, text)
        # The inputs as the tree file names them, and the day the results were written.
        self.assertIn("contact files Bcell: Bcell.contacts.txt; Tcell: Tcell.contacts.txt; "
                      "Fibroblast: Fibroblast.contacts.txt", text)
        self.assertRegex(text, r"results written \d{4}-\d{2}-\d{2}")

        # A call table gives each call's p-value and q-value beside |diff|.
        calls = re.search(r'<table class="calls" data-kind="boundary">(.*?)</table>', html).group(1)
        self.assertIn("|diff| p-value q-value annotation", text_of(calls))
        self.assertIn("chr1 1,080,000 1,120,000 0.251 0 0 shifted", text_of(calls))

        # Counts per pair: created, deleted, shifted bins; switching regions.
        summary = re.search(r'<table class="summary">(.*?)</table>', html).group(1)
        rows = [text_of(r).strip() for r in re.findall(r"<tr>(.*?)</tr>", summary)[1:]]
        # Beside them the tests of the logs, no null estimate without the QC,
        # and the depth ratio of the maps of depth.txt (387,679, 385,508 and
        # 398,510 contacts).
        self.assertEqual(rows, ["Bcell vs Tcell 1 1 2 summit 1 distance – 1.01 –",
                                "Bcell vs Fibroblast 2 1 2 summit 3 distance – 1.03 –",
                                "Tcell vs Fibroblast 3 2 4 summit 4 distance – 1.03 –"])
        self.assertIn("Differential boundaries: the summit pair test", text)
        self.assertIn("Switching compartments: the distance pair test", text)

        # Every track, in the order of kaven-tracks (domains after the summits);
        # Tcell's domains are those of the folder.
        data = page_data(html)
        self.assertEqual(data["genome"], [["chr1", 12000000]])
        names = [t["name"] for t in data["tracks"]]
        self.assertEqual(names, [
            "Bcell boundary score", "Bcell boundaries", "Bcell domains", "Tcell boundary score",
            "Tcell boundaries", "Tcell domains", "Fibroblast boundary score",
            "Fibroblast boundaries", "Fibroblast domains", "Bcell vs Tcell boundaries", "Bcell vs Fibroblast boundaries",
            "Tcell vs Fibroblast boundaries", "Bcell compartments", "Tcell compartments",
            "Fibroblast compartments", "Bcell compartment score", "Tcell compartment score",
            "Fibroblast compartment score", "Bcell vs Tcell switches",
            "Bcell vs Fibroblast switches", "Tcell vs Fibroblast switches"])
        domains = data["tracks"][names.index("Tcell domains")]["columns"]
        self.assertEqual(domains, {"chr": [[0, 2]], "gap": [0, 0], "width": [1080000, 920000],
                                   "name": ["domain1", "domain2"], "color": [None, None]})

        # Rows of the call tables carry the locus the browser goes to: the call
        # with ten bins on either side, 1-based.
        loci = re.findall(r'<tr data-locus="([^"]+)" data-chrom="chr1" data-start="(\d+)"', html)
        self.assertEqual(len(loci), 4 + 5 + 9 + 1 + 3 + 4)
        self.assertIn(("chr1:680001-1520000", "1080000"), loci)
        self.assertIn("figures/boundaries.png", html)

    def test_overview_strengths_and_arms(self):
        strengths = self.path("chr1.strengths.tsv")
        with open(strengths, "w") as f:
            f.write("cell_type\tchromosome\tstrength\tAA\tBB\tAB\tcontacts_per_kept_bin\n"
                    f"Bcell\tchr1\t2.1\t1.4\t1.2\t0.62\t{saddle.STABLE_DEPTH - 1}\n"
                    f"Tcell\tchr1\tNA\tNA\tNA\tNA\t{saddle.STABLE_DEPTH}\n")
        centromeres = self.path("cen.bed")
        with open(centromeres, "w") as f:
            f.write("chr1\t4960000\t5040000\n")
        result = self.report("--boundary", BOUNDARY, "--compartment", COMPARTMENT,
                             "--strengths", strengths, "--arms", centromeres)
        self.assertEqual(result.returncode, 0, result.stderr)
        html = self.page()
        self.assertLess(html.index('id="overview"'), html.index('id="run"'))
        overview = re.search(r'<svg class="overview".*?</svg>', html).group(0)
        self.assertEqual(re.findall(r'<g class="chrom" data-locus="([^"]+)"', overview),
                         ["chr1:1-12000000"])
        # One rectangle per run of equal compartments of each cell type, one per call.
        with open(os.path.join(COMPARTMENT, "compartment_assignment.txt")) as f:
            compartments = [line.rstrip("\n").split("\t")[3:6] for line in f][1:]
        runs = sum(1 + sum(a[k] != b[k] for a, b in zip(compartments, compartments[1:]))
                   for k in range(3))
        calls = 4 + 5 + 9 + 1 + 3 + 4  # the rows of the call tables
        self.assertEqual(overview.count("<rect ") - 1, runs + calls)  # and the chromosome
        self.assertIn('<title>chr1: p arm | q arm at 5,000,000</title>', overview)
        # The strips are named, beside the first chromosome, and their colours keyed.
        self.assertEqual(re.findall(r'<text [^>]*class="strip-name">([^<]*)</text>', overview),
                         ["Bcell", "Tcell", "Fibroblast", "Bcell vs Tcell", "Bcell vs Fibroblast",
                          "Tcell vs Fibroblast"])
        key = re.search(r'<p class="overview-key">(.*?)</p>', html).group(1)
        self.assertEqual(re.findall(r'</svg> ([^<]*)</span>', key),
                         ["compartment A", "compartment B", "boundary created",
                          "boundary deleted", "boundary shifted"])
        strength_table = re.search(r'<table class="summary strengths">(.*?)</table>', html).group(1)
        # Bcell's strength rests on fewer contacts per kept bin than a stable one.
        self.assertEqual(text_of(strength_table).split(),
                         ["chromosome", "Bcell", "Tcell", "Fibroblast", "chr1", "2.10*", "NA", "–"])
        self.assertEqual(strength_table.count('class="shallow"'), 1)
        self.assertIn("chromosome arms", [t["name"] for t in page_data(html)["tracks"]])

        for text, message in [("cell\tchromosome\n", "line 1: expected the header"),
                              ("cell_type\tchromosome\tstrength\tAA\tBB\tAB\nMono\tchr1\t1\t1\t1\t1\n",
                               "line 2: the cell type 'Mono' is not one of the run")]:
            with self.subTest(message):
                with open(strengths, "w") as f:
                    f.write(text)
                result = self.report("--compartment", COMPARTMENT, "--strengths", strengths,
                                     out="bad")
                self.assertEqual(result.returncode, 1)
                self.assertIn(f"'{strengths}' {message}", result.stderr)

    def test_the_browser_gets_the_records_of_kaven_tracks(self):
        result = self.report("--boundary", BOUNDARY, "--compartment", COMPARTMENT)
        self.assertEqual(result.returncode, 0, result.stderr)
        written = call_tool("tracks", "--boundary", BOUNDARY, "--compartment", COMPARTMENT,
                            "--out", self.path("tracks"))
        self.assertEqual(written.returncode, 0, written.stderr)
        for track in page_data(self.page())["tracks"]:
            with open(self.path("tracks", track["file"])) as f:
                lines = [line.rstrip("\n").split("\t") for line in f][1:]
            expected = [(c, int(s), int(e), float(v) if track["kind"] == "wig" else v)
                        for c, s, e, v, *_ in lines]
            self.assertEqual(decode(track), expected, track["file"])

    def test_columns_of_records_on_several_chromosomes(self):
        records = [("chr1", 0, 10, 1.5), ("chr1", 10, 20, 2.0), ("chr1", 25, 30, 3.0),
                   ("chr2", 5, 15, 4.0), ("chr10", 0, 99, 5.0), ("chr2", 20, 30, 6.0)]
        track = report.browser_track("x", {}, "wig", records, lambda chrom, end: end)
        self.assertEqual(track["columns"]["chr"], [[0, 3], [1, 1], [2, 1], [1, 1]])
        self.assertEqual(track["columns"]["gap"], [0, 0, 5, 5, 0, 20])
        self.assertEqual(decode(track), records)

    def test_missing_optional_inputs_and_empty_pairs_are_said_on_the_page(self):
        boundary = self.copy_run(BOUNDARY, "boundary")
        compartment = self.copy_run(COMPARTMENT, "compartment")
        for name in ("boundary_score.txt", "parameters.log"):
            os.remove(boundary + name)
        os.remove(compartment + "compartment_assignment.txt")
        for a, b in PAIRS:
            for pattern, folder in ((BOUNDARY_PAIR, boundary), (COMPARTMENT_PAIR, compartment)):
                with open(folder + pattern.format(a, b), "r+") as f:
                    header = f.readline()
                    f.seek(0)
                    f.truncate()
                    f.write(header)
        result = self.report("--boundary", boundary, "--compartment", compartment)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        text = text_of(self.page())
        for said in ("No tree file given", "kaven-boundary: no", "(the program writes it with -l)",
                     "No boundary score tracks", "No compartment tracks", "No figures given",
                     "No differential boundaries between Bcell and Tcell",
                     "No switching compartment regions between Tcell and Fibroblast",
                     "Bcell vs Tcell 0 0 0 unknown 0 distance",
                     "Differential boundaries: pair test unknown"):
            self.assertIn(said, text)
        self.assertNotIn("<tr data-locus", self.page())

    def test_the_page_names_the_pair_test_of_each_log(self):
        for boundary_test, compartment_test, said in [
                ("effect", None, ["Differential boundaries: the effect pair test",
                                  "Switching compartments: the distance pair test",
                                  "Bcell vs Tcell 1 1 2 effect 1 distance"]),
                ("calibrated", "calibrated",
                 ["Differential boundaries: the calibrated pair test",
                  "Switching compartments: the calibrated pair test",
                  "Bcell vs Tcell 1 1 2 calibrated 1 calibrated"])]:
            with self.subTest(boundary_test):
                boundary = self.copy_run(BOUNDARY, f"boundary-{boundary_test}")
                compartment = self.copy_run(COMPARTMENT, f"compartment-{boundary_test}")
                for folder, test in ((boundary, boundary_test), (compartment, compartment_test)):
                    if test:
                        with open(folder + "parameters.log", "a") as f:
                            f.write(f"pair test = {test}\n")
                result = self.report("--boundary", boundary, "--compartment", compartment,
                                     out=f"report-{boundary_test}")
                self.assertEqual(result.returncode, 0, result.stderr)
                text = text_of(self.page(f"report-{boundary_test}"))
                for words in said + [f"pair test {boundary_test}"]:  # the last among the options
                    self.assertIn(words, text)

    def test_one_program_alone_and_a_version_line(self):
        compartment = self.copy_run(COMPARTMENT, "compartment")
        with open(compartment + "parameters.log", "a") as f:
            f.write("version = kaven 9.9.9\n")
        result = self.report("--compartment", compartment)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = text_of(self.page())
        self.assertIn("version version = kaven 9.9.9", text)
        # The settings the log leaves out are shown with their defaults, and
        # A named by observed/expected comes with its caveat.
        self.assertIn("pair test distance (default) seed 1010 (default)", text)
        self.assertIn("Compartment A is the cluster with the higher mean observed/expected "
                      "value, not named by a GC or gene-density track", text)
        self.assertIn("No kaven-boundary results given", text)
        self.assertIn("Bcell vs Fibroblast – – – – 3 distance – 1.03", text)
        self.assertEqual(len(page_data(self.page())["tracks"]), 9)  # compartments, scores, switches

    def test_the_qc_comes_first_with_shallow_maps_flagged_and_names_escaped(self):
        header = "\t".join(["cell_type", "chromosome", "compartment_resolution", "raw_contacts",
                            "contacts_per_kept_bin", "counted", "compartment_kept_bins",
                            "boundary_kept_bins", "bins", "low_depth", "warnings",
                            "null_switching_regions", "boundary_kept_by_map"])
        qc, skipped = self.path("qc.tsv"), self.path("skipped.tsv")
        with open(qc, "w") as f:
            f.write(header + "\n"
                    "Bcell\tchr1\t40000\t387679\t2202.74\traw counts\t300\t300\t300\tno\tnone\t2"
                    "\t300\n"
                    "Tcell\tchr1\t40000\t6830\t79.66\traw counts\t300\t300\t300\tyes\t"
                    "<b>x</b>: 87 % of bins in cluster 0\tNA\tNA\n"
                    "Fibroblast\tchr1\t40000\t387679\t2202.74\traw counts\t300\t300\t300\tno\t"
                    "none\t2\t129\n")
        with open(skipped, "w") as f:
            f.write("chromosome\tprogram\tresolution\tbins\treason\n"
                    "chr3\tboundary\t40000\t60\t60 bins, fewer than the 100 of one window\n")
        result = self.report("--compartment", COMPARTMENT, "--qc", qc, "--skipped", skipped)
        self.assertEqual(result.returncode, 0, result.stderr)
        page = self.page()
        self.assertLess(page.index('id="summary"'), page.index('id="qc"'))
        self.assertLess(page.index('id="qc"'), page.index('id="run"'))
        self.assertNotIn("<details><summary>The QC table", page)  # maps are flagged
        self.assertEqual(page.count('<tr class="low">'), 2)
        self.assertIn("&lt;b&gt;x&lt;/b&gt;", page)
        text = text_of(page)
        self.assertIn("1 map of a cell type and chromosome has fewer than 300 contacts per kept "
                      "bin (Tcell chr1)", text)
        self.assertIn("kaven-boundary analysed less than 75% of the bins of 1 map of a cell type "
                      "and chromosome (Fibroblast chr1)", text)
        self.assertIn("Chromosomes not analysed (1) chromosome program bin size reason chr3 "
                      "boundary 40000 60 bins, fewer than the 100 of one window", text)
        self.assertIn("No kaven-boundary results: every chromosome was skipped", text)
        # The pairs' null estimate, depth ratio and low depth come from the QC's rows.
        self.assertIn("Bcell vs Tcell – – – – 1 distance 2 56.76 yes", text)
        self.assertIn("Bcell vs Fibroblast – – – – 3 distance 2 1.00 no", text)
        # Nothing flagged: the QC table is folded under its sentence.
        with open(qc, "w") as f:
            f.write(header + "\n"
                    "Bcell\tchr1\t40000\t387679\t2202.74\traw counts\t300\t300\t300\tno\tnone\t2"
                    "\t300\n")
        result = self.report("--compartment", COMPARTMENT, "--qc", qc, out="folded")
        self.assertEqual(result.returncode, 0, result.stderr)
        folded = self.page("folded")
        self.assertIn("Every map has at least 300 contacts per kept bin.</p><details>", folded)
        with open(qc, "w") as f:
            f.write("cell\tchrom\n")
        result = self.report("--compartment", COMPARTMENT, "--qc", qc, out="other")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"'{qc}' line 1: no column cell_type, chromosome (not a QC table)",
                      result.stderr)

    def test_the_depth_sentence_says_what_the_qc_rows_flag(self):
        def row(low, counted="raw counts", cell="Bcell"):
            return {"cell_type": cell, "chromosome": "chr1", "low_depth": low, "counted": counted}
        # (rows, the sentence's words, words it must not hold)
        cases = [
            ([row("no"), row("no")], "Every map has at least 300", "not known"),
            ([row("no"), row("yes", cell="Tcell")],
             "1 map of a cell type and chromosome has fewer than 300 contacts per kept bin "
             "(Tcell chr1)", "Every map"),
            # Depths of contact values are not flagged, and the page says so.
            ([row("no"), row("no", "contact values", "Tcell")],
             "Every map counted on raw counts has at least 300", "Every map has"),
            ([row("yes"), row("NA", "NA", "Tcell")],
             "The raw depth of 1 map of a cell type and chromosome is not known (Tcell chr1)",
             "Every map"),
            # A run per arm is named by its arm.
            ([row("yes") | {"run": "chr1q"}, row("no", cell="Tcell") | {"run": "chr1q"}],
             "(Bcell chr1q)", "Every map"),
        ]
        for rows, words, absent in cases:
            with self.subTest(words):
                text = text_of("".join(report.depth_sentences(rows)))
                self.assertIn(words, text)
                self.assertNotIn(absent, text)

    def test_bad_input_is_one_line_naming_the_file_and_leaves_out_alone(self):
        other_names = self.copy_run(COMPARTMENT, "renamed")
        for name in os.listdir(other_names):
            path = other_names + name
            with open(path) as f:
                content = f.read().replace("Fibroblast", "Liver")
            os.remove(path)
            with open(path.replace("Fibroblast", "Liver"), "w") as f:
                f.write(content)
        no_pair = self.copy_run(BOUNDARY, "no_pair")
        os.remove(no_pair + BOUNDARY_PAIR.format("Bcell", "Tcell"))
        shifted_bins = self.path("shifted.bed")
        with open(BINS) as f, open(shifted_bins, "w") as g:
            g.write(f.read().replace("chr1\t40000\t80000", "chr1\t40001\t80000"))
        foreign_pair = self.copy_run(BOUNDARY, "foreign")
        with open(foreign_pair + BOUNDARY_PAIR.format("Bcell", "Tcell"), "a") as f:
            f.write("chr2\t0\t40000\t0.5\t0\t0.001\tshifted\n")
        other_tree = self.path("other.tree")
        with open(TREE) as f, open(other_tree, "w") as g:
            g.write(f.read().replace("Fibroblast", "Liver"))
        a_file = self.path("a_file")
        open(a_file, "w").close()
        cases = [
            (["--boundary", no_pair], BOUNDARY_PAIR.format("Bcell", "Tcell")),
            (["--boundary", BOUNDARY, "--compartment", other_names],
             "renamed/compartment_assignment.txt' has the cell types Bcell, Tcell, Liver"),
            (["--boundary", BOUNDARY, "--bins", shifted_bins], "shifted.bed' line 2"),
            (["--boundary", foreign_pair], "line 6: chr2:0 is not a bin"),
            (["--compartment", COMPARTMENT, "--tree", self.path("missing.tree")], "missing.tree"),
            (["--boundary", BOUNDARY, "--tree", other_tree], "other.tree' has the cell types"),
            (["--boundary", BOUNDARY, "--figures", self.path("nowhere")], "nowhere"),
        ]
        os.mkdir(self.path("report"))
        with open(self.path("report", "index.html"), "w") as f:
            f.write("an earlier report")
        for args, named in cases:
            with self.subTest(named=named):
                result = self.report(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertRegex(result.stderr, r"^kaven-report: error: .*" + re.escape(named))
                self.assertEqual(os.listdir(self.path("report")), ["index.html"])
                self.assertEqual(self.page(), "an earlier report")
        for out in (os.path.join("a_file", "report"), "a_file"):
            with self.subTest(out=out):
                result = self.report("--compartment", COMPARTMENT, out=out)
                self.assertEqual(result.returncode, 1)
                self.assertRegex(result.stderr, r"^kaven-report: error: cannot write the report "
                                                r"folder '.*a_file.*': ")
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         sorted(["a_file", "foreign", "no_pair", "other.tree", "renamed",
                                 "report", "shifted.bed"]))

    def test_a_track_value_that_is_not_a_number_is_refused(self):
        """The page's browser does not start on one: it never reaches the page."""
        from kaven_tools import report
        from kaven_tools.errors import UserError
        for text in ("nan", "inf", "-inf"):
            with self.subTest(value=text), self.assertRaisesRegex(
                    UserError, f"track 'x.bedGraph': chr1:10-20 holds {text}, not a finite"):
                report.browser_track("x.bedGraph", {}, "wig",
                                     [("chr1", 0, 10, "0.5"), ("chr1", 10, 20, text)],
                                     lambda chrom, end: end)

    def test_a_new_report_replaces_the_old_one_whole(self):
        os.makedirs(self.path("report", "figures"))
        open(self.path("report", "figures", "stale.png"), "wb").close()
        result = self.report("--boundary", BOUNDARY)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.path("report"))), ["igv.min.js", "index.html"])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["report"])
