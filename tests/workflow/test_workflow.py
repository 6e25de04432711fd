"""The genome-wide workflow on a small multi-chromosome .mcool set.

Five chromosomes at 40 kb: chr1 (150 bins) and chr2 (120 bins) are analysed
by both programs, chr3 (60 bins) is shorter than the boundary window and is
analysed by kaven-compartment only, chrM is excluded by default, and chr4
(100 bins, the first three without contacts in Bcell) passes the bin count but
not kaven-boundary's region filter: the program refuses it, the workflow
records why and goes on, and kaven-compartment analyses it. Compartments
run at 40 kb and 80 kb in split mode, named by the GC content of a genome
FASTA. The merged tables are checked against runs of the programs made here,
chromosome by chromosome, outside the workflow.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "python"))
from hic_writer import write_hic  # noqa: E402
PYTHON = "/usr/bin/python3"
SNAKEMAKE = os.environ.get("KAVEN_SNAKEMAKE", "/usr/bin/snakemake")
BOUNDARY = os.environ.get("KAVEN_BOUNDARY_BIN", os.path.join(REPO, "build/release/kaven-boundary"))
COMPARTMENT = os.environ.get("KAVEN_COMPARTMENT_BIN",
                             os.path.join(REPO, "build/release/kaven-compartment"))
PREPARE = os.path.join(REPO, "tools/kaven-prepare")
SCRIPTS = os.path.join(REPO, "workflow/scripts")
EXAMPLES = os.path.join(REPO, "examples")

CELLS = ("Bcell", "Tcell", "Fibroblast")
TREE = "((Bcell,Tcell)lymphoid,Fibroblast)root;"
PAIRS = ("Bcell_vs_Tcell", "Bcell_vs_Fibroblast", "Tcell_vs_Fibroblast")
DATA_SETS = (("chr1", 150, 11), ("chr2", 120, 12), ("chr3", 60, 13), ("chrM", 52, 14),
             ("chr4", 100, 15))
# chr4: bins without a contact in Bcell, so that the region filter keeps 97 bins.
EMPTIED = ("chr4", "Bcell", 3)
# With the pair test of the workflow's config, which CONFIG keeps; compartments
# also with -g <chrom>.gc.bedGraph.
BOUNDARY_OPTIONS = ["-b", "-p", "-l", "-w", "4000000", "-s", "2000000", "-x", "4",
                    "--pair-test", "calibrated"]
COMPARTMENT_OPTIONS = ["-l", "-c", "split", "--pair-test", "calibrated"]
# (program, resolution) -> chromosomes it analyses, in genome order
ANALYSED = {("boundary", 40000): ["chr1", "chr2"],
            ("compartment", 40000): ["chr1", "chr2", "chr3", "chr4"],
            ("compartment", 80000): ["chr1", "chr2", "chr3", "chr4"]}
PROGRAM_BIN = {"boundary": BOUNDARY, "compartment": COMPARTMENT}
PROGRAM_OPTIONS = {"boundary": BOUNDARY_OPTIONS, "compartment": COMPARTMENT_OPTIONS}

CONFIG = f"""\
samples:
  Bcell: maps/Bcell.mcool
  Tcell: maps/Tcell.mcool
  Fibroblast: maps/Fibroblast.mcool
tree: "{TREE}"
values: raw
outdir: out
fasta: genome.fa
compartment_mode: split
boundary:
  resolutions: [40000]
  threads: 1
  window: 4000000
  stride: 2000000
  max_k: 4
compartment:
  resolutions: [40000, 80000]
  threads: 1
programs:
  boundary: {BOUNDARY}
  compartment: {COMPARTMENT}
