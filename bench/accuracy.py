#!/usr/bin/python3
"""Helpers of bench/accuracy.sh.

  accuracy.py halves SET CELL OUT --fraction F --seed S
      a pseudo-replicate null set: CELL's contacts in SET, thinned to the
      fraction F (binomially), then split binomially into two halves
      half1/half2 of a two-leaf tree in OUT, with SET's bins and track (if
      it has one)
  accuracy.py report DIR
      the table of every run under DIR/out/<set>/<run>/ against the planted
      truth of DIR/sets/<set>/ (sets whose name starts with null- score their
      switching calls only: every call between two halves is false)
"""

import argparse
import os
import shutil
import sys

import numpy as np

# Result file names come from the programs' list of their outputs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from kaven_tools.runfiles import output_name, pairs  # noqa: E402

PROGRAM = "kaven-compartment"
COMPARTMENTS = output_name(PROGRAM, "compartments")
RUNS = ["shift", "shift -g", "split", "split -g"]
WEAK = "1.25/0.83/1.18"


def read_contacts(path):
    table = np.loadtxt(path, dtype=np.int64, ndmin=2)
    return table[:, 0], table[:, 1], table[:, 2]


def write_contacts(path, i, j, counts):
    keep = counts > 0
    np.savetxt(path, np.column_stack([i[keep], j[keep], counts[keep]]), fmt="%d", delimiter="\t")


def halves(args):
    rng = np.random.default_rng(args.seed)
    i, j, counts = read_contacts(os.path.join(args.set, f"{args.cell}.contacts.txt"))
    if args.fraction < 1:
        counts = rng.binomial(counts, args.fraction)
    first = rng.binomial(counts, 0.5)
    os.makedirs(args.out, exist_ok=True)
    write_contacts(os.path.join(args.out, "half1.contacts.txt"), i, j, first)
    write_contacts(os.path.join(args.out, "half2.contacts.txt"), i, j, counts - first)
    with open(os.path.join(args.out, "example.tree"), "w") as f:
        f.write("1\t3\thalf1\thalf1.contacts.txt\n2\t3\thalf2\thalf2.contacts.txt\n"
                "3\t0\troot\tN/A\n")
    for name in ("example.bed", "gc.bedGraph"):
        if os.path.exists(os.path.join(args.set, name)):
            shutil.copy(os.path.join(args.set, name), args.out)


def bin_starts(set_dir):
    """{start: bin index} of the set's bins."""
    table = np.loadtxt(os.path.join(set_dir, "example.bed"), dtype=str, ndmin=2)
    return {int(s): k for k, s in enumerate(table[:, 1])}


