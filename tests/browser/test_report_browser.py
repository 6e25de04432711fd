"""kaven-report's pages in a real browser: headless Chromium, driven by
puppeteer-core (check-report.mjs), with every network request refused."""

import json
import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "python"))

from support import EXAMPLES_DIR, TOOLS_DIR, TempDirTest, call_tool, renamed_copy  # noqa: E402
from test_report import BOUNDARY, COMPARTMENT, PNG, BOUNDARY_PAIR, PAIRS  # noqa: E402

CHROMIUM = os.environ.get("KAVEN_CHROMIUM", "/usr/bin/chromium")
NODE = os.environ.get("KAVEN_NODE", shutil.which("node") or "node")


# Names that run script wherever a page inserts them as markup; the
# chromosome's spaces are also what igv.js reads between two loci in a search.
MARKUP_NAMES = {"Bcell": "<img src=x onerror=alert('Bcell')>",
                "Tcell": "<svg onload=alert('Tcell')>",
                "Fibroblast": "Fibro&amp;<img src=z onerror=alert('Fibroblast')>blast",
                "chr1": "chr 1 <svg/onload=alert('chr1')>"}

NAME_GAP = "\u00a0" * 3  # between a name and its value in igv.js's popups


def locus(text):
    chrom, start, end = re.fullmatch(r"(.+):([\d,]+)-([\d,]+)", text).groups()
    return chrom, int(start.replace(",", "")), int(end.replace(",", ""))


