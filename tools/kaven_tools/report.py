"""kaven-report: one HTML page with a run's results and an embedded genome
browser (igv.js), that works opened from the file system without a network."""

import argparse
import contextlib
import datetime
import html
import io
import json
import math
import os
import re
import shutil
import tempfile

from .cli import EXAMPLE_FILES
from . import arms, cli, tracks
from .saddle import STABLE_DEPTH, STRENGTH_COLUMNS
from .errors import UserError
from .runfiles import (MERGED_BINS, RAW_COUNTS, BoundaryRun, CompartmentRun, call_type,
                       genome_agreement, logged_settings, merge_runs, pair_test, read_bin_file,
                       read_depth, read_parameters, read_tree_file, tree_leaves)
from .workflow.summarize import MIN_CONTACTS_PER_BIN

PROGRAM = "kaven-report"
PAGE = "index.html"
IGV_FILE = "igv.min.js"
ASSETS = os.path.dirname(os.path.abspath(__file__))
# igv.js: in tools/node_modules (`npm ci` in tools/; CMake installs it there
# too), or inside the package when pip installed it.
IGV_PLACES = [os.path.join(ASSETS, os.pardir, "node_modules", "igv", "dist", IGV_FILE),
              os.path.join(ASSETS, "node_modules", "igv", "dist", IGV_FILE)]
PAD_BINS = 10  # a call is shown with this many bins of context on either side

DESCRIPTION = """\
Writes DIR/index.html, the page to open first after a run: the cell types and
their tree, the bin size and options of the run, the number of differential
calls per pair of cell types (and chromosome), the figures of kaven-plot, the
tables of differential calls, and a genome browser (igv.js) with every track
of kaven-tracks. A click on a row of a call table moves the browser there.

Everything the page needs is in DIR (index.html, igv.min.js, figures/): open
DIR/index.html in a browser, offline, or copy the folder elsewhere. The
browser's genome has the chromosome sizes of the bin file and no sequence."""

