#!/usr/bin/python3
"""Helpers of bench/boundary-accuracy.sh.

  boundary_accuracy.py report DIR
      the tables of every run under DIR/out/<set>/<run>/ and of the
      insulation rule against the planted truth of DIR/sets/<set>/ (a set
      whose set.txt says kind=null is two halves of one map: every
      differential call is false)

A differential call is right when it lies within one bin of a bin where the
two cell types' planted boundaries differ (a created or deleted boundary, or
either end of a shift); a planted difference is found when a call lies
within one bin of it. A cell type's boundaries (the summits of its
significant boundaries, or the insulation rule's minima) are scored the
same way against its planted TAD starts; a call near the edge of a shared
sub-domain (truth.tsv: subtad) and near no TAD start is a real but nested
boundary and is counted neither right nor wrong.
"""

import argparse
import os
import re
import sys

import numpy as np

# Result file names come from the programs' list of their outputs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from kaven_tools.runfiles import output_name, pairs  # noqa: E402

PROGRAM = "kaven-boundary"
SIGNIFICANT = output_name(PROGRAM, "significant_boundaries")
SUMMITS = output_name(PROGRAM, "summits")
TOLERANCE = 1

# The runs of every set (folder under out/<set>/, column heading): each pair
# test with the coverage rule of the region filter, and effect also with the
# default rule, which refuses shallow maps.
RUNS = [("summit", "summit"), ("effect", "effect"), ("calibrated", "calibrated"),
        ("effect-neighbours", "effect nbrs")]
INSULATION = "insulation"
LABEL, COLUMN = 44, 19  # widths of the report's row labels and columns

# Set families in the order of the report: make_example.py --realistic, the
# same with one of its parts off, the plain model.
FAMILIES = ["realistic", "no-visibility", "no-dispersion", "no-subtads", "no-spread", "plain"]

# The insulation baseline: the diamond of INSULATION_BINS × INSULATION_BINS
# pairs that straddles the gap before a bin, as log2 of its share of the mean
# diamond; a boundary is a minimum within ±MINIMUM_RADIUS bins at most
# BOUNDARY_LEVEL; a differential call is a boundary of one cell type with no
# boundary of the other within ±MINIMUM_RADIUS bins whose insulation differs
# by at least DIFFERENCE. The report runs it with a diamond of DIAMOND_BP
# (12 bins at 40 kb), wider than the smallest TADs as in common use.
INSULATION_BINS = 5
DIAMOND_BP = 500000
MINIMUM_RADIUS = 2
BOUNDARY_LEVEL = -0.3
DIFFERENCE = 0.3


def read_contacts(path):
    """Columns i, j, count of a contact file, with i <= j."""
    table = np.loadtxt(path, dtype=np.int64, ndmin=2)
    i, j = table[:, 0], table[:, 1]
    return np.minimum(i, j), np.maximum(i, j), table[:, 2]


def read_tree(set_dir):
    """[(cell, contact file)] of the leaves, in tree order."""
    leaves = []
    with open(os.path.join(set_dir, "example.tree")) as f:
        for line in f:
            _, _, name, contacts = line.rstrip("\n").split("\t")
            if contacts != "N/A":
                leaves.append((name, contacts))
    return leaves


def bin_count(set_dir):
    with open(os.path.join(set_dir, "example.bed")) as f:
        return sum(1 for line in f if line.strip())


def bin_size(set_dir):
    with open(os.path.join(set_dir, "example.bed")) as f:
        _, start, end, _ = f.readline().split("\t")
    return int(end) - int(start)


