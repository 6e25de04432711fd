#!/usr/bin/python3
"""Helpers of bench/boundary-accuracy.sh.

  boundary_accuracy.py report DIR
      the table of every run under DIR/out/<set>/<run>/ and of the insulation
      baseline against the planted truth of DIR/sets/<set>/ (sets whose name
      starts with null- count their differential calls only: every call
      between two halves of one map is false)

A call is right when it lies within one bin of a bin where the two cell
types' planted boundaries differ (a created or deleted boundary, or either
end of a shift); a planted difference is found when a call lies within one
bin of it.
"""

import argparse
import os
import sys

import numpy as np

# Result file names come from the programs' list of their outputs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from kaven_tools.runfiles import output_name, pairs  # noqa: E402

PROGRAM = "kaven-boundary"
SIGNIFICANT = output_name(PROGRAM, "significant_boundaries")
TESTS = ["summit", "effect"]
TOLERANCE = 1

# The insulation baseline: the diamond of INSULATION_BINS × INSULATION_BINS
# pairs that straddles the gap before a bin, as log2 of its share of the mean
# diamond; a boundary is a minimum within ±MINIMUM_RADIUS bins at most
# BOUNDARY_LEVEL; a differential call is a boundary of one cell type with no
# boundary of the other within ±MINIMUM_RADIUS bins whose insulation differs
# by at least DIFFERENCE.
INSULATION_BINS = 5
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


def planted_changes(set_dir):
    """{bin: kind of the planted change there} over all cell types."""
    kinds = {}
    with open(os.path.join(set_dir, "truth.tsv")) as f:
        for line in f:
            kind, cell, bins, _, description = line.rstrip("\n").split("\t")
            if kind in ("boundary_deleted", "boundary_created"):
                kinds[int(bins)] = kind.split("_")[1]
            elif kind == "boundary_shifted":
                kinds[int(bins)] = kinds[int(description.split()[4])] = "shifted"
    return kinds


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


def lost_differences(summit, effect, truth):
    """Planted differences that summit finds and effect does not, as [bin]."""
    lost = []
    for pair, bins in summit.items():
        planted = truth[pair[0]] ^ truth[pair[1]]
        lost += [b for b in planted if near([b], bins) and not near([b], effect.get(pair, []))]
    return lost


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


def insulation(contacts, n):
    """log2 of each bin's diamond over the mean diamond (nan where it does not fit).

    The diamond of bin b holds the pairs i < b <= j with b - i <= w and
    j - b < w; a pair (i, j) lies in the diamonds of bins max(i + 1, j - w + 1)
    to min(j, i + w), added up as a difference array.
    """
    i, j, counts = contacts
    w = INSULATION_BINS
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