EPILOG = f"""\
example ({EXAMPLE_FILES}):
  kaven-report --boundary results/example/boundary/ \\
      --compartment results/example/compartment/ \\
      --tree examples/example.tree --bins examples/example.bed \\
      --figures results/example/figures/ --out results/example/report/

exit status: 0 on success, 1 when an input is missing, malformed or belongs to
another run, or when DIR cannot be written (then DIR is left as it was)."""


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--boundary", metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-boundary run")
    p.add_argument("--compartment", metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-compartment run")
    p.add_argument("--tree", metavar="FILE", help="the run's tree file, drawn on the page")
    p.add_argument("--bins", metavar="FILE",
                   help="the run's bin file, for the chromosome sizes (default: bins.bed "
                        "beside the results, as the workflow writes, else the ends of the "
                        "result tables)")
    p.add_argument("--tracks", metavar="DIR",
                   help="a kaven-tracks folder: its <cell>.domains.bed files take the place of "
                        "the domains drawn from the summits")
    p.add_argument("--figures", metavar="DIR", help="a folder of PNG figures (kaven-plot)")
    p.add_argument("--strengths", action="append", default=[], metavar="FILE",
                   help="a table of compartment strengths of kaven-plot saddle --strengths; "
                        "repeat for several chromosomes")
    p.add_argument("--arms", metavar="CENTROMERES",
                   help="the centromere file of a run per arm (kaven-prepare --arms): the "
                        "overview and the browser mark the arms")
    p.add_argument("--boundary-log", metavar="FILE",
                   help="the boundary run's parameters.log (default: the one beside the results)")
    p.add_argument("--compartment-log", metavar="FILE",
                   help="the compartment run's parameters.log (default: the one beside the results)")
    p.add_argument("--qc", metavar="FILE",
                   help="the workflow's qc.tsv: depth, kept bins and warnings per cell type and "
                        "chromosome, shown first with the low-depth maps flagged")
    p.add_argument("--skipped", metavar="FILE",
                   help="the workflow's skipped.tsv: the chromosomes a program did not analyse, "
                        "listed with the QC")
    p.add_argument("--title", default="KAVEN report", help="the page's title")
    cli.add_version_option(p, PROGRAM)
    p.add_argument("--out", metavar="DIR", required=True,
                   help="the report folder, written anew (created when missing)")
    args = p.parse_args(argv)
    if args.boundary is None and args.compartment is None:
        p.error("give --boundary, --compartment or both")
    return args


# ---------------------------------------------------------------- inputs

def read_text(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise UserError(f"cannot read {what} '{path}': {getattr(e, 'strerror', None) or e}")


def read_domains(path, genome):
    """Records (chrom, start, end, name) of a BED file of domains."""
    records = []
    for number, line in enumerate(read_text(path, "domain track").splitlines(), 1):
        if not line.strip() or line.startswith(("track", "browser", "#")):
            continue
        fields = line.split("\t")
        try:
            chrom, start, end = fields[0], int(fields[1]), int(fields[2])
        except (ValueError, IndexError):
            raise UserError(f"'{path}' line {number}: expected 'chromosome start end'")
        if chrom not in genome:
            raise UserError(f"'{path}' line {number}: chromosome '{chrom}' is not one of the run")
        records.append((chrom, start, end, fields[3] if len(fields) > 3 else ""))
    return records


class Run:
    """One program's results, with what the page needs besides the tables."""

    def __init__(self, program, results, table, log_path, bins_path):
        self.program = program
        self.results = results
        self.table = table          # a bin table: every bin of the run
        self.names = results.names
        self.bin_size = table.ends[0] - table.starts[0]
        self.log_path = log_path
        self.parameters = read_parameters(log_path) if os.path.exists(log_path) else None
        self.bins_path = bins_path
        self.chrom_ends = self.read_chrom_ends()

    def read_chrom_ends(self):
        """chrom -> size, from the bin file when there is one (its last bin ends at
        the chromosome's end), else from the ends of the table."""
        table = self.table
        if self.bins_path is None:
            ends = {}
            for chrom, end in zip(table.chroms, table.ends):
                ends[chrom] = max(ends.get(chrom, 0), end)
            return ends
        rows = list(zip(table.chroms, table.starts))
        bins = read_bin_file(self.bins_path)
        if len(bins) != len(rows):
            raise UserError(f"'{self.bins_path}' has {len(bins)} bins, '{table.path}' "
                            f"{len(rows)}: the results are of another run")
        ends = {}
        for number, ((chrom, start, end), row) in enumerate(zip(bins, rows), 1):
            if (chrom, start) != row:
                raise UserError(f"'{self.bins_path}' line {number}: bin {chrom}:{start} is "
                                f"{row[0]}:{row[1]} in '{table.path}': the results are of "
                                "another run")
            ends[chrom] = max(ends.get(chrom, 0), end)
        return ends


def load_run(program, prefix, args):
    if program == "boundary":
        results = BoundaryRun(prefix)
        table = results.summits
    else:
        results = CompartmentRun(prefix)
        table = results.compartments or results.clusters()
    log = getattr(args, f"{program}_log") or results.parameters_path()
    if getattr(args, f"{program}_log") and not os.path.exists(log):
        raise UserError(f"cannot read parameters file '{log}': No such file or directory")
    bins = args.bins
    if bins is None and os.path.exists(results.prefix + MERGED_BINS):
        bins = results.prefix + MERGED_BINS
    run = Run(program, results, table, log, bins)
    check_pair_rows(run)
    return run


def check_pair_rows(run):
    """Every listed call must be a bin of the run: a pair file of another run is not."""
    bins = set(zip(run.table.chroms, run.table.starts))
    for (a, b), rows in run.results.pairs.items():
        for number, row in enumerate(rows, 2):
            if (row.chrom, row.start) not in bins:
                raise UserError(f"'{run.results.pair_path(a, b)}' line {number}: "
                                f"{row.chrom}:{row.start} is not a bin of '{run.table.path}': "
                                "the results are of another run")


def check_same_run(first, second):
    """Two programs' results of one run: the same cell types, and the same bins
    where they share chromosome and bin size."""
    if first.names != second.names:
        raise UserError(f"'{second.table.path}' has the cell types {', '.join(second.names)}, "
                        f"'{first.table.path}' {', '.join(first.names)}: "
                        "the results are of different runs")
    for chrom in set(first.chrom_ends) & set(second.chrom_ends):
        if first.bin_size == second.bin_size:
            same = bins_of(first.table, chrom) == bins_of(second.table, chrom)
        else:
            same = abs(first.chrom_ends[chrom] - second.chrom_ends[chrom]) < max(
                first.bin_size, second.bin_size)
        if not same:
            raise UserError(f"'{second.table.path}': the bins of {chrom} differ from those of "
                            f"'{first.table.path}': the results are of different runs")


def bins_of(table, chrom):
    return [s for c, s in zip(table.chroms, table.starts) if c == chrom]


# ---------------------------------------------------------------- content

class Collector(tracks.TrackWriter):
    """Receives the tracks that kaven-tracks would write, in memory."""

    def __init__(self, chrom_ends):
        super().__init__(None, True, chrom_ends)
        self.tracks = []

    def write(self, file_name, track, records):
        settings = dict(track)
        kind = "wig" if settings.get("type") == "bedGraph" else "annotation"
        self.tracks.append(browser_track(file_name, settings, kind, records, self.end))

    def write_bedpe(self, file_name, records):
        """Shifts as from-to pairs: the page shows the shifted bins themselves."""


def rgb_css(text):
    return f"rgb({text})"


def browser_track(file_name, settings, kind, records, end_of):
    """An igv.js track with its features in columns, one array per field, made
    short for genomes of many bins: runs of [chromosome index, records] (the
    names once, in "chroms"), each start as its gap after the previous end on
    the chromosome (mostly 0 along bins) and each end as the width."""
    chroms, runs = [], []
    columns = {"chr": runs, "gap": [], "width": []}
    if kind == "wig":
        columns["value"] = []
    else:
        columns["name"] = []
        columns["color"] = []
    previous_end = 0
    for chrom, start, end, *fields in records:
        if not runs or chroms[runs[-1][0]] != chrom:
            if chrom not in chroms:
                chroms.append(chrom)
            runs.append([chroms.index(chrom), 0])
            previous_end = 0
        runs[-1][1] += 1
        end = end_of(chrom, end)
        columns["gap"].append(start - previous_end)
        columns["width"].append(end - start)
        previous_end = end
        if kind == "wig":
            value = float(fields[0])
            # A value that is not a number stops the page's browser: refused here.
            if not math.isfinite(value):
                raise UserError(f"track '{file_name}': {chrom}:{start}-{end} holds {fields[0]}, "
                                "not a finite number")
            columns["value"].append(value)
        else:
            columns["name"].append(str(fields[0]))
            columns["color"].append(rgb_css(fields[5]) if len(fields) > 5 else None)
    track = {"name": settings.get("name", file_name), "file": file_name, "kind": kind,
             "chroms": chroms, "columns": columns}
    if "color" in settings:
        track["color"] = rgb_css(settings["color"])
    if "altColor" in settings:
        track["altColor"] = rgb_css(settings["altColor"])
    if "viewLimits" in settings:
        low, high = settings["viewLimits"].split(":")
        track["min"], track["max"] = float(low), float(high)
    return track


def boundary_calls(run, pair):
    return [{"chrom": r.chrom, "start": r.start, "end": r.end, "diff": r.diff,
             "pval": r.pval, "qvalue": r.qvalue, "what": r.annotation}
            for r in run.results.pairs[pair]]


def smallest(values):
    """The smallest of values that are known, or None."""
    known = [v for v in values if v is not None]
    return min(known) if known else None


def switching_regions(run, pair):
    """Adjacent switching bins with the same direction, merged as in the tracks."""
    switch = tracks.switch_names(run.results.pair_compartments(), *pair)
    regions = []
    for group in merge_runs(run.results.pairs[pair], key=switch):
        regions.append({"chrom": group[0].chrom, "start": group[0].start, "end": group[-1].end,
                        "diff": max(r.diff for r in group),
                        "pval": smallest(r.pval for r in group),
                        "qvalue": smallest(r.qvalue for r in group),
                        "what": switch(group[0]).replace("_", " ")})
    return regions


class Report:
    def __init__(self, args):
        self.args = args
        self.runs = {}
        for program in ("boundary", "compartment"):
            prefix = getattr(args, program)
            if prefix is not None:
                self.runs[program] = load_run(program, prefix, args)
        first, *others = self.runs.values()
        for other in others:
            check_same_run(first, other)
        self.names = first.names
        self.conditions = first.results.conditions
        self.pairs = list(first.results.pairs)
        self.genome = {}
        for run in self.runs.values():
            for chrom, end in run.chrom_ends.items():
                self.genome[chrom] = max(self.genome.get(chrom, 0), end)
        self.qc = read_tsv(args.qc, "QC table", QC_SHOWN[:2]) if args.qc else None
        self.skipped = (read_tsv(args.skipped, "table of skipped chromosomes", SKIPPED_SHOWN)
                        if args.skipped else None)
        self.contact_files = []  # (cell type, its contact file) of the tree file, if given
        self.tree = self.read_tree()
        self.centromeres = arms.read_centromeres(args.arms) if args.arms else {}
        self.strengths = read_strengths(args.strengths, self.names)
        self.tracks = self.collect_tracks()
        self.calls = self.collect_calls()
        self.figures = self.find_figures()

    def read_tree(self):
        if self.args.tree is None:
            return None
        nodes = read_tree_file(self.args.tree)
        leaves = [n.name for n in tree_leaves(nodes)]
        if leaves != self.names:
            raise UserError(f"'{self.args.tree}' has the cell types "
                            f"{', '.join(leaves)}, the results "
                            f"{', '.join(self.names)}: the tree is of another run")
        self.contact_files = [(n.name, n.file) for n in tree_leaves(nodes)]
        return [(n.number, n.parent, n.name) for n in nodes]

    def collect_tracks(self):
        collector = Collector(self.genome)
        # kaven-tracks warns about the tables a run lacks; the page says so itself.
        with contextlib.redirect_stderr(io.StringIO()):
            if "boundary" in self.runs:
                tracks.boundary_tracks(self.runs["boundary"].results, collector)
            if "compartment" in self.runs:
                tracks.compartment_tracks(self.runs["compartment"].results, collector)
            if self.centromeres:
                tracks.arm_track(self.overview_table(), self.centromeres, collector)
        result = collector.tracks
        if self.conditions:
            # The conditions' tracks and their pairs' first: the replicates'
            # own are the detail below them (a stable sort keeps each group's order).
            replicate_files = tuple(f"{name}." for name in self.names)
            result.sort(key=lambda track: track["file"].startswith(replicate_files))
        for name in self.names if self.args.tracks is not None else []:
            if not os.path.isdir(self.args.tracks):
                raise UserError(f"cannot read track folder '{self.args.tracks}': not a folder")
            path = os.path.join(self.args.tracks, f"{name}.domains.bed")
            if os.path.exists(path):
                # The folder's domains (perhaps edited or from another caller)
                # take the place of those drawn from the summits.
                records = read_domains(path, self.genome)
                track = browser_track(
                    f"{name}.domains.bed", {"name": f"{name} domains",
                                            "color": ",".join(map(str, tracks.SCORE_COLOUR))},
                    "annotation", records, collector.end)
                drawn = [k for k, t in enumerate(result) if t["file"] == track["file"]]
                if drawn:
                    result[drawn[0]] = track
                else:
                    position = next((k + 1 for k, t in enumerate(result)
                                     if t["file"] == f"{name}.summits.bed"), len(result))
                    result.insert(position, track)
        return result

    def collect_calls(self):
        calls = {}
        for pair in self.pairs:
            calls[pair] = {}
            if "boundary" in self.runs:
                calls[pair]["boundary"] = boundary_calls(self.runs["boundary"], pair)
            if "compartment" in self.runs:
                calls[pair]["compartment"] = switching_regions(self.runs["compartment"], pair)
        return calls

    def find_figures(self):
        folder = self.args.figures
        if folder is None:
            return None
        try:
            names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".png"))
        except OSError as e:
            raise UserError(f"cannot read figure folder '{folder}': {e.strerror}")
        return [os.path.join(folder, n) for n in names]

    def overview_table(self):
        """A bin table with every bin of the run: the compartments', or the summits'."""
        return next(iter(self.runs.values())).table if "compartment" not in self.runs \
            else self.runs["compartment"].table

    def pad(self, chrom, start, end):
        """The locus of a call with some context, in igv's 1-based closed form."""
        width = max(run.bin_size for run in self.runs.values()) * PAD_BINS
        low, high = max(0, start - width), min(self.genome[chrom], end + width)
        return f"{chrom}:{low + 1}-{high}"


