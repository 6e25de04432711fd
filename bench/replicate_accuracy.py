#!/usr/bin/python3
"""Helpers of bench/replicate-accuracy.sh.

  replicate_accuracy.py sum SET OUT
      the replicates of every condition of SET summed into one map per
      condition, in OUT, with a tree whose leaves are the conditions
  replicate_accuracy.py split-real COOL OUT --seed S [--min-bins B]
      a real null: every chromosome of COOL (at least B bins, and as many
      contacts) as one set
      OUT/<chrom>/, its counts split binomially into four replicates, two
      "conditions" of two replicates each
  replicate_accuracy.py report DIR
      the table of every set of DIR/sets/ against its planted truth, for the
      three analyses of DIR/out/<set>/<analysis>/<program>/

The three analyses of one set, all at the level of conditions:
  replicates  --replicates: one pair file per pair of conditions
  summed      the replicates summed per condition, one map per condition
  leaf pairs  every leaf pair across two conditions tested as two cell types;
              a bin is called for the two conditions when a majority of
              their n_a × n_b leaf pairs call it (boundaries: a call within
              ±1 bin; of a stretch of such bins the one most leaf pairs call
              exactly, the first on ties; compartments: the bin itself)

Boundary calls are right within ±1 bin of a planted difference, compartment
calls on a bin whose planted compartments differ (as in boundary_accuracy.py
and accuracy.py, whose readers of the truth this uses).
"""

import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import accuracy  # noqa: E402
import boundary_accuracy  # noqa: E402
from kaven_tools import runfiles  # noqa: E402

ANALYSES = ["replicates", "summed", "leaf pairs"]
PROGRAMS = {"boundary": "kaven-boundary", "compartment": "kaven-compartment"}


def analysis_dir(root, name, analysis, kind):
    return os.path.join(root, "out", name, analysis.replace(" ", "-"), kind)


# ---------------------------------------------------------------- sets

def conditions_of(set_dir):
    """[(condition, [(replicate, contact file)])] of a set's tree, in task order."""
    nodes = runfiles.read_tree_file(os.path.join(set_dir, "example.tree"))
    by_number = {n.number: n for n in nodes}
    groups = {}
    for leaf in runfiles.tree_leaves(nodes):
        condition = by_number[leaf.parent].name
        groups.setdefault(condition, []).append((leaf.name, leaf.file))
    return list(groups.items())


def summed_tree_text(set_dir, files):
    """The set's tree with each condition a leaf (contact file files[name]) and
    its replicates left out; node numbers follow the new line order."""
    nodes = runfiles.read_tree_file(os.path.join(set_dir, "example.tree"))
    leaves = {n.number for n in runfiles.tree_leaves(nodes)}
    kept = [n for n in nodes if n.number not in leaves]
    kept.sort(key=lambda n: n.name not in files)  # conditions first, in tree order
    number = {n.number: k + 1 for k, n in enumerate(kept)}
    return "".join(f"{number[n.number]}\t{number.get(n.parent, 0)}\t{n.name}\t"
                   f"{files.get(n.name, 'N/A')}\n" for n in kept)


def sum_replicates(args):
    os.makedirs(args.out, exist_ok=True)
    files = {}
    for condition, replicates in conditions_of(args.set):
        i, j, counts = (np.concatenate(columns) for columns in
                        zip(*(accuracy.read_contacts(os.path.join(args.set, path))
                             for _, path in replicates)))
        width = int(max(i.max(), j.max())) + 1
        keys, where = np.unique(np.minimum(i, j) * width + np.maximum(i, j), return_inverse=True)
        files[condition] = f"{condition}.contacts.txt"
        accuracy.write_contacts(os.path.join(args.out, files[condition]), keys // width,
                                keys % width, np.bincount(where, counts).astype(np.int64))
    with open(os.path.join(args.out, "example.tree"), "w") as f:
        f.write(summed_tree_text(args.set, files))
    os.symlink(os.path.join(os.path.abspath(args.set), "example.bed"),
               os.path.join(args.out, "example.bed"))


