"""Merges the per-chromosome result tables of one program into genome-wide ones.

Every result table of the first run (an output of kind bin, compartment or
pair table in the programs' outputs list) is written to --out under the same
name: its header once, then the data lines of each run in the order given. A
table must start with its '#chro' header. Outputs without coordinates
(background scores, factors, parameters.log) and files that are no output are
left out. The bin files given with --bins are concatenated into --out/bins.bed.
A run holding the --skip-marker file (a chromosome the program refused) is
left out, with its bins.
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


def merge_table(name, runs, out):
    header = None
    with open(os.path.join(out, name), "w", encoding="utf-8", newline="\n") as merged:
        for run in runs:
            path = os.path.join(run, name)
            with open(path, encoding="utf-8") as f:
                first = f.readline()
                if header is None:
                    header = first
                    merged.write(header)
                elif first != header:
                    raise MergeError(f"'{path}' line 1: header differs from that of "
                                     f"'{os.path.join(runs[0], name)}'")
                for line in f:
                    merged.write(line)


def concatenate(paths, target):
    with open(target, "w", encoding="utf-8", newline="\n") as merged:
        for path in paths:
            with open(path, encoding="utf-8") as f:
                for line in f:
                    merged.write(line)


def analysed(runs, bins, skip_marker):
    """The runs (and their bin files) that do not hold the skip marker."""
    if skip_marker is None:
        return runs, bins
    kept = [k for k, run in enumerate(runs) if not os.path.exists(os.path.join(run, skip_marker))]
    if not kept:
        raise MergeError(f"every run was skipped ({skip_marker} in each of them): nothing to merge")
    return [runs[k] for k in kept], [bins[k] for k in kept if k < len(bins)]


def merge(runs, bins, out):
    names = table_names(runs[0])
    if not names:
        raise MergeError(f"'{runs[0]}' holds no result table")
    for run in runs[1:]:
        if table_names(run) != names:
            raise MergeError(f"'{run}' holds other result tables than '{runs[0]}'")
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
