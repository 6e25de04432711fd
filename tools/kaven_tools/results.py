"""Readers of the result tables of kaven-boundary and kaven-compartment."""

import os

from .errors import UserError

BOUNDARY_SCORE = "boundary_score.txt"
SUMMITS = "significant_boundaries_summit_only.txt"
BOUNDARY_PAIR = "{}_vs_{}_significantly_differential_boundary_regions.txt"
CLUSTERS = "cluster_assignment.txt"
COMPARTMENTS = "compartment_assignment.txt"
COMPARTMENT_PAIR = "{}_vs_{}_significantly_differential_compartmental_regions.txt"


def result_prefix(prefix):
    """The -o prefix of a run; a folder given without its final '/' gets one."""
    if os.path.isdir(prefix) and not prefix.endswith(os.sep):
        return prefix + os.sep
    return prefix


class BinTable:
    """A table with one row per bin: coordinates and one column per cell type.
    values[name][row] is the text of the cell, None for N/A."""

    def __init__(self, path, names, chroms, starts, ends, values):
        self.path = path
        self.names = names
        self.chroms = chroms
        self.starts = starts
        self.ends = ends
        self.values = values

    def __len__(self):
        return len(self.starts)

    @property
    def chrom(self):
        return self.chroms[0]

    def numbers(self, name):
        return [None if v is None else float(v) for v in self.values[name]]

    def chromosomes(self):
        """The chromosomes of the table, in table order (a merged genome-wide
        table holds several)."""
        return list(dict.fromkeys(self.chroms))

    def only(self, chrom):
        """The rows of one chromosome, as a table of their own."""
        rows = [k for k, c in enumerate(self.chroms) if c == chrom]
        return BinTable(self.path, self.names, [chrom] * len(rows),
                        [self.starts[k] for k in rows], [self.ends[k] for k in rows],
                        {name: [column[k] for k in rows] for name, column in self.values.items()})


def _open(path):
    try:
        return open(path, encoding="utf-8")
    except OSError as e:
        raise UserError(f"cannot read result table '{path}': {e.strerror}")


def read_bin_table(path):
    with _open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        if header[:3] != ["#chro", "start", "end"] or len(header) < 4:
            raise UserError(f"'{path}' line 1: expected the header '#chro start end <cell types>'")
        names = header[3:]
        chroms, starts, ends = [], [], []
        values = {name: [] for name in names}
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").rstrip("\t").split("\t")
            if len(fields) != 3 + len(names):
                raise UserError(f"'{path}' line {number}: expected {3 + len(names)} fields, "
                                f"found {len(fields)}")
            try:
                starts.append(int(fields[1]))
                ends.append(int(fields[2]))
            except ValueError:
                raise UserError(f"'{path}' line {number}: start and end must be integers")
            chroms.append(fields[0])
            for name, value in zip(names, fields[3:]):
                values[name].append(None if value == "N/A" else value)
    if not starts:
        raise UserError(f"'{path}' has no bins")
    return BinTable(path, names, chroms, starts, ends, values)


class PairRow:
    def __init__(self, chrom, start, end, diff, annotation):
        self.chrom = chrom
        self.start = start
        self.end = end
        self.diff = diff
        self.annotation = annotation


def read_pair_table(path):
    """Rows of a pairwise file: coordinates, |diff| and the annotation ('' when absent)."""
    rows = []
    with _open(path) as f:
        header = f.readline()
        if not header.startswith("#chro\tstart\tend\t|diff|"):
            raise UserError(f"'{path}' line 1: expected the header '#chro start end |diff| ...'")
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").rstrip("\t").split("\t")
            try:
                rows.append(PairRow(fields[0], int(fields[1]), int(fields[2]), float(fields[3]),
                                    fields[6] if len(fields) > 6 else ""))
            except (ValueError, IndexError):
                raise UserError(f"'{path}' line {number}: expected coordinates and |diff|")
    return rows


def pairs(names):
    """Pairs of cell types in the programs' order: A before B in tree order."""
    return [(a, b) for k, a in enumerate(names) for b in names[k + 1:]]


def pairs_of_chromosome(run_pairs, chrom):
    return {pair: [r for r in rows if r.chrom == chrom] for pair, rows in run_pairs.items()}


class BoundaryRun:
    def chromosomes(self):
        return self.summits.chromosomes()

    def only(self, chrom):
        """This run restricted to one chromosome of its (maybe genome-wide) tables."""
        self.summits = self.summits.only(chrom)
        self.scores = self.scores.only(chrom) if self.scores is not None else None
        self.pairs = pairs_of_chromosome(self.pairs, chrom)
        return self

    def __init__(self, prefix):
        self.prefix = result_prefix(prefix)
        self.summits = read_bin_table(self.prefix + SUMMITS)
        self.names = self.summits.names
        score_path = self.prefix + BOUNDARY_SCORE
        self.scores = read_bin_table(score_path) if os.path.exists(score_path) else None
        self.pairs = {(a, b): read_pair_table(self.prefix + BOUNDARY_PAIR.format(a, b))
                      for a, b in pairs(self.names)}


class CompartmentRun:
    def chromosomes(self):
        return self.compartments.chromosomes()

    def only(self, chrom):
        """This run restricted to one chromosome (needs the compartment table)."""
        self.compartments = self.compartments.only(chrom)
        self.pairs = pairs_of_chromosome(self.pairs, chrom)
        return self

    def __init__(self, prefix):
        self.prefix = result_prefix(prefix)
        path = self.prefix + COMPARTMENTS
        # Written only with two clusters; without it the runs still have pairs.
        self.compartments = read_bin_table(path) if os.path.exists(path) else None
        self.names = (self.compartments or read_bin_table(self.prefix + CLUSTERS)).names
        self.pairs = {(a, b): read_pair_table(self.prefix + COMPARTMENT_PAIR.format(a, b))
                      for a, b in pairs(self.names)}


def merge_runs(rows, key=lambda row: None):
    """Groups rows of adjacent bins (one's end is the next one's start) with equal key."""
    groups = []
    for row in rows:
        if (groups and groups[-1][-1].chrom == row.chrom and groups[-1][-1].end == row.start
                and key(groups[-1][-1]) == key(row)):
            groups[-1].append(row)
        else:
            groups.append([row])
    return groups
