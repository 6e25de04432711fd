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
  boundary_resolution, compartment_resolution   bin sizes in bp
A count is NA where the chromosome was not analysed at that resolution; a
chromosome analysed by neither program has no row. With several resolutions
every boundary resolution is paired with every compartment resolution.

Runs with replicates (--replicates) count the pairs of conditions, and
--agreement writes how often each replicate's calls agree with its
condition's, over the whole genome:
  program, resolution, replicate, condition
  kept_bins                      kept bins of all chromosomes
  agreement                      the chromosomes' agreements weighted by their
                                 kept bins (6 decimals)
"""

import argparse
import itertools
import os
import sys
from collections import Counter, defaultdict

from ..errors import UserError
from ..runfiles import (MERGED_BINS, BoundaryRun, CompartmentRun, genome_agreement, pairs,
                         read_bin_file)

PROGRAM = "summarize"
CALL_TYPES = ("created", "deleted", "shifted")
COLUMNS = ("pair", "chromosome", *CALL_TYPES, "switching_compartment_regions",
           "boundary_resolution", "compartment_resolution")


def analysed_chromosomes(run):
    return {chrom for chrom, _, _ in read_bin_file(os.path.join(run, MERGED_BINS))}


class BoundaryCounts:
    """Differential boundary bins per pair, chromosome and call type, of one resolution."""

    def __init__(self, resolution, run):
        results = BoundaryRun(run)
        self.resolution = resolution
        self.chromosomes = analysed_chromosomes(run)
        self.pairs = pairs(results.pair_names)
        self.agreement = results.agreement
        self.counts = defaultdict(Counter)  # (pair, chromosome) -> call type -> bins
        for pair in self.pairs:
            for row in results.pairs[pair]:
                self.counts[pair, row.chrom][row.call_type] += 1

    def values(self, pair, chromosome):
        if chromosome not in self.chromosomes:
            return ["NA"] * len(CALL_TYPES)
        return [self.counts[pair, chromosome][t] for t in CALL_TYPES]


def compartment_labels(results):
    """(chromosome, start, cell type or condition) -> A or B; empty when k is not 2."""
    table = results.pair_compartments()
    if table is None:
        return {}
    return {(table.chroms[k], table.starts[k], name): table.values[name][k]
            for k in range(len(table)) for name in table.names}


class CompartmentCounts:
    """Switching regions per pair and chromosome, of one resolution."""

    def __init__(self, resolution, run):
        results = CompartmentRun(run)
        self.resolution = resolution
        self.chromosomes = analysed_chromosomes(run)
        self.pairs = pairs(results.pair_names)
        self.agreement = results.agreement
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
            return ["NA"]
        return [self.regions[pair, chromosome]]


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
                fields += c.values(pair, chrom) if c else ["NA"]
                fields += [b.resolution if b else "NA", c.resolution if c else "NA"]
                yield "\t".join(map(str, fields))


AGREEMENT_COLUMNS = ("program", "resolution", "replicate", "condition", "kept_bins", "agreement")


def agreement_lines(programs):
    """Lines of the agreement table of [(program, counts)], genome-wide per replicate."""
    yield "\t".join(AGREEMENT_COLUMNS)
    for program, counts in programs:
        for (replicate, condition), (kept, share) in genome_agreement(counts.agreement).items():
            yield "\t".join([program, str(counts.resolution), replicate, condition, str(kept),
                             f"{share:.6f}" if kept else "NA"])


def write_lines(path, lines):
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def main(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--boundary", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="merged kaven-boundary results at one resolution")
    p.add_argument("--compartment", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="merged kaven-compartment results at one resolution")
    p.add_argument("--chromosomes", nargs="+", required=True, help="chromosomes in genome order")
    p.add_argument("--out", required=True, help="the summary table to write")
    p.add_argument("--agreement", metavar="FILE",
                   help="also write the replicate agreement table of runs with replicates")
    args = p.parse_args(argv)
    if not args.boundary and not args.compartment:
        p.error("give --boundary, --compartment or both")
    try:
        boundary = [BoundaryCounts(res, run) for res, run in args.boundary]
        compartment = [CompartmentCounts(res, run) for res, run in args.compartment]
        lines = list(summary_lines(boundary, compartment, args.chromosomes))
        write_lines(args.out, lines)
        if args.agreement is not None:
            write_lines(args.agreement, list(agreement_lines(
                [("kaven-boundary", b) for b in boundary]
                + [("kaven-compartment", c) for c in compartment])))
    except (UserError, OSError, ValueError, IndexError) as e:
        print(f"{PROGRAM}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