# ---------------------------------------------------------------- QC

# The columns of the workflow's qc.tsv and skipped.tsv the page shows, with
# their headings.
QC_SHOWN = [("cell_type", "cell type"), ("chromosome", "chromosome"),
            ("run", "run"), ("compartment_resolution", "bin size"),
            ("raw_contacts", "raw contacts"),
            ("contacts_per_kept_bin", "contacts per kept bin"), ("counted", "counted on"),
            ("compartment_kept_bins", "bins kept: compartments"),
            ("boundary_kept_bins", "bins kept: boundaries"),
            ("boundary_kept_by_map", "bins kept: boundaries, this map alone"), ("bins", "bins"),
            ("null_switching_regions", "switching regions of two halves"),
            ("warnings", "warnings")]
SKIPPED_SHOWN = [("chromosome", "chromosome"), ("program", "program"),
                 ("resolution", "bin size"), ("reason", "reason")]


def read_tsv(path, what, needed):
    """The rows of a TSV file with a header line, as dicts; the columns of
    needed ((column, heading) pairs) must be there."""
    lines = read_text(path, what).splitlines()
    if not lines:
        raise UserError(f"'{path}' is empty: expected the header of the {what}")
    header = lines[0].split("\t")
    missing = [column for column, _ in needed if column not in header]
    if missing:
        raise UserError(f"'{path}' line 1: no column {', '.join(missing)} (not a {what})")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


QC_TEXT_COLUMNS = ("cell_type", "chromosome", "run", "counted", "warnings")


# The share of a chromosome's bins below which a map's boundary analysis is
# flagged: kaven-boundary warns when its region filter removes more than a
# quarter of them.
LEAST_KEPT_SHARE = 0.75


def few_bins_kept(row):
    """Whether kaven-boundary's region filter kept less than LEAST_KEPT_SHARE
    of the chromosome's bins, overall or of this map alone."""
    bins = row.get("bins", "NA")
    kept = [row.get(column, "NA") for column in ("boundary_kept_bins", "boundary_kept_by_map")]
    return bins.isdigit() and int(bins) > 0 and any(
        k.isdigit() and int(k) < LEAST_KEPT_SHARE * int(bins) for k in kept)


def flagged_maps(rows, most=12):
    """The cell types and chromosomes (arms, with runs per arm) of flagged QC
    rows, the first `most` of them, as page text."""
    shown = ", ".join(f"{row['cell_type']} {row.get('run', row['chromosome'])}"
                      for row in rows[:most])
    return esc(shown) + (", ..." if len(rows) > most else "")


def qc_row(row, shown):
    cells = "".join(f'<td class="{"text" if column in QC_TEXT_COLUMNS else "number"}">'
                    f"{esc(row.get(column, 'NA'))}</td>" for column, _ in shown)
    low = ' class="low"' if row.get("low_depth") == "yes" or few_bins_kept(row) else ""
    return f"<tr{low}>{cells}</tr>"


def depth_sentences(rows):
    """What the QC table says of the maps' depth, as the rows flag it: the
    shallow maps, and the maps whose raw depth is not known, which the table
    does not flag."""
    def maps(n):
        return f"{n} map{'s' if n > 1 else ''} of a cell type and chromosome"
    low = [row for row in rows if row.get("low_depth") == "yes"]
    unknown = [row for row in rows if row.get("low_depth") != "yes"
               and (row.get("low_depth") != "no" or row.get("counted") != RAW_COUNTS)]
    least = f"{MIN_CONTACTS_PER_BIN:,} contacts per kept bin"
    if low:
        parts = [f'<p class="warning">{maps(len(low))} ha{"ve" if len(low) > 1 else "s"} '
                 f"fewer than {least} ({flagged_maps(low)}): below that depth two halves of "
                 "one map stop agreeing on compartments, so calls there may not be "
                 "reproducible.</p>"]
    elif unknown:
        parts = [f"<p>Every map counted on raw counts has at least {least}.</p>"]
    else:
        parts = [f"<p>Every map has at least {least}.</p>"]
    if unknown:
        parts.append(f'<p class="note">The raw depth of {maps(len(unknown))} is not known '
                     f"({flagged_maps(unknown)}): not counted on raw counts, or not analysed "
                     "by kaven-compartment, so it is not flagged.</p>")
    return parts


