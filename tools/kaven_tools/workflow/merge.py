"""Merges the per-chromosome result tables of one program into genome-wide ones.

Every result table of the first run (an output of kind bin, compartment or
pair table in the programs' outputs list) is written to --out under the same
name: its header once, then the data lines of each run in the order given. A
table must start with its '#chro' header. The merged tables are plain TSV:
no field ends a line with a tab, header and data lines alike. Pair tables
gain a column qvalue after padj: the Benjamini-Hochberg adjusted p-value of
each listed bin, computed per chromosome from its pval and its rank in the
program's test (see qvalues), and a last column test: the test that made the
run's calls (summit, effect, calibrated, distance or replicates), read from
the run's parameters.log (NA without one). Outputs without coordinates
(background scores, factors, parameters.log) and files that are no output are
left out. The bin files given with --bins are concatenated into --out/bins.bed.
A run holding the --skip-marker file (a chromosome the program refused) is
left out, with its bins. When every run holds it, --out holds only that file,
saying so, and the merge succeeds: the other program's results go on. A run whose folder
does not exist (one the workflow did not start) is left out too; when such a
run is part of a chromosome that other runs analysed (an arm of a run per
arm), its bins are kept instead, with N/A in every table with a row per bin,
as bins the program left out: every such table then holds the whole
chromosome (pair and agreement tables, which list some bins or a row per
chromosome, gain no row).
"""

import argparse
import os
import sys

from ..runfiles import COMPLETE, MERGED_BINS, listed_output, output_name, pair_test, qvalues

HEADER = "#chro"
PROGRAM = "merge-tables"
class MergeError(Exception):
    pass


def table_names(run):
    """The result tables of a run, each checked to start with its header."""
    names = []
    for name in sorted(os.listdir(run)):
        listed = listed_output(name)
        if listed is None or not listed.is_table:
            continue
        path = os.path.join(run, name)
        with open(path, encoding="utf-8") as f:
            if not f.readline().startswith(HEADER):
                raise MergeError(f"'{path}' line 1: expected the header '{HEADER} start end ...' "
                                 f"of a result table ({listed.program} {listed.key})")
        names.append(name)
    return names


def plain_fields(line):
    """The fields of a table line, without the tab that ends some of them."""
    return line.rstrip("\n").rstrip("\t").split("\t")


def with_qvalues(header, rows, path):
    """The header and rows of one run's pair table with qvalue after padj."""
    try:
        pval, padj = header.index("pval"), header.index("padj")
        q = qvalues([float(r[pval]) for r in rows], [float(r[padj]) for r in rows])
    except (ValueError, IndexError):
        raise MergeError(f"'{path}': expected the columns pval and padj with numbers") from None
    return (header[:padj + 1] + ["qvalue"] + header[padj + 1:],
            [r[:padj + 1] + [f"{v:.6g}"] + r[padj + 1:] for r, v in zip(rows, q)])


def run_test(run, program):
    """The test that made a run's pair tables, from its parameters.log, or NA."""
    return pair_test(program, os.path.join(run, output_name(program, "parameters_log"))) or "NA"


def left_out_rows(bins, columns):
    """The rows of a bin table for the bins of a bin file that the program
    did not analyse: N/A in every column, ends at start + the first bin's
    width (as the programs write them)."""
    rows = [line.split()[:3] for line in bins]
    width = int(rows[0][2]) - int(rows[0][1])
    return [[chrom, start, str(int(start) + width)] + ["N/A"] * (len(columns) - 3)
            for chrom, start, _ in rows]