def planted_boundaries(set_dir, cells):
    """{cell: set of bins that start a TAD (bin 0 left out)}."""
    shared = set()
    changes = []
    with open(os.path.join(set_dir, "truth.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            kind, cell, bins, _, description = line.rstrip("\n").split("\t")
            first = int(bins.partition("-")[0])
            if kind == "tad" and first > 0:
                shared.add(first)
            elif kind == "boundary_deleted":
                changes.append((cell, [first], []))
            elif kind == "boundary_created":
                changes.append((cell, [], [first]))
            elif kind == "boundary_shifted":
                old = int(description.split()[4])
                changes.append((cell, [old], [first]))
    truth = {cell: set(shared) for cell in cells}
    for cell, removed, added in changes:
        truth[cell] -= set(removed)
        truth[cell] |= set(added)
    return truth


def pair_calls(run_dir, size):
    """{(first, second): sorted bins} from the pair files of a run."""
    calls = {}
    with open(os.path.join(run_dir, SIGNIFICANT)) as f:
        cells = [c for c in f.readline().rstrip("\n").split("\t")[3:] if c]
    for first, second in pairs(cells):
        path = os.path.join(run_dir, output_name(PROGRAM, "pair", first=first, second=second))
        if not os.path.exists(path):
            continue
        with open(path) as f:
            next(f)
            calls[first, second] = sorted(int(line.split("\t")[1]) // size
                                          for line in f if line.strip())
    return calls


def near(bins, targets):
    """How many of bins lie within TOLERANCE bins of one of targets."""
    targets = np.asarray(sorted(targets))
    if len(targets) == 0:
        return 0
    hits = 0
    for b in bins:
        k = np.searchsorted(targets, b - TOLERANCE)
        hits += k < len(targets) and targets[k] <= b + TOLERANCE
    return int(hits)


def score_calls(calls, truth):
    """(calls, right calls, planted differences, found ones) pooled over pairs."""
    totals = np.zeros(4, dtype=int)
    for (a, b), bins in calls.items():
        planted = truth[a] ^ truth[b]
        totals += (len(bins), near(bins, planted), len(planted), near(planted, bins))
    return totals


def precision_recall_f1(totals):
    called, right, planted, found = totals
    precision = right / called if called else float("nan")
    recall = found / planted if planted else float("nan")
    f1 = 2 * precision * recall / (precision + recall) if precision + recall > 0 else 0.0
    return precision, recall, f1


def insulation(contacts, n, w=INSULATION_BINS):
    """log2 of each bin's diamond over the mean diamond (nan where it does not fit).

    The diamond of bin b holds the pairs i < b <= j with b - i <= w and
    j - b < w; a pair (i, j) lies in the diamonds of bins max(i + 1, j - w + 1)
    to min(j, i + w), added up as a difference array.
    """
    i, j, counts = contacts
    first = np.maximum(i + 1, j - w + 1)
    last = np.minimum(j, i + w)
    inside = (i < j) & (first <= last)
    change = np.bincount(first[inside], counts[inside], minlength=n + 1) \
        - np.bincount(last[inside] + 1, counts[inside], minlength=n + 2)[:n + 1]
    score = np.cumsum(change)[:n]
    score[:w] = np.nan
    score[n - w + 1:] = np.nan
    mean = np.nanmean(score)
    with np.errstate(divide="ignore"):
        return np.log2(score / mean)


def insulation_boundaries(score):
    """Bins that are a minimum of score within ±MINIMUM_RADIUS at most BOUNDARY_LEVEL."""
    n, r = len(score), MINIMUM_RADIUS
    filled = np.where(np.isnan(score), np.inf, score)
    found = set()
    for b in range(n):
        if filled[b] > BOUNDARY_LEVEL:
            continue
        if filled[b] == filled[max(0, b - r):b + r + 1].min():
            found.add(b)
    return found


def baseline_calls(set_dir, w=INSULATION_BINS):
    """{(first, second): sorted bins} of the insulation baseline."""
    return baseline(set_dir, w)[1]


def baseline(set_dir, w):
    """({cell: boundaries}, {(first, second): sorted bins}) of the insulation
    rule with a diamond of w bins."""
    n = bin_count(set_dir)
    leaves = read_tree(set_dir)
    scores = {cell: insulation(read_contacts(os.path.join(set_dir, path)), n, w)
              for cell, path in leaves}
    boundaries = {cell: insulation_boundaries(s) for cell, s in scores.items()}
    calls = {}
    for x, (a, _) in enumerate(leaves):
        for b, _ in leaves[x + 1:]:
            bins = []
            for one, other in ((a, b), (b, a)):
                for k in boundaries[one]:
                    alone = not any(abs(k - m) <= MINIMUM_RADIUS for m in boundaries[other])
                    if alone and abs(scores[one][k] - scores[other][k]) >= DIFFERENCE:
                        bins.append(k)
            calls[a, b] = sorted(bins)
    return boundaries, calls


def read_description(set_dir):
    with open(os.path.join(set_dir, "set.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def summits(run_dir, size):
    """{cell: set of bins that are summits of its significant boundaries}."""
    with open(os.path.join(run_dir, SUMMITS)) as f:
        cells = [c for c in f.readline().rstrip("\n").split("\t")[3:] if c]
        found = {c: set() for c in cells}
        for line in f:
            fields = line.rstrip("\t\n").split("\t")
            for c, value in zip(cells, fields[3:]):
                if value == "1":
                    found[c].add(int(fields[1]) // size)
    return found


def subdomain_edges(set_dir):
    """Both edges (first bin in, first bin after) of every shared sub-domain."""
    edges = set()
    with open(os.path.join(set_dir, "truth.tsv")) as f:
        for line in f:
            kind, _, bins, *_ = line.split("\t")
            if kind == "subtad":
                first, _, last = bins.partition("-")
                edges |= {int(first), int(last or first) + 1}
    return edges


def score_boundaries(found, truth, ignored):
    """(calls, right calls, planted boundaries, found ones) pooled over cell
    types; a call near an ignored bin and near no planted boundary is left out."""
    totals = np.zeros(4, dtype=int)
    for cell, bins in found.items():
        planted = truth[cell]
        counted = [b for b in sorted(bins) if near([b], planted) or not near([b], ignored)]
        totals += (len(counted), near(counted, planted), len(planted), near(planted, counted))
    return totals


def filter_kept(run_dir):
    """(bins kept, bins) by the run's region filter, from its console, or None."""
    with open(os.path.join(run_dir, "console.txt")) as f:
        match = re.search(r"\(Filtered out (\d+)/(\d+) regions", f.read())
    return (int(match[2]) - int(match[1]), int(match[2])) if match else None


def run_status(run_dir):
    """ok, refused (exit status 3: nothing to analyse), failed or missing."""
    try:
        with open(os.path.join(run_dir, "status")) as f:
            status = f.read().strip()
    except FileNotFoundError:
        return "missing"
    return {"0": "ok", "3": "refused"}.get(status, "failed")


def diamond_bins(set_dir):
    return max(1, DIAMOND_BP // bin_size(set_dir))


def result(root, name, method, null):
    """A method's outcome on a set: status, differential and boundary totals
    (on a null set: calls, boundaries), the filter's (kept, bins)."""
    set_dir = os.path.join(root, "sets", name)
    if method == INSULATION:
        status, kept = "ok", None
        found, calls = baseline(set_dir, diamond_bins(set_dir))
    else:
        run_dir = os.path.join(root, "out", name, method)
        status = run_status(run_dir)
        kept = filter_kept(run_dir) if status in ("ok", "refused") else None
        if status != "ok":
            return {"status": status, "kept": kept}
        size = bin_size(set_dir)
        found, calls = summits(run_dir, size), pair_calls(run_dir, size)
    if null:
        return {"status": status, "kept": kept, "calls": sum(len(b) for b in calls.values()),
                "boundaries": sum(len(b) for b in found.values())}
    cells = [c for c, _ in read_tree(set_dir)]
    truth = planted_boundaries(set_dir, cells)
    return {"status": status, "kept": kept, "diff": score_calls(calls, truth),
            "cells": score_boundaries(found, truth, subdomain_edges(set_dir))}


def cell(values):
    return " ".join(f"{v:.2f}" if v == v else " -  " for v in values)


def pooled(results, key):
    """Totals of key over the results that have them; None when none has."""
    have = [r[key] for r in results if key in r]
    return sum(have) if have else None


def prf_text(totals, statuses):
    if totals is None:
        return "refused" if "refused" in statuses else "n/a"
    text = cell(precision_recall_f1(totals))
    return text + ("*" if "refused" in statuses or "failed" in statuses else " ")


def kept_text(results):
    """Mean share of the bins the region filter kept, over the runs that report it."""
    shares = [k / n for k, n in (r["kept"] for r in results if r["kept"])]
    return f"{100 * np.mean(shares):.0f}%" if shares else "-"


def read_sets(root):
    names = sorted(os.listdir(os.path.join(root, "sets")))
    return {name: read_description(os.path.join(root, "sets", name)) for name in names}


def group_key(d):
    """Rows of one set family at one resolution and depth, deepest last."""
    return (FAMILIES.index(d["family"]), -int(d["binsize"]), int(d["bins"]), int(d["depth"]))


def group_label(d):
    return (f"{d['family']:<13} {d['bins']:>4} x {int(d['binsize']) // 1000} kb "
            f"{int(d['depth']):>5,}/bin")


def methods():
    return [run for run, _ in RUNS] + [INSULATION]


def headings():
    return [heading for _, heading in RUNS] + [f"insulation {DIAMOND_BP // 1000} kb"]


def table(rows, key, title):
    """One line per row label: each method's precision, recall, F1 of key."""
    print(title)
    print(f"{'':<{LABEL}}" + "".join(f"{h:^{COLUMN}}" for h in headings()))
    print(f"{'':<{LABEL}}" + "".join(f"{'prec rec  F1':^{COLUMN}}" for _ in headings()))
    for label, by_method in rows:
        print(f"{label:<{LABEL}}" + "".join(
            f"{prf_text(pooled(rs, key), [r['status'] for r in rs]):^{COLUMN}}"
            for rs in (by_method[m] for m in methods())))


def planted_report(root, sets):
    names = sorted((n for n, d in sets.items() if d["kind"] == "planted"),
                   key=lambda n: (group_key(sets[n]), int(sets[n]["seed"])))
    results = {n: {m: [result(root, n, m, False)] for m in methods()} for n in names}
    groups = {}
    for n in names:
        label = group_label(sets[n])
        for m in methods():
            groups.setdefault(label, {m: [] for m in methods()})[m] += results[n][m]
    seeds = [(f"{group_label(sets[n])} seed {sets[n]['seed']}", results[n]) for n in names
             if sets[n]["family"] in ("realistic", "plain")]
    print("refused: the region filter kept too little to analyse (exit status 3); * pooled "
          "over the seeds whose runs were not refused")
    print()
    table(seeds, "diff", "Differential boundaries, per set: precision, recall, F1 (±1 bin, "
          "pooled over the pairs of cell types)")
    print()
    table(list(groups.items()), "diff", "Differential boundaries, pooled over the seeds")
    print()
    table(list(groups.items()), "cells", "Boundaries of each cell type (the summits of its "
          "significant boundaries; the insulation rule's minima), pooled over cell types and seeds")
    print()
    print("Bins the region filter kept (mean over the runs of the seeds; "
          "refused: runs that found nothing to analyse)")
    print(f"{'':<{LABEL}}" + "".join(f"{h:>{COLUMN}}" for h in headings()[:-1]))
    for label, by_method in groups.items():
        print(f"{label:<{LABEL}}" + "".join(
            f"{kept_text(rs) + refusals(rs):>{COLUMN}}" for rs in (by_method[m] for m, _ in RUNS)))


def refusals(results):
    refused = sum(r["status"] == "refused" for r in results)
    failed = sum(r["status"] in ("failed", "missing") for r in results)
    return (f" ({refused} refused)" if refused else "") + (f" ({failed} FAILED)" if failed else "")


def null_report(root, sets):
    names = sorted((n for n, d in sets.items() if d["kind"] == "null"),
                   key=lambda n: group_key(sets[n]))
    print("Null sets: Bcell of seed 1 split binomially into two halves; every differential "
          "call is false.")
    print("calls / boundaries of the two halves (kept: bins the region filter kept)")
    print(f"{'':<{LABEL}}" + "".join(f"{h:>{COLUMN}}" for h in headings()))
    for n in names:
        cells = []
        for m in methods():
            r = result(root, n, m, True)
            if r["status"] != "ok":
                cells.append(r["status"])
                continue
            kept = f" {100 * r['kept'][0] / r['kept'][1]:.0f}%" if r["kept"] else ""
            cells.append(f"{r['calls']}/{r['boundaries']}{kept}")
        print(f"{group_label(sets[n]):<{LABEL}}" + "".join(f"{c:>{COLUMN}}" for c in cells))


def run_times(root, sets):
    """Wall seconds of each run kind, summed over the sets."""
    seconds = {run: 0.0 for run, _ in RUNS}
    for name in sets:
        for run, _ in RUNS:
            path = os.path.join(root, "out", name, run, "seconds")
            if os.path.exists(path):
                with open(path) as f:
                    seconds[run] += float(f.read())
    return ", ".join(f"{heading} {seconds[run]:.0f} s" for run, heading in RUNS)


def report(args):
    sets = read_sets(args.dir)
    planted_report(args.dir, sets)
    print()
    null_report(args.dir, sets)
    print()
    print(f"Program run time at -j 2, summed over {len(sets)} sets: {run_times(args.dir, sets)}")

def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("report")
    r.add_argument("dir")
    args = p.parse_args(argv)
    {"report": report}[args.command](args)


if __name__ == "__main__":
    main(sys.argv[1:])