"""


def run(command, cwd=None, check=True, new_session=False):
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True,
                          start_new_session=new_session)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return done


def snakemake(directory, *extra, new_session=False):
    """new_session: in a process group of its own, which a test may kill."""
    return run([SNAKEMAKE, "--cores", "2", "-s", os.path.join(REPO, "workflow/Snakefile"),
                "--configfile", os.path.join(directory, "config.yaml"), "--directory", directory,
                *extra], check=False, new_session=new_session)


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.readlines()


def tables(directory):
    """The result tables of a folder: files with a coordinate header."""
    return sorted(name for name in os.listdir(directory)
                  if "".join(read_lines(os.path.join(directory, name))[:1]).startswith("#chro"))


def write_genome(root):
    """A FASTA of the four chromosomes whose GC content steps from bin to bin;
    the first bin of chr1 is all N and is missing from its GC track."""
    with open(os.path.join(root, "genome.fa"), "wb") as f:
        for chrom, bins, _ in DATA_SETS:
            f.write(f">{chrom}\n".encode())
            for k in range(bins):
                gc = 2 + k % 7
                window = b"N" * 40000 if (chrom, k) == ("chr1", 0) else \
                    (b"G" * gc + b"A" * (10 - gc)) * 4000
                f.writelines(window[p:p + 80] + b"\n" for p in range(0, 40000, 80))


def empty_first_bins(path, bins):
    kept = [line for line in read_lines(path) if min(map(int, line.split()[:2])) >= bins]
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(kept)


def make_maps(root):
    sets = []
    for chrom, bins, seed in DATA_SETS:
        directory = os.path.join(root, "sets", chrom)
        run([PYTHON, os.path.join(REPO, "examples/make_example.py"), "--bins", str(bins),
             "--seed", str(seed), "--outdir", directory])
        sets += ["--chrom", f"{chrom}={directory}"]
        if chrom == EMPTIED[0]:
            empty_first_bins(os.path.join(directory, f"{EMPTIED[1]}.contacts.txt"), EMPTIED[2])
    run([os.path.join(SCRIPTS, "example-maps"), *sets, "--resolutions", "40000,80000",
         "--out", os.path.join(root, "maps")])


def make_data_set(root, chrom, bins, seed):
    directory = os.path.join(root, "sets", chrom)
    run([PYTHON, os.path.join(REPO, "examples/make_example.py"), "--bins", str(bins),
         "--seed", str(seed), "--outdir", directory])
    return directory


def write_hic_map(path, cell, chromosomes):
    """A .hic file at 40 kb of one cell type: chromosomes are [(name in the
    file, data set folder, bins)]."""
    contacts = {}
    for name, directory, _ in chromosomes:
        with open(os.path.join(directory, f"{cell}.contacts.txt"), encoding="utf-8") as f:
            records = [tuple(map(int, line.split())) for line in f]
        contacts[name, name, 40000] = [(min(i, j), max(i, j), v) for i, j, v in records]
    write_hic(path, [(name, bins * 40000) for name, _, bins in chromosomes], [40000], contacts)


def qc_rows(out):
    """The rows of qc.tsv as dicts."""
    lines = [line.rstrip("\n").split("\t") for line in read_lines(os.path.join(out, "qc.tsv"))]
    return [dict(zip(lines[0], fields)) for fields in lines[1:]]


def depth_warnings(out, res, run):
    """{cell type: contacts per kept bin} of the depth warnings in a
    kaven-compartment run's log."""
    log = read_lines(os.path.join(out, "logs", "compartment", res, f"{run}.log"))
    return dict(re.findall(r"warning: (\S+): (\S+) contacts per kept bin, fewer than", "".join(log)))


def assert_depth_as_warned(test, out, cells=CELLS):
    """Every depth of qc.tsv (of cells) is that of kaven-compartment's run,
    counted on raw counts, and low where the program warned of it, with its
    figure. Returns the rows checked."""
    rows = [row for row in qc_rows(out)
            if row["contacts_per_kept_bin"] != "NA" and row["cell_type"] in cells]
    for row in rows:
        with test.subTest(cell=row["cell_type"], run=row["run"], res=row["compartment_resolution"]):
            warned = depth_warnings(out, row["compartment_resolution"], row["run"])
            test.assertEqual(row["counted"], "raw counts")
            test.assertEqual(row["low_depth"], "yes" if row["cell_type"] in warned else "no")
            if row["cell_type"] in warned:
                test.assertEqual(f"{float(row['contacts_per_kept_bin']):.3g}",
                                 warned[row["cell_type"]])
    return rows


