"""Chromosome arms. Across a centromere the strongest pattern of a contact map
is often the split between the two arms rather than A/B compartments, so
compartments are called on each arm as its own run. An arm is a run like a
chromosome: its own bin file (the chromosome's name and coordinates, indices
from 0) and tree file, so its result tables put back together, p arm then q
arm, are the chromosome's.

The centromeres come from a BED file (chromosome, start, end, ...) or from a
cytoband file, whose 'acen' bands (in any case) are the centromeres; the rows
of one chromosome must touch, and span its centromere from the first start to
the last end.
"""

import re

from .errors import UserError
from .names import field_problem

ARM_SUFFIXES = ("p", "q")
STAIN_COLUMN = 4   # cytoband files: chrom, start, end, band name, Giemsa stain
CENTROMERE_STAIN = "acen"
# The stains of cytoband files; a BED's fifth column is a score, a number.
GIEMSA_STAIN = re.compile(r"(gneg|gpos\d*|gvar|stalk|acen)", re.IGNORECASE)


class Centromere(tuple):
    """(start, end) of a chromosome's centromere, and `where`: the file and
    lines it comes from, for messages."""

    def __new__(cls, start, end, where):
        centromere = super().__new__(cls, (start, end))
        centromere.where = where
        return centromere


def read_rows(path):
    """[(line number, chromosome, start, end, Giemsa stain or None)] of a centromere file."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise UserError(f"cannot read the centromere file '{path}': "
                        f"{getattr(e, 'strerror', None) or e}")
    rows = []
    for number, line in enumerate(lines, 1):
        if not line.strip() or line.startswith(("track", "browser", "#")):
            continue
        fields = line.split()
        try:
            chrom, start, end = fields[0], int(fields[1]), int(fields[2])
        except (ValueError, IndexError):
            raise UserError(f"'{path}' line {number}: expected 'chromosome start end' "
                            "(a BED of centromeres or a cytoband file)")
        if start < 0 or end <= start:
            raise UserError(f"'{path}' line {number}: the end must be greater than the start, "
                            "which must not be negative")
        stain = fields[STAIN_COLUMN] if len(fields) > STAIN_COLUMN else ""
        rows.append((number, chrom, start, end,
                     stain.lower() if GIEMSA_STAIN.fullmatch(stain) else None))
    return rows


def centromere_rows(path, rows):
    """The rows that are centromeres: every row of a BED, the acen bands of a cytoband file."""
    stained = [row for row in rows if row[4] is not None]
    if not stained:
        return rows
    acen = [row for row in rows if row[4] == CENTROMERE_STAIN]
    if not acen:
        raise UserError(f"'{path}' is a cytoband file (line {stained[0][0]} has the stain "
                        f"'{stained[0][4]}') without an 'acen' band: it marks no centromere")
    return acen


def read_centromeres(path):
    """{chromosome: Centromere} of a BED of centromeres or a cytoband file.
    The rows of a chromosome must touch: two apart would be two centromeres."""
    rows = centromere_rows(path, read_rows(path))
    if not rows:
        raise UserError(f"'{path}' holds no centromere")
    spans = {}  # chromosome -> (start, end, line numbers)
    for number, chrom, start, end, _ in sorted(rows, key=lambda row: (row[1], row[2])):
        if chrom not in spans:
            spans[chrom] = (start, end, [number])
            continue
        low, high, numbers = spans[chrom]
        if start > high:
            raise UserError(f"'{path}' lines {numbers[-1]} and {number}: two centromeres of "
                            f"{chrom} that do not touch ({low}-{high} and {start}-{end} bp); "
                            "a chromosome has one")
        spans[chrom] = (low, max(high, end), numbers + [number])
    return {chrom: Centromere(low, high, f"'{path}' line{'s' if len(numbers) > 1 else ''} "
                                         + ", ".join(map(str, sorted(numbers))))
            for chrom, (low, high, numbers) in spans.items()}


def first_q_bin(starts, ends, centromere):
    """The index of the first bin of the q arm: the first bin whose middle is
    at or past the centromere's middle."""
    middle = (centromere[0] + centromere[1]) / 2
    return next((k for k, (s, e) in enumerate(zip(starts, ends)) if (s + e) / 2 >= middle),
                len(starts))


def arm_runs(chrom, starts, ends, centromeres):
    """[(run name, first bin, bin after the last)] of a chromosome: its arms
    that hold bins, named <chrom>p and <chrom>q, or the whole chromosome under
    its own name when the file has no centromere for it."""
    if chrom not in centromeres:
        return [(chrom, 0, len(starts))]
    centromere = centromeres[chrom]
    if (centromere[0] + centromere[1]) / 2 >= ends[-1]:
        raise UserError(f"{getattr(centromere, 'where', 'the centromere file')}: the centromere "
                        f"of {chrom} ({centromere[0]}-{centromere[1]} bp) lies beyond the "
                        f"chromosome's end ({ends[-1]} bp in the maps): is the file of "
                        "another assembly?")
    split = first_q_bin(starts, ends, centromere)
    spans = [(chrom + ARM_SUFFIXES[0], 0, split), (chrom + ARM_SUFFIXES[1], split, len(starts))]
    return [span for span in spans if span[2] > span[1]]


def regular_bins(bins, width):
    """(starts, ends) of a chromosome of `bins` bins of `width` bp, as every
    map's bins are laid (the last one may be shorter, which moves no middle
    past a centromere that the whole bin would not)."""
    starts = [k * width for k in range(bins)]
    return starts, [s + width for s in starts]


def check_arm_names(runs, chromosomes, source):
    """Refuses arm names that are another chromosome's name, or break the name
    rule; runs: [(chromosome, run name)]."""
    problems = []
    for chrom, run in runs:
        if run == chrom:
            continue
        if run in chromosomes:
            problems.append(f"{source}: the arm {run} of {chrom} has the name of a chromosome "
                            "of the maps")
        why = field_problem(run)
        if why:
            problems.append(f"{source}: the arm name {run!r} cannot be used: {why}")
    return problems
