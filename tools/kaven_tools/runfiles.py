"""Readers of every file that kaven-boundary, kaven-compartment and
kaven-prepare write: the bin file, the tree file, parameters.log, the result
tables with their call annotations, and the list of the programs' outputs
(outputs.tsv), from which every result file name is taken."""

import functools
import os
import re

from . import names as name_rule
from .errors import UserError

OUTPUTS_LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "outputs.tsv")
# The workflow's genome-wide result folders hold the bin file of their
# chromosomes under this name, beside the merged tables.
MERGED_BINS = "bins.bed"
TABLE_KINDS = ("bin table", "compartment table", "pair table", "agreement table")
# The tables with a row per bin (the others list some bins, or chromosomes).
BIN_ROW_KINDS = ("bin table", "compartment table")
PLACEHOLDER = re.compile(r"\{(\w+)\}")


class Output:
    """One row of the outputs list."""

    def __init__(self, program, key, file, kind, written):
        self.program = program
        self.key = key
        self.file = file
        self.kind = kind
        self.written = written

    @property
    def is_table(self):
        return self.kind in TABLE_KINDS

    @property
    def has_bin_rows(self):
        return self.kind in BIN_ROW_KINDS

    def name(self, **placeholders):
        """The file name, with {first}, {second} or {alias} filled in."""
        def fill(match):
            try:
                return placeholders[match.group(1)]
            except KeyError:
                raise ValueError(f"the output {self.program} {self.key} needs "
                                 f"{match.group(0)}") from None
        return PLACEHOLDER.sub(fill, self.file)

    def matches(self, file_name):
        """True when file_name is this output's, for some values of its placeholders."""
        pattern = "".join(".+" if k % 2 else re.escape(part)
                          for k, part in enumerate(PLACEHOLDER.split(self.file)))
        return re.fullmatch(pattern, file_name) is not None