def run_outside_workflow(root):
    """Per (program, resolution, chromosome): the result folder of a run made by hand."""
    results = {}
    for res in (40000, 80000):
        prepared = os.path.join(root, "by-hand", "prepared", str(res))
        chroms = [a for c in ANALYSED["compartment", res] for a in ("--chrom", c)]
        maps = [f"--map={cell}={root}/maps/{cell}.mcool" for cell in CELLS]
        run([PREPARE, "--tree", TREE, *maps, *chroms, "--resolution", str(res), "--raw",
             "--fasta", os.path.join(root, "genome.fa"), "--out", prepared])
        for (program, program_res), chromosomes in ANALYSED.items():
            if program_res != res:
                continue
            for chrom in chromosomes:
                out = os.path.join(root, "by-hand", program, str(res), chrom)
                os.makedirs(out)
                track = ["-g", f"{chrom}.gc.bedGraph"] if program == "compartment" else []
                run([PROGRAM_BIN[program], *PROGRAM_OPTIONS[program], *track, "-o", out + "/",
                     f"{chrom}.tree", f"{chrom}.bed"], cwd=prepared)
                results[program, res, chrom] = out
    return results


class OneWorkflowRun(unittest.TestCase):
    """Tests of one workflow run, made once for the class in a fresh folder
    (prefix PREFIX): prepare writes the inputs there, CONFIG is the
    configuration; the run's result is `done`, its output folder `out`."""

    PREFIX = "kaven-workflow-"
    CONFIG = CONFIG

    @classmethod
    def prepare(cls, root):
        """Writes the inputs the configuration names into root."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix=cls.PREFIX)
        cls.prepare(cls.root)
        with open(os.path.join(cls.root, "config.yaml"), "w") as f:
            f.write(cls.CONFIG)
        cls.done = snakemake(cls.root)
        cls.out = os.path.join(cls.root, "out")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def require_success(cls):
        if cls.done.returncode != 0:
            raise AssertionError(f"the workflow failed:\n{cls.done.stderr}")


class WorkflowTest(OneWorkflowRun):
    @classmethod
    def prepare(cls, root):
        make_maps(root)
        write_genome(root)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.require_success()
        cls.by_hand = run_outside_workflow(cls.root)

    def test_merged_tables_are_the_runs_of_each_chromosome_in_order(self):
        """As plain TSV (no line ends with a tab), pair tables with a qvalue
        column after padj and the test that made the calls last."""
        for (program, res), chromosomes in ANALYSED.items():
            merged = os.path.join(self.out, "genome", program, str(res))
            runs = [self.by_hand[program, res, chrom] for chrom in chromosomes]
            names = tables(runs[0])
            self.assertEqual(tables(merged), names)
            for name in names:
                with self.subTest(program=program, res=res, table=name):
                    expected = read_lines(os.path.join(runs[0], name))[:1]
                    for directory in runs:
                        expected += read_lines(os.path.join(directory, name))[1:]
                    expected = [line.rstrip("\n").rstrip("\t") + "\n" for line in expected]
                    lines = read_lines(os.path.join(merged, name))
                    if "_vs_" in name:
                        rows = [line.rstrip("\n").split("\t") for line in lines]
                        self.assertEqual(rows[0][6], "qvalue")
                        self.assertEqual([r[-1] for r in rows],
                                         ["test"] + ["calibrated"] * (len(rows) - 1))
                        self.assertEqual(["\t".join(r[:6] + r[7:-1]) + "\n" for r in rows],
                                         expected)
                        self.assert_qvalues(rows[1:])
                    else:
                        self.assertEqual(lines, expected)
            bins = [line.split("\t")[0] for line in read_lines(os.path.join(merged, "bins.bed"))]
            self.assertEqual(sorted(set(bins), key=bins.index), chromosomes)

    def assert_qvalues(self, rows):
        """Per chromosome: at least the p-value, at most 1, rising with the rank
        (padj); every listed bin was rejected at 0.05."""
        for chrom in {r[0] for r in rows}:
            ranked = sorted((float(r[5]), float(r[4]), float(r[6])) for r in rows if r[0] == chrom)
            for padj, pval, qvalue in ranked:
                self.assertLessEqual(pval, qvalue)
                self.assertLessEqual(qvalue, 1)
            qvalues = [q for _, _, q in ranked]
            self.assertEqual(qvalues, sorted(qvalues))

    def summary(self):
        lines = [line.rstrip("\n").split("\t") for line in read_lines(os.path.join(self.out, "summary.tsv"))]
        header = lines[0]
        rows = [dict(zip(header, row)) for row in lines[1:]]
        return header, {(row["pair"], row["chromosome"], row["compartment_resolution"]): row
                        for row in rows}

    def test_summary_counts_match_the_pair_files(self):
        header, rows = self.summary()
        self.assertEqual(header, ["pair", "chromosome", "created", "deleted", "shifted",
                                  "switching_compartment_regions", "compartment_strength_first",
                                  "compartment_strength_second", "boundary_resolution",
                                  "compartment_resolution", "low_depth", "warnings",
                                  "null_switching_regions"])
        self.assertEqual(len(rows), len(PAIRS) * 4 * 2)  # pairs × chr1-4 × compartment resolutions
        for (pair, chrom, cres), row in rows.items():
            with self.subTest(pair=pair, chrom=chrom, cres=cres):
                self.assertEqual(row["boundary_resolution"], "40000")
                if chrom in ANALYSED["boundary", 40000]:
                    calls = [line.rstrip("\n").split("\t")[6] for line in read_lines(os.path.join(
                        self.by_hand["boundary", 40000, chrom],
                        f"{pair}_significantly_differential_boundary_regions.txt"))[1:]]
                    for kind in ("created", "deleted", "shifted"):
                        self.assertEqual(int(row[kind]), sum(c.startswith(kind) for c in calls))
                else:
                    self.assertEqual([row[k] for k in ("created", "deleted", "shifted")], ["NA"] * 3)
                regions = [line for line in read_lines(os.path.join(
                    self.out, "tracks", "compartment", cres, f"{pair}.switching_regions.bed"))
                    if line.startswith(chrom + "\t")]
                self.assertEqual(int(row["switching_compartment_regions"]), len(regions))
                strengths = os.path.join(self.out, "figures", "compartment", cres,
                                         f"{chrom}.strengths.tsv")
                strength = {line.split("\t")[0]: line.split("\t")[2]
                            for line in read_lines(strengths)[1:]}
                first, second = pair.split("_vs_")
                self.assertEqual([row["compartment_strength_first"],
                                  row["compartment_strength_second"]],
                                 [strength[first], strength[second]])

    def test_strengths_are_of_maps_thinned_to_the_shallowest(self):
        """The shallowest map of a chromosome keeps its depth (qc.tsv), every
        other is thinned binomially to it."""
        lines = [line.rstrip("\n").split("\t")
                 for line in read_lines(os.path.join(self.out, "qc.tsv"))]
        column = {name: k for k, name in enumerate(lines[0])}
        qc = {(row[0], row[1], row[column["compartment_resolution"]]):
              float(row[column["contacts_per_kept_bin"]])
              for row in lines[1:] if row[column["contacts_per_kept_bin"]] != "NA"}
        for (program, res), chromosomes in ANALYSED.items():
            for chrom in chromosomes if program == "compartment" else []:
                with self.subTest(res=res, chrom=chrom):
                    path = os.path.join(self.out, "figures", "compartment", str(res),
                                        f"{chrom}.strengths.tsv")
                    depth = {row[0]: float(row[6]) for row in
                             (line.rstrip("\n").split("\t") for line in read_lines(path)[1:])}
                    shallowest = min(CELLS, key=lambda cell: qc[cell, chrom, str(res)])
                    self.assertAlmostEqual(depth[shallowest], qc[shallowest, chrom, str(res)],
                                           delta=1e-4 * depth[shallowest])
                    for cell in CELLS:
                        self.assertAlmostEqual(depth[cell] / depth[shallowest], 1, delta=0.02)

    def test_the_planted_differences_are_counted(self):
        _, rows = self.summary()
        boundary_calls = sum(int(row[k]) for row in rows.values() if row["created"] != "NA"
                             for k in ("created", "deleted", "shifted"))
        switches = sum(int(row["switching_compartment_regions"]) for row in rows.values())
        self.assertGreater(boundary_calls, 0)
        self.assertGreater(switches, 0)

    def test_skipped_chromosomes_are_logged_with_their_reason(self):
        rows = [line.rstrip("\n").split("\t") for line in read_lines(os.path.join(self.out, "skipped.tsv"))]
        self.assertEqual(rows[0], ["chromosome", "program", "resolution", "bins", "reason"])
        self.assertEqual([row[:4] for row in rows[1:]],
                         [["chrM", "all", "all", ""], ["chr3", "boundary", "40000", "60"],
                          ["chr4", "boundary", "40000", "100"]])
        refused = ("the region filter kept 97 of 100 regions, fewer than the window of 100 bins "
                   "holds; the window is at its minimum of 100 bins: leave the chromosome out")
        self.assertEqual(rows[3][4], refused)
        self.assertIn(f"kaven-boundary chr4 at 40000 bp: skipped: {refused}", self.done.stderr)
        self.assertIn("skipped chr3 for kaven-boundary at 40000 bp: 60 bins, fewer than the 100",
                      self.done.stderr)
        self.assertIn("skipped chrM: excluded", self.done.stderr)

    def test_tracks_cover_every_analysed_chromosome(self):
        import pyBigWig

        for (program, res), chromosomes in ANALYSED.items():
            tracks = os.path.join(self.out, "tracks", program, str(res))
            names = ["Bcell.boundary_score", "Bcell.domains"] if program == "boundary" \
                else ["Bcell.compartments"]
            for name in names:
                track = name + (".bed" if name.endswith("domains") else ".bedGraph")
                lines = read_lines(os.path.join(tracks, track))
                chroms = [line.split("\t")[0] for line in lines[1:]]
                self.assertEqual(sorted(set(chroms), key=chroms.index), chromosomes, track)
                if track.endswith(".bedGraph"):
                    bw = pyBigWig.open(os.path.join(tracks, name + ".bw"))
                    self.assertEqual(list(bw.chroms()), chromosomes)
                    self.assertEqual(sum(len(bw.intervals(c)) for c in chromosomes), len(lines) - 1)
                    bw.close()

    def test_the_report_shows_the_genome_of_the_first_resolutions(self):
        with open(os.path.join(self.out, "report", "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertIn("<title>KAVEN genome-wide report</title>", page)
        data = json.loads(re.search(r'id="kaven-data">(.*?)</script>', page).group(1))
        first = {program: min(res for p, res in ANALYSED if p == program)
                 for program, _ in ANALYSED}
        self.assertEqual([chrom for chrom, _ in data["genome"]],
                         sorted({c for key in first.items() for c in ANALYSED[key]}))
        # The overview draws every chromosome; the saddle plots are the figures.
        self.assertEqual(re.findall(r'<g class="chrom" data-locus="[^"]*" data-chrom="([^"]*)"', page),
                         [chrom for chrom, _ in data["genome"]])
        self.assertEqual(sorted(os.listdir(os.path.join(self.out, "report", "figures"))),
                         [f"{chrom}.saddle.png" for chrom in ANALYSED["compartment", 40000]])
        self.assertIn('<table class="summary strengths">', page)

    def test_gc_tracks_are_prepared_from_the_fasta(self):
        # chr1's first 40 kb are N: left out at 40 kb, half of the first bin at 80 kb.
        for res, first in ((40000, "chr1\t40000\t80000\t0.3\n"),
                           (80000, "chr1\t0\t80000\t0.3\n")):
            with self.subTest(res=res):
                track = os.path.join(self.out, "prepared", str(res), "chr1", "chr1.gc.bedGraph")
                self.assertEqual(read_lines(track)[0], first)

    def test_the_programs_read_the_coolers_themselves(self):
        # The results equal the runs on text files made by hand (above).
        prepared = os.path.join(self.out, "prepared", "40000", "chr1")
        self.assertFalse([n for n in os.listdir(prepared) if n.endswith(".contacts.txt")])
        fields = [line.split("\t")[3].strip() for line in read_lines(os.path.join(prepared, "chr1.tree"))]
        self.assertEqual(fields[:3], [f"{self.root}/maps/{cell}.mcool::/resolutions/40000"
                                      for cell in CELLS])

    def test_a_hic_sample_goes_through_contact_files_into_an_outdir_with_a_space(self):
        """Bcell as a .hic file beside two .mcool maps: every map is converted
        to text contact files, and the results are those of the runs by hand."""
        write_hic_map(os.path.join(self.root, "maps", "Bcell.hic"), "Bcell",
                      [("chr1", os.path.join(self.root, "sets", "chr1"), 150)])
        config = os.path.join(self.root, "hic", "config.yaml")
        os.makedirs(os.path.dirname(config))
        with open(config, "w") as f:
            f.write(CONFIG.replace("maps/", "../maps/").replace("Bcell.mcool", "Bcell.hic")
                    .replace("genome.fa", "../genome.fa")
                    .replace("outdir: out", "outdir: hic out\nchromosomes: [chr1]")
                    .replace("resolutions: [40000, 80000]", "resolutions: [40000]"))
        done = snakemake(os.path.dirname(config))
        self.assertEqual(done.returncode, 0, done.stderr)
        out = os.path.join(self.root, "hic", "hic out")
        self.assertTrue(os.path.exists(os.path.join(out, "prepared", "40000", "chr1",
                                                    "Bcell.chr1.contacts.txt")))
        for program in ("boundary", "compartment"):
            by_hand = self.by_hand[program, 40000, "chr1"]
            for name in tables(by_hand):
                with self.subTest(program=program, table=name):
                    self.assertEqual(
                        read_lines(os.path.join(out, "chromosomes", program, "40000", "chr1", name)),
                        read_lines(os.path.join(by_hand, name)))
        # The .hic map's raw counts and the coolers' in text files: depths
        # counted as the program's depth warning counts them, which the
        # report's sentence above the table follows.
        # (The maps are deep: test_workflow_skipped has a shallow .hic map.)
        rows = assert_depth_as_warned(self, out)
        self.assertEqual(sorted(row["cell_type"] for row in rows), sorted(CELLS))
        self.assertEqual({row["low_depth"] for row in rows}, {"no"})
        with open(os.path.join(out, "report", "index.html"), encoding="utf-8") as f:
            self.assertIn("Every map has at least 300 contacts per kept bin", f.read())

    def test_qc_depth_is_that_of_the_depth_warnings(self):
        """Coolers the programs read themselves."""
        rows = assert_depth_as_warned(self, self.out)
        self.assertEqual(len(rows), len(CELLS) * 4 * 2)  # chr1-4 × compartment resolutions

    def test_a_second_run_has_nothing_to_do(self):
        again = snakemake(self.root, "--dry-run")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("Nothing to be done", again.stdout + again.stderr)


class QvalueTest(unittest.TestCase):
    def test_with_every_bin_listed_qvalues_are_the_benjamini_hochberg_adjusted_pvalues(self):
        sys.path.insert(0, os.path.join(REPO, "tools"))
        from kaven_tools.runfiles import qvalues

        pvalues = [0.01, 0.04, 0.03, 0.005, 0.5, 0.04]
        m = len(pvalues)
        order = sorted(range(m), key=lambda k: pvalues[k])
        critical = [0.0] * m
        for rank, k in enumerate(order):
            critical[k] = (rank + 1) * 0.05 / m
        expected = [min(1.0, min(pvalues[j] * m / (r + 1) for r, j in enumerate(order) if r >= order.index(k)))
                    for k in range(m)]
        for got, want in zip(qvalues(pvalues, critical), expected):
            self.assertAlmostEqual(got, want)
        # Listed bins only (ranks 2 and 5 of 6): each from its own rank up.
        self.assertEqual([round(q, 6) for q in qvalues([0.01, 0.04], [2 * 0.05 / 6, 5 * 0.05 / 6])],
                         [0.03, 0.048])


if __name__ == "__main__":
    unittest.main()
