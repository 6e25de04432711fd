"""How many switching compartment regions two halves of one map give: the
calls to expect between two cell types that do not differ at all.

  null-estimate --prepared DIR --run RUN --compartment BIN --out FILE \\
      [--seed N] [--weight COLUMN] -- OPTION...

For every cell type of the tree of RUN (a chromosome, or an arm of one: the
bin and tree files RUN.bed and RUN.tree in DIR, kaven-prepare's folder of the
chromosome, where the tree names the contact files), its raw counts are split
binomially into two halves (each contact goes to either half with probability 1/2, drawn with
--seed), kaven-compartment runs on the two halves as two cell types with the
OPTIONs given after '--' (those of the workflow's runs), and the switching
regions of the pair are counted as summary.tsv counts them. With --weight the
halves are balanced by the cooler's weights, as the programs' -W does, but
for the calibrated pair test, which thins and splits whole counts: its halves
stay raw counts.
Raw counts come from a cooler the tree names, or from a text contact file of
integral values; a cell type whose map has neither (text files of balanced
values), or on which the program finds nothing to analyse, gets NA.

FILE: tab-separated, header 'cell_type chromosome null_switching_regions';
the chromosome is that of RUN's bins.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

from ..counts import raw_pixels, thin, values_of
from ..errors import UserError
from ..runfiles import CALIBRATED, MERGED_BINS, read_bin_file, read_tree_file
from . import layout
from .summarize import CompartmentCounts

PROGRAM = "null-estimate"
HALVES = ("half1", "half2")
NOTHING_TO_ANALYSE = 3


def write_half(path, i, j, counts, weights):
    values = values_of(i, j, counts, weights)
    keep = np.isfinite(values) & (values != 0)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.writelines(f"{a}\t{b}\t{v:.17g}\n" for a, b, v in zip(i[keep], j[keep], values[keep]))


def count_switches(binary, options, bed, halves, scratch, chrom, resolution):
    """Switching regions between the two halves, or None when nothing was analysed."""
    tree = os.path.join(scratch, "halves.tree")
    with open(tree, "w", encoding="utf-8") as f:
        f.write(f"1\t3\t{HALVES[0]}\t{halves[0]}\n2\t3\t{HALVES[1]}\t{halves[1]}\n3\t0\troot\tN/A\n")
    out = os.path.join(scratch, "out") + os.sep
    os.makedirs(out, exist_ok=True)
    done = subprocess.run([binary, *options, "--output-prefix", out, tree, bed],
                          cwd=scratch, capture_output=True, text=True)
    if done.returncode == NOTHING_TO_ANALYSE:
        return None
    if done.returncode != 0:
        raise UserError(f"kaven-compartment on the halves of {chrom} failed:\n{done.stderr}")
    with open(os.path.join(out, MERGED_BINS), "w", encoding="utf-8") as merged, \
            open(bed, encoding="utf-8") as f:
        merged.write(f.read())
    return CompartmentCounts(resolution, out).values(HALVES, chrom)[0]


def estimate(args):
    folder = os.path.abspath(args.prepared)
    bed = layout.run_file(folder, args.run, "bed")
    bins = read_bin_file(bed)
    chrom, binsize = bins[0][0], bins[0][2] - bins[0][1]
    leaves = [(n.name, n.file) for n in read_tree_file(layout.run_file(folder, args.run, "tree"))
              if n.file is not None]
    # Options that name files name them relative to the prepared folder.
    options = [os.path.join(folder, o) if os.path.exists(os.path.join(folder, o)) else o
               for o in args.options]
    rng = np.random.default_rng(args.seed)
    calibrated = any(a == "--pair-test" and b == CALIBRATED
                     for a, b in zip(args.options, args.options[1:]))
    weight = None if calibrated else args.weight
    rows = []
    for name, field in leaves:
        path = field if os.path.isabs(field.split("::")[0]) else os.path.join(folder, field)
        pixels = raw_pixels(name, path, chrom, binsize, weight)
        count = None
        if pixels is not None:
            i, j, counts, weights = pixels
            first = thin(counts, 0.5, rng)
            with tempfile.TemporaryDirectory(prefix="kaven-null-") as scratch:
                halves = [os.path.join(scratch, f"{h}.txt") for h in HALVES]
                write_half(halves[0], i, j, first, weights)
                write_half(halves[1], i, j, counts - first, weights)
                count = count_switches(args.compartment, options, bed, halves, scratch,
                                       chrom, args.resolution)
        rows.append(f"{name}\t{chrom}\t{'NA' if count is None else count}\n")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write("cell_type\tchromosome\tnull_switching_regions\n")
        f.writelines(rows)


def main(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--prepared", required=True, metavar="DIR", help="kaven-prepare's folder")
    p.add_argument("--run", required=True, help="the chromosome, or an arm of it")
    p.add_argument("--resolution", required=True, type=int, metavar="BP")
    p.add_argument("--compartment", required=True, metavar="BIN", help="kaven-compartment")
    p.add_argument("--weight", metavar="COLUMN", help="balance the halves by this cooler column")
    p.add_argument("--seed", type=int, default=1010)
    p.add_argument("--out", required=True, metavar="FILE")
    p.add_argument("options", nargs="*", help="kaven-compartment's options, after '--'")
    args = p.parse_args(argv)
    try:
        estimate(args)
    except (UserError, OSError, ValueError) as e:
        print(f"{PROGRAM}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
