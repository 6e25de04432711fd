"""Hostile input to the Python commands: names that would run a command, climb
out of a folder, read as an option or be markup, and damaged or inflated maps.
Every case is run from a folder of its own, and checks the message and status,
that nothing was written outside the output folder and that no marker file of
an injected command appeared."""

import os
import shutil
import struct
import subprocess
import sys

from hic_writer import write_hic
from support import (EXAMPLES_DIR, SOURCE_DIR, TempDirTest, call_tool, renamed_copy,
                     write_small_cooler)

BOUNDARY = os.path.join(SOURCE_DIR, "tests", "golden", "kaven-boundary", "example")
MARKER = "PWNED"

# (name, why the name rule refuses it, or None)
NAMES = [
    (f"x$(touch${{IFS}}{MARKER})", None),
    (f"y';touch${{IFS}}{MARKER};'", None),
    (f'q"uote`touch${{IFS}}{MARKER}`', None),
    ("<img src=x onerror=alert(1)>", None),
    ("HLA-A*01:01:01:01", None),  # a contig of the human assembly, not a region
    ("../../../esc", "it holds a path separator"),
    ("<svg/onload=alert(1)>", "it holds a path separator"),
    ("a\\b", "it holds a path separator"),
    ("..", "it names a folder"),
    ("-dash", "it starts with '-' and would read as an option"),
    ("bell\a", "it holds a control character"),
    ("tab\there", "it holds a control character"),
    ("line\nend", "it holds a control character"),
    ("", "it is empty"),
]
SPACE = "chr 1"
# (Newick tree, the message that refuses it); its leaves get maps
TREES = [
    ("(A,B)..;", "--tree: the inner node name '..' cannot be used: it names a folder"),
    ("(..,B)r;", "--tree: the cell type name '..' cannot be used: it names a folder"),
    ("(A,-dash)r;", "--tree: the cell type name '-dash' cannot be used: it starts with '-' "
                    "and would read as an option"),
    ("(A,B)a\\b;", "--tree: the inner node name 'a\\\\b' cannot be used: it holds a path "
                   "separator"),
    ("(A,B)bell\a;", "--tree: the inner node name 'bell\\x07' cannot be used: it holds a "
                    "control character"),
    ("(A,B)../esc;", "Newick tree '(A,B)../esc;', character 8: '/' is not allowed in a name"),
    (f"(A,B)x$(touch {MARKER});", f"Newick tree '(A,B)x$(touch {MARKER});', character 8: "
                                  "expected ';', found '('"),
]


class HostileTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.cwd = os.getcwd()

    def tearDown(self):
        os.chdir(self.cwd)
        super().tearDown()

    def case_folder(self, label):
        """A fresh folder for one case, made the working directory; the output
        folder lies three levels below it, so a name that climbs out of it
        still lands in the case's folder."""
        folder = self.path(f"case{len(os.listdir(self.tmp))}")
        os.makedirs(os.path.join(folder, "a", "b", "c"))
        os.chdir(folder)
        return folder, os.path.join(folder, "a", "b", "c", "out")

    def assert_contained(self, folder, out, inputs):
        """Nothing but the inputs and the output folder's contents in folder, and
        no marker file anywhere in it."""
        found = []
        for root, dirs, files in os.walk(folder):
            found += [os.path.join(root, f) for f in files + dirs]
        self.assertEqual([f for f in found if os.path.basename(f) == MARKER], [])
        outside = [f for f in found if f not in inputs and not f.startswith(out + os.sep)
                   and f not in (out,) and not out.startswith(f + os.sep)]
        self.assertEqual(outside, [])

    def test_names_in_maps_trees_and_result_tables(self):
        for name, why in NAMES + [(SPACE, None)]:
            with self.subTest(map_chromosome=name):
                folder, out = self.case_folder(name)
                cool = write_small_cooler(os.path.join(folder, "m.cool"), chrom=name)
                maps = ["--map", f"A={cool}", "--map", f"B={cool}"]
                listed = call_tool("prepare", "--list-chroms", *maps)
                prepared = call_tool("prepare", "--tree", "(A,B)r;", *maps, "--raw",
                                     f"--chrom={name}", "--out", out)
                # Listed as they are but for those that would break the
                # listing's line; refused where they would name files.
                if why == "it holds a control character":
                    self.assertEqual((listed.returncode, listed.stdout, listed.stderr),
                                     (1, "", f"kaven-prepare: error: A: '{cool}': the chromosome "
                                             f"name {name!r} cannot be listed: {why}\n"))
                else:
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    self.assertEqual(listed.stdout, f"{name}\t5000\t5\n")
                if " " in name:
                    why = "it holds a blank, which separates the fields of bin and tree files"
                if why:
                    self.assertEqual((prepared.returncode, prepared.stderr),
                                     (1, f"kaven-prepare: error: A: '{cool}': the chromosome "
                                         f"name {name!r} cannot be used: {why}\n"))
                    self.assertFalse(os.path.exists(out))
                else:
                    self.assertEqual(prepared.returncode, 0, prepared.stderr)
                    self.assertIn(f"{name}.tree", os.listdir(out))
                self.assert_contained(folder, out, [cool])

        for tree, message in TREES:
            with self.subTest(tree=tree):
                folder, out = self.case_folder(tree)
                cool = write_small_cooler(os.path.join(folder, "m.cool"))
                leaves = tree[1:tree.index(")")].split(",")
                result = call_tool("prepare", "--tree", tree, "--raw", "--chrom", "chrT",
                                   "--out", out, *[f"--map={leaf}={cool}" for leaf in leaves])
                self.assertEqual((result.returncode, result.stderr),
                                 (1, f"kaven-prepare: error: {message}\n"))
                self.assert_contained(folder, out, [cool])

        for name, why in NAMES + [(SPACE, None)]:
            if name == "" or "\t" in name or "\n" in name:
                continue  # a table of another shape
            with self.subTest(result_cell_type=name):
                folder, out = self.case_folder(name)
                if os.sep in name:  # no pair table can have the name: only the headers do
                    run = renamed_copy(BOUNDARY, os.path.join(folder, "run"), {})
                    self.rename_header(run, "Bcell", name)
                else:
                    run = renamed_copy(BOUNDARY, os.path.join(folder, "run"), {"Bcell": name})
                inputs = [os.path.join(run.rstrip(os.sep), f) for f in os.listdir(run)]
                inputs.append(run.rstrip(os.sep))
                tracks = call_tool("tracks", "--boundary", run, "--out", out)
                report = call_tool("report", "--boundary", run, "--out", out + "-report")
                if why:
                    table = f"{run}significant_boundaries_summit_only.txt"
                    plot = call_tool("figures", "boundaries", "--boundary", run,
                                     "--tree", os.path.join(EXAMPLES_DIR, "example.tree"),
                                     "--bins", os.path.join(EXAMPLES_DIR, "example.bed"),
                                     "--out", os.path.join(out, "b.png"))
                    for command, result in (("tracks", tracks), ("report", report),
                                            ("plot", plot)):
                        self.assertEqual((result.returncode, result.stderr),
                                         (1, f"kaven-{command}: error: '{table}' line 1: the cell "
                                             f"type name {name!r} cannot be used: {why}\n"))
                else:
                    for result in (tracks, report):
                        self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn(f"{name}.summits.bed", os.listdir(out))
                    shutil.rmtree(out + "-report")  # its page is tested in a browser
                self.assert_contained(folder, out, inputs)

    def test_damaged_and_inflated_maps(self):
        """Sizes a map declares beyond what it holds: one line, status 1, no file."""
        factors = [1.0 + k % 3 for k in range(50)]
        cases = [  # (label, kind, damage, version, options, message after the map's name)
            ("cut by one byte", "hic", cut(1), 8, ["--normalization", "KR"],
             "cannot read map '{path}' as a .hic file: truncated or damaged: it points to 400 "
             "bytes at byte {end_400}, past its end at byte {end_1}"),
            ("a vector of 2^40 values", "hic", vector_length(2 ** 40, 50 * 4, "<q"), 9,
             ["--normalization", "KR"],
             "cannot read map '{path}' as a .hic file: truncated or damaged: it points to "
             f"{2 ** 40 * 4} bytes at byte {{end_200}}, past its end at byte {{end}}"),
            ("a chromosome of 2^42 bp", "hic", chromosome_size(2 ** 42), 9, [],
             "'{path}' is damaged: it gives chromosome 'chrA' 4398046511104 bp (from 1 to "
             "2^35 bp expected)"),
            ("a chromosome of 0 bp", "hic", chromosome_size(0), 9, [],
             "'{path}' is damaged: it gives chromosome 'chrA' 0 bp (from 1 to 2^35 bp "
             "expected)"),
            ("pixel columns of 2^31 entries never stored", "cool", pixel_columns(2 ** 31), None,
             ["--raw"], "'{path}' is damaged: 'pixels/bin1_id' declares 2147483648 entries "
                        "that the file does not hold"),
            ("a pixel index past the pixels", "cool", last_offset(100), None, ["--raw"],
             "'{path}' is damaged: its pixel index 'indexes/bin1_offset' does not fit its 2 "
             "pixels and 5 bins (at most n(n+1)/2 pixels for n bins)"),
        ]
        for label, kind, damage, version, options, message in cases:
            with self.subTest(label):
                folder, out = self.case_folder(label)
                path = os.path.join(folder, f"map.{kind}")
                chrom = "chrA" if kind == "hic" else "chrT"
                if kind == "hic":
                    write_hic(path, [("chrA", 50000)], [1000],
                              {("chrA", "chrA", 1000): [(i, i, 1.0) for i in range(50)]},
                              {("KR", "chrA", 1000): factors}, version=version)
                else:
                    write_small_cooler(path)
                end = os.path.getsize(path)
                damage(path)
                result = call_tool("prepare", "--tree", "(A,B)r;", "--map", f"A={path}",
                                   "--map", f"B={path}", "--resolution", "1000",
                                   "--chrom", chrom, "--out", out, *options)
                text = message.format(path=path, end=end, end_1=end - 1, end_200=end - 200,
                                      end_400=end - 400)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr.splitlines()[0], f"kaven-prepare: error: A: {text}")
                self.assertFalse(os.path.exists(out))
                self.assert_contained(folder, out, [path])

    def test_a_resolution_that_makes_bins_without_end(self):
        """1 bp over a chromosome of 2^35 bp: refused in one line, before any
        memory is asked for, by the listing and by the preparation."""
        folder, out = self.case_folder("bins")
        path = os.path.join(folder, "map.hic")
        write_hic(path, [("chrA", 50000)], [1],
                  {("chrA", "chrA", 1): [(i, i, 1.0) for i in range(50)]}, version=9)
        chromosome_size(2 ** 35)(path)
        maps = ["--map", f"A={path}", "--map", f"B={path}", "--resolution", "1"]
        for command in (["--list-chroms"],
                        ["--tree", "(A,B)r;", "--chrom", "chrA", "--out", out]):
            with self.subTest(command[0]):
                result = call_tool("prepare", *command, *maps)
                self.assertEqual((result.returncode, result.stdout, result.stderr),
                                 (1, "", f"kaven-prepare: error: A: '{path}' at 1 bp gives "
                                         "chromosome 'chrA' (34359738368 bp) 34359738368 bins, "
                                         "more than the 5000000 a chromosome may have: choose a "
                                         "coarser --resolution\n"))
                self.assert_contained(folder, out, [path])

    def test_running_out_of_memory_is_one_line(self):
        folder, _ = self.case_folder("memory")
        cool = write_small_cooler(os.path.join(folder, "m.cool"))
        short_of_memory = ("import sys\n"
                           f"sys.path.insert(0, {os.path.join(SOURCE_DIR, 'tools')!r})\n"
                           "from kaven_tools import prepare\n"
                           "def listing(*args):\n"
                           "    raise MemoryError\n"
                           "prepare.list_chromosomes = listing\n"
                           "sys.exit(prepare.main(sys.argv[1:]))\n")
        result = subprocess.run([sys.executable, "-c", short_of_memory, "--list-chroms",
                                 "--map", f"A={cool}"], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr),
                         (1, "kaven-prepare: error: out of memory: the input is too large for "
                             "this machine's memory (a coarser resolution, or fewer chromosomes "
                             "at a time, needs less)\n"))

    @staticmethod
    def rename_header(run, old, new):
        """Renames a cell type in the header of every bin table of run."""
        for file in os.listdir(run):
            path = os.path.join(run, file)
            with open(path, encoding="utf-8") as f:
                lines = f.read().split("\n")
            if lines[0].startswith("#chro"):
                lines[0] = "\t".join(new if f == old else f for f in lines[0].split("\t"))
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(lines))