def section_qc(report):
    """The maps' depth and the programs' warnings per cell type and chromosome,
    with the shallow maps flagged, and the chromosomes a program skipped."""
    if report.qc is None and report.skipped is None:
        return ""
    parts = []
    if report.qc is not None:
        parts += depth_sentences(report.qc)
        partial = [row for row in report.qc if few_bins_kept(row)]
        if partial:
            parts.append(
                f'<p class="warning">kaven-boundary analysed less than '
                f"{LEAST_KEPT_SHARE:.0%} of the bins of {len(partial)} map"
                f"{'s' if len(partial) > 1 else ''} of a cell type and chromosome "
                f"({flagged_maps(partial)}): its region filter "
                "removed the others, which are not analysed (see the warnings).</p>")
        # The run column says something only with runs per arm.
        shown = [(column, heading) for column, heading in QC_SHOWN if column != "run"
                 or any(row.get("run", row["chromosome"]) != row["chromosome"]
                        for row in report.qc)]
        head = "".join(f"<th>{esc(heading)}</th>" for _, heading in shown)
        body = "".join(qc_row(row, shown) for row in report.qc)
        table = f'<div class="scroll"><table class="qc"><tr>{head}</tr>{body}</table></div>'
        # Nothing flagged: the table is there for who wants it, folded.
        low = [row for row in report.qc if row.get("low_depth") != "no"]
        if not low and not partial:
            table = f"<details><summary>The QC table</summary>{table}</details>"
        parts.append(table)
        parts.append("<p>Contacts per kept bin: the mean raw contacts of a bin kept by "
                     "kaven-compartment, among kept bins; raw contacts: those among kept bins. "
                     "Switching regions of two halves (the workflow's null_estimate): what "
                     "kaven-compartment calls between two binomial halves of the one map, the "
                     "calls to expect where nothing differs. Warnings are the programs' own, "
                     "but the depth warning.</p>")
    if report.skipped:
        head = "".join(f"<th>{esc(heading)}</th>" for _, heading in SKIPPED_SHOWN)
        body = "".join("<tr>" + "".join(f'<td class="text">{esc(row.get(column, ""))}</td>'
                                        for column, _ in SKIPPED_SHOWN) + "</tr>"
                       for row in report.skipped)
        parts.append(f"<h3>Chromosomes not analysed ({len(report.skipped)})</h3>"
                     f'<div class="scroll"><table class="skipped"><tr>{head}</tr>{body}'
                     "</table></div>")
    skipped_programs = {row.get("program") for row in report.skipped or []}
    missing = [f"kaven-{p}" for p in ("boundary", "compartment")
               if p not in report.runs and p in skipped_programs]
    if missing:
        parts.append(f'<p class="note">No {" or ".join(missing)} results: every chromosome '
                     "was skipped (see above).</p>")
    return f'<section id="qc"><h2>Quality of the maps</h2>{"".join(parts)}</section>'


# ---------------------------------------------------------------- page

def esc(text):
    return html.escape(str(text), quote=True)


def tree_svg(nodes):
    """The tree as a cladogram: leaves in one column at the right, every inner
    node halfway between its children's rows, one column per depth."""
    children = {n: [] for n, _, _ in nodes}
    names = {n: name for n, _, name in nodes}
    root = next(n for n, parent, _ in nodes if parent == 0)
    for n, parent, _ in nodes:
        if parent:
            children[parent].append(n)

    def first_leaf(n):  # cell types are numbered first, in table order
        return min([first_leaf(c) for c in children[n]], default=n)
    for n in children:
        children[n].sort(key=first_leaf)

    def height(n):
        return 1 + max((height(c) for c in children[n]), default=0)
    depth_max = height(root) - 1
    x_step, y_step, left, top = 90, 28, 10, 18
    pos, leaves = {}, []

    def place(n, depth):
        for c in children[n]:
            place(c, depth + 1)
        if children[n]:
            y = sum(pos[c][1] for c in children[n]) / len(children[n])
            pos[n] = (left + depth * x_step, y)
        else:
            pos[n] = (left + depth_max * x_step, top + len(leaves) * y_step)
            leaves.append(n)
    place(root, 0)
    parts = []
    for n, (x, y) in pos.items():
        if children[n]:
            ys = [pos[c][1] for c in children[n]]
            parts.append(f'<line x1="{x}" y1="{min(ys)}" x2="{x}" y2="{max(ys)}"/>')
            for c in children[n]:
                parts.append(f'<line x1="{x}" y1="{pos[c][1]}" x2="{pos[c][0]}" y2="{pos[c][1]}"/>')
            parts.append(f'<text x="{x + 4}" y="{y - 5}" class="inner">{esc(names[n])}</text>')
        else:
            parts.append(f'<circle cx="{x}" cy="{y}" r="3"/>'
                         f'<text x="{x + 8}" y="{y + 4}">{esc(names[n])}</text>')
    width = left + depth_max * x_step + 140
    height_px = top + len(leaves) * y_step
    return (f'<svg class="tree" width="{width}" height="{height_px}" role="img" '
            f'aria-label="cell-type tree">' + "".join(parts) + "</svg>")


def results_date(report):
    """The day (UTC) the newest of the runs' parameters.log was written, or
    None without one: a date of the results, the same however often the page
    is made of them."""
    times = [os.path.getmtime(run.log_path) for run in report.runs.values()
             if run.parameters is not None]
    if not times:
        return None
    return datetime.datetime.fromtimestamp(max(times), datetime.timezone.utc).strftime(
        "%Y-%m-%d")


def section_run(report):
    rows = [("cell types", ", ".join(report.names))]
    if report.conditions:
        rows.append(("conditions", ", ".join(report.conditions)))
    for program, run in report.runs.items():
        rows.append((f"kaven-{program} results", run.results.prefix))
        rows.append((f"kaven-{program} bin size", f"{run.bin_size:,} bp"))
    rows.append(("chromosomes", ", ".join(f"{c} ({size:,} bp)"
                                          for c, size in report.genome.items())))
    if report.contact_files:
        rows.append(("contact files", "; ".join(f"{name}: {path}"
                                                 for name, path in report.contact_files)))
    written = results_date(report)
    if written:
        rows.append(("results written", written))
    versions = [run.parameters[1] for run in report.runs.values()
                if run.parameters and run.parameters[1]]
    if versions:
        rows.append(("version", "; ".join(dict.fromkeys(versions))))
    table = "".join(f"<tr><th>{esc(k)}</th><td>{esc(v)}</td></tr>" for k, v in rows)
    tree = (tree_svg(report.tree) if report.tree else
            '<p class="note">No tree file given (--tree): the cell types are listed above.</p>')
    options = []
    for program, run in report.runs.items():
        if run.parameters is None:
            options.append(f'<p class="note">kaven-{program}: no {esc(run.log_path)} '
                           "(the program writes it with -l), so no options to show.</p>")
        else:
            cells = "".join(f"<tr><th>{esc(k)}</th><td>{esc(v)}"
                            + ("" if named else ' <span class="note">(default)</span>')
                            + "</td></tr>"
                            for k, v, named in logged_settings(f"kaven-{program}", run.log_path))
            options.append(f'<figure><table class="options">{cells}</table>'
                           f"<figcaption>kaven-{program} options</figcaption></figure>")
    return (f'<section id="run"><h2>The run</h2><div class="run"><table class="facts">{table}'
            f'</table><figure>{tree}<figcaption>Cell-type tree</figcaption></figure></div>'
            '<div class="run">' + "".join(options) + "</div></section>")


def count_row(report, pair, chrom):
    """created, deleted, shifted, switching regions on chrom (None: all); None
    where a program did not run or did not analyse the chromosome."""
    calls = report.calls[pair]
    cells = []
    boundary = report.runs.get("boundary")
    if boundary is not None and (chrom is None or chrom in boundary.chrom_ends):
        kinds = [call_type(c["what"]) for c in calls["boundary"]
                 if chrom is None or c["chrom"] == chrom]
        cells += [kinds.count(k) for k in ("created", "deleted", "shifted")]
    else:
        cells += [None] * 3
    compartment = report.runs.get("compartment")
    if compartment is not None and (chrom is None or chrom in compartment.chrom_ends):
        cells.append(sum(1 for c in calls["compartment"] if chrom is None or c["chrom"] == chrom))
    else:
        cells.append(None)
    return cells