@functools.lru_cache(maxsize=None)
def outputs(program):
    """The outputs of one program ("kaven-boundary" or "kaven-compartment"), in list order."""
    rows = []
    with open(OUTPUTS_LIST, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            row = Output(*line.rstrip("\n").split("\t"))
            if row.program == program:
                rows.append(row)
    if not rows:
        raise ValueError(f"'{OUTPUTS_LIST}' lists no output of {program}")
    return rows


def output(program, key):
    try:
        return next(row for row in outputs(program) if row.key == key)
    except StopIteration:
        raise ValueError(f"'{OUTPUTS_LIST}' lists no output '{key}' of {program}") from None


# The key of the file a run writes last, once every other is written.
COMPLETE = "complete"


def listed_output(file_name):
    """The output of either program whose file name file_name is, or None."""
    for program in ("kaven-boundary", "kaven-compartment"):
        for row in outputs(program):
            if row.matches(file_name):
                return row
    return None


def output_name(program, key, **placeholders):
    """The file name of one output of a program, e.g.
    output_name("kaven-boundary", "pair", first="A", second="B")."""
    return output(program, key).name(**placeholders)


def call_type(annotation):
    """The type of a differential call (created, deleted, shifted, ...): the
    first word of its annotation."""
    return annotation.split(" ", 1)[0]


# ---------------------------------------------------------------- kaven-prepare's files

def _read_lines(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise UserError(f"cannot read {what} '{path}': {getattr(e, 'strerror', None) or e}")


def read_bin_file(path):
    """[(chrom, start, end)] of a bin file (chromosome, start, end, index); a
    merged genome-wide one holds several chromosomes, in file order."""
    bins = []
    for number, line in enumerate(_read_lines(path, "bin file"), 1):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        try:
            bins.append((fields[0], int(fields[1]), int(fields[2])))
        except (ValueError, IndexError):
            raise UserError(f"'{path}' line {number}: expected 'chromosome start end index'")
    if not bins:
        raise UserError(f"'{path}' has no bins")
    return bins


def chrom_ends(bins):
    """chrom -> end of its last bin, of the rows of a bin file."""
    ends = {}
    for chrom, _, end in bins:
        ends[chrom] = max(ends.get(chrom, 0), end)
    return ends


class TreeNode:
    def __init__(self, number, parent, name, file):
        self.number = number
        self.parent = parent
        self.name = name
        self.file = file    # the contact file, None for an inner node


def read_tree_file(path):
    """The nodes of a tree file (node, parent, name, contact file or N/A),
    checked to be one tree; contact files as written, relative to the working
    directory as the programs read them."""
    nodes = []
    for number, line in enumerate(_read_lines(path, "tree file"), 1):
        fields = line.split()
        if not fields:
            continue
        try:
            if len(fields) != 4:
                raise ValueError
            file = None if fields[3] == "N/A" else fields[3]
            nodes.append(TreeNode(int(fields[0]), int(fields[1]), fields[2], file))
        except ValueError:
            raise UserError(f"'{path}' line {number}: expected 'node parent name file'")
        name_rule.check(fields[2], "node", f"'{path}' line {number}")
    numbers = {n.number for n in nodes}
    roots = [n for n in nodes if n.parent == 0]
    if len(roots) != 1 or any(n.parent not in numbers for n in nodes if n.parent != 0):
        raise UserError(f"'{path}': expected one root (parent 0) and parents that are nodes")
    return nodes


def tree_leaves(nodes):
    """The nodes that are no node's parent, in file order."""
    parents = {n.parent for n in nodes}
    return [n for n in nodes if n.number not in parents]


# ---------------------------------------------------------------- the programs' files

def read_parameters(path):
    """(options as [(key, value)], version line or None) of a parameters.log."""
    options, version = [], None
    for line in _read_lines(path, "parameters file"):
        key, sep, value = line.partition("=")
        if not line.strip():
            continue
        if "version" in key.lower() or line.lower().startswith("kaven"):
            version = line.strip()
        elif sep:
            options.append((key.strip(), value.strip()))
        else:
            options.append((line.strip(), ""))
    return options, version


def parameter(path, key):
    """The value of one line 'key = value' of a parameters.log, or None when
    the file or the line is missing."""
    if not os.path.exists(path):
        return None
    return dict(read_parameters(path)[0]).get(key)


# The tests that make the pair tables: each program's default --pair-test,
# which parameters.log does not name, the calibrated test of both and, with
# --replicates, the replicate test.
DEFAULT_PAIR_TEST = {"kaven-boundary": "summit", "kaven-compartment": "distance"}
# What a parameters.log means by leaving a line out (docs/file-formats.md):
# the program's default of that setting.
LOG_DEFAULTS = {
    "kaven-boundary": {"pair test": DEFAULT_PAIR_TEST["kaven-boundary"],
                       "region filter": "neighbours", "seed": "1010"},
    "kaven-compartment": {"pair test": DEFAULT_PAIR_TEST["kaven-compartment"], "seed": "1010",
                          "mode": "shift",
                          "compartment A": "the higher mean observed/expected value"},
}


def logged_settings(program, path):
    """[(setting, value, whether the log names it)] of a parameters.log: its
    lines, then the defaults that it leaves out (LOG_DEFAULTS); the version
    line is not among them."""
    options = read_parameters(path)[0]
    named = {key for key, _ in options}
    return ([(key, value, True) for key, value in options]
            + [(key, value, False) for key, value in LOG_DEFAULTS[program].items()
               if key not in named and not (key == "pair test" and "replicates" in named)])
CALIBRATED = "calibrated"
REPLICATE_TEST = "replicates"


def pair_test(program, path):
    """The test that made the pair tables of a run of program, from its
    parameters.log: the replicate test with --replicates, else the log's
    `pair test` line, else the program's default; None without the log."""
    if not os.path.exists(path):
        return None
    options = dict(read_parameters(path)[0])
    if "replicates" in options:
        return REPLICATE_TEST
    return options.get("pair test", DEFAULT_PAIR_TEST[program])


# kaven-boundary --filter-rule coverage logs, per map, the bins its map
# alone keeps: "kept bins of <cell type> = <kept> of <bins>".
KEPT_BY_MAP = "kept bins of "


def kept_bins_by_map(path):
    """{cell type: (kept, bins)} of the region filter's lines of a
    kaven-boundary parameters.log; {} without the file or the lines."""
    if not os.path.exists(path):
        return {}
    kept = {}
    for key, value in read_parameters(path)[0]:
        count, _, bins = value.partition(" of ")
        if key.startswith(KEPT_BY_MAP) and count.isdigit() and bins.isdigit():
            kept[key[len(KEPT_BY_MAP):]] = (int(count), int(bins))
    return kept


DEPTH_COLUMNS = ["#task", "kept_bins", "contacts", "contacts_per_kept_bin", "counted"]
# What depth.txt's counted says of raw counts and of any other values; the
# same words in kaven-prepare's COUNTED_FILE, what its contact files hold.
RAW_COUNTS = "raw counts"
CONTACT_VALUES = "contact values"
COUNTED_FILE = "counted.tsv"
COUNTED_HEADER = ["#cell_type", "counted"]


def read_counted(path):
    """{cell type: RAW_COUNTS or CONTACT_VALUES} of kaven-prepare's COUNTED_FILE."""
    lines = _read_lines(path, "table of values")
    if not lines or lines[0].split("\t") != COUNTED_HEADER:
        raise UserError(f"'{path}' line 1: expected the header '{' '.join(COUNTED_HEADER)}'")
    counted = {}
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        if len(fields) != 2 or fields[1] not in (RAW_COUNTS, CONTACT_VALUES):
            raise UserError(f"'{path}' line {number}: expected a cell type and "
                            f"'{RAW_COUNTS}' or '{CONTACT_VALUES}'")
        counted[fields[0]] = fields[1]
    return counted


class Depth:
    """One line of kaven-compartment's depth.txt: a map's depth over the kept bins."""

    def __init__(self, kept_bins, contacts, per_bin, counted):
        self.kept_bins = kept_bins
        self.contacts = contacts
        self.per_bin = per_bin
        self.counted = counted


def read_depth(path):
    """{cell type: Depth} of a depth.txt."""
    depths = {}
    lines = _read_lines(path, "depth table")
    if not lines or lines[0].split("\t") != DEPTH_COLUMNS:
        raise UserError(f"'{path}' line 1: expected the header '{' '.join(DEPTH_COLUMNS)}'")
    for number, line in enumerate(lines[1:], 2):
        fields = line.split("\t")
        try:
            depths[fields[0]] = Depth(int(fields[1]), float(fields[2]), float(fields[3]),
                                      fields[4])
        except (ValueError, IndexError):
            raise UserError(f"'{path}' line {number}: expected cell type, kept bins, contacts, "
                            "contacts per kept bin and what was counted")
    return depths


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
        for name in names:  # they name the pair tables, and the tracks made of them
            name_rule.check(name, "cell type", f"'{path}' line 1")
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


# Both programs test pairs at this false discovery rate: padj = (rank + 1) * PAIR_FDR / n.
PAIR_FDR = 0.05


def qvalues(pvalues, critical_values):
    """Benjamini-Hochberg adjusted p-values of the listed bins of one pair test.
    The program's test ranks the bins it tests (n of them); a listed bin's
    critical value, (rank + 1) * PAIR_FDR / n, gives its rank, so
    p * n / (rank + 1) = PAIR_FDR * p / critical value. The adjusted p-value of
    a bin is the smallest of these over the bins of its rank or above; only
    listed bins are known, so one the table leaves out could only lower it."""
    ratios = [min(1.0, PAIR_FDR * p / c) if c > 0 else 1.0
              for p, c in zip(pvalues, critical_values)]
    order = sorted(range(len(ratios)), key=lambda k: critical_values[k], reverse=True)
    adjusted, smallest = [0.0] * len(ratios), 1.0
    for k in order:
        smallest = min(smallest, ratios[k])
        adjusted[k] = smallest
    return adjusted


class PairRow:
    def __init__(self, chrom, start, end, diff, annotation, pval=None, qvalue=None):
        self.chrom = chrom
        self.start = start
        self.end = end
        self.diff = diff
        self.annotation = annotation
        self.pval = pval
        self.qvalue = qvalue

    @property
    def call_type(self):
        return call_type(self.annotation)


def optional_number(fields, column):
    return float(fields[column]) if column is not None and column < len(fields) else None


def read_pair_table(path):
    """Rows of a pairwise file: coordinates, |diff|, the annotation ('' when
    absent), the p-value and the q-value (the merged tables' column, else
    computed from pval and padj: see qvalues). Columns are found by their
    header, so the workflow's merged tables read the same."""
    rows = []
    with _open(path) as f:
        header = f.readline()
        if not header.startswith("#chro\tstart\tend\t|diff|"):
            raise UserError(f"'{path}' line 1: expected the header '#chro start end |diff| ...'")
        columns = header.rstrip("\n").rstrip("\t").split("\t")
        at = {name: columns.index(name) if name in columns else None
              for name in ("annotation", "pval", "padj", "qvalue")}
        critical = []
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").rstrip("\t").split("\t")
            try:
                # An empty annotation at the end of a line goes with its tab.
                rows.append(PairRow(fields[0], int(fields[1]), int(fields[2]), float(fields[3]),
                                    fields[at["annotation"]] if at["annotation"] is not None
                                    and at["annotation"] < len(fields) else "",
                                    optional_number(fields, at["pval"]),
                                    optional_number(fields, at["qvalue"])))
                critical.append(optional_number(fields, at["padj"]))
            except (ValueError, IndexError):
                raise UserError(f"'{path}' line {number}: expected coordinates and |diff|")
    if rows and at["qvalue"] is None and None not in critical and None not in [r.pval for r in rows]:
        for row, q in zip(rows, qvalues([r.pval for r in rows], critical)):
            row.qvalue = q
    return rows


def pairs(names):
    """Pairs of cell types in the programs' order: A before B in tree order."""
    return [(a, b) for k, a in enumerate(names) for b in names[k + 1:]]


def pairs_of_chromosome(run_pairs, chrom):
    return {pair: [r for r in rows if r.chrom == chrom] for pair, rows in run_pairs.items()}


class AgreementRow:
    """One line of replicate_agreement.txt: how well a replicate's calls agree
    with the other replicates' of its condition, on one chromosome."""

    def __init__(self, chrom, replicate, condition, kept_bins, agreement):
        self.chrom = chrom
        self.replicate = replicate
        self.condition = condition
        self.kept_bins = kept_bins
        self.agreement = agreement


AGREEMENT_HEADER = ["#chro", "replicate", "condition", "kept_bins", "agreement"]


def read_replicate_agreement(path):
    """The rows of a replicate agreement table (one per replicate and chromosome)."""
    rows = []
    with _open(path) as f:
        if f.readline().rstrip("\n").split("\t") != AGREEMENT_HEADER:
            raise UserError(f"'{path}' line 1: expected the header "
                            f"'{' '.join(AGREEMENT_HEADER)}'")
        for number, line in enumerate(f, 2):
            fields = line.rstrip("\n").split("\t")
            try:
                if len(fields) != len(AGREEMENT_HEADER):
                    raise ValueError
                rows.append(AgreementRow(fields[0], fields[1], fields[2], int(fields[3]),
                                         float(fields[4])))
            except ValueError:
                raise UserError(f"'{path}' line {number}: expected chromosome, replicate, "
                                "condition, kept bins and agreement")
            for name in fields[1:3]:
                name_rule.check(name, "cell type", f"'{path}' line {number}")
    return rows


def genome_agreement(rows):
    """{(replicate, condition): (kept bins, agreement)} over all chromosomes of
    agreement rows: the chromosomes' agreements weighted by their kept bins."""
    totals = {}
    for row in rows:
        kept, agreed = totals.get((row.replicate, row.condition), (0, 0.0))
        totals[row.replicate, row.condition] = (kept + row.kept_bins,
                                                agreed + row.agreement * row.kept_bins)
    return {key: (kept, agreed / kept if kept else float("nan"))
            for key, (kept, agreed) in totals.items()}


class Run:
    """The results of one run of a program, under its -o prefix.

    A run with --replicates also has conditions (the parents of its leaves):
    its pairs are pairs of conditions, with condition-level tables and a
    replicate agreement table beside the per-leaf ones. pair_names is what
    the pairs are made of: the conditions when there are any, else the leaves.
    """

    program = None

    @classmethod
    def file(cls, key, **placeholders):
        return output_name(cls.program, key, **placeholders)

    def pair_path(self, first, second):
        return self.prefix + self.file("pair", first=first, second=second)

    def parameters_path(self):
        return self.prefix + self.file("parameters_log")

    def pair_test(self):
        """The test that made the run's pair tables, or None without its parameters.log."""
        return pair_test(self.program, self.parameters_path())

    def check_complete(self):
        """Refuses results whose run did not write its completion marker (the
        same file name for both programs): it failed or was stopped while
        writing, and its files may be mixed with an earlier run's."""
        marker = self.file(COMPLETE)
        if not os.path.exists(self.prefix + marker):
            raise UserError(f"'{self.prefix}': the results are incomplete, {marker} is missing "
                            f"(the {self.program} run failed or was stopped while writing its "
                            "files, which may be mixed with an earlier run's): run it again")

    def optional_table(self, key):
        path = self.prefix + self.file(key)
        return read_bin_table(path) if os.path.exists(path) else None

    def read_conditions(self, key):
        """The condition table of `key` and, when there is one, the agreement
        table, which a run with conditions must have."""
        self.condition_table = self.optional_table(key)
        self.conditions = self.condition_table.names if self.condition_table else []
        self.agreement = (read_replicate_agreement(self.prefix + self.file("replicate_agreement"))
                          if self.conditions else [])

    @property
    def pair_names(self):
        return self.conditions or self.names

    def condition_of(self, leaf):
        """The condition of a leaf (the leaf itself in a run without conditions)."""
        return next((row.condition for row in self.agreement if row.replicate == leaf), leaf)

    def read_pairs(self):
        self.pairs = {(a, b): read_pair_table(self.pair_path(a, b))
                      for a, b in pairs(self.pair_names)}

    def only_conditions(self, chrom):
        if self.condition_table is not None:
            self.condition_table = self.condition_table.only(chrom)
        self.agreement = [row for row in self.agreement if row.chrom == chrom]


class BoundaryRun(Run):
    program = "kaven-boundary"

    def chromosomes(self):
        return self.summits.chromosomes()

    def only(self, chrom):
        """This run restricted to one chromosome of its (maybe genome-wide) tables."""
        self.summits = self.summits.only(chrom)
        self.scores = self.scores.only(chrom) if self.scores is not None else None
        self.condition_scores = (self.condition_scores.only(chrom)
                                 if self.condition_scores is not None else None)
        self.only_conditions(chrom)
        self.pairs = pairs_of_chromosome(self.pairs, chrom)
        return self

    def __init__(self, prefix):
        self.prefix = result_prefix(prefix)
        self.check_complete()
        self.summits = read_bin_table(self.prefix + self.file("summits"))
        self.names = self.summits.names
        self.scores = self.optional_table("boundary_score")
        self.read_conditions("condition_summits")
        self.condition_scores = (self.optional_table("condition_boundary_score")
                                 if self.conditions else None)
        self.read_pairs()

    @property
    def condition_summits(self):
        return self.condition_table


class CompartmentRun(Run):
    program = "kaven-compartment"

    def chromosomes(self):
        return self.compartments.chromosomes()

    def only(self, chrom):
        """This run restricted to one chromosome (needs the compartment table)."""
        self.compartments = self.compartments.only(chrom)
        self.scores = self.scores.only(chrom) if self.scores is not None else None
        self.only_conditions(chrom)
        self.pairs = pairs_of_chromosome(self.pairs, chrom)
        return self

    def __init__(self, prefix):
        self.prefix = result_prefix(prefix)
        self.check_complete()
        # Written only with two clusters; without it the runs still have pairs.
        self.compartments = self.optional_table("compartments")
        # The signed compartment score (positive = A), beside the compartments.
        self.scores = self.optional_table("score")
        self.names = (self.compartments or self.clusters()).names
        self.read_conditions("condition_compartments")
        self.read_pairs()

    def clusters(self):
        return read_bin_table(self.prefix + self.file("clusters"))

    @property
    def condition_compartments(self):
        return self.condition_table

    def pair_compartments(self):
        """The compartment table whose columns are pair_names (None when k is not 2)."""
        return self.condition_table if self.conditions else self.compartments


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