def baseline_calls(set_dir):
    """{(first, second): sorted bins} of the insulation baseline."""
    n = bin_count(set_dir)
    leaves = read_tree(set_dir)
    scores = {cell: insulation(read_contacts(os.path.join(set_dir, path)), n)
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
    return calls


def read_description(set_dir):
    with open(os.path.join(set_dir, "set.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def set_key(description):
    return (int(description["bins"]), int(description["depth"]),
            float(description["tad gain"]), float(description.get("spread", 0)),
            int(description["seed"]))


def gain_text(gain, spread):
    """A set's TAD gain, with the spread of its TADs' strengths when they vary."""
    return f"{gain:g}" + (f"±{spread * 100:.0f}%" if spread else "")


def cell(values):
    return " ".join(f"{v:.2f}" if v == v else " -  " for v in values)


def report(args):
    root = args.dir
    sets = sorted(os.listdir(os.path.join(root, "sets")))
    descriptions = {s: read_description(os.path.join(root, "sets", s)) for s in sets}
    planted = sorted((s for s in sets if not s.startswith("null-")),
                     key=lambda s: set_key(descriptions[s]))
    nulls = sorted((s for s in sets if s.startswith("null-")),
                   key=lambda s: int(descriptions[s]["bins"]))
    methods = TESTS + ["insulation"]
    print("Planted sets: differential boundary precision, recall, F1 (±1 bin, all pairs pooled)")
    print(f"{'bins':>5} {'contacts/bin':>12} {'TAD gain':>8} {'seed':>4}  "
          + "  ".join(f"{m:^14}" for m in methods) + "  effect beats insulation")
    print(f"{'':>5} {'':>12} {'':>8} {'':>4}  "
          + "  ".join(f"{'prec rec  F1':^14}" for _ in methods))
    f1s = {m: [] for m in methods}
    groups = {}
    lost = {}
    for name in planted:
        set_dir = os.path.join(root, "sets", name)
        d = descriptions[name]
        leaves = [c for c, _ in read_tree(set_dir)]
        truth = planted_boundaries(set_dir, leaves)
        size = bin_size(set_dir)
        row = {}
        for test in TESTS:
            out = os.path.join(root, "out", name, test)
            if os.path.exists(os.path.join(out, SIGNIFICANT)):
                row[test] = precision_recall_f1(score_calls(pair_calls(out, size), truth))
        row["insulation"] = precision_recall_f1(score_calls(baseline_calls(set_dir), truth))
        runs = [os.path.join(root, "out", name, test) for test in TESTS]
        if all(os.path.exists(os.path.join(out, SIGNIFICANT)) for out in runs):
            kinds = planted_changes(set_dir)
            for b in lost_differences(*(pair_calls(out, size) for out in runs), truth):
                lost[kinds.get(b, "other")] = lost.get(kinds.get(b, "other"), 0) + 1
        for m, values in row.items():
            f1s[m].append(values[2])
            groups.setdefault(set_key(d)[:4], {}).setdefault(m, []).append(values[2])
        beats = ("yes" if row["effect"][2] > row["insulation"][2] else "NO") \
            if "effect" in row else "n/a"
        gain = gain_text(*set_key(d)[2:4])
        print(f"{d['bins']:>5} {int(d['depth']):>12,} {gain:>8} {d['seed']:>4}  "
              + "  ".join(f"{cell(row[m]) if m in row else 'n/a':^14}" for m in methods)
              + f"  {beats}")
    print()
    print("Mean F1 per set (over its seeds)")
    print(f"{'bins':>5} {'contacts/bin':>12} {'TAD gain':>8}  " + "  ".join(f"{m:>10}" for m in methods))
    for (bins, depth, gain, spread), by_method in sorted(groups.items()):
        print(f"{bins:>5} {depth:>12,} {gain_text(gain, spread):>8}  "
              + "  ".join(f"{np.mean(by_method[m]):>10.3f}" if m in by_method else f"{'n/a':>10}"
                          for m in methods))
    print(f"{'all':>5} {'':>12} {'':>8}  "
          + "  ".join(f"{np.mean(f1s[m]):>10.3f}" if f1s[m] else f"{'n/a':>10}" for m in methods))
    print()
    print("Planted differences found by summit and lost by effect, all sets and pairs: "
          + (", ".join(f"{count} {kind}" for kind, count in sorted(lost.items())) or "none"))
    print()
    print("Null sets: bins called differential between the two halves of one map (all false)")
    print(f"{'bins':>5} {'contacts/bin':>12} {'source':>26}  " + "  ".join(f"{m:>10}" for m in methods))
    for name in nulls:
        set_dir = os.path.join(root, "sets", name)
        d = descriptions[name]
        size = bin_size(set_dir)
        n = bin_count(set_dir)
        counts = []
        for test in TESTS:
            out = os.path.join(root, "out", name, test)
            if not os.path.exists(os.path.join(out, SIGNIFICANT)):
                counts.append("n/a")
                continue
            called = sum(len(b) for b in pair_calls(out, size).values())
            counts.append(f"{called} ({100 * called / n:.2f}%)")
        called = sum(len(b) for b in baseline_calls(set_dir).values())
        counts.append(f"{called} ({100 * called / n:.2f}%)")
        print(f"{d['bins']:>5} {int(d['depth']):>12,} {d['source']:>26}  "
              + "  ".join(f"{c:>10}" for c in counts))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("report")
    r.add_argument("dir")
    args = p.parse_args(argv)
    {"report": report}[args.command](args)


if __name__ == "__main__":
    main(sys.argv[1:])
