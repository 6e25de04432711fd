"""Counts the differential calls of genome-wide results per pair of cell types
and per chromosome.

Columns of --out (tab-separated, one header line):
  pair                           A_vs_B, pairs in tree order
  chromosome                     in the order given with --chromosomes
  created, deleted, shifted      bins of each type in the pair's differential
                                 boundary file (a shift marks two bins)
  switching_compartment_regions  runs of adjacent bins in the pair's
                                 differential compartment file that switch the
                                 same way (A to B, or B to A), as in the
                                 tracks of kaven-tracks
  compartment_strength_first, compartment_strength_second
                                 the compartment strength of the pair's first
                                 and second cell type on the chromosome, from
                                 the saddle tables of --strengths
  boundary_resolution, compartment_resolution   bin sizes in bp
A count is NA where the chromosome was not analysed at that resolution; a
chromosome analysed by neither program has no row. With several resolutions
every boundary resolution is paired with every compartment resolution.
"""

import argparse
import itertools
import os
import sys
from collections import Counter, defaultdict

from ..errors import UserError
from ..runfiles import MERGED_BINS, BoundaryRun, CompartmentRun, pairs, read_bin_file

PROGRAM = "summarize"
CALL_TYPES = ("created", "deleted", "shifted")
COLUMNS = ("pair", "chromosome", *CALL_TYPES, "switching_compartment_regions",
           "compartment_strength_first", "compartment_strength_second",
           "boundary_resolution", "compartment_resolution")


def strengths_name(chrom):
    """The name of a chromosome's table of kaven-plot saddle --strengths in a
    folder of --strengths."""
    return f"{chrom}.strengths.tsv"


def read_strengths(folder, chromosomes):
    """{(cell type, chromosome): strength} of the strength tables in folder."""
    strengths = {}
    for chrom in chromosomes:
        path = os.path.join(folder, strengths_name(chrom))
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            header = f.readline().rstrip("\n").split("\t")
            for line in f:
                row = dict(zip(header, line.rstrip("\n").split("\t")))
                strengths[row["cell_type"], row["chromosome"]] = row["strength"]
    return strengths


def analysed_chromosomes(run):
    return {chrom for chrom, _, _ in read_bin_file(os.path.join(run, MERGED_BINS))}


class BoundaryCounts:
    """Differential boundary bins per pair, chromosome and call type, of one resolution."""

    def __init__(self, resolution, run):
        results = BoundaryRun(run)
        self.resolution = resolution
        self.chromosomes = analysed_chromosomes(run)
        self.pairs = pairs(results.names)
        self.counts = defaultdict(Counter)  # (pair, chromosome) -> call type -> bins
        for pair in self.pairs:
            for row in results.pairs[pair]:
                self.counts[pair, row.chrom][row.call_type] += 1

    def values(self, pair, chromosome):
        if chromosome not in self.chromosomes:
            return ["NA"] * len(CALL_TYPES)
        return [self.counts[pair, chromosome][t] for t in CALL_TYPES]


def compartment_labels(results):
    """(chromosome, start, cell type) -> A or B; empty when k is not 2."""
    table = results.compartments
    if table is None:
        return {}
    return {(table.chroms[k], table.starts[k], name): table.values[name][k]
            for k in range(len(table)) for name in table.names}


class CompartmentCounts:
    """Switching regions per pair and chromosome, of one resolution, and the
    strengths of its cell types."""

    def __init__(self, resolution, run, strengths=None):
        results = CompartmentRun(run)
        self.strengths = strengths or {}
        self.resolution = resolution
        self.chromosomes = analysed_chromosomes(run)
        self.pairs = pairs(results.names)
        labels = compartment_labels(results)
        self.regions = Counter()  # (pair, chromosome) -> regions
        for a, b in self.pairs:
            previous = None
            for row in results.pairs[a, b]:
                switch = (labels.get((row.chrom, row.start, a)), labels.get((row.chrom, row.start, b)))
                if previous != (row.chrom, row.start, switch):
                    self.regions[(a, b), row.chrom] += 1
                previous = (row.chrom, row.end, switch)

    def values(self, pair, chromosome):
        if chromosome not in self.chromosomes:
            return ["NA"] * 3
        return [self.regions[pair, chromosome]] + [self.strengths.get((name, chromosome), "NA")
                                                   for name in pair]


def summary_lines(boundary_runs, compartment_runs, chromosomes):
    yield "\t".join(COLUMNS)
    runs = boundary_runs + compartment_runs
    pairs = runs[0].pairs
    for run in runs:
        if run.pairs != pairs:
            raise ValueError("the runs do not share their cell types")
    for b, c in itertools.product(boundary_runs or [None], compartment_runs or [None]):
        for pair in pairs:
            for chrom in chromosomes:
                if not any(run and chrom in run.chromosomes for run in (b, c)):
                    continue
                fields = ["_vs_".join(pair), chrom]
                fields += b.values(pair, chrom) if b else ["NA"] * len(CALL_TYPES)
                fields += c.values(pair, chrom) if c else ["NA"] * 3
                fields += [b.resolution if b else "NA", c.resolution if c else "NA"]
                yield "\t".join(map(str, fields))


def main(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--boundary", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="merged kaven-boundary results at one resolution")
    p.add_argument("--compartment", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="merged kaven-compartment results at one resolution")
    p.add_argument("--strengths", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="the strength tables of kaven-plot saddle at one compartment resolution "
                        "(DIR/<chromosome>.strengths.tsv)")
    p.add_argument("--chromosomes", nargs="+", required=True, help="chromosomes in genome order")
    p.add_argument("--out", required=True, help="the summary table to write")
    args = p.parse_args(argv)
    if not args.boundary and not args.compartment:
        p.error("give --boundary, --compartment or both")
    try:
        boundary = [BoundaryCounts(res, run) for res, run in args.boundary]
        strengths = {res: read_strengths(folder, args.chromosomes)
                     for res, folder in args.strengths}
        compartment = [CompartmentCounts(res, run, strengths.get(res))
                       for res, run in args.compartment]
        lines = list(summary_lines(boundary, compartment, args.chromosomes))
        with open(args.out, "w", encoding="utf-8", newline="\n") as f:
            f.write("\n".join(lines) + "\n")
    except (UserError, OSError, ValueError, IndexError) as e:
        print(f"{PROGRAM}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