# What each test that makes a program's pair tables lists (runfiles.pair_test
# names them).
CALIBRATED_TEXT = ("the calibrated pair test: every map thinned to the depth of the shallowest "
                   "and split binomially into two pseudo-replicates, tested with the moderated "
                   "t test of replicates, so that a bin is listed only when its difference "
                   "exceeds the maps' own sampling noise at that depth")
PAIR_TESTS = {
    "boundary": {
        "summit": "the summit pair test: every bin that is a boundary summit in one cell type "
                  "only and whose score difference is significant",
        "effect": "the effect pair test: bins that are a boundary summit in one cell type only, "
                  "whose score difference is significant and at least half the weakest score "
                  "called significant in that cell type, and with no summit of the other cell "
                  "type within 2 bins (shifts of 1-2 bins are not reported)",
        "calibrated": CALIBRATED_TEXT,
        "replicates": "the replicate test between conditions: bins whose difference of the "
                      "conditions' mean scores is significant against the variation between "
                      "replicates (moderated t), with a summit of the mean score in one "
                      "condition and none of the other condition within 2 bins",
    },
    "compartment": {
        "distance": "the distance pair test: bins whose cluster differs and whose cosine "
                    "distance of the factors is significant against that of the bins that "
                    "keep their cluster",
        "calibrated": CALIBRATED_TEXT,
        "replicates": "the replicate test between conditions: bins whose conditions' "
                      "compartments differ and whose difference of compartment scores is "
                      "significant against the variation between replicates (moderated t)",
    },
}
CALLS_OF = {"boundary": "Differential boundaries", "compartment": "Switching compartments"}


def run_pair_test(run):
    """The test that made a run's pair tables, from its parameters.log, or None."""
    return pair_test(f"kaven-{run.program}", run.log_path)


def pair_test_note(run):
    """Which test made a program's calls ("" without its run)."""
    if run is None:
        return ""
    test = run_pair_test(run)
    if test is None:
        return (f'<p class="note">{CALLS_OF[run.program]}: pair test unknown (no '
                f"{esc(run.log_path)}; kaven-{run.program} writes it with -l).</p>")
    return f"<p>{CALLS_OF[run.program]}: {esc(PAIR_TESTS[run.program].get(test, test))}.</p>"


def naming_note(run):
    """A caveat when a compartment run named A otherwise than by a track: by
    observed/expected or relative coverage, which name some chromosomes (or
    arms) of real maps the wrong way round ("" with a track or without a log)."""
    if run is None or run.parameters is None:
        return ""
    rule = dict((k, v) for k, v, _ in logged_settings("kaven-compartment", run.log_path))
    named_by = rule.get("compartment A", "")
    if "track" in named_by:
        return ""
    return (f'<p class="note">Compartment A is the cluster with {esc(named_by)}, not named by '
            "a GC or gene-density track: on real maps this names some chromosomes or arms the "
            "wrong way round. The workflow names A by GC content with `fasta:`, or by a "
            "bedGraph of your own with `compartment: {track: FILE}`.</p>")


def qc_numbers(report, column):
    """{(cell type, chromosome): number} of a column of qc.tsv, at the compartment
    run's bin size when there is one (qc.tsv has a row per pair of resolutions),
    added up over the chromosome's runs (its arms, each a row)."""
    compartment = report.runs.get("compartment")
    size = str(compartment.bin_size) if compartment else None
    numbers, seen = {}, set()
    for row in report.qc or []:
        key = row.get("cell_type"), row.get("chromosome")
        run = row.get("run", key[1])
        if (key, run) in seen or (size and row.get("compartment_resolution", size) != size):
            continue
        seen.add((key, run))
        try:
            value = float(row.get(column, "NA"))
        except ValueError:
            continue
        numbers[key] = numbers.get(key, 0.0) + value  # the arms of a chromosome added up
    return numbers


def map_depths(report):
    """{(cell type, chromosome): raw contacts} of the maps: qc.tsv's, else the
    depth.txt beside the results of a one-chromosome compartment run."""
    depths = qc_numbers(report, "raw_contacts")
    compartment = report.runs.get("compartment")
    if depths or compartment is None or len(compartment.chrom_ends) != 1:
        return depths
    path = compartment.results.prefix + compartment.results.file("depth")
    if not os.path.exists(path):
        return {}
    chrom = next(iter(compartment.chrom_ends))
    return {(cell, chrom): depth.contacts for cell, depth in read_depth(path).items()}


def low_depth_maps(report):
    """{(cell type, chromosome): whether its map is shallow} of qc.tsv, at the
    compartment run's bin size when there is one."""
    compartment = report.runs.get("compartment")
    size = str(compartment.bin_size) if compartment else None
    return {(row.get("cell_type"), row.get("chromosome")): row.get("low_depth") == "yes"
            for row in report.qc or []
            if row.get("low_depth") in ("yes", "no")
            and not (size and row.get("compartment_resolution", size) != size)}


def pair_low_depth(report, pair, chrom, low):
    """"yes" when a map of the pair's cell types (their replicates) on chrom
    (None: any chromosome) is shallow, "no" when none is, None without a QC."""
    results = next(iter(report.runs.values())).results
    cells = [cell for cell in report.names if results.condition_of(cell) in pair]
    flags = [shallow for (cell, c), shallow in low.items()
             if cell in cells and (chrom is None or c == chrom)]
    return ("yes" if any(flags) else "no") if flags else None


def pair_figures(report, pair, chrom, depths, nulls):
    """(null estimate, depth ratio) of a pair on chrom (None: all chromosomes):
    the larger known null estimate of its cell types (summed over chromosomes), and
    its deeper map's raw contacts over its shallower's (of the conditions'
    replicates together). None where not known."""
    results = next(iter(report.runs.values())).results
    sides = [[cell for cell in report.names if results.condition_of(cell) == name]
             for name in pair]
    cells = sides[0] + sides[1]
    chroms = [chrom] if chrom else list(report.genome)
    per_chrom = [[nulls[cell, c] for cell in cells if (cell, c) in nulls] for c in chroms]
    null = sum(max(v) for v in per_chrom if v) if any(per_chrom) else None
    known = [c for c in chroms if all((cell, c) in depths for cell in cells)]
    totals = sorted(sum(depths[cell, c] for cell in side for c in known) for side in sides)
    ratio = totals[1] / totals[0] if known and totals[0] > 0 else None
    return null, ratio


