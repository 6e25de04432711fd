"""kaven-compartment -c split on a deep map, where its loadings are exactly
sparse (each bin loads on one component): every bin that keeps its cluster
lies at distance 0, and each pair is tested against that point."""

import os
import subprocess
import sys

from support import BINSIZE, CELL_TYPES, EXAMPLES_DIR, TempDirTest, program, read_lines, run_program

PAIR_FILE = "{}_vs_{}_significantly_differential_compartmental_regions.txt"


def planted_switches(truth):
    """{cell type: bins whose compartment differs from the shared one}."""
    switched = {name: set() for name in CELL_TYPES}
    for line in read_lines(truth):
        fields = line.split("\t")
        if fields[0] == "compartment_switch":
            first, last = map(int, fields[2].split("-"))
            switched[fields[1]] |= set(range(first, last + 1))
    return switched


class DeepMapTest(TempDirTest):
    def test_split_mode_calls_every_planted_switch_against_a_point_null(self):
        binary = program("KAVEN_COMPARTMENT_BIN")
        subprocess.run([sys.executable, os.path.join(EXAMPLES_DIR, "make_example.py"),
                        "--contacts-per-bin", "15000", "--outdir", self.tmp],
                       check=True, capture_output=True)
        os.mkdir(self.path("out"))
        result = run_program(binary, ["-c", "split", "-o", "out/", "example.tree", "example.bed"],
                             self.tmp)
        switched = planted_switches(self.path("truth.tsv"))
        pairs = [(a, b) for k, a in enumerate(CELL_TYPES) for b in CELL_TYPES[k + 1:]]
        for a, b in pairs:
            with self.subTest(pair=(a, b)):
                self.assertIn(f"Tasks '{a}' and '{b}': the bins that keep their cluster all lie "
                              "at the same distance", result.stdout)
                called = {int(line.split("\t")[1]) // BINSIZE
                          for line in read_lines(self.path("out", PAIR_FILE.format(a, b)))[1:]}
                self.assertEqual(called, switched[a] ^ switched[b])
        self.assertEqual(result.stderr, "")
