"""kaven-tracks: genome-browser tracks from the result tables of a run."""

import argparse
import os

from .cli import EXAMPLE_FILES
from . import arms, cli
from .errors import UserError, warn
from .output import output_folder, replacing
from .runfiles import BoundaryRun, CompartmentRun, chrom_ends, merge_runs, read_bin_file

PROGRAM = "kaven-tracks"

# Colour-blind-safe colours, shared with kaven-plot.
CALL_COLOURS = {"created": (0, 158, 115), "deleted": (213, 94, 0), "shifted": (0, 114, 178)}
COMPARTMENT_COLOURS = {"A": (200, 55, 45), "B": (45, 90, 190)}
SCORE_COLOUR = (60, 60, 60)

DESCRIPTION = """\
Writes genome-browser tracks (IGV, UCSC, HiGlass) from the result tables of
kaven-boundary and kaven-compartment into the folder --out:

  per cell type C, from kaven-boundary
    C.boundary_score.bedGraph        boundary score of every kept bin
                                     (needs boundary_score.txt: run with -b)
    C.summits.bed                    BED4, one line per called boundary summit
    C.domains.bed                    BED4, the domains between the summits: a
                                     domain ends at the start of a summit bin
                                     and the next one starts there; the first
                                     and last kept bins of a chromosome close
                                     the first and last, and bins left out
                                     (N/A) split a domain and lie in none
  per pair A_vs_B, from kaven-boundary
    A_vs_B.differential_boundaries.bed
                                     BED9, name created_in_B, deleted_in_B or
                                     shifted, score 1000 x |diff|, colour per type
    A_vs_B.shifted_boundaries.bedpe  BEDPE, one line per shift: the bin of A's
                                     boundary (from), the bin of B's (to), name
                                     shifted, score 1000 x the larger |diff|,
                                     strands '.'; no track line
  per cell type C, from kaven-compartment
    C.compartments.bedGraph          +1 for A, -1 for B
    C.compartment_score.bedGraph     the signed compartment score of every kept
                                     bin (positive = A; compartment_score.txt)
  per pair A_vs_B, from kaven-compartment
    A_vs_B.switching_regions.bed     BED9, adjacent switching bins merged into
                                     one region, name A_to_B or B_to_A (the
                                     compartment in A, then in B), score
                                     1000 x the largest |diff| of the region
  with --arms
    arms.bed                         BED9, the p and q arm of every chromosome
                                     with a centromere in the file, as a run
                                     per arm split it

With --bigwig (and --bins, which gives the chromosome sizes) every bedGraph
track is also written as bigWig: C.boundary_score.bw, C.compartments.bw and
C.compartment_score.bw.

Bins left out by the programs (N/A) have no line. Coordinates are those of the
result tables: 0-based starts, ends exclusive; lines are in genome order and
every file starts with one 'track' line naming it (--no-track-line leaves it
out)."""