def section_summary(report):
    chroms = list(report.genome) if len(report.genome) > 1 else []
    tests = {p: run_pair_test(run) for p, run in report.runs.items()}
    depths, nulls = map_depths(report), qc_numbers(report, "null_switching_regions")
    low = low_depth_maps(report)
    head = ("<tr><th>pair</th>" + ("<th>chromosome</th>" if chroms else "")
            + "<th>created</th><th>deleted</th><th>shifted</th><th>boundary test</th>"
            "<th>switching compartment regions</th><th>compartment test</th>"
            "<th>null estimate</th><th>depth ratio</th><th>low depth</th></tr>")
    body = []
    for a, b in report.pairs:
        for chrom in chroms + [None]:
            created, deleted, shifted, switching = count_row(report, (a, b), chrom)
            null, ratio = pair_figures(report, (a, b), chrom, depths, nulls)
            cells = [created, deleted, shifted,
                     (tests.get("boundary") or "unknown") if created is not None else None,
                     switching,
                     (tests.get("compartment") or "unknown") if switching is not None else None,
                     None if null is None else f"{null:.0f}",
                     None if ratio is None else f"{ratio:.2f}",
                     pair_low_depth(report, (a, b), chrom, low)]
            row_class = ' class="total"' if chroms and chrom is None else ""
            where = f'<td class="text">{esc(chrom or "all")}</td>' if chroms else ""
            body.append(f"<tr{row_class}><td>{esc(a)} vs {esc(b)}</td>{where}"
                        + "".join(f"<td>{'–' if c is None else esc(c)}</td>" for c in cells)
                        + "</tr>")
    note = ("<p>Created and deleted count bins, named for the second cell type; a shift "
            "marks two bins. Adjacent switching bins with the same direction form one region. "
            "Null estimate: the switching regions kaven-compartment finds between two binomial "
            "halves of one map (the workflow's null_estimate), the larger of the pair's, to "
            "weigh the switching regions against. Depth ratio: the raw contacts of the pair's "
            "deeper map over its shallower's; the calibrated test compares both at the "
            "shallower depth. Low depth: a map of the pair has fewer than 300 contacts per "
            "kept bin (see the QC below). – marks what was not analysed or not known.</p>")
    note += "".join(pair_test_note(report.runs.get(p)) for p in ("boundary", "compartment"))
    note += naming_note(report.runs.get("compartment"))
    if not report.pairs:
        body = ['<tr><td colspan="11" class="note">One cell type: no pairs to compare.</td></tr>']
    return (f'<section id="summary"><h2>Differential calls per pair</h2>{note}'
            f'<table class="summary">{head}{"".join(body)}</table></section>')


# ---------------------------------------------------------------- replicates

LOW_AGREEMENT_FACTOR = 2.0  # disagreement this many times the run's median ...
# ... and this far above it marks a replicate. Good replicates' boundary
# agreements (summits shared with a sibling) spread over about 0.05 on
# simulated replicates, while a mislabelled one lies about 0.2 below them;
# compartment agreements (bins) spread over about 0.03.
LOW_AGREEMENT_MARGIN = {"boundary": 0.1, "compartment": 0.02}


def low_agreement(values, margin):
    """The keys of values whose disagreement (1 - agreement) stands out from the run's."""
    disagreements = sorted(1 - v for v in values.values() if v == v)
    if not disagreements:
        return set()
    median = disagreements[len(disagreements) // 2]
    return {key for key, v in values.items()
            if 1 - v > max(LOW_AGREEMENT_FACTOR * median, median + margin)}


def section_agreement(report):
    """Per replicate, how well its calls agree with its condition's others (runs with
    replicates only)."""
    if not report.conditions:
        return ""
    programs = [p for p, run in report.runs.items() if run.results.agreement]
    values = {p: {key: share for key, (_, share)
                  in genome_agreement(report.runs[p].results.agreement).items()}
              for p in programs}
    low = {p: low_agreement(values[p], LOW_AGREEMENT_MARGIN[p]) for p in programs}
    keys = list(dict.fromkeys(k for p in programs for k in values[p]))
    head = ("<tr><th>replicate</th><th>condition</th>"
            + "".join(f"<th>{esc(WHAT_AGREES[p])}</th>" for p in programs) + "</tr>")
    body = []
    for key in keys:
        cells = []
        for p in programs:
            v = values[p].get(key)
            if v is None:
                cells.append("<td>–</td>")
            elif key in low[p]:
                cells.append(f'<td class="low">{v:.3f} low</td>')
            else:
                cells.append(f"<td>{v:.3f}</td>")
        body.append(f'<tr><td class="text">{esc(key[0])}</td><td class="text">{esc(key[1])}</td>'
                    + "".join(cells) + "</tr>")
    note = ("<p>Pairs are pairs of conditions, tested against the variation between their "
            "replicates. Agreement, over all chromosomes: for boundaries, the share of a "
            "replicate's and another replicate's summits that the other has within one bin, "
            "for the best-matching other replicate of its condition; for compartments, the "
            "fraction of kept bins where its compartment is its condition's. <em>low</em> marks "
            "a replicate whose "
            f"disagreement is more than {LOW_AGREEMENT_FACTOR:g} times the median of the run's "
            f"replicates and more than {LOW_AGREEMENT_MARGIN['boundary']:g} (boundaries) or "
            f"{LOW_AGREEMENT_MARGIN['compartment']:g} (compartments) above it: a replicate to "
            "check.</p>")
    return (f'<section id="replicates"><h2>Replicate agreement</h2>{note}'
            f'<table class="summary agreement">{head}{"".join(body)}</table></section>')


WHAT_AGREES = {"boundary": "boundaries", "compartment": "compartments"}


def section_figures(report, names):
    if report.figures is None:
        inner = '<p class="note">No figures given (--figures; kaven-plot draws them).</p>'
    elif not report.figures:
        inner = f'<p class="note">No PNG figure in {esc(report.args.figures)}.</p>'
    else:
        inner = "".join(f'<figure><img src="figures/{esc(n)}" alt="{esc(n)}">'
                        f"<figcaption>{esc(n)}</figcaption></figure>" for n in names)
    return f'<section id="figures"><h2>Figures</h2>{inner}</section>'


def number_or_dash(value):
    return "–" if value is None else f"{value:.3g}"


def call_table(report, rows, kind, pair):
    a, b = pair
    title = ("Differential boundaries" if kind == "boundary" else "Switching compartment regions")
    if not rows:
        return (f'<h3>{title}: {esc(a)} vs {esc(b)}</h3><p class="note empty">No '
                f"{title.lower()} between {esc(a)} and {esc(b)}: the pair's file lists none.</p>")
    what = "annotation" if kind == "boundary" else "compartments (first, then second)"
    body = "".join(
        f'<tr data-locus="{esc(report.pad(r["chrom"], r["start"], r["end"]))}" '
        f'data-chrom="{esc(r["chrom"])}" data-start="{r["start"]}" data-end="{r["end"]}" '
        f'tabindex="0"><td>{esc(r["chrom"])}</td><td>{r["start"]:,}</td><td>{r["end"]:,}</td>'
        f'<td>{r["diff"]:.3g}</td><td>{number_or_dash(r.get("pval"))}</td>'
        f'<td>{number_or_dash(r.get("qvalue"))}</td><td>{esc(r["what"])}</td></tr>' for r in rows)
    return (f'<h3>{title}: {esc(a)} vs {esc(b)} ({len(rows)})</h3>'
            f'<div class="scroll"><table class="calls" data-kind="{kind}">'
            f"<tr><th>chromosome</th><th>start</th><th>end</th><th>|diff|</th><th>p-value</th>"
            f"<th>q-value</th><th>{what}</th>"
            f"</tr>{body}</table></div>")


def section_calls(report):
    parts = []
    for pair in report.pairs:
        for kind in ("boundary", "compartment"):
            if kind in report.calls[pair]:
                parts.append(call_table(report, report.calls[pair][kind], kind, pair))
    missing = [f"kaven-{p}" for p in ("boundary", "compartment") if p not in report.runs]
    note = (f'<p class="note">No {" or ".join(missing)} results given.</p>' if missing else "")
    return (f'<section id="calls"><h2>Differential calls</h2><p>Click a row to show it in the '
            f'genome browser.</p>{note}{"".join(parts)}</section>')


def section_browser(report):
    notes = []
    boundary = report.runs.get("boundary")
    if boundary is not None and boundary.results.scores is None:
        notes.append(f"no boundary score tracks: no {boundary.results.prefix}"
                     f"{BoundaryRun.file('boundary_score')} (kaven-boundary writes it with -b)")
    compartment = report.runs.get("compartment")
    if compartment is not None and compartment.results.compartments is None:
        notes.append(f"no compartment tracks: no {compartment.results.prefix}"
                     f"{CompartmentRun.file('compartments')} (written only with -k 2)")
    note = "".join(f'<p class="note">{esc(n[0].upper() + n[1:])}.</p>' for n in notes)
    return (f'<section id="browser"><h2>Genome browser</h2>{note}'
            '<div id="igv"></div><p id="browser-error" class="error" hidden></p></section>')


NAV_LABELS = {"qc": "QC", "overview": "Overview", "run": "Run", "summary": "Summary",
              "replicates": "Replicates", "strengths": "Strength", "browser": "Browser",
              "calls": "Calls", "figures": "Figures"}


def navigation(sections):
    """Links to the sections the page has, in their order."""
    ids = [m.group(1) for m in (re.match(r'<section id="([a-z]+)"', s) for s in sections) if m]
    return ("<nav>" + " ".join(f'<a href="#{i}">{NAV_LABELS[i]}</a>' for i in ids)
            + "</nav>")


def page(report, figure_names):
    first, first_end = next(iter(report.genome.items()))
    data = {"genome": [[c, size] for c, size in report.genome.items()],
            "tracks": report.tracks,
            "locus": {"chr": first, "start": 0, "end": first_end}}
    data_json = json.dumps(data, separators=(",", ":"), allow_nan=False).replace("<", "\\u003c")
    style = read_text(os.path.join(ASSETS, "report.css"), "report style")
    script = read_text(os.path.join(ASSETS, "report.js"), "report script")
    # The browser comes before the figures: a click on a call scrolls up to it.
    # The answer first: what differs between each pair, then how far to trust it.
    sections = [section_summary(report), section_qc(report), section_overview(report),
                section_run(report), section_agreement(report), section_strengths(report),
                section_browser(report), section_calls(report),
                section_figures(report, figure_names)]
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{esc(report.args.title)}</title><style>{style}</style></head><body>"
            f"<h1>{esc(report.args.title)}</h1>"
            + navigation(sections)
            + "".join(sections)
            + f'<script type="application/json" id="kaven-data">{data_json}</script>'
            f'<script src="{IGV_FILE}"></script><script>{script}</script></body></html>\n')