class BrowserTest(TempDirTest):
    def make_report(self, out, *args):
        result = call_tool("report", *args, "--out", self.path(out))
        self.assertEqual(result.returncode, 0, result.stderr)
        return self.path(out, "index.html")

    def open_pages(self, *pages):
        if not os.path.isdir(os.path.join(TOOLS_DIR, "node_modules", "puppeteer-core")):
            self.fail("tools/node_modules/puppeteer-core is missing: run scripts/install-deps.sh")
        done = subprocess.run([NODE, os.path.join(HERE, "check-report.mjs"), TOOLS_DIR, CHROMIUM,
                               *pages], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_pages_render_every_track_follow_clicks_and_stay_offline(self):
        # The example with a domain track and a figure ...
        tracks, figures = self.path("tracks"), self.path("figures")
        os.mkdir(tracks)
        os.mkdir(figures)
        with open(os.path.join(tracks, "Bcell.domains.bed"), "w") as f:
            f.write("chr1\t400000\t1080000\tdomain1\nchr1\t1120000\t1760000\tdomain2\n")
        with open(os.path.join(figures, "tiny.png"), "wb") as f:
            f.write(PNG)
        # ... its saddle plot with the strengths, and the arms of a centromere at 5 Mb
        # (the tree's contact files by their absolute paths).
        tree = self.path("example.tree")
        with open(os.path.join(EXAMPLES_DIR, "example.tree")) as source, open(tree, "w") as f:
            for line in source:
                node, parent, name, file = line.split()
                f.write(f"{node}\t{parent}\t{name}\t"
                        f"{file if file == 'N/A' else os.path.join(EXAMPLES_DIR, file)}\n")
        saddle = call_tool("figures", "saddle", "--compartment", COMPARTMENT, "--tree", tree,
                           "--bins", os.path.join(EXAMPLES_DIR, "example.bed"),
                           "--out", os.path.join(figures, "chr1.saddle.png"),
                           "--strengths", self.path("strengths.tsv"))
        self.assertEqual(saddle.returncode, 0, saddle.stderr)
        with open(self.path("centromeres.bed"), "w") as f:
            f.write("chr1\t4960000\t5040000\n")
        # The QC of the workflow, one map flagged as shallow.
        with open(self.path("qc.tsv"), "w") as f:
            f.write("cell_type\tchromosome\tcontacts_per_kept_bin\traw_contacts\tcounted\t"
                    "compartment_kept_bins\tboundary_kept_bins\tbins\tlow_depth\twarnings\t"
                    "null_switching_regions\tboundary_resolution\tcompartment_resolution\n"
                    "Bcell\tchr1\t212.5\t31875\traw counts\t300\t300\t300\tyes\tnone\t2\t"
                    "40000\t40000\n"
                    "Tcell\tchr1\t905.1\t135765\traw counts\t300\t300\t300\tno\tnone\t0\t"
                    "40000\t40000\n")
        full = self.make_report("full", "--boundary", BOUNDARY, "--compartment", COMPARTMENT,
                                "--qc", self.path("qc.tsv"),
                                "--tree", os.path.join(EXAMPLES_DIR, "example.tree"),
                                "--bins", os.path.join(EXAMPLES_DIR, "example.bed"),
                                "--tracks", tracks, "--figures", figures,
                                "--strengths", self.path("strengths.tsv"),
                                "--arms", self.path("centromeres.bed"))
        # ... and a boundary run without calls or scores, copied to change it.
        empty = self.path("empty_run")
        shutil.copytree(BOUNDARY, empty)
        os.remove(os.path.join(empty, "boundary_score.txt"))
        for a, b in PAIRS:
            with open(os.path.join(empty, BOUNDARY_PAIR.format(a, b)), "r+") as f:
                f.truncate(len(f.readline()))
        bare = self.make_report("bare", "--boundary", empty + os.sep)

        full_page, bare_page = self.open_pages(full, bare)
        for page in (full_page, bare_page):
            with self.subTest(page=page["page"]):
                self.assertEqual(page["blocked"], [])
                self.assertEqual(page["errors"], [])
                self.assertEqual(page["state"], "ready")
                for track in page["tracks"]:
                    self.assertEqual(track["inBrowser"], 1, track)
                    # A track draws where it has features: all are on chr1, in view.
                    self.assertEqual(track["painted"] > 0, track["features"] > 0, track)

        # 15 + the domains and the compartment scores of 3 cell types, and the arms
        self.assertEqual(len(full_page["tracks"]), 22)
        names = [t["name"] for t in full_page["tracks"]]
        for name in ("Bcell domains", "Bcell compartment score", "chromosome arms"):
            self.assertIn(name, names)
        self.assertEqual(full_page["figures"][0]["src"], "figures/chr1.saddle.png")
        self.assertGreater(full_page["figures"][0]["width"], 100)
        self.assertEqual(full_page["figures"][1], {"src": "figures/tiny.png", "width": 1})
        # The answer first, then the QC and the overview; a click on a
        # chromosome shows it whole.
        self.assertEqual(full_page["sections"][:4], ["summary", "qc", "overview", "run"])
        self.assertIn("strengths", full_page["sections"])
        self.assertEqual(full_page["overview"], {"chromosomes": ["chr1"],
                                                 "after": "chr1:1-12000000"})
        self.assertEqual([c["kind"] for c in full_page["clicks"]], ["boundary", "compartment"])
        for click in full_page["clicks"]:
            self.assertEqual(locus(click["after"]), locus(click["locus"]))
            chrom, start, end = locus(click["after"])
            self.assertEqual(chrom, click["chrom"])
            self.assertLess(start, click["start"])
            self.assertGreater(end, click["end"])

        self.assertEqual(full_page["chromosome"], {"name": "chr1", "after": "chr1:1-12000000"})
        for track in full_page["tracks"]:
            self.assertEqual(track["label"], track["name"])
        # The widest feature: the q arm.
        self.assertEqual(full_page["popup"], f"Name{NAME_GAP}chr1qLocation{NAME_GAP}"
                                             "chr1:5,000,001-12,000,000")

        self.assertEqual(len(bare_page["tracks"]), 9)  # summits, domains, empty pairs
        self.assertEqual(bare_page["clicks"], [])
        self.assertEqual(bare_page["overview"]["chromosomes"], ["chr1"])
        self.assertNotIn("strengths", bare_page["sections"])
        self.assertNotIn("qc", bare_page["sections"])
        self.assertTrue(any(n.startswith("No boundary score tracks") for n in bare_page["notes"]))

    def test_markup_in_names_shows_as_text_and_runs_nothing(self):
        chrom = MARKUP_NAMES["chr1"]
        with open(self.path("strengths.tsv"), "w") as f:
            f.write("cell_type\tchromosome\tstrength\tAA\tBB\tAB\n")
            f.writelines(f"{name}\t{chrom}\t2\t1\t1\t0.5\n" for old, name in MARKUP_NAMES.items()
                         if old != "chr1")
        page = self.make_report(
            "report",
            "--boundary", renamed_copy(BOUNDARY, self.path("boundary"), MARKUP_NAMES),
            "--compartment", renamed_copy(COMPARTMENT, self.path("compartment"), MARKUP_NAMES),
            "--strengths", self.path("strengths.tsv"))

        [opened] = self.open_pages(page)
        self.assertEqual(opened["dialogs"], [])
        self.assertEqual(opened["errors"], [])
        self.assertEqual(opened["state"], "ready")
        self.assertEqual(len(opened["tracks"]), 21)
        self.assertEqual(opened["overview"]["chromosomes"], [chrom])
        self.assertEqual(locus(opened["overview"]["after"]), (chrom, 1, 12000000))
        for track in opened["tracks"]:
            self.assertEqual(track["inBrowser"], 1, track)
            self.assertEqual(track["label"], track["name"])
        self.assertIn(MARKUP_NAMES["Tcell"] + " boundaries", [t["name"] for t in opened["tracks"]])
        self.assertIn(f"{NAME_GAP}{MARKUP_NAMES['Fibroblast']}Location{NAME_GAP}{chrom}:",
                      opened["popup"])
        self.assertEqual(len(opened["clicks"]), 2)
        for click in opened["clicks"]:
            self.assertEqual(click["chrom"], chrom)
            self.assertEqual(locus(click["after"]), locus(click["locus"]))


if __name__ == "__main__":
    unittest.main()