EPILOG = f"""\
example ({EXAMPLE_FILES}):
  kaven-tracks --boundary results/example/boundary/ \\
      --compartment results/example/compartment/ \\
      --bins examples/example.bed --out results/example/tracks/

exit status: 0 on success, 1 when a result table is missing or malformed."""


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    cli.add_version_option(p, PROGRAM)
    p.add_argument("--boundary", metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-boundary run")
    p.add_argument("--compartment", metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-compartment run")
    p.add_argument("--bins", metavar="FILE",
                   help="the run's bin file: ends the last bin at the chromosome's end "
                        "rather than at start + bin width, as bigWig and bigBed converters "
                        "require")
    p.add_argument("--bigwig", action="store_true",
                   help="also write every bedGraph track as bigWig (.bw); needs --bins for "
                        "the chromosome sizes")
    p.add_argument("--arms", metavar="CENTROMERES",
                   help="the centromere file of a kaven-compartment run per arm "
                        "(kaven-prepare --arms): also write arms.bed, the arms of every "
                        "chromosome that has a centromere in the file")
    p.add_argument("--no-track-line", dest="track_line", action="store_false",
                   help="write no 'track' line, for tools that want bare records")
    p.add_argument("--out", metavar="DIR", required=True, help="output folder, created when missing")
    args = p.parse_args(argv)
    if args.boundary is None and args.compartment is None:
        p.error("give --boundary, --compartment or both")
    if args.bigwig and args.bins is None:
        p.error("--bigwig needs --bins: bigWig files hold the size of every chromosome")
    return args


def rgb(colour):
    return ",".join(map(str, colour))


def quote(text):
    return text.replace('"', "'")


class TrackWriter:
    def __init__(self, out, track_line, chrom_ends, bigwig=False):
        self.out = out
        self.track_line = track_line
        self.chrom_ends = chrom_ends
        self.bigwig = bigwig
        self.written = []

    def end(self, chrom, end):
        """The result tables end the last bin at start + bin width, maybe past the chromosome."""
        return min(end, self.chrom_ends.get(chrom, end))

    def write(self, file_name, track, records):
        """records: (chrom, start, end, *fields); written in genome order."""
        path = os.path.join(self.out, file_name)
        with replacing(path) as temporary, open(temporary, "w", encoding="utf-8",
                                                newline="\n") as f:
            if self.track_line:
                f.write("track " + " ".join(f"{k}={v}" if k == "type" else f'{k}="{quote(v)}"'
                                            for k, v in track) + "\n")
            for chrom, start, end, *fields in records:
                f.write("\t".join([chrom, str(start), str(self.end(chrom, end)),
                                   *map(str, fields)]) + "\n")
        self.written.append(path)
        if self.bigwig and file_name.endswith(".bedGraph"):
            self.write_bigwig(file_name[:-len(".bedGraph")] + ".bw", records)

    def write_bedpe(self, file_name, records):
        """records: (chrom1, start1, end1, chrom2, start2, end2, *fields), as
        they are: BEDPE has no track line."""
        path = os.path.join(self.out, file_name)
        with replacing(path) as temporary, open(temporary, "w", encoding="utf-8",
                                                newline="\n") as f:
            f.writelines("\t".join(map(str, record)) + "\n" for record in records)
        self.written.append(path)

    def write_bigwig(self, file_name, records):
        """The records of a bedGraph track as bigWig, chromosomes sized by --bins."""
        path = os.path.join(self.out, file_name)
        sizes = list(self.chrom_ends.items())
        records = list(records)
        missing = sorted({r[0] for r in records} - set(self.chrom_ends))
        if missing:
            raise UserError(f"cannot write '{path}': the bin file has no {', '.join(missing)}")
        with replacing(path) as temporary:
            bw = open_bigwig(temporary, path)
            try:
                bw.addHeader(sizes)
                # bigWig wants the records in the order of the header's chromosomes.
                order = {chrom: k for k, (chrom, _) in enumerate(sizes)}
                records.sort(key=lambda r: (order[r[0]], r[1]))
                if records:
                    bw.addEntries([r[0] for r in records], [r[1] for r in records],
                                  ends=[self.end(r[0], r[2]) for r in records],
                                  values=[float(r[3]) for r in records])
                bw.close()
            except RuntimeError as e:
                raise UserError(f"cannot write '{path}': {e}")
        self.written.append(path)


def open_bigwig(temporary, path):
    """pyBigWig's writer of the file that replacing(path) made (the library does
    not survive a path it cannot open)."""
    try:
        import pyBigWig
    except ImportError:
        raise UserError("--bigwig needs pyBigWig: install python3-pybigwig "
                        "(scripts/install-deps.sh does)")
    bw = pyBigWig.open(temporary, "w")
    if bw is None:
        raise UserError(f"cannot write '{path}' as bigWig")
    return bw


def score_1000(value):
    return max(0, min(1000, round(1000 * value)))


def columns_with_conditions(run, leaf_tables, condition_tables):
    """(name, tables) of every leaf, then of every condition of a run with
    replicates, whose tracks come from the condition-level tables."""
    return ([(name, leaf_tables) for name in run.names]
            + [(name, condition_tables) for name in run.conditions])


def boundary_tracks(run, writer):
    if run.scores is None:
        warn(PROGRAM, f"no {run.prefix}{run.file('boundary_score')} "
                      "(kaven-boundary writes it with -b): no boundary score tracks")
    for name, (scores, summits) in columns_with_conditions(
            run, (run.scores, run.summits), (run.condition_scores, run.condition_summits)):
        if scores is not None:
            table = scores
            writer.write(f"{name}.boundary_score.bedGraph",
                         [("type", "bedGraph"), ("name", f"{name} boundary score"),
                          ("description", f"{name}: boundary score (high at a domain boundary)"),
                          ("color", rgb(SCORE_COLOUR)), ("viewLimits", "0:1"),
                          ("autoScale", "off")],
                         [(c, s, e, v) for c, s, e, v in zip(table.chroms, table.starts,
                                                             table.ends, table.values[name])
                          if v is not None])
        table = summits
        writer.write(f"{name}.summits.bed",
                     [("name", f"{name} boundaries"),
                      ("description", f"{name}: summits of the called boundaries")],
                     [(c, s, e, name) for c, s, e, v in zip(table.chroms, table.starts,
                                                            table.ends, table.values[name])
                      if v is not None and float(v) == 1])
        writer.write(f"{name}.domains.bed",
                     [("name", f"{name} domains"),
                      ("description", f"{name}: domains between the called boundaries")],
                     [(c, s, e, name) for c, s, e in domains(summits, name)])
    # Pairs of conditions shift between the conditions' summits.
    pair_summits = run.condition_summits if run.conditions else run.summits
    for (a, b), rows in run.pairs.items():
        writer.write(f"{a}_vs_{b}.differential_boundaries.bed",
                     [("name", f"{a} vs {b} boundaries"),
                      ("description", f"boundaries of {b} against {a}: created (green), "
                                      "deleted (red), shifted (blue)"),
                      ("itemRgb", "On")],
                     [(r.chrom, r.start, r.end, r.annotation.replace(" ", "_"),
                       score_1000(r.diff), ".", r.start, writer.end(r.chrom, r.end),
                       rgb(CALL_COLOURS[r.call_type]))
                      for r in rows])
        writer.write_bedpe(f"{a}_vs_{b}.shifted_boundaries.bedpe",
                           [(f.chrom, f.start, writer.end(f.chrom, f.end),
                             t.chrom, t.start, writer.end(t.chrom, t.end),
                             "shifted", score_1000(max(f.diff, t.diff)), ".", ".")
                            for f, t in shifts(rows, pair_summits, a)])


# kaven-boundary reads two listed bins at most this many bins apart, one a
# summit of each cell type, as one boundary that moved (they are annotated
# "shifted").
SHIFT_WINDOW_BINS = 5


def shifts(rows, summits, first):
    """(from, to) rows of every shift of a pair's listed bins: neighbours in
    the list, both shifted, at most SHIFT_WINDOW_BINS bins apart, one a summit
    of the first cell type (from: the boundary it has) and the other not (to:
    the boundary the second cell type has). A chain of three makes two pairs."""
    summit_of_first = {(c, s) for c, s, v in zip(summits.chroms, summits.starts,
                                                 summits.values[first])
                       if v is not None and float(v) == 1}
    found = []
    for here, there in zip(rows, rows[1:]):
        if here.call_type != "shifted" or there.call_type != "shifted" or here.chrom != there.chrom:
            continue
        if there.start - here.start > SHIFT_WINDOW_BINS * (here.end - here.start):
            continue
        here_first = (here.chrom, here.start) in summit_of_first
        there_first = (there.chrom, there.start) in summit_of_first
        if here_first != there_first:
            found.append((here, there) if here_first else (there, here))
    return found


def domains(summits, name):
    """(chrom, start, end) of the domains of one cell type, from its summit
    column: a summit bin starts a new domain (its score measures the change
    from the bin upstream, so the boundary lies at its start); a bin left out
    (N/A) ends the domain before it and belongs to none; a new chromosome
    starts a new domain."""
    found, current = [], None
    for chrom, start, end, value in zip(summits.chroms, summits.starts, summits.ends,
                                        summits.values[name]):
        if value is None:
            if current:
                found.append(tuple(current))
            current = None
            continue
        if current and (current[0] != chrom or float(value) == 1):
            found.append(tuple(current))
            current = None
        if current is None:
            current = [chrom, start, end]
        else:
            current[2] = end
    if current:
        found.append(tuple(current))
    return found


def compartment_tracks(run, writer):
    table = run.compartments
    if table is None:
        warn(PROGRAM, f"no {run.prefix}{run.file('compartments')} (written only with -k 2): "
                      "no compartment tracks, switching regions named 'switch'")
    else:
        for name, table in columns_with_conditions(run, table, run.condition_compartments):
            writer.write(f"{name}.compartments.bedGraph",
                         [("type", "bedGraph"), ("name", f"{name} compartments"),
                          ("description", f"{name}: A (+1) and B (-1) compartments"),
                          ("color", rgb(COMPARTMENT_COLOURS["A"])),
                          ("altColor", rgb(COMPARTMENT_COLOURS["B"])),
                          ("viewLimits", "-1:1"), ("autoScale", "off")],
                         [(c, s, e, 1 if v == "A" else -1)
                          for c, s, e, v in zip(table.chroms, table.starts, table.ends,
                                                table.values[name]) if v is not None])
    compartment_score_tracks(run, writer)
    for (a, b), rows in run.pairs.items():
        switch = switch_names(run.pair_compartments(), a, b)
        records = []
        for group in merge_runs(rows, key=switch):
            first, last = group[0], group[-1]
            records.append((first.chrom, first.start, last.end, switch(first),
                            score_1000(max(r.diff for r in group)), ".", first.start,
                            writer.end(last.chrom, last.end),
                            rgb(COMPARTMENT_COLOURS.get(switch(first)[-1], SCORE_COLOUR))))
        writer.write(f"{a}_vs_{b}.switching_regions.bed",
                     [("name", f"{a} vs {b} switches"),
                      ("description", f"compartment switches from {a} to {b}: "
                                      "to A (red), to B (blue)"),
                      ("itemRgb", "On")],
                     records)


def compartment_score_tracks(run, writer):
    """The signed compartment score per cell type, each on a symmetric scale of
    its own: scores shrink with a map's depth, and on a scale shared with a
    deep map a shallow one's would draw flat."""
    table = run.scores
    if table is None:
        if run.compartments is not None:
            warn(PROGRAM, f"no {run.prefix}{run.file('score')}: no compartment score tracks")
        return
    for name in run.names:
        values = [abs(float(v)) for v in table.values[name] if v is not None]
        limit = f"{max(values, default=1):g}"
        writer.write(f"{name}.compartment_score.bedGraph",
                     [("type", "bedGraph"), ("name", f"{name} compartment score"),
                      ("description", f"{name}: signed compartment score (positive: A)"),
                      ("color", rgb(COMPARTMENT_COLOURS["A"])),
                      ("altColor", rgb(COMPARTMENT_COLOURS["B"])),
                      ("viewLimits", f"-{limit}:{limit}"), ("autoScale", "off")],
                     [(c, s, e, v) for c, s, e, v in zip(table.chroms, table.starts,
                                                         table.ends, table.values[name])
                      if v is not None])


ARM_COLOURS = {"p": (150, 150, 150), "q": (90, 90, 90)}


def arm_track(table, centromeres, writer):
    """arms.bed: the arms of every chromosome of a bin table that has a
    centromere in the file, where a run per arm put them (arms.arm_runs)."""
    records = []
    for chrom in table.chromosomes():
        rows = table.only(chrom)
        if chrom not in centromeres:
            continue
        for arm, first, last in arms.arm_runs(chrom, rows.starts, rows.ends, centromeres):
            start, end = rows.starts[first], writer.end(chrom, rows.ends[last - 1])
            records.append((chrom, start, end, arm, 0, ".", start, end,
                            rgb(ARM_COLOURS[arm[-1]])))
    writer.write("arms.bed", [("name", "chromosome arms"),
                              ("description", "the arms on which compartments were called"),
                              ("itemRgb", "On")], records)


def switch_names(table, a, b):
    """Row -> 'A_to_B' style name (compartment in a, then in b), or 'switch'."""
    if table is None:
        return lambda row: "switch"
    row_of = {(c, s): k for k, (c, s) in enumerate(zip(table.chroms, table.starts))}

    def name(row):
        k = row_of.get((row.chrom, row.start))
        if k is None or table.values[a][k] is None or table.values[b][k] is None:
            return "switch"
        return f"{table.values[a][k]}_to_{table.values[b][k]}"
    return name


def write_tracks(args):
    boundary = BoundaryRun(args.boundary) if args.boundary is not None else None
    compartment = CompartmentRun(args.compartment) if args.compartment is not None else None
    ends = chrom_ends(read_bin_file(args.bins)) if args.bins is not None else {}
    output_folder(args.out)
    writer = TrackWriter(args.out, args.track_line, ends, args.bigwig)
    if boundary is not None:
        boundary_tracks(boundary, writer)
    if compartment is not None:
        compartment_tracks(compartment, writer)
    if args.arms is not None:
        table = ((compartment.compartments or compartment.clusters()) if compartment
                 else boundary.summits)
        arm_track(table, arms.read_centromeres(args.arms), writer)
    print(f"{PROGRAM}: wrote {len(writer.written)} tracks into {args.out}")


def main(argv=None):
    return cli.run(PROGRAM, parse_args, write_tracks, argv)