# ---------------------------------------------------------------- genome overview

def read_strengths(paths, names):
    """{(cell type, chromosome): (strength text, contacts per kept bin or None)}
    of kaven-plot saddle's tables (an earlier kaven-plot wrote no depth)."""
    strengths = {}
    for path in paths:
        lines = read_text(path, "strength table").splitlines()
        header = lines[0].split("\t") if lines else []
        if header not in (STRENGTH_COLUMNS, STRENGTH_COLUMNS[:-1]):
            raise UserError(f"'{path}' line 1: expected the header "
                            f"'{' '.join(STRENGTH_COLUMNS)}' (kaven-plot saddle --strengths)")
        for number, line in enumerate(lines[1:], 2):
            fields = line.split("\t")
            if len(fields) != len(header):
                raise UserError(f"'{path}' line {number}: expected {len(header)} "
                                f"fields, found {len(fields)}")
            if fields[0] not in names:
                raise UserError(f"'{path}' line {number}: the cell type '{fields[0]}' is not "
                                "one of the run")
            depth = fields[6] if len(fields) > 6 and fields[6] != "NA" else None
            strengths[fields[0], fields[1]] = fields[2], None if depth is None else float(depth)
    return strengths


def strength_text(text):
    """A strength of the tables rounded for the page; NA and the like as written."""
    try:
        return f"{float(text):.2f}"
    except ValueError:
        return text


def section_strengths(report):
    if not report.strengths:
        return ""
    chroms = list(dict.fromkeys(chrom for _, chrom in report.strengths))
    head = "<tr><th>chromosome</th>" + "".join(f"<th>{esc(n)}</th>" for n in report.names) + "</tr>"

    def cell(name, chrom):
        value, depth = report.strengths.get((name, chrom), ("–", None))
        if depth is not None and depth < STABLE_DEPTH:
            return (f'<td class="shallow" title="{depth:,.0f} contacts per kept bin">'
                    f"{esc(strength_text(value))}*</td>")
        return f"<td>{esc(strength_text(value))}</td>"
    body = "".join(f"<tr><td>{esc(chrom)}</td>" + "".join(cell(name, chrom) for name in report.names)
                   + "</tr>" for chrom in chroms)
    return ('<section id="strengths"><h2>Compartment strength</h2><p>(AA + BB) / (AB + BA): '
            "the mean observed/expected contact within the top and within the bottom fifth of "
            "the compartment score, over that between them (the saddle plots among the "
            "figures); 1 means no compartments, higher is stronger. Strengths change with depth "
            "(a score from a shallow map inflates them), so the workflow computes them with "
            "every map thinned to the depth of the shallowest. * marks a strength of fewer "
            f"than {STABLE_DEPTH:,} contacts per kept bin, below which strengths of a map "
            "thinned from a deep one depart from the deep map's, by 20 % or more on most "
            "chromosomes (bench/strength_depth.py): compare it only with strengths of the same "
            "depth.</p>"
            f'<table class="summary strengths">{head}{body}</table></section>')


OVERVIEW_WIDTH = 900   # px of the longest chromosome
OVERVIEW_LABEL = 110   # px left of the chromosomes for their names
OVERVIEW_ROW_LABEL = 170  # px right of the longest chromosome for the strips' names
STRIP, STRIP_GAP, CHROM_GAP = 7, 2, 12


def runs_of_values(table, name, chrom):
    """[(start, end, value)] of one column on one chromosome, adjacent bins of
    equal value joined, bins left out (N/A) skipped."""
    runs = []
    for c, start, end, value in zip(table.chroms, table.starts, table.ends, table.values[name]):
        if c != chrom or value is None:
            continue
        if runs and runs[-1][1] == start and runs[-1][2] == value:
            runs[-1][1] = end
        else:
            runs.append([start, end, value])
    return runs


# The colours of the overview's strips, as a key above it.
OVERVIEW_KEY = [("compartment A", tracks.COMPARTMENT_COLOURS["A"]),
                ("compartment B", tracks.COMPARTMENT_COLOURS["B"])] + [
    (f"boundary {kind}", colour) for kind, colour in tracks.CALL_COLOURS.items()]


def overview_key():
    swatches = "".join(f'<span class="key"><svg width="10" height="10"><rect width="10" '
                       f'height="10" fill="rgb({tracks.rgb(colour)})"/></svg> {esc(name)}</span>'
                       for name, colour in OVERVIEW_KEY)
    return f'<p class="overview-key">{swatches}</p>'


def overview_rect(x, y, width, height, colour, title):
    return (f'<rect x="{x:.1f}" y="{y}" width="{max(width, 0.8):.1f}" height="{height}" '
            f'fill="{colour}"><title>{esc(title)}</title></rect>')


def overview_strips(report):
    """The strips of every chromosome, top down: ("cell", name) per cell type
    when the run has compartments, then ("pair", (a, b)) per pair."""
    compartment = report.runs.get("compartment")
    table = compartment.results.compartments if compartment is not None else None
    strips = [("cell", name) for name in report.names] if table is not None else []
    return strips + [("pair", pair) for pair in report.pairs]