def split_real(args):
    import cooler
    rng = np.random.default_rng(args.seed)
    c = cooler.Cooler(args.cool)
    size = c.binsize
    for chrom in c.chromnames:
        bins = c.bins().fetch(chrom)
        if len(bins) < args.min_bins:
            continue
        offset = int(bins.index[0])
        pixels = c.pixels().fetch(chrom)
        pixels = pixels[pixels["bin2_id"] - offset < len(bins)]
        if pixels["count"].sum() < len(bins):  # an empty chromosome (chrY of a female cell)
            continue
        i = pixels["bin1_id"].to_numpy() - offset
        j = pixels["bin2_id"].to_numpy() - offset
        parts = rng.multinomial(pixels["count"].to_numpy(), [0.25] * 4)
        out = os.path.join(args.out, chrom)
        os.makedirs(out, exist_ok=True)
        names = ["half1_r1", "half1_r2", "half2_r1", "half2_r2"]
        for k, name in enumerate(names):
            accuracy.write_contacts(os.path.join(out, f"{name}.contacts.txt"), i, j, parts[:, k])
        with open(os.path.join(out, "example.tree"), "w") as f:
            f.write("".join(f"{k + 1}\t{5 + k // 2}\t{name}\t{name}.contacts.txt\n"
                            for k, name in enumerate(names)))
            f.write("5\t7\thalf1\tN/A\n6\t7\thalf2\tN/A\n7\t0\troot\tN/A\n")
        with open(os.path.join(out, "example.bed"), "w") as f:
            f.writelines(f"{chrom}\t{k * size}\t{min((k + 1) * size, int(c.chromsizes[chrom]))}"
                         f"\t{k}\n" for k in range(len(bins)))
        with open(os.path.join(out, "set.txt"), "w") as f:
            f.write(f"bins={len(bins)}\nsource={os.path.basename(args.cool)} {chrom}\n")


# ---------------------------------------------------------------- calls

