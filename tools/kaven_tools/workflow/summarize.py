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
  low_depth                      the pair's cell types whose map has fewer
                                 contacts per kept bin on this chromosome (on
                                 any arm of it) than compartment calls need
                                 (qc.tsv), comma-separated, or "no"
  warnings                       warnings the programs raised about the
                                 pair's cell types on this chromosome, but
                                 the depth warning (low_depth says it)
  null_switching_regions         with the workflow's null_estimate: the more
                                 switching regions of the two cell types'
                                 null estimates (qc.tsv, added up over the
                                 arms), else NA
A count is NA where the chromosome was not analysed at that resolution; a
chromosome analysed by neither program has no row. With several resolutions
every boundary resolution is paired with every compartment resolution. A
results folder holding only the merge's skip marker (every chromosome of
that program was skipped) counts as a program that analysed nothing.

With --runs (the workflow's outdir) the QC columns are filled and --qc-out
gets one line per cell type, kaven-compartment run and pair of resolutions
(a run is a chromosome, or with --arms each of its arms):
  cell_type, chromosome
  run                            the chromosome, or its arm (<chrom>p, <chrom>q)
  contacts_per_kept_bin          the mean contacts of a bin kept by
                                 kaven-compartment's filter in the run, among
                                 kept bins (the figure of its depth warning),
                                 on raw counts: the cooler's counts, text
                                 files that kaven-prepare wrote of raw counts
                                 (its counted.tsv), or its <run>.raw-depth.txt
                                 behind text files of balanced values
  raw_contacts                   the contacts among kept bins, each once
                                 (depth.txt, or raw-depth.txt and
                                 raw-diagonal.txt over the kept bins)
  counted                        raw counts, or contact values when neither
                                 source of raw counts was there
  compartment_kept_bins, boundary_kept_bins, bins
                                 bins kept by each program's region filter
                                 (kaven-compartment's in the run, kaven-boundary's
                                 in the chromosome), and the chromosome's bins
  low_depth                      yes below 300 contacts per kept bin on raw
                                 counts (where kaven-compartment warns), else
                                 no (also on contact values, whose depth is
                                 not known)
  warnings                       the programs' warnings naming the cell type
                                 (kaven-boundary's of the chromosome,
                                 kaven-compartment's of the run), but the depth
                                 warning; "; "-separated
  null_switching_regions         with the workflow's null_estimate: the
                                 switching regions kaven-compartment finds
                                 between two binomial halves of the run's map
                                 (null-estimate), else NA
  boundary_resolution, compartment_resolution
NA marks what was not analysed.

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
import re
import sys
from collections import Counter, defaultdict

from .. import arms
from ..errors import UserError
from ..runfiles import (CONTACT_VALUES, COUNTED_FILE, MERGED_BINS, RAW_COUNTS, BoundaryRun,
                        CompartmentRun, genome_agreement, kept_bins_by_map, output_name, pairs,
                        read_bin_file, read_bin_table, read_counted, read_depth)
from . import layout

PROGRAM = "summarize"
CALL_TYPES = ("created", "deleted", "shifted")
COLUMNS = ("pair", "chromosome", *CALL_TYPES, "switching_compartment_regions",
           "compartment_strength_first", "compartment_strength_second",
           "boundary_resolution", "compartment_resolution", "low_depth", "warnings",
           "null_switching_regions")
QC_COLUMNS = ("cell_type", "chromosome", "run", "contacts_per_kept_bin", "raw_contacts", "counted",
              "compartment_kept_bins", "boundary_kept_bins", "bins", "low_depth", "warnings",
              "null_switching_regions", "boundary_resolution", "compartment_resolution",
              "boundary_kept_by_map")
# The contacts per kept bin below which kaven-compartment warns.
MIN_CONTACTS_PER_BIN = 300
DEPTH_WARNING = "contacts per kept bin"


def all_skipped(run):
    """Whether a merged results folder holds only the merge's skip marker."""
    return os.path.exists(os.path.join(run, layout.SKIP_MARKER))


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


def kept_bins(table):
    """chromosome -> whether the region filter kept each bin, of a merged bin table."""
    kept = defaultdict(list)
    for chrom, value in zip(table.chroms, table.values[table.names[0]]):
        kept[chrom].append(value is not None)
    return kept


def chromosome_bins(run):
    """chromosome -> (starts, ends) of its bins, of a merged results folder."""
    bins = defaultdict(lambda: ([], []))
    for chrom, start, end in read_bin_file(os.path.join(run, MERGED_BINS)):
        bins[chrom][0].append(start)
        bins[chrom][1].append(end)
    return bins


class BoundaryCounts:
    """Differential boundary bins per pair, chromosome and call type, of one resolution."""

    program = "boundary"

    def __init__(self, resolution, run):
        self.resolution = resolution
        self.counts = defaultdict(Counter)  # (pair, chromosome) -> call type -> bins
        if all_skipped(run):
            self.chromosomes, self.pairs, self.kept, self.names, self.agreement = set(), None, {}, [], []
            return
        results = BoundaryRun(run)
        self.chromosomes = analysed_chromosomes(run)
        self.names = results.names
        self.pairs = pairs(results.pair_names)
        self.agreement = results.agreement
        self.kept = kept_bins(results.summits)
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
    """Switching regions per pair and chromosome, of one resolution, and the
    strengths of its cell types."""

    program = "compartment"

    def __init__(self, resolution, run, strengths=None):
        self.strengths = strengths or {}
        self.resolution = resolution
        self.regions = Counter()  # (pair, chromosome) -> regions
        if all_skipped(run):
            self.chromosomes, self.pairs, self.kept, self.names, self.agreement = set(), None, {}, [], []
            self.bins = {}
            return
        results = CompartmentRun(run)
        self.bins = chromosome_bins(run)
        self.chromosomes = set(self.bins)
        self.names = results.names
        self.pairs = pairs(results.pair_names)
        self.agreement = results.agreement
        self.kept = kept_bins(results.compartments or results.clusters())
        labels = compartment_labels(results)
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


class QC:
    """Depth and warnings per cell type and compartment run (a chromosome, or
    an arm of it), from the workflow's folders under outdir (layout.py): each
    compartment run's depth.txt, with kaven-prepare's counted.tsv (what the
    text contact files hold) and raw-depth.txt beside text files of balanced
    values, and every run's log."""

    def __init__(self, outdir, centromeres=None):
        self.outdir = outdir
        self.centromeres = centromeres or {}

    def runs(self, chrom, c):
        """[(run, first bin, bin after the last)] of the compartment runs of a chromosome."""
        if c is None or chrom not in c.bins:
            return [(chrom, 0, 0)]
        return layout.chromosome_runs("compartment", chrom, *c.bins[chrom], self.centromeres)

    def depth(self, cell, chrom, run, c):
        """(contacts per kept bin, contacts, kept bins, counted) of a compartment run, or None."""
        if c is None or chrom not in c.chromosomes:
            return None
        folder = layout.run_folder(self.outdir, "compartment", c.resolution, run)
        path = os.path.join(folder, output_name("kaven-compartment", "depth"))
        if not os.path.exists(path):
            return None
        depth = read_depth(path).get(cell)
        if depth is None:
            return None
        prepared = layout.prepared_folder(self.outdir, c.resolution, chrom)
        counted = os.path.join(prepared, COUNTED_FILE)
        if depth.counted == CONTACT_VALUES and os.path.exists(counted):
            # Text contact files: kaven-prepare knows whether they hold raw counts.
            if read_counted(counted).get(cell) == RAW_COUNTS:
                return depth.per_bin, depth.contacts, depth.kept_bins, RAW_COUNTS
        raw = layout.run_file(prepared, run, "raw-depth.txt")
        if depth.counted != RAW_COUNTS and os.path.exists(raw):
            return self.raw_depth(raw, cell, folder)
        return depth.per_bin, depth.contacts, depth.kept_bins, depth.counted

    @staticmethod
    def raw_depth(path, cell, run):
        """The mean raw contacts of the bins the compartment run kept, from
        kaven-prepare's row sums of the counts behind balanced values."""
        table = read_bin_table(path)
        diagonal = read_bin_table(path.replace(".raw-depth.txt", ".raw-diagonal.txt"))
        results = CompartmentRun(run)
        calls = results.compartments or results.clusters()
        kept = [k for k, v in enumerate(calls.values[calls.names[0]]) if v is not None]
        if not kept or cell not in table.names:
            return None
        sums, within = table.numbers(cell), diagonal.numbers(cell)
        total = sum(sums[k] or 0.0 for k in kept)
        # A pair of two bins is in both of their row sums, one within a bin in one.
        contacts = (total + sum(within[k] or 0.0 for k in kept)) / 2
        return total / len(kept), contacts, len(kept), RAW_COUNTS

    def warnings(self, cell, program, resolution, run):
        """A program's warnings in a run's log that name the cell type, but the depth warning."""
        log = layout.run_log(self.outdir, program, resolution, run)
        if not os.path.exists(log):
            return []
        found = []
        with open(log, encoding="utf-8", errors="replace") as f:
            for line in f:
                _, sep, message = line.rstrip("\n").partition(": warning: ")
                if (sep and DEPTH_WARNING not in message
                        and re.search(rf"(^|[\s'(]){re.escape(cell)}([\s':)]|$)", message)):
                    found.append(message)
        return found

    def null_estimate(self, cell, run, c):
        """The switching regions of two halves of the cell type's map (null-estimate), or None."""
        if c is None:
            return None
        path = layout.null_table(self.outdir, c.resolution, run)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split("\t")
                if fields[0] == cell and fields[2] != "NA":
                    return int(fields[2])
        return None

    def kept_by_map(self, cell, chrom, b):
        """The bins the cell type's map alone keeps in kaven-boundary's region
        filter, from the run's parameters.log (the coverage rule logs them), or None."""
        if b is None or chrom not in b.chromosomes:
            return None
        log = os.path.join(layout.run_folder(self.outdir, "boundary", b.resolution, chrom),
                           output_name("kaven-boundary", "parameters_log"))
        kept = kept_bins_by_map(log).get(cell)
        return kept[0] if kept else None

    def row(self, cell, chrom, span, b, c):
        """The fields of qc.tsv from contacts_per_kept_bin on of one compartment
        run (span: QC.runs), whether its depth is low, its warnings (the
        boundary ones of the chromosome too) and its null estimate."""
        run, first, last = span
        depth = self.depth(cell, chrom, run, c)
        per_bin, contacts, kept, counted = depth if depth else (None, None, None, "NA")
        c_kept = c.kept.get(chrom) if c else None
        b_kept = b.kept.get(chrom) if b else None
        bins = len(c_kept or b_kept or []) or "NA"
        low = per_bin is not None and counted == RAW_COUNTS and per_bin < MIN_CONTACTS_PER_BIN
        warnings = ((self.warnings(cell, "boundary", b.resolution, chrom) if b else []),
                    (self.warnings(cell, "compartment", c.resolution, run) if c else []))
        fields = ["NA" if per_bin is None else f"{per_bin:.6g}",
                  "NA" if per_bin is None else f"{contacts:.0f}", counted,
                  sum(c_kept[first:last]) if c_kept else "NA",
                  sum(b_kept) if b_kept else "NA", bins,
                  "NA" if per_bin is None else ("yes" if low else "no"),
                  "; ".join(warnings[0] + warnings[1]) or "none"]
        null = self.null_estimate(cell, run, c)
        fields.append("NA" if null is None else null)
        return fields, low, warnings, null


def chromosome_qc(rows):
    """(low depth, warnings, null estimate) of a cell type on a chromosome from
    the QC.row of each of its runs: low in any run, the warnings of all (the
    boundary ones, of the whole chromosome, once), the switching regions of
    the runs added up."""
    low = any(row[1] for row in rows)
    warnings = len(rows[0][2][0]) + sum(len(row[2][1]) for row in rows)
    nulls = [row[3] for row in rows if row[3] is not None]
    return low, warnings, sum(nulls) if nulls else None


def summary_lines(boundary_runs, compartment_runs, chromosomes, qc=None, qc_lines=None):
    yield "\t".join(COLUMNS)
    runs = [run for run in boundary_runs + compartment_runs if run.pairs is not None]
    pairs = runs[0].pairs if runs else []
    for run in runs:
        if run.pairs != pairs:
            raise ValueError("the runs do not share their cell types")
    # The QC is per cell type (replicate); a pair of conditions takes that of
    # their replicates.
    names = list(dict.fromkeys(name for run in runs for name in run.names))
    condition = {row.replicate: row.condition for run in runs for row in run.agreement}
    if qc_lines is not None:
        qc_lines.append("\t".join(QC_COLUMNS))
    for b, c in itertools.product(boundary_runs or [None], compartment_runs or [None]):
        resolutions = [b.resolution if b else "NA", c.resolution if c else "NA"]
        checked = {}  # (cell type, chromosome) -> chromosome_qc
        for chrom in chromosomes:
            if not any(run and chrom in run.chromosomes for run in (b, c)) or qc is None:
                continue
            for cell in names:
                by_map = qc.kept_by_map(cell, chrom, b)
                rows = []
                for span in qc.runs(chrom, c):
                    rows.append(qc.row(cell, chrom, span, b, c))
                    qc_lines.append("\t".join(map(str, [
                        cell, chrom, span[0], *rows[-1][0], *resolutions,
                        "NA" if by_map is None else by_map])))
                checked[cell, chrom] = chromosome_qc(rows)
        for pair in pairs:
            for chrom in chromosomes:
                if not any(run and chrom in run.chromosomes for run in (b, c)):
                    continue
                fields = ["_vs_".join(pair), chrom]
                fields += b.values(pair, chrom) if b else ["NA"] * len(CALL_TYPES)
                fields += c.values(pair, chrom) if c else ["NA"] * 3
                fields += resolutions
                if qc is None:
                    fields += ["NA", "NA", "NA"]
                else:
                    cells = [n for n in names if condition.get(n, n) in pair]
                    low = [cell for cell in cells if checked[cell, chrom][0]]
                    nulls = [checked[cell, chrom][2] for cell in cells
                             if checked[cell, chrom][2] is not None]
                    fields += [",".join(low) or "no",
                               sum(checked[cell, chrom][1] for cell in cells),
                               max(nulls) if nulls else "NA"]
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
    p.add_argument("--strengths", nargs=2, action="append", default=[], metavar=("BP", "DIR"),
                   help="the strength tables of kaven-plot saddle at one compartment resolution "
                        "(DIR/<chromosome>.strengths.tsv)")
    p.add_argument("--chromosomes", nargs="+", required=True, help="chromosomes in genome order")
    p.add_argument("--out", required=True, help="the summary table to write")
    p.add_argument("--runs", metavar="OUTDIR",
                   help="the workflow's outdir, whose runs, logs and prepared files give the QC")
    p.add_argument("--qc-out", metavar="FILE", help="with --runs: the QC table to write")
    p.add_argument("--arms", metavar="CENTROMERES",
                   help="with --runs: the centromeres kaven-compartment's runs per arm were "
                        "split at (the workflow's arms)")
    p.add_argument("--agreement", metavar="FILE",
                   help="also write the replicate agreement table of runs with replicates")
    args = p.parse_args(argv)
    if not args.boundary and not args.compartment:
        p.error("give --boundary, --compartment or both")
    if (args.runs is None) != (args.qc_out is None):
        p.error("give --runs and --qc-out together")
    try:
        boundary = [BoundaryCounts(res, run) for res, run in args.boundary]
        strengths = {res: read_strengths(folder, args.chromosomes)
                     for res, folder in args.strengths}
        compartment = [CompartmentCounts(res, run, strengths.get(res))
                       for res, run in args.compartment]
        centromeres = arms.read_centromeres(args.arms) if args.arms else None
        qc = QC(args.runs, centromeres) if args.runs else None
        qc_lines = []
        lines = list(summary_lines(boundary, compartment, args.chromosomes, qc, qc_lines))
        write_lines(args.out, lines)
        if args.qc_out:
            write_lines(args.qc_out, qc_lines)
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