def strip_label(kind, what):
    return what if kind == "cell" else f"{what[0]} vs {what[1]}"


def overview_chromosome(report, chrom, size, y, scale, labelled=False):
    """The strips of one chromosome: its compartments per cell type, then the
    differential calls per pair (boundaries above, switching regions below);
    with `labelled`, each strip's name right of the longest chromosome."""
    parts, x0 = [], OVERVIEW_LABEL
    compartment = report.runs.get("compartment")
    table = compartment.results.compartments if compartment is not None else None
    colours = {k: f"rgb({tracks.rgb(v)})" for k, v in tracks.COMPARTMENT_COLOURS.items()}
    strips = overview_strips(report)
    height = len(strips) * (STRIP + STRIP_GAP)
    if labelled:
        parts += [f'<text x="{OVERVIEW_LABEL + OVERVIEW_WIDTH + 6}" '
                  f'y="{y + k * (STRIP + STRIP_GAP) + STRIP}" class="strip-name">'
                  f"{esc(strip_label(kind, what))}</text>"
                  for k, (kind, what) in enumerate(strips)]
    parts.append(f'<text x="{x0 - 8}" y="{y + 12}" class="chrom-name">{esc(chrom)}</text>'
                 f'<rect x="{x0}" y="{y}" width="{size * scale:.1f}" height="{height}" '
                 'class="chrom-body"/>')
    for k, (kind, what) in enumerate(strips):
        top = y + k * (STRIP + STRIP_GAP)
        if kind == "cell":
            for start, end, value in runs_of_values(table, what, chrom):
                parts.append(overview_rect(x0 + start * scale, top, (end - start) * scale, STRIP,
                                           colours.get(value, "#999"),
                                           f"{what} {chrom}:{start:,}-{end:,} {value}"))
            continue
        a, b = what
        calls = report.calls[what]
        for call in calls.get("boundary", []):
            if call["chrom"] == chrom:
                rgb = tracks.CALL_COLOURS.get(call_type(call["what"]), (0, 0, 0))
                colour = f"rgb({tracks.rgb(rgb)})"
                parts.append(overview_rect(x0 + call["start"] * scale, top, 1.2, STRIP // 2, colour,
                                           f"{a} vs {b} {chrom}:{call['start']:,} {call['what']}"))
        for call in calls.get("compartment", []):
            if call["chrom"] == chrom:
                colour = colours.get(call["what"][-1:], "#666")
                parts.append(overview_rect(
                    x0 + call["start"] * scale, top + STRIP // 2,
                    (call["end"] - call["start"]) * scale, STRIP - STRIP // 2, colour,
                    f"{a} vs {b} {chrom}:{call['start']:,}-{call['end']:,} {call['what']}"))
    if chrom in report.centromeres:
        rows = report.overview_table().only(chrom)
        split = [rows.starts[first] for arm, first, _ in arms.arm_runs(
            chrom, rows.starts, rows.ends, report.centromeres) if arm == chrom + "q"]
        if split and split[0] > rows.starts[0]:
            x = x0 + split[0] * scale
            parts.append(f'<line x1="{x:.1f}" y1="{y - 3}" x2="{x:.1f}" y2="{y + height + 1}" '
                         f'class="arm"><title>{esc(chrom)}: p arm | q arm at '
                         f'{split[0]:,}</title></line>')
    locus = f"{chrom}:1-{size}"
    return (f'<g class="chrom" data-locus="{esc(locus)}" data-chrom="{esc(chrom)}" '
            f'tabindex="0">{"".join(parts)}</g>', height)


def section_overview(report):
    longest = max(report.genome.values())
    scale = OVERVIEW_WIDTH / longest
    rows, y = [], 4
    for k, (chrom, size) in enumerate(report.genome.items()):
        row, height = overview_chromosome(report, chrom, size, y, scale, labelled=k == 0)
        rows.append(row)
        y += height + CHROM_GAP
    names = ", ".join(report.names)
    pairs = "; ".join(f"{a} vs {b}" for a, b in report.pairs)
    compartment = report.runs.get("compartment")
    strips = (f"one strip per cell type ({esc(names)}), A red and B blue, then "
              if compartment is not None and compartment.results.compartments is not None
              else "")
    legend = (f"<p>Per chromosome: {strips}one strip per pair ({esc(pairs) or 'none'}): "
              "differential boundaries as ticks above (green created, vermilion deleted, blue "
              "shifted), switching regions below (coloured by the compartment in the second "
              "cell type)" + ("; a black line marks the border of the arms"
                              if report.centromeres else "")
              + ". Click a chromosome to show it in the genome browser.</p>")
    svg = (f'<svg class="overview" width="{OVERVIEW_LABEL + OVERVIEW_WIDTH + OVERVIEW_ROW_LABEL}" '
           f'height="{y}" role="img" aria-label="genome overview">{"".join(rows)}</svg>')
    return f'<section id="overview"><h2>Genome overview</h2>{legend}{overview_key()}{svg}</section>'


# ---------------------------------------------------------------- writing

def igv_path():
    for path in [os.environ.get("KAVEN_IGV_JS")] + IGV_PLACES:
        if path and os.path.isfile(path):
            return path
    raise UserError(f"igv.js not found ({os.path.normpath(IGV_PLACES[0])}): "
                    "run scripts/install-deps.sh, which installs it with npm ci in tools/")


def write_report(report, folder):
    shutil.copyfile(igv_path(), os.path.join(folder, IGV_FILE))
    names = []
    if report.figures:
        os.mkdir(os.path.join(folder, "figures"))
        for path in report.figures:
            name = os.path.basename(path)
            try:
                shutil.copyfile(path, os.path.join(folder, "figures", name))
            except OSError as e:
                raise UserError(f"cannot read figure '{path}': {e.strerror}")
            names.append(name)
    with open(os.path.join(folder, PAGE), "w", encoding="utf-8", newline="\n") as f:
        f.write(page(report, names))


def replace_folder(out, fill):
    """Writes the report into a new folder beside out and puts it in out's place
    only once it is complete: a failure leaves out as it was."""
    out = os.path.abspath(out)
    parent, base = os.path.split(out)
    if os.path.exists(out) and not os.path.isdir(out):
        raise UserError(f"cannot write the report folder '{out}': it is a file")
    try:
        os.makedirs(parent, exist_ok=True)
        work = tempfile.mkdtemp(prefix=f".{base}.", suffix=".new", dir=parent)
    except OSError as e:
        raise UserError(f"cannot write the report folder '{out}': {e.strerror}")
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(work, 0o777 & ~umask)  # mkdtemp's folder is private
        fill(work)
        if os.path.isdir(out):
            old = tempfile.mkdtemp(prefix=f".{base}.", suffix=".old", dir=parent)
            os.rename(out, os.path.join(old, base))
            os.rename(work, out)
            shutil.rmtree(old, ignore_errors=True)
        else:
            os.rename(work, out)
    except OSError as e:
        raise UserError(f"cannot write the report folder '{out}': {e.strerror}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_report(args):
    report = Report(args)
    replace_folder(args.out, lambda folder: write_report(report, folder))
    print(f"{PROGRAM}: wrote {os.path.join(args.out, PAGE)}")


def main(argv=None):
    return cli.run(PROGRAM, parse_args, make_report, argv)
