"""Merges the per-chromosome result tables of one program into genome-wide ones.

Every result table of the first run (an output of kind bin, compartment or
pair table in the programs' outputs list) is written to --out under the same
name: its header once, then the data lines of each run in the order given. A
table must start with its '#chro' header. Outputs without coordinates
(background scores, factors, parameters.log) and files that are no output are
left out. The bin files given with --bins are concatenated into --out/bins.bed.
A run holding the --skip-marker file (a chromosome the program refused) is
left out, with its bins, and so is a run whose folder does not exist (one
the workflow did not start). When such a run is part of a chromosome that
other runs analysed (an arm of a run per arm), its bins are kept instead,
with N/A in every bin table, as bins the program left out: every table then
holds the whole chromosome.
"""

import argparse
import os
import sys

from ..runfiles import MERGED_BINS, listed_output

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


def left_out_rows(bins, header, example):
    """The lines of a bin table for the bins of a bin file that the program
    did not analyse: N/A in every column, ends at start + the first bin's
    width (as the programs write them), a final tab when the table's lines
    have one."""
    columns = len(header.rstrip("\n").split("\t")) - 3
    tail = "\t" if example.rstrip("\n").endswith("\t") else ""
    rows = [line.split()[:3] for line in bins]
    width = int(rows[0][2]) - int(rows[0][1])
    return [f"{chrom}\t{start}\t{int(start) + width}\t" + "\t".join(["N/A"] * columns)
            + tail + "\n" for chrom, start, _ in rows]


def merge_table(name, runs, out):
    """runs: result folders, or the lines of the bin file of a run to fill with N/A."""
    analysed = [run for run in runs if isinstance(run, str)]
    header = None
    with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as merged:
        for run in runs:
            if not isinstance(run, str):
                if listed_output(name).kind != "pair table":
                    with open(os.path.join(analysed[0], name), encoding="utf-8") as f:
                        merged.writelines(left_out_rows(run, f.readline(), f.readline()))
                continue
            path = os.path.join(run, name)
            with open(path, encoding="utf-8") as f:
                first = f.readline()
                if header is None:
                    header = first
                    merged.write(header)
                elif first != header:
                    raise MergeError(f"'{path}' line 1: header differs from that of "
                                     f"'{os.path.join(analysed[0], name)}'")
                for line in f:
                    merged.write(line)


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
        raise MergeError(f"every run was skipped ({skip_marker} in each of them): nothing to merge")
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
        merge(*analysed(args.runs, args.bins, args.skip_marker), args.out)
    except (MergeError, OSError) as e:
        print(f"{PROGRAM}: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