def pair_bins(run_dir, program, first, second, size):
    """Sorted bins of one pair file of a run."""
    path = os.path.join(run_dir, runfiles.output_name(program, "pair", first=first,
                                                      second=second))
    return sorted(row.start // size for row in runfiles.read_pair_table(path))


def majority_bins(leaf_calls, tolerance):
    """Bins called by more than half of leaf_calls (lists of bins), a call
    counting within ±tolerance bins; with a tolerance, of each stretch of
    such bins only the one most lists call exactly (the first on ties)."""
    if not leaf_calls:
        return []
    top = max((max(calls) for calls in leaf_calls if calls), default=-1) + tolerance + 1
    near = np.zeros(top + 1, dtype=int)
    exact = np.zeros(top + 1, dtype=int)
    for calls in leaf_calls:
        hit = np.zeros(top + 1, dtype=bool)
        for b in calls:
            hit[max(0, b - tolerance):b + tolerance + 1] = True
            exact[b] += 1
        near += hit
    called = [int(b) for b in np.flatnonzero(2 * near > len(leaf_calls))]
    if tolerance == 0:
        return called
    chosen, stretch = [], []
    for b in called + [None]:
        if stretch and (b is None or b != stretch[-1] + 1):
            chosen.append(max(stretch, key=lambda k: (exact[k], -k)))
            stretch = []
        if b is not None:
            stretch.append(b)
    return chosen


def condition_calls(root, name, analysis, kind, conditions, size):
    """{(condition a, condition b): sorted bins} of one analysis of a set."""
    program = PROGRAMS[kind]
    run_dir = analysis_dir(root, name, analysis, kind)
    calls = {}
    for k, (a, replicates_a) in enumerate(conditions):
        for b, replicates_b in conditions[k + 1:]:
            if analysis == "leaf pairs":
                leaf_calls = [pair_bins(run_dir, program, x, y, size)
                              for x, _ in replicates_a for y, _ in replicates_b]
                calls[a, b] = majority_bins(leaf_calls,
                                            boundary_accuracy.TOLERANCE if kind == "boundary"
                                            else 0)
            else:
                calls[a, b] = pair_bins(run_dir, program, a, b, size)
    return calls


def finished(root, name, analysis, kind):
    key = "summits" if kind == "boundary" else "clusters"
    return os.path.exists(os.path.join(analysis_dir(root, name, analysis, kind),
                                       runfiles.output_name(PROGRAMS[kind], key)))


# ---------------------------------------------------------------- scores

def compartment_totals(calls, truth):
    """(calls, right calls, planted bins, found bins) pooled over pairs."""
    totals = np.zeros(4, dtype=int)
    for (a, b), bins in calls.items():
        planted = {k for k in range(len(truth[a])) if truth[a][k] != truth[b][k]}
        right = len(set(bins) & planted)
        totals += (len(bins), right, len(planted), right)
    return totals


def set_totals(root, name, kind, analysis):
    """Pooled totals of one analysis on a planted set, or None when not run."""
    set_dir = os.path.join(root, "sets", name)
    if not finished(root, name, analysis, kind):
        return None
    conditions = conditions_of(set_dir)
    names = [c for c, _ in conditions]
    size = boundary_accuracy.bin_size(set_dir)
    calls = condition_calls(root, name, analysis, kind, conditions, size)
    if kind == "boundary":
        return boundary_accuracy.score_calls(calls,
                                             boundary_accuracy.planted_boundaries(set_dir, names))
    n = boundary_accuracy.bin_count(set_dir)
    return compartment_totals(calls, accuracy.truth_labels(set_dir, names, n))


def called_fraction(root, name, kind, analysis):
    """(bins called over all condition pairs, bins × pairs) of a null set, or None."""
    set_dir = os.path.join(root, "sets", name)
    if not finished(root, name, analysis, kind):
        return None
    conditions = conditions_of(set_dir)
    size = boundary_accuracy.bin_size(set_dir)
    calls = condition_calls(root, name, analysis, kind, conditions, size)
    n = boundary_accuracy.bin_count(set_dir)
    return sum(len(b) for b in calls.values()), n * len(calls)


def prf(totals):
    """Precision, recall, F1 and false discovery proportion."""
    precision, recall, f1 = boundary_accuracy.precision_recall_f1(totals)
    return precision, recall, f1, 1 - precision if totals[0] else float("nan")


def row_text(values):
    return " ".join(f"{v:.2f}" if v == v else " -  " for v in values)


def read_description(set_dir):
    return boundary_accuracy.read_description(set_dir)


def planted_table(root, kind, planted, descriptions):
    print(f"{ {'boundary': 'Boundaries', 'compartment': 'Compartments'}[kind]}: condition-level precision, recall, F1, FDP "
          "(all condition pairs pooled; - : nothing called)")
    print(f"{'bins':>5} {'seed':>4}  " + "  ".join(f"{a:^19}" for a in ANALYSES)
          + "  replicates over summed")
    print(f"{'':>5} {'':>4}  " + "  ".join(f"{'prec rec  F1   FDP':^19}" for _ in ANALYSES))
    pooled = {}
    for name in planted:
        d = descriptions[name]
        totals = {a: set_totals(root, name, kind, a) for a in ANALYSES}
        cells = []
        for a in ANALYSES:
            if totals[a] is None:
                cells.append(f"{'n/a':^19}")
                continue
            pooled.setdefault((int(d["bins"]), a), np.zeros(4, dtype=int))
            pooled[int(d["bins"]), a] += totals[a]
            pooled.setdefault((0, a), np.zeros(4, dtype=int))
            pooled[0, a] += totals[a]
            cells.append(f"{row_text(prf(totals[a])):^19}")
        verdict = "n/a"
        if totals["replicates"] is not None and totals["summed"] is not None:
            rep, summed = prf(totals["replicates"]), prf(totals["summed"])
            better = rep[0] > summed[0] or (rep[0] == summed[0] == 1.0)
            verdict = "yes" if better and rep[1] >= summed[1] else "NO"
        print(f"{d['bins']:>5} {d['seed']:>4}  " + "  ".join(cells) + f"  {verdict}")
    for bins in sorted({b for b, _ in pooled}, key=lambda b: (b == 0, b)):
        print(f"{'all' if bins == 0 else bins:>5} {'all':>4}  "
              + "  ".join(f"{row_text(prf(pooled[bins, a])) if (bins, a) in pooled else 'n/a':^19}"
                          for a in ANALYSES))
    print()


def null_table(root, title, rows, label):
    """rows: [(row label, [set names])], each row's sets pooled."""
    print(title)
    print(f"{'':>24}  " + "  ".join(f"{k:^52}" for k in PROGRAMS))
    print(f"{label:>24}  " + "  ".join(f"{a:>16}" for _ in PROGRAMS for a in ANALYSES))
    total = {}
    for name, sets in rows:
        cells = []
        for kind in PROGRAMS:
            for a in ANALYSES:
                got = [g for g in (called_fraction(root, s, kind, a) for s in sets) if g]
                if not got:
                    cells.append(f"{'n/a':>16}")
                    continue
                called, bins = np.sum(got, axis=0)
                total.setdefault((kind, a), np.zeros(2, dtype=int))
                total[kind, a] += (called, bins)
                cells.append(f"{called:>6} ({100 * called / bins:.3f}%)")
        print(f"{name:>24}  " + "  ".join(f"{c:>16}" for c in cells))
    if len(rows) > 1:
        print(f"{'all':>24}  " + "  ".join(
            (f"{total[k, a][0]:>6} ({100 * total[k, a][0] / total[k, a][1]:.3f}%)"
             if (k, a) in total else "n/a").rjust(16) for k in PROGRAMS for a in ANALYSES))
    print()


def console_figures(run_dir):
    """(seconds, MB) of a run's console, or None."""
    path = os.path.join(run_dir, "console.txt")
    if not os.path.exists(path):
        return None
    found = {}
    with open(path) as f:
        for line in f:
            for key, prefix in (("time", "Total time elapsed: "), ("memory", "Memory usage: ")):
                if line.startswith(prefix):
                    found[key] = float(line[len(prefix):].split()[0].rstrip("MB"))
    return (found["time"], found["memory"]) if len(found) == 2 else None


def resources_table(root, groups):
    """Mean wall time and peak memory per program and analysis, per group of sets."""
    print("Run time and memory (the programs' console lines, -j 2, mean over the sets; "
          "leaf pairs: the same 9-leaf tree as replicates, without --replicates)")
    print(f"{'sets':>24}  " + "  ".join(f"{k + ' ' + a:>26}" for k in PROGRAMS for a in ANALYSES))
    for label, sets in groups:
        cells = []
        for kind in PROGRAMS:
            for a in ANALYSES:
                got = [g for g in (console_figures(analysis_dir(root, s, a, kind)) for s in sets)
                       if g]
                cells.append(f"{np.mean([g[0] for g in got]):.1f} s, "
                             f"{np.mean([g[1] for g in got]):.0f} MB" if got else "n/a")
        print(f"{label:>24}  " + "  ".join(f"{c:>26}" for c in cells))
    print()


def report(args):
    root = args.dir
    sets = sorted(os.listdir(os.path.join(root, "sets")))
    descriptions = {s: read_description(os.path.join(root, "sets", s)) for s in sets}
    planted = sorted((s for s in sets if s.startswith("planted-")),
                     key=lambda s: (int(descriptions[s]["bins"]), int(descriptions[s]["seed"])))
    nulls = sorted((s for s in sets if s.startswith("null-")),
                   key=lambda s: (int(descriptions[s]["bins"]), int(descriptions[s]["seed"])))
    real = sorted((s for s in sets if s.startswith("real-")),
                  key=lambda s: -int(descriptions[s]["bins"]))
    for kind in PROGRAMS:
        planted_table(root, kind, planted, descriptions)
    null_table(root, "Null sets (replicate noise, no condition difference): bins called, all "
               "condition pairs pooled (% of bins × pairs)",
               [(f"{descriptions[s]['bins']} bins, seed {descriptions[s]['seed']}", [s])
                for s in nulls], "set")
    sizes = sorted({int(descriptions[s]["bins"]) for s in planted + nulls})
    resources_table(root, [(f"{size} bins, 9 leaves", [s for s in planted + nulls
                                                       if int(descriptions[s]["bins"]) == size])
                           for size in sizes])
    sources = sorted({descriptions[s]["source"].split()[0] for s in real})
    rows = []
    for source in sources:
        chromosomes = [s for s in real if descriptions[s]["source"].split()[0] == source]
        bins = sum(int(descriptions[s]["bins"]) for s in chromosomes)
        rows.append((f"real null {len(rows) + 1}", chromosomes))
        print(f"Real null {len(rows)}: {source}, {len(chromosomes)} chromosomes ({bins} bins)")
    if rows:
        null_table(root, "Real nulls: each map's counts split binomially into four replicates, "
                   "two conditions of two: bins called (n/a: nothing to analyse)", rows, "map")


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("sum")
    s.add_argument("set")
    s.add_argument("out")
    r = sub.add_parser("split-real")
    r.add_argument("cool")
    r.add_argument("out")
    r.add_argument("--seed", type=int, default=1)
    r.add_argument("--min-bins", type=int, default=1)
    t = sub.add_parser("report")
    t.add_argument("dir")
    args = p.parse_args(argv)
    {"sum": sum_replicates, "split-real": split_real, "report": report}[args.command](args)


if __name__ == "__main__":
    main(sys.argv[1:])