def truth_labels(set_dir, cells, n):
    """{cell: list of 'A'/'B' per bin}: the shared compartments, then each cell's switches."""
    shared = [None] * n
    switches = []
    with open(os.path.join(set_dir, "truth.tsv")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            kind, cell, bins, _, description = line.rstrip("\n").split("\t")
            first, _, last = bins.partition("-")
            span = range(int(first), int(last or first) + 1)
            if kind == "compartment":
                for b in span:
                    shared[b] = description
            elif kind == "compartment_switch":
                switches.append((cell, span, description.split()[2]))
    labels = {cell: list(shared) for cell in cells}
    for cell, span, new in switches:
        for b in span:
            labels[cell][b] = new
    return labels


def called_labels(run_dir):
    """(cells, {cell: label per bin}) from the compartment table."""
    with open(os.path.join(run_dir, COMPARTMENTS)) as f:
        header = f.readline().rstrip("\n").split("\t")
        rows = [line.rstrip("\n").split("\t") for line in f]
    cells = [c for c in header[3:] if c]
    return cells, {c: [row[3 + k] for row in rows] for k, c in enumerate(cells)}


def switching_calls(run_dir, starts):
    """{(first, second): set of bins} from the pair files."""
    calls = {}
    cells, _ = called_labels(run_dir)
    for first, second in pairs(cells):
        path = os.path.join(run_dir, output_name(PROGRAM, "pair", first=first, second=second))
        if not os.path.exists(path):
            continue
        with open(path) as f:
            next(f)
            calls[first, second] = {starts[int(line.split("\t")[1])] for line in f if line.strip()}
    return calls


def score(set_dir, run_dir):
    """(accuracy, precision, recall, F1) of one run on a planted set."""
    starts = bin_starts(set_dir)
    cells, called = called_labels(run_dir)
    truth = truth_labels(set_dir, cells, len(starts))
    right = sum(c == t for cell in cells for c, t in zip(called[cell], truth[cell]))
    accuracy = right / (len(cells) * len(starts))
    tp = fp = fn = 0
    for (a, b), bins in switching_calls(run_dir, starts).items():
        planted = {k for k in range(len(starts)) if truth[a][k] != truth[b][k]}
        tp += len(bins & planted)
        fp += len(bins - planted)
        fn += len(planted - bins)
    precision = tp / (tp + fp) if tp + fp else float("nan")
    recall = tp / (tp + fn) if tp + fn else float("nan")
    f1 = 2 * tp / (2 * tp + fp + fn) if tp + fp + fn else float("nan")
    return accuracy, precision, recall, f1


def contacts_per_bin(set_dir, cell):
    _, _, counts = read_contacts(os.path.join(set_dir, f"{cell}.contacts.txt"))
    return counts.sum() / len(bin_starts(set_dir))


def read_description(set_dir):
    with open(os.path.join(set_dir, "set.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def run_dir(root, name, run):
    return os.path.join(root, "out", name, run.replace(" ", ""))


def report(args):
    root = args.dir
    sets = os.listdir(os.path.join(root, "sets"))
    descriptions = {s: read_description(os.path.join(root, "sets", s)) for s in sets}
    planted = sorted((s for s in sets if not s.startswith("null-")),
                     key=lambda s: (int(descriptions[s]["bins"]), int(descriptions[s]["depth"]),
                                    descriptions[s]["contrast"] != WEAK))
    nulls = sorted((s for s in sets if s.startswith("null-")),
                   key=lambda s: (-int(descriptions[s]["source depth"]),
                                  descriptions[s]["depth"] != "full"))
    print("Planted sets: accuracy of A/B per bin (all cell types) / switching-bin precision, "
          "recall, F1 (all pairs pooled; - : no bin called)")
    print(f"{'bins':>5} {'contacts/bin':>12} {'contrast':>15}  "
          + "  ".join(f"{r:^29}" for r in RUNS))
    print(f"{'':>5} {'':>12} {'':>15}  " + "  ".join(f"{'acc   prec  rec   F1':^29}" for _ in RUNS))
    for name in planted:
        set_dir = os.path.join(root, "sets", name)
        d = read_description(set_dir)
        cells = []
        for run in RUNS:
            out = run_dir(root, name, run)
            if not os.path.exists(os.path.join(out, COMPARTMENTS)):
                cells.append(f"{'n/a':^29}")
                continue
            cells.append(" ".join(f"{v:.3f}" if v == v else "  -  "
                                  for v in score(set_dir, out)).center(29))
        print(f"{d['bins']:>5} {contacts_per_bin(set_dir, 'Bcell'):>12,.0f} {d['contrast']:>15}  "
              + "  ".join(cells))
    print()
    print("Null sets: bins called switching between the two halves of one map (all false)")
    print(f"{'bins':>5} {'contacts/bin':>12} {'depth':>8}  " + "  ".join(f"{r:>8}" for r in RUNS))
    for name in nulls:
        set_dir = os.path.join(root, "sets", name)
        d = read_description(set_dir)
        starts = bin_starts(set_dir)
        counts = []
        for run in RUNS:
            out = run_dir(root, name, run)
            if not os.path.exists(os.path.join(out, COMPARTMENTS)):
                counts.append("n/a")
                continue
            counts.append(str(sum(len(b) for b in switching_calls(out, starts).values())))
        print(f"{d['bins']:>5} {contacts_per_bin(set_dir, 'half1'):>12,.0f} {d['depth']:>8}  "
              + "  ".join(f"{c:>8}" for c in counts))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    h = sub.add_parser("halves")
    h.add_argument("set")
    h.add_argument("cell")
    h.add_argument("out")
    h.add_argument("--fraction", type=float, default=1.0)
    h.add_argument("--seed", type=int, default=1)
    r = sub.add_parser("report")
    r.add_argument("dir")
    args = p.parse_args(argv)
    {"halves": halves, "report": report}[args.command](args)


if __name__ == "__main__":
    main(sys.argv[1:])
