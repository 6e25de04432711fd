"""kaven-prepare on cooler, multi-resolution cooler, HiC-Pro and .hic files made
here from the bundled example, and on each kind of bad input."""

import filecmp
import os
import shutil
import tempfile
import unittest

import numpy as np

from hic_writer import write_hic
from support import (BINSIZE, CELL_TYPES, EXAMPLE_TREE, EXAMPLES_DIR, TempDirTest, program,
                     call_tool, read_example_pixels, read_lines, run_program, run_tool,
                     write_small_cooler)

import cooler  # noqa: E402  (after support, which silences its warnings)
import pandas as pd  # noqa: E402
from kaven_tools.version import version as kaven_version  # noqa: E402

# A small chromosome is stored before chr1, so chr1's bins do not start at id 0,
# and a few pairs between the two must be left out.
CHR2_BINS = 5
CHR2_LENGTH = 190000  # last bin 30 kb
CHR2_PIXELS = [(0, 0, 5), (0, 3, 2), (1, 4, 7), (4, 4, 1)]
INTER_PIXELS = [(1, 10, 9), (3, 250, 4)]  # (chr2 bin, chr1 bin, count)
CHR1_BINS = 300


def bin_table(chr1_bins=CHR1_BINS, binsize=BINSIZE):
    starts2 = np.arange(CHR2_BINS) * binsize
    starts1 = np.arange(chr1_bins) * binsize
    return pd.DataFrame({
        "chrom": ["chr2"] * CHR2_BINS + ["chr1"] * chr1_bins,
        "start": np.concatenate([starts2, starts1]),
        "end": np.concatenate([np.minimum(starts2 + binsize, CHR2_LENGTH), starts1 + binsize])})


def genome_pixels(name):
    """All pixels of a cell type as global (bin1, bin2, count), bin1 <= bin2, sorted."""
    i, j, v = read_example_pixels(name)
    rows = [(a, b, c) for a, b, c in CHR2_PIXELS]
    rows += [(a, CHR2_BINS + b, c) for a, b, c in INTER_PIXELS]
    rows += list(zip((i + CHR2_BINS).tolist(), (j + CHR2_BINS).tolist(), v.tolist()))
    rows.sort()
    return pd.DataFrame(rows, columns=["bin1_id", "bin2_id", "count"])


def write_hicpro(folder, name, pixels, bins):
    """HiC-Pro pair with 1-based ids; every seventh pair written lower-triangle."""
    bed = os.path.join(folder, f"{name}_{BINSIZE}_abs.bed")
    matrix = os.path.join(folder, f"{name}_{BINSIZE}.matrix")
    with open(bed, "w") as f:
        for k, row in enumerate(bins.itertuples()):
            f.write(f"{row.chrom}\t{row.start}\t{row.end}\t{k + 1}\n")
    with open(matrix, "w") as f:
        for k, (a, b, c) in enumerate(pixels.itertuples(index=False)):
            if k % 7 == 3:
                a, b = b, a
            f.write(f"{a + 1}\t{b + 1}\t{c}\n")
    return matrix, bed