def merge_table(name, runs, out):
    """runs: result folders, or the lines of the bin file of a run to fill with N/A."""
    analysed_runs = [run for run in runs if isinstance(run, str)]
    listed = listed_output(name)
    is_pair = listed.kind == "pair table"
    with open(os.path.join(analysed_runs[0], name), encoding="utf-8") as f:
        header = f.readline()
    columns = plain_fields(header)
    if is_pair:
        columns = with_qvalues(columns, [], name)[0] + ["test"]
    with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as merged:
        merged.write("\t".join(columns) + "\n")
        for run in runs:
            if not isinstance(run, str):
                if listed.has_bin_rows:  # a pair or agreement table has no row to fill
                    merged.writelines("\t".join(row) + "\n" for row in left_out_rows(run, columns))
                continue
            path = os.path.join(run, name)
            with open(path, encoding="utf-8") as f:
                first = f.readline()
                rows = [plain_fields(line) for line in f]
            if first != header:
                raise MergeError(f"'{path}' line 1: header differs from that of "
                                 f"'{os.path.join(analysed_runs[0], name)}'")
            if is_pair:
                test = run_test(run, listed.program)
                # An empty last field (an annotation) went with the line's end.
                width = len(columns) - 1
                rows = [row + [""] * (width - len(row)) + [test]
                        for row in with_qvalues(plain_fields(first), rows, path)[1]]
            merged.writelines("\t".join(row) + "\n" for row in rows)


def concatenate(paths, target):
    with open(target, "w", encoding="utf-8", newline="\n") as merged:
        for path in paths:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    merged.write(line)


def analysed(runs, bins, skip_marker):
    """The runs (and their bin files) that exist and do not hold the skip
    marker; in place of a run left out, the lines of its bin file when other
    runs analysed its chromosome (see filled_runs)."""
    done = [os.path.isdir(run) and not (skip_marker and
                                        os.path.exists(os.path.join(run, skip_marker)))
            for run in runs]
    if not any(done):
        return [], []
    return filled_runs(runs, bins, done)


def filled_runs(runs, bins, done):
    """(runs, bins) to merge: the runs done, and for a run left out whose
    chromosome another run did, its bin file's lines (filled with N/A)."""
    if len(bins) < len(runs):
        return [run for run, ok in zip(runs, done) if ok], [b for b, ok in zip(bins, done) if ok]
    lines = []
    for path in bins:
        with open(path, encoding="utf-8") as f:
            lines.append(f.readlines())
    chromosome = [rows[0].split()[0] if rows else None for rows in lines]
    analysed_chromosomes = {c for c, ok in zip(chromosome, done) if ok}
    kept = [k for k, ok in enumerate(done) if ok or chromosome[k] in analysed_chromosomes]
    return [runs[k] if done[k] else lines[k] for k in kept], [bins[k] for k in kept]


def note_all_skipped(runs, skip_marker, out):
    """--out with only the skip marker, which says that nothing was merged."""
    note = (f"every chromosome was skipped ({len(runs)} runs, each with its {skip_marker}): "
            "no genome-wide tables")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, skip_marker), "w", encoding="utf-8", newline="\n") as f:
        f.write(note + "\n")
    print(f"{PROGRAM}: note: {note}", file=sys.stderr)


def merge(runs, bins, out):
    analysed_runs = [run for run in runs if isinstance(run, str)]
    first = analysed_runs[0]
    names = table_names(first)
    if not names:
        raise MergeError(f"'{first}' holds no result table")
    for run in analysed_runs[1:]:
        if table_names(run) != names:
            raise MergeError(f"'{run}' holds other result tables than '{first}'")
    os.makedirs(out, exist_ok=True)
    for name in names:
        merge_table(name, runs, out)
    if bins:
        concatenate(bins, os.path.join(out, MERGED_BINS))
    # The merged tables are a run's results: they end with its marker.
    program = listed_output(names[0]).program
    with open(os.path.join(out, output_name(program, COMPLETE)), "w", encoding="utf-8") as f:
        f.write(f"{program} tables merged from {len(analysed_runs)} runs\n")


def main(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=__doc__)
    p.add_argument("--runs", nargs="+", required=True, metavar="DIR",
                   help="result folders, one per chromosome, in genome order")
    p.add_argument("--bins", nargs="*", default=[], metavar="BED",
                   help="the bin files of the same chromosomes, in the same order")
    p.add_argument("--out", required=True, metavar="DIR", help="output folder")
    p.add_argument("--skip-marker", metavar="NAME",
                   help="leave out the runs (and their bin files) that hold a file NAME")
    args = p.parse_args(argv)
    try:
        runs, bins = analysed(args.runs, args.bins, args.skip_marker)
        if runs:
            merge(runs, bins, args.out)
        else:
            note_all_skipped(args.runs, args.skip_marker, args.out)
    except (MergeError, OSError) as e:
        print(f"{PROGRAM}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