# Damages to a map file, each a function of its path.

def cut(count):
    def damage(path):
        with open(path, "r+b") as f:
            f.truncate(os.path.getsize(path) - count)
    return damage


def vector_length(values, stored_bytes, fmt):
    """The last normalization vector of a .hic file declares `values` values."""
    def damage(path):
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) - stored_bytes - struct.calcsize(fmt))
            f.write(struct.pack(fmt, values))
    return damage


def chromosome_size(size):
    """The first chromosome after "All" of a version 9 .hic file declares size bp."""
    def damage(path):
        with open(path, "r+b") as f:
            data = f.read()
            at = data.index(b"chrA\0") + len(b"chrA\0")
            f.seek(at)
            f.write(struct.pack("<q", size))
    return damage


def pixel_columns(entries):
    """Pixel columns that declare `entries` entries and store only their first
    chunk, with the index of the last bin pointing to the end."""
    def damage(path):
        import h5py
        with h5py.File(path, "r+") as f:
            for column in list(f["pixels"]):
                data = f["pixels"][column][:]
                del f["pixels"][column]
                f["pixels"].create_dataset(column, shape=(entries,), maxshape=(None,),
                                           chunks=(len(data),), dtype=data.dtype)[:len(data)] = data
            f["indexes/bin1_offset"][-1] = entries
    return damage


def last_offset(offset):
    def damage(path):
        import h5py
        with h5py.File(path, "r+") as f:
            f["indexes/bin1_offset"][-1] = offset
    return damage


if __name__ == "__main__":
    import unittest
    unittest.main()