# .hic versions of the cell types: both versions of the format are read.
HIC_VERSIONS = {"Bcell": 8, "Tcell": 9, "Fibroblast": 8}
# A KR vector of chr1 in Tcell.hic: factors that are powers of two divide exactly.
KR_FACTORS = [1.0, 2.0, 0.5, float("nan")] * (CHR1_BINS // 4)


def write_example_hic(path, name, bins, version):
    """The cell type's map as a .hic file at 40 and 80 kb; chr2 and chr1 as in
    the coolers, with a chr2-chr1 matrix of their pairs between the two."""
    pixels = genome_pixels(name)
    chrom_of = bins["chrom"].to_numpy()
    first = {c: int(np.flatnonzero(chrom_of == c)[0]) for c in ("chr2", "chr1")}
    contacts = {}
    for a, b, c in pixels.itertuples(index=False):
        ca, cb = chrom_of[a], chrom_of[b]
        contacts.setdefault((ca, cb, BINSIZE), []).append((a - first[ca], b - first[cb], c))
    coarse = {}
    for a, b, c in contacts[("chr1", "chr1", BINSIZE)]:
        coarse[(a // 2, b // 2)] = coarse.get((a // 2, b // 2), 0) + c
    contacts[("chr1", "chr1", 2 * BINSIZE)] = [(a, b, c) for (a, b), c in sorted(coarse.items())]
    normalizations = {("KR", "chr1", BINSIZE): KR_FACTORS} if name == "Tcell" else None
    write_hic(path, [("chr2", CHR2_LENGTH), ("chr1", CHR1_BINS * BINSIZE)], [BINSIZE, 2 * BINSIZE],
              contacts, normalizations, version=version)


def example_tree_lines(chrom="chr1"):
    return [line.replace(f"{n}.contacts.txt", f"{n}.{chrom}.contacts.txt")
            for line in read_lines(os.path.join(EXAMPLES_DIR, "example.tree"))
            for n in [line.split("\t")[2]]]


class Inputs:
    """Cooler, mcool and HiC-Pro versions of the example, built once per module."""

    def __init__(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        bins = bin_table()
        for name in CELL_TYPES:
            pixels = genome_pixels(name)
            cool = self.file(f"{name}.cool")
            cooler.create_cooler(cool, bins, pixels, ordered=True)
            cooler.zoomify_cooler([cool], self.file(f"{name}.mcool"), [BINSIZE, 2 * BINSIZE],
                                  chunksize=10 ** 6)
            write_hicpro(self.dir, name, pixels, bins)
            write_example_hic(self.file(f"{name}.hic"), name, bins, HIC_VERSIONS[name])
        other = bin_table(chr1_bins=CHR1_BINS + 1)
        cooler.create_cooler(self.file("other-assembly.cool"), other,
                             genome_pixels("Fibroblast"), ordered=True)
        with open(self.file("junk.cool"), "w") as f:
            f.write("not a cooler\n")
        with open(self.file("junk.hic"), "w") as f:
            f.write("not a .hic file\n")
        with open(self.file("Bcell.hic"), "rb") as f, open(self.file("cut.hic"), "wb") as g:
            g.write(f.read(2000))

    def file(self, name):
        return os.path.join(self.dir, name)

    def maps(self, kind, names=CELL_TYPES):
        forms = {
            "cool": "{}.cool",
            "mcool": "{}.mcool",
            "mcool-uri": "{}.mcool::/resolutions/40000",
            "hicpro": "{0}_40000.matrix,{0}_40000_abs.bed",
            "hic": "{}.hic",
        }
        args = []
        for name in names:
            files = [self.file(f.format(name)) for f in forms[kind].split(",")]
            args += ["--map", f"{name}=" + ",".join(files)]
        return args

    def cleanup(self):
        self._tmp.cleanup()


INPUTS = None


def setUpModule():
    global INPUTS
    INPUTS = Inputs()


def tearDownModule():
    INPUTS.cleanup()


class PrepareTest(TempDirTest):
    def prepare(self, *args):
        return call_tool("prepare", *args)

    def prepare_example(self, kind, out, *extra):
        result = self.prepare("--tree", EXAMPLE_TREE, *INPUTS.maps(kind), "--chrom", "chr1",
                              "--raw", "--out", out, *extra)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result


class FormatsTest(PrepareTest):
    def test_every_format_gives_the_example_inputs_byte_for_byte(self):
        for kind, extra in [("cool", []), ("mcool", ["--resolution", BINSIZE]),
                            ("mcool-uri", []), ("hicpro", []), ("hic", ["--resolution", BINSIZE])]:
            with self.subTest(kind=kind):
                out = self.path(kind)
                self.prepare_example(kind, out, *extra)
                self.assertTrue(filecmp.cmp(self.path(kind, "chr1.bed"),
                                            os.path.join(EXAMPLES_DIR, "example.bed"), shallow=False))
                self.assertEqual(read_lines(self.path(kind, "chr1.tree")), example_tree_lines())
                for name in CELL_TYPES:
                    self.assertTrue(filecmp.cmp(
                        self.path(kind, f"{name}.chr1.contacts.txt"),
                        os.path.join(EXAMPLES_DIR, f"{name}.contacts.txt"), shallow=False), name)
                # Raw counts in every format (HiC-Pro's, as stored, are whole).
                self.assertEqual(read_lines(self.path(kind, "counted.tsv")),
                                 ["#cell_type\tcounted"]
                                 + [f"{name}\traw counts" for name in CELL_TYPES])

    def test_several_chromosomes_and_the_short_last_bin(self):
        out = self.path("out")
        for kind, extra in [("cool", []), ("hicpro", []), ("hic", ["--resolution", BINSIZE])]:
            with self.subTest(kind=kind):
                result = self.prepare("--tree", EXAMPLE_TREE, *INPUTS.maps(kind), "--raw",
                                      "--chrom", "chr2", "--chrom", "chr1", "--out", out, *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_lines(self.path("out", "chr2.bed")), [
                    "chr2\t0\t40000\t0", "chr2\t40000\t80000\t1", "chr2\t80000\t120000\t2",
                    "chr2\t120000\t160000\t3", "chr2\t160000\t190000\t4"])
                self.assertEqual(read_lines(self.path("out", "Tcell.chr2.contacts.txt")),
                                 ["0\t0\t5", "0\t3\t2", "1\t4\t7", "4\t4\t1"])
                self.assertEqual(read_lines(self.path("out", "chr2.tree")),
                                 example_tree_lines("chr2"))
                self.assertTrue(os.path.exists(self.path("out", "Tcell.chr1.contacts.txt")))

    def test_list_chroms(self):
        for kind, extra in [("cool", []), ("mcool", ["--resolution", 2 * BINSIZE]),
                            ("hicpro", []), ("hic", ["--resolution", 2 * BINSIZE])]:
            with self.subTest(kind=kind):
                result = self.prepare("--list-chroms", *INPUTS.maps(kind), *extra)
                self.assertEqual(result.returncode, 0, result.stderr)
                binsize = 2 * BINSIZE if extra else BINSIZE
                self.assertEqual(result.stdout.splitlines(), [
                    f"chr2\t{CHR2_LENGTH}\t{-(-CHR2_LENGTH // binsize)}",
                    f"chr1\t{CHR1_BINS * BINSIZE}\t{CHR1_BINS * BINSIZE // binsize}"])

    def test_map_kinds_tell_the_reader_of_every_map(self):
        # A .hic file is known by its first bytes too, whatever its name.
        renamed = self.path("Bcell.map")
        shutil.copyfile(INPUTS.file("Bcell.hic"), renamed)
        maps = [*INPUTS.maps("mcool-uri", ["Tcell"]), *INPUTS.maps("hicpro", ["Fibroblast"]),
                "--map", f"Bcell={renamed}", *INPUTS.maps("hic", ["Other"])]
        result = self.prepare("--map-kinds", *maps)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), [
            "Tcell\tcooler", "Fibroblast\thicpro", "Bcell\thic", "Other\thic"])

    def test_max_distance_leaves_out_far_pairs_and_counts_them(self):
        self.prepare_example("cool", self.path("out"), "--max-distance", 3)
        i, j, v = read_example_pixels("Bcell")
        kept = [f"{a}\t{b}\t{c}" for a, b, c in zip(i.tolist(), j.tolist(), v.tolist())
                if b - a <= 3]
        self.assertEqual(read_lines(self.path("out", "Bcell.chr1.contacts.txt")), kept)
        log = read_lines(self.path("out", "prepare.log"))
        self.assertIn("max distance: 3 bins", log)
        self.assertIn(f"chr1 Bcell: {len(kept)} pairs written to Bcell.chr1.contacts.txt; dropped: "
                      f"0 non-finite, 0 zero, {len(i) - len(kept)} beyond max distance", log)

    def test_prepare_log_records_sources_and_values(self):
        self.prepare_example("mcool-uri", self.path("out"))
        log = read_lines(self.path("out", "prepare.log"))
        self.assertIn(f"tree: {EXAMPLE_TREE}", log)
        self.assertIn(f"version: kaven-prepare {kaven_version()}", log)
        self.assertIn("values: cooler maps: raw counts ('count' column)", log)
        self.assertIn("resolution: 40000 bp", log)
        self.assertIn("map Tcell: " + INPUTS.file("Tcell.mcool") + "::/resolutions/40000 (cooler)",
                      log)


class ReproducesExampleTest(PrepareTest):
    def test_prepared_inputs_give_the_example_results(self):
        boundary = program("KAVEN_BOUNDARY_BIN")
        compartment = program("KAVEN_COMPARTMENT_BIN")
        prepared = self.path("prepared")
        self.prepare_example("mcool-uri", prepared)
        # Fewer component counts than the default keep the test fast; both runs use them.
        runs = [(boundary, ["-m", "2", "-x", "3", "-b", "-p", "-l"]),
                (compartment, ["-u", "-l"])]
        for binary, options in runs:
            for label, cwd, tree, bed in [("example", EXAMPLES_DIR, "example.tree", "example.bed"),
                                          ("prepared", prepared, "chr1.tree", "chr1.bed")]:
                out = self.path("results", os.path.basename(binary), label) + "/"
                os.makedirs(out)
                run_program(binary, ["-o", out, *options, tree, bed], cwd)
            expected = self.path("results", os.path.basename(binary), "example")
            got = self.path("results", os.path.basename(binary), "prepared")
            names = sorted(os.listdir(expected))
            self.assertGreater(len(names), 5)
            self.assertEqual(sorted(os.listdir(got)), names)
            for name in names:
                self.assertTrue(filecmp.cmp(os.path.join(expected, name), os.path.join(got, name),
                                            shallow=False), f"{binary}: {name} differs")


class BalancedValuesTest(PrepareTest):
    """Balanced values are count × weight(i) × weight(j); NaN weights drop pairs."""

    WEIGHTS = [0.5, 2.0, float("nan"), 1.5, 0.1]
    PIXELS = [(0, 0, 4), (0, 1, 3), (0, 2, 8), (1, 3, 1), (1, 4, 6), (3, 3, 2), (3, 4, 5), (4, 4, 7)]

    def setUp(self):
        super().setUp()
        bins = pd.DataFrame({"chrom": "chrT", "start": np.arange(5) * 1000,
                             "end": np.arange(1, 6) * 1000})
        bins["weight"] = self.WEIGHTS
        bins["unit"] = 1.0
        pixels = pd.DataFrame(self.PIXELS, columns=["bin1_id", "bin2_id", "count"])
        self.cool = self.path("small.cool")
        cooler.create_cooler(self.cool, bins, pixels, ordered=True)

    def prepare_small(self, *extra):
        return self.prepare("--tree", "(A,B);", "--map", f"A={self.cool}", "--map", f"B={self.cool}",
                            "--chrom", "chrT", "--out", self.path("out"), *extra)

    def test_balanced_is_the_default_and_drops_masked_bins(self):
        result = self.prepare_small()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = read_lines(self.path("out", "A.chrT.contacts.txt"))
        # Integral values as integers, the others with every digit; bin 2 is masked.
        self.assertEqual(lines, ["0\t0\t1", "0\t1\t3", "1\t3\t3", "1\t4\t1.2000000000000002",
                                 "3\t3\t4.5", "3\t4\t0.7500000000000001", "4\t4\t0.07"])
        # The text reads back as the very numbers cooler computes.
        balanced = cooler.Cooler(self.cool).matrix(as_pixels=True).fetch("chrT")["balanced"]
        self.assertEqual([float(line.split("\t")[2]) for line in lines],
                         balanced[np.isfinite(balanced)].tolist())
        log = read_lines(self.path("out", "prepare.log"))
        self.assertIn("values: cooler maps: balanced (raw count x 'weight' weights of both bins)",
                      log)
        self.assertIn("chrT A: 7 pairs written to A.chrT.contacts.txt; dropped: 1 non-finite, "
                      "0 zero, 0 beyond max distance", log)
        self.assertIn("dropped 1 pairs whose value is not finite", result.stderr)

    def test_raw_and_another_weight_column(self):
        raw = [f"{i}\t{j}\t{c}" for i, j, c in self.PIXELS]
        for extra in (["--raw"], ["--weight", "unit"]):
            with self.subTest(extra=extra):
                self.assertEqual(self.prepare_small(*extra).returncode, 0)
                self.assertEqual(read_lines(self.path("out", "B.chrT.contacts.txt")), raw)

    def test_unnamed_inner_nodes_are_named_and_logged(self):
        self.assertEqual(self.prepare_small("--raw").returncode, 0)
        self.assertEqual(read_lines(self.path("out", "chrT.tree")), [
            "1\t3\tA\tA.chrT.contacts.txt", "2\t3\tB\tB.chrT.contacts.txt", "3\t0\tnode1\tN/A"])
        self.assertIn("unnamed inner nodes named: node1", read_lines(self.path("out", "prepare.log")))


class GcTrackTest(PrepareTest):
    """--fasta: the GC content of every bin, from plain, bgzip and gzip FASTA."""

    # chrT, 5 bins of 1 kb: G/C only; N only (left out); lower case with N
    # (2 of 3 non-N bases G or C); A/T only; a mix of every kind.
    BINS = [b"GC" * 500, b"N" * 1000, b"acgN" * 250, b"AT" * 500, b"GATTNCAg" * 125]
    EXPECTED = ["chrT\t0\t1000\t1", "chrT\t2000\t3000\t0.666667", "chrT\t3000\t4000\t0",
                "chrT\t4000\t5000\t0.428571"]

    def setUp(self):
        super().setUp()
        self.cool = write_small_cooler(self.path("small.cool"))

    def write_fasta(self, name, sequences, widths=(60,)):
        """Lines of 60 bases, as genome FASTA files come, or of the widths in turn."""
        path = self.path(name)
        with open(path, "wb") as f:
            for chrom, sequence in sequences:
                f.write(b">" + chrom.encode() + b" assembled\n")
                k, line = 0, 0
                while k < len(sequence):
                    width = widths[line % len(widths)]
                    f.write(sequence[k:k + width] + b"\n")
                    k, line = k + width, line + 1
        return path

    def prepare_small(self, fasta, *chroms):
        chroms = chroms or ("chrT",)
        return self.prepare("--tree", "(A,B);", "--map", f"A={self.cool}", "--map",
                            f"B={self.cool}", "--raw", "--fasta", fasta,
                            *[a for c in chroms for a in ("--chrom", c)], "--out", self.path("out"))

    def test_gc_fraction_per_bin_from_every_kind_of_fasta(self):
        import gzip
        import pysam
        plain = self.write_fasta("genome.fa", [("chrS", b"ACGT" * 30), ("chrT", b"".join(self.BINS))])
        with open(plain, "rb") as f, gzip.open(self.path("genome.gzip.fa.gz"), "wb") as g:
            g.write(f.read())
        pysam.tabix_compress(plain, self.path("genome.bgzip.fa.gz"))
        # Lines of varying length cannot be indexed: read whole. The plain file
        # comes twice: the second run reads the index the first one left.
        ragged = self.write_fasta("ragged.fa", [("chrT", b"".join(self.BINS))], widths=(60, 37))
        for fasta in (plain, self.path("genome.gzip.fa.gz"), self.path("genome.bgzip.fa.gz"),
                      ragged, plain):
            with self.subTest(fasta=os.path.basename(fasta)):
                result = self.prepare_small(fasta)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(read_lines(self.path("out", "chrT.gc.bedGraph")), self.EXPECTED)
                self.assertIn(f"chrT: GC content of 4 bins from {fasta} in chrT.gc.bedGraph "
                              "(1 bins of N only left out)",
                              read_lines(self.path("out", "prepare.log")))
        self.assertTrue(os.path.isfile(plain + ".fai"))
        self.assertTrue(os.path.isfile(self.path("genome.bgzip.fa.gz.gzi")))

    def test_a_fasta_that_does_not_fit_the_maps_is_refused_before_writing(self):
        short = self.write_fasta("short.fa", [("chrT", b"".join(self.BINS)[:4990])])
        other = self.write_fasta("other.fa", [("chr1", b"ACGT" * 10), ("chr2", b"A")])
        cases = [
            (short, "FASTA '" + short + "': chrT is 4990 bp long, but the maps' bins of chrT "
                    "cover 5000 bp; use the FASTA of the maps' genome assembly"),
            (other, "FASTA '" + other + "' has no sequence 'chrT' (it has chr1, chr2)"),
            (self.path("none.fa"), "cannot read FASTA '" + self.path("none.fa") + "': no such file"),
        ]
        for fasta, message in cases:
            with self.subTest(fasta=os.path.basename(fasta)):
                result = self.prepare_small(fasta)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, f"kaven-prepare: error: {message}\n")
                self.assertFalse(os.path.exists(self.path("out")))

    def test_an_index_of_another_version_of_the_fasta(self):
        """An index older than its FASTA is made anew; one that is newer but
        points elsewhere is refused, naming it."""
        fasta = self.write_fasta("genome.fa", [("chrT", b"".join(self.BINS))])
        self.assertEqual(self.prepare_small(fasta).returncode, 0)
        index = fasta + ".fai"
        for version, (sequences, widths) in enumerate([
                ([("chrS", b"ACGT" * 30), ("chrT", b"".join(self.BINS))], (70,)),
                ([("chrT", b"".join(self.BINS))], (50,))]):
            shutil.rmtree(self.path("out"))
            self.write_fasta("genome.fa", sequences, widths)
            os.utime(index if version == 0 else fasta, (0, 0))
            result = self.prepare_small(fasta)
            with self.subTest(index="older than the FASTA" if version == 0 else "newer"):
                if version == 0:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(read_lines(self.path("out", "chrT.gc.bedGraph")),
                                     self.EXPECTED)
                    self.assertGreater(os.path.getmtime(index), os.path.getmtime(fasta) - 1)
                else:
                    self.assertEqual(result.stderr, f"kaven-prepare: error: FASTA '{fasta}': "
                                     f"its index '{index}' does not fit the file at 'chrT' (an "
                                     "index of another version of it?): remove the index, and "
                                     "it is made anew\n")
                    self.assertEqual(result.returncode, 1)
                    self.assertFalse(os.path.exists(self.path("out")))


class HicTest(PrepareTest):
    """The test writer of .hic files against hic-straw, and .hic normalizations."""

    READ_BACK = """
import NodeLocalFile from "hic-straw/src/io/nodeLocalFile.mjs";
import Straw from "hic-straw/dist/hic-straw.esm.js";
const straw = new Straw({file: new NodeLocalFile({path: process.argv[1]})});
const region = (chr, size) => ({chr, start: 0, end: size});
const records = async (norm, a, b) => (await straw.getContactRecords(
    norm, region(...a), region(...b), "BP", 1000)).map((r) => [r.bin1, r.bin2, r.counts]);
const meta = await straw.getMetaData();
console.log(JSON.stringify({
  version: meta.version, chromosomes: meta.chromosomes.map((c) => [c.name, Number(c.size)]),
  resolutions: meta.resolutions, normalizations: await straw.getNormalizationOptions(),
  a: await records("NONE", ["chrA", 50000], ["chrA", 50000]),
  b: await records("NONE", ["chrB", 23000], ["chrB", 23000]),
  ab: await records("NONE", ["chrA", 50000], ["chrB", 23000]),
  kr: await records("KR", ["chrA", 50000], ["chrA", 50000])}));
"""

    def test_hic_straw_reads_back_what_the_writer_wrote(self):
        import json
        import subprocess
        from support import TOOLS_DIR
        # Blocks of 4 bins: records in blocks on and off the diagonal.
        chrom_a = [(0, 0, 1.0), (0, 7, 2.5), (3, 49, 0.125), (10, 12, 40000.0), (48, 49, 7.0)]
        chrom_b = [(0, 22, 3.0)]
        between = [(5, 2, 6.0)]
        factors = [2.0 ** (k % 3 - 1) for k in range(50)]
        for version in (8, 9):
            with self.subTest(version=version):
                path = self.path(f"small{version}.hic")
                write_hic(path, [("chrA", 50000), ("chrB", 23000)], [1000, 5000],
                          {("chrA", "chrA", 1000): chrom_a, ("chrB", "chrB", 1000): chrom_b,
                           ("chrA", "chrB", 1000): between},
                          {("KR", "chrA", 1000): factors}, version=version, block_bins=4)
                result = subprocess.run(["node", "--input-type=module", "-e", self.READ_BACK, path],
                                        cwd=TOOLS_DIR, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stderr)
                got = json.loads(result.stdout)
                self.assertEqual(got["version"], version)
                self.assertEqual(got["chromosomes"], [["All", 73], ["chrA", 50000], ["chrB", 23000]])
                self.assertEqual(got["resolutions"], [1000, 5000])
                self.assertEqual(got["normalizations"], ["NONE", "KR"])
                for key, records in [("a", chrom_a), ("b", chrom_b), ("ab", between)]:
                    self.assertEqual(sorted(map(tuple, got[key])), sorted(records), key)
                self.assertEqual(sorted(map(tuple, got["kr"])),
                                 sorted((i, j, c / factors[i] / factors[j]) for i, j, c in chrom_a))

    def test_a_normalization_divides_by_the_factors_of_both_bins(self):
        result = self.prepare("--tree", "(Tcell)r;", "--map", "Tcell=" + INPUTS.file("Tcell.hic"),
                              "--resolution", BINSIZE, "--normalization", "KR", "--chrom", "chr1",
                              "--out", self.path("out"))
        self.assertEqual(result.returncode, 0, result.stderr)
        i, j, v = read_example_pixels("Tcell")
        f = np.array(KR_FACTORS)
        kept = np.isfinite(f[i] * f[j])
        values = (v / f[i] / f[j])[kept].tolist()
        expected = [f"{a}\t{b}\t{int(c) if c.is_integer() else c!r}"
                    for a, b, c in zip(i[kept].tolist(), j[kept].tolist(), values)]
        self.assertEqual(read_lines(self.path("out", "Tcell.chr1.contacts.txt")), expected)
        log = read_lines(self.path("out", "prepare.log"))
        self.assertIn("values: .hic maps: KR-normalised (count / KR factors of both bins)", log)
        self.assertEqual(read_lines(self.path("out", "counted.tsv"))[1:],
                         ["Tcell\tcontact values"])
        self.assertIn(f"chr1 Tcell: {len(expected)} pairs written to Tcell.chr1.contacts.txt; "
                      f"dropped: {len(i) - len(expected)} non-finite, 0 zero, 0 beyond max "
                      "distance", log)

    def test_without_node_the_message_says_what_to_install(self):
        path = os.environ["PATH"]
        os.environ["PATH"] = self.tmp
        try:
            result = self.prepare("--list-chroms", *INPUTS.maps("hic", ["Bcell"]))
        finally:
            os.environ["PATH"] = path
        self.assertEqual(result.returncode, 1)
        self.assertIn("reading .hic files needs Node.js ('node'), which is not installed: run "
                      "scripts/install-deps.sh", result.stderr)


class ValidationTest(PrepareTest):
    def test_bad_input_is_reported_and_nothing_is_written(self):
        maps = INPUTS.maps("cool")
        B, T, F = (INPUTS.file(f"{n}.cool") for n in CELL_TYPES)
        bad_matrix = self.path("bad.matrix")
        with open(bad_matrix, "w") as f:
            f.write("1\t1\t3\n1\t2\tlots\n")
        far_matrix = self.path("far.matrix")
        with open(far_matrix, "w") as f:
            f.write("1\t1\t3\n2\t999\t1\n")
        twice_matrix = self.path("twice.matrix")
        with open(twice_matrix, "w") as f:
            f.write("6\t7\t3\n7\t6\t3\n")
        # Cut mid-line: a pair without its value, a value without its line end.
        hole_matrix = self.path("hole.matrix")
        with open(hole_matrix, "w") as f:
            f.write("1\t1\t3\n1\t2\n2\t2\t5\n")
        cut_matrix = self.path("cut.matrix")
        with open(cut_matrix, "w") as f:
            f.write("1\t1\t3\n1\t2\t1")
        bed = INPUTS.file("Bcell_40000_abs.bed")
        cases = [
            ("unknown chromosome", ["--tree", EXAMPLE_TREE, *maps, "--raw", "--chrom", "chrX"],
             ["Bcell: chromosome 'chrX' is not in", "(it has chr2, chr1)"]),
            ("different resolution", ["--tree", EXAMPLE_TREE, "--map", f"Bcell={B}",
                                      "--map", f"Tcell={INPUTS.file('Tcell.mcool')}::/resolutions/80000",
                                      "--map", f"Fibroblast={F}", "--raw", "--chrom", "chr1"],
             ["chr1: the maps of Bcell and Tcell have different bins (300 bins of 40000 bp over "
              "12000000 bp in Bcell, 150 of 80000 bp over 12000000 bp in Tcell)"]),
            ("different assembly", ["--tree", EXAMPLE_TREE, "--map", f"Bcell={B}",
                                    "--map", f"Tcell={T}",
                                    "--map", f"Fibroblast={INPUTS.file('other-assembly.cool')}",
                                    "--raw", "--chrom", "chr1"],
             ["the maps of Bcell and Fibroblast have different bins", "12040000 bp in Fibroblast",
              "share resolution and genome assembly"]),
            ("leaf without a map", ["--tree", EXAMPLE_TREE, "--map", f"Bcell={B}",
                                    "--map", f"Tcell={T}", "--raw", "--chrom", "chr1"],
             ["cell type 'Fibroblast' of the tree has no map: add --map Fibroblast=SOURCE"]),
            ("map without a leaf", ["--tree", EXAMPLE_TREE, *maps, "--map", f"Extra={B}",
                                    "--raw", "--chrom", "chr1"],
             ["--map Extra: no leaf of the tree is called 'Extra' (leaves: Bcell, Tcell, Fibroblast)"]),
            ("map of an inner node", ["--tree", EXAMPLE_TREE, *maps, "--map", f"lymphoid={B}",
                                      "--raw", "--chrom", "chr1"],
             ["--map lymphoid: 'lymphoid' is an inner node of the tree"]),
            ("missing file", ["--tree", EXAMPLE_TREE, "--map", f"Bcell={self.path('no.cool')}",
                              "--map", f"Tcell={T}", "--map", f"Fibroblast={F}", "--raw",
                              "--chrom", "chr1"],
             ["Bcell: cannot read map '" + self.path("no.cool") + "': no such file"]),
            ("not a cooler", ["--tree", EXAMPLE_TREE, "--map", f"Bcell={INPUTS.file('junk.cool')}",
                              "--map", f"Tcell={T}", "--map", f"Fibroblast={F}", "--raw",
                              "--chrom", "chr1"],
             ["Bcell: cannot read map '" + INPUTS.file("junk.cool") + "' as a cooler file"]),
            ("missing HiC-Pro bed", ["--tree", "(A,B)r;", "--map", f"A={bad_matrix},{self.path('no.bed')}",
                                     "--map", f"B={B}", "--raw", "--chrom", "chr1"],
             ["A: cannot read bin file '" + self.path("no.bed") + "'"]),
            ("no resolution chosen", ["--tree", EXAMPLE_TREE, *INPUTS.maps("mcool"), "--raw",
                                      "--chrom", "chr1"],
             ["Bcell: '" + INPUTS.file("Bcell.mcool") + "' holds several resolutions "
              "(40000 bp, 80000 bp): choose one with --resolution"]),
            ("resolution not in the file", ["--tree", EXAMPLE_TREE, *INPUTS.maps("mcool"), "--raw",
                                            "--resolution", "10000", "--chrom", "chr1"],
             ["has no cooler at '/resolutions/10000' (it has 40000 bp, 80000 bp)"]),
            ("resolution of a single cooler", ["--tree", EXAMPLE_TREE, *maps, "--raw",
                                               "--resolution", "10000", "--chrom", "chr1"],
             ["Bcell: '" + B + "' has 40000-bp bins, not the 10000 bp of --resolution"]),
            ("no balancing weights", ["--tree", EXAMPLE_TREE, *maps, "--chrom", "chr1"],
             ["Bcell: '" + B + "' has no 'weight' column of balancing weights: balance the file "
              "(cooler balance) or use --raw"]),
            ("bad Newick", ["--tree", "((Bcell,Tcell)lymphoid,Fibroblast root;", *maps, "--raw",
                            "--chrom", "chr1"],
             ["Newick tree '((Bcell,Tcell)lymphoid,Fibroblast root;', character 35: "
              "expected ')', found 'r'"]),
            ("no resolution of a .hic file", ["--tree", "(Bcell)r;", *INPUTS.maps("hic", ["Bcell"]),
                                              "--chrom", "chr1"],
             ["Bcell: '" + INPUTS.file("Bcell.hic") + "' is a .hic file: choose one of its "
              "resolutions (40000 bp, 80000 bp) with --resolution"]),
            ("resolution not in a .hic file", ["--tree", "(Tcell)r;", *INPUTS.maps("hic", ["Tcell"]),
                                               "--resolution", "10000", "--chrom", "chr1"],
             ["Tcell: '" + INPUTS.file("Tcell.hic") + "' has no resolution of 10000 bp (it has "
              "40000 bp, 80000 bp)"]),
            ("normalization not in a .hic file", ["--tree", "(Bcell)r;",
                                                  *INPUTS.maps("hic", ["Bcell"]),
                                                  "--resolution", BINSIZE, "--normalization", "KR",
                                                  "--chrom", "chr1"],
             ["Bcell: '" + INPUTS.file("Bcell.hic") + "' has no KR normalization (it has NONE): "
              "choose one with --normalization"]),
            ("normalization without a chromosome's vector",
             ["--tree", "(Tcell)r;", *INPUTS.maps("hic", ["Tcell"]), "--resolution", BINSIZE,
              "--normalization", "KR", "--chrom", "chr1", "--chrom", "chr2"],
             ["Tcell: '" + INPUTS.file("Tcell.hic") + "' has no KR vector for chr2 at 40000 bp"]),
            ("chromosome spelt otherwise in a .hic file",
             ["--tree", "(Bcell)r;", *INPUTS.maps("hic", ["Bcell"]), "--resolution", BINSIZE,
              "--chrom", "1"],
             ["Bcell: chromosome '1' is not in '" + INPUTS.file("Bcell.hic") + " at 40000 bp' "
              "(it has chr2, chr1)"]),
            ("not a .hic file", ["--tree", "(A)r;", "--map", "A=" + INPUTS.file("junk.hic"),
                                 "--resolution", BINSIZE, "--chrom", "chr1"],
             ["A: '" + INPUTS.file("junk.hic") + "' is not a .hic file (it does not start with "
              "'HIC')"]),
            ("truncated .hic file", ["--tree", "(A)r;", "--map", "A=" + INPUTS.file("cut.hic"),
                                     "--resolution", BINSIZE, "--chrom", "chr1"],
             ["A: '" + INPUTS.file("cut.hic") + "' is truncated or damaged: its index is at byte "]),
            ("two maps for one cell type", ["--tree", EXAMPLE_TREE, *maps, "--map", f"Bcell={T}",
                                            "--raw", "--chrom", "chr1"],
             ["--map: cell type 'Bcell' is given twice"]),
        ]
        for label, args, messages in cases:
            with self.subTest(label):
                result = self.prepare(*args, "--out", self.path("out"))
                self.assertEqual(result.returncode, 1, result.stderr)
                for message in messages:
                    self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith("kaven-prepare: error: "), result.stderr)
                self.assertFalse(os.path.exists(self.path("out")))
        # HiC-Pro matrix problems show up while reading, with the line.
        hicpro_cases = [
            (bad_matrix, "bad.matrix' line 2: expected 'id id value'"),
            (far_matrix, "far.matrix' line 2: bin id outside 1 ... 305"),
            (twice_matrix, "twice.matrix' lists the pair of chr1 bins 0 and 1 (0-based) more than once"),
            (hole_matrix, "hole.matrix' line 2: expected 'id id value'"),
            (cut_matrix, "cut.matrix' line 2: the line has no line end: the file was cut short"),
        ]
        for matrix, message in hicpro_cases:
            with self.subTest(matrix):
                result = self.prepare("--tree", "(A)r;", "--map", f"A={matrix},{bed}",
                                      "--chrom", "chr1", "--out", self.path("hp"))
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("hp")))

    def test_the_command_runs_and_explains_itself(self):
        result = run_tool("kaven-prepare", "--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        for text in ("--tree", "--map", "--chrom", "--list-chroms", "--resolution", "--balanced",
                     "--raw", "--weight", "--max-distance", "--fasta", "--out",
                     "cd OUT && kaven-boundary"):
            self.assertIn(text, result.stdout)
        result = run_tool("kaven-prepare", "--list-chroms", *INPUTS.maps("cool", ["Bcell"]))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[1], "chr1\t12000000\t300")

    def test_usage_errors(self):
        for args in ([], ["--tree", EXAMPLE_TREE, "--map", "A=x.cool", "--chrom", "chr1"],
                     ["--map", "A=x.cool", "--chrom", "chr1", "--out", "o"],
                     ["--tree", "(A);", "--map", "A=x.cool", "--out", "o"],
                     ["--list-chroms", "--map", "A=x.cool", "--raw", "--balanced"]):
            with self.subTest(args=args):
                result = self.prepare(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn("usage: kaven-prepare", result.stderr)


if __name__ == "__main__":
    unittest.main()
