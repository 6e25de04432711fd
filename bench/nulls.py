#!/usr/bin/python3
"""Helpers of bench/nulls.sh.

  nulls.py real COOL OUT --prefix P --label L --programs P... [--min-bins B]
                [--fractions F...] [--seed S]
      every chromosome of COOL with at least B bins (and one contact per
      bin) as null sets in OUT: P-<chrom>-depth<F>, the map (leaf "deep")
      against its own copy thinned binomially to 1/F (leaf "thinned"), for
      each F; P-<chrom>-halves, the map split binomially into two halves
  nulls.py halves SET CELL OUT --label L --programs P... [--seed S]
      CELL's map of SET split binomially into two halves, a null set in OUT
  nulls.py thin SET CELL FRACTION OUT --label L [--seed S]
      a copy of the planted set SET with CELL thinned binomially to FRACTION
  nulls.py describe SET --label L
      the set.txt of a planted set SET made by examples/make_example.py
  nulls.py report DIR
      the tables of every set of DIR/sets/ and its runs DIR/out/<set>/<test>/
(--order sorts a set's row in its table; the sets of one --pool also get a
line of their own below the rows.)

Every set's set.txt holds its part (depth, halves or planted), its row of
the report, the programs that run on it, its bins and each leaf's contacts.
Every call on a null set is false; planted sets are scored as
boundary_accuracy.py (±1 bin) and accuracy.py (switching bins) score them.
"""

import argparse
import os
import shutil
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

import accuracy  # noqa: E402
import boundary_accuracy  # noqa: E402
from kaven_tools.runfiles import output_name  # noqa: E402

# Test name (the run's folder) and its column heading, per program.
TESTS = {
    "boundary": [("summit", "summit"), ("effect", "effect"), ("calibrated", "calibrated")],
    "compartment": [("shift", "dist shift"), ("split", "dist split"),
                    ("calibrated-split", "calib split"), ("calibrated-shift", "calib shift")],
}
PROGRAMS = {"boundary": "kaven-boundary", "compartment": "kaven-compartment"}
INSULATION = "insulation"
SUMMITS = output_name("kaven-boundary", "summits")


# ---------------------------------------------------------------- sets

def write_set(out, leaves, bed_lines, description):
    """A two-or-more-leaf set: leaves [(name, i, j, counts)] under one root."""
    os.makedirs(out, exist_ok=True)
    root = len(leaves) + 1
    with open(os.path.join(out, "example.tree"), "w") as f:
        for k, (name, i, j, counts) in enumerate(leaves):
            accuracy.write_contacts(os.path.join(out, f"{name}.contacts.txt"), i, j, counts)
            f.write(f"{k + 1}\t{root}\t{name}\t{name}.contacts.txt\n")
        f.write(f"{root}\t0\troot\tN/A\n")
    if bed_lines is not None:
        with open(os.path.join(out, "example.bed"), "w") as f:
            f.writelines(bed_lines)
    contacts = " ".join(f"{name}:{int(counts.sum())}" for name, _, _, counts in leaves)
    write_description(out, dict(description, contacts=contacts))


def write_description(out, values):
    with open(os.path.join(out, "set.txt"), "w") as f:
        f.writelines(f"{key}={value}\n" for key, value in values.items())


def halves_of(rng, i, j, counts):
    first = rng.binomial(counts, 0.5)
    return [("half1", i, j, first), ("half2", i, j, counts - first)]


def real_sets(args):
    import cooler
    rng = np.random.default_rng(args.seed)
    c = cooler.Cooler(args.cool)
    size = c.binsize
    programs = " ".join(args.programs)
    for chrom in c.chromnames:
        bins = c.bins().fetch(chrom)
        n = len(bins)
        if n < args.min_bins:
            continue
        offset = int(bins.index[0])
        pixels = c.pixels().fetch(chrom)
        pixels = pixels[pixels["bin2_id"] - offset < n]
        counts = pixels["count"].to_numpy().astype(np.int64)
        if counts.sum() < n:  # an empty chromosome (chrY of a female cell)
            continue
        i = pixels["bin1_id"].to_numpy() - offset
        j = pixels["bin2_id"].to_numpy() - offset
        bed = [f"{chrom}\t{k * size}\t{min((k + 1) * size, int(c.chromsizes[chrom]))}\t{k}\n"
               for k in range(n)]
        common = {"programs": programs, "bins": n, "source": args.label, "chrom": chrom}
        out = os.path.join(args.out, f"{args.prefix}-{chrom}")
        for fraction in args.fractions:
            thinned = rng.binomial(counts, 1 / fraction)
            write_set(f"{out}-depth{fraction}",
                      [("deep", i, j, counts), ("thinned", i, j, thinned)], bed,
                      dict(common, part="depth", row=f"{args.label}, thinned to 1/{fraction}",
                           order=args.order + fraction))
        write_set(f"{out}-halves", halves_of(rng, i, j, counts), bed,
                  dict(common, part="halves", row=f"{args.label}, halves", order=args.order))


def generated_halves(args):
    """Halves of one cell type's map, or with --thinned F the map against its
    own copy thinned to 1/F (a depth-only null)."""
    rng = np.random.default_rng(args.seed)
    i, j, counts = accuracy.read_contacts(os.path.join(args.set, f"{args.cell}.contacts.txt"))
    if args.thinned:
        leaves = [("deep", i, j, counts), ("thinned", i, j, rng.binomial(counts, 1 / args.thinned))]
    else:
        leaves = halves_of(rng, i, j, counts)
    write_set(args.out, leaves, None,
              {"part": "depth" if args.thinned else "halves", "row": args.label,
               "order": args.order, "pool": args.pool, "programs": " ".join(args.programs),
               "bins": boundary_accuracy.bin_count(args.set)})
    shutil.copy(os.path.join(args.set, "example.bed"), args.out)


def thin_planted(args):
    """A copy of a planted set with one cell type thinned."""
    rng = np.random.default_rng(args.seed)
    shutil.copytree(args.set, args.out, dirs_exist_ok=True)
    path = os.path.join(args.out, f"{args.cell}.contacts.txt")
    i, j, counts = accuracy.read_contacts(path)
    accuracy.write_contacts(path, i, j, rng.binomial(counts, args.fraction))
    set_contacts(args.out, {**read_description(args.out), "row": args.label,
                            "order": args.order, "pool": args.pool})


def set_contacts(set_dir, description):
    """description with every leaf's total contacts, written as set.txt."""
    totals = []
    for cell, path in boundary_accuracy.read_tree(set_dir):
        _, _, counts = accuracy.read_contacts(os.path.join(set_dir, path))
        totals.append(f"{cell}:{int(counts.sum())}")
    description["bins"] = boundary_accuracy.bin_count(set_dir)
    write_description(set_dir, dict(description, contacts=" ".join(totals)))


def describe_planted(args):
    set_contacts(args.set, {"part": "planted", "row": args.label, "order": args.order,
                            "pool": args.pool, "programs": "boundary compartment"})


# ---------------------------------------------------------------- runs

def read_description(set_dir):
    with open(os.path.join(set_dir, "set.txt")) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def run_status(root, name, test):
    """The exit status of a run (None when it was not run)."""
    path = os.path.join(root, "out", name, test, "status")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return int(f.read().strip() or -1)


def run_seconds(root, name, test):
    path = os.path.join(root, "out", name, test, "seconds")
    if not os.path.exists(path):
        return 0.0
    with open(path) as f:
        return float(f.read())


def summit_count(run_dir):
    """Boundaries (summits) of every cell type of a boundary run."""
    with open(os.path.join(run_dir, SUMMITS)) as f:
        next(f)
        return sum(v == "1" for line in f for v in line.rstrip("\t\n").split("\t")[3:])


def insulation_count(set_dir):
    """Boundaries of every map of a set by the insulation rule."""
    n = boundary_accuracy.bin_count(set_dir)
    count = 0
    for _, path in boundary_accuracy.read_tree(set_dir):
        contacts = boundary_accuracy.read_contacts(os.path.join(set_dir, path))
        count += len(boundary_accuracy.insulation_boundaries(
            boundary_accuracy.insulation(contacts, n)))
    return count


def boundary_null(root, name, test):
    """(calls, boundaries) of a boundary test on a null set; the insulation
    rule's boundaries are its own, the programs' the summits of their run."""
    set_dir = os.path.join(root, "sets", name)
    if test == INSULATION:
        boundaries = insulation_count(set_dir)
        calls = boundary_accuracy.baseline_calls(set_dir)
    else:
        run_dir = os.path.join(root, "out", name, test)
        boundaries = summit_count(run_dir)
        calls = boundary_accuracy.pair_calls(run_dir, boundary_accuracy.bin_size(set_dir))
    return sum(len(b) for b in calls.values()), boundaries


def compartment_calls(root, name, test):
    set_dir = os.path.join(root, "sets", name)
    return accuracy.switching_calls(os.path.join(root, "out", name, test),
                                    accuracy.bin_starts(set_dir))


def compartment_null(root, name, test):
    """(calls, bins) of a compartment test on a null set."""
    n = boundary_accuracy.bin_count(os.path.join(root, "sets", name))
    return sum(len(b) for b in compartment_calls(root, name, test).values()), n


def only(calls, pair):
    """calls of the pair alone, or of every pair when pair is None."""
    return calls if pair is None else {pair: calls.get(pair, [])}


def boundary_planted(root, name, test, pair=None):
    """(calls, right, planted, found) of a boundary test, pooled over pairs."""
    set_dir = os.path.join(root, "sets", name)
    cells = [c for c, _ in boundary_accuracy.read_tree(set_dir)]
    truth = boundary_accuracy.planted_boundaries(set_dir, cells)
    if test == INSULATION:
        calls = boundary_accuracy.baseline_calls(set_dir)
    else:
        calls = boundary_accuracy.pair_calls(os.path.join(root, "out", name, test),
                                             boundary_accuracy.bin_size(set_dir))
    return boundary_accuracy.score_calls(only(calls, pair), truth)


def compartment_planted(root, name, test, pair=None):
    """(calls, right, planted, found) of switching calls, pooled over pairs."""
    set_dir = os.path.join(root, "sets", name)
    cells = [c for c, _ in boundary_accuracy.read_tree(set_dir)]
    truth = accuracy.truth_labels(set_dir, cells, boundary_accuracy.bin_count(set_dir))
    totals = np.zeros(4, dtype=int)
    for (a, b), bins in only(compartment_calls(root, name, test), pair).items():
        planted = {k for k in range(len(truth[a])) if truth[a][k] != truth[b][k]}
        totals += (len(bins), len(bins & planted), len(planted), len(bins & planted))
    return totals


# ---------------------------------------------------------------- report

class Cell:
    """One table cell: totals of the runs of a row's sets, with the runs that
    found nothing to analyse (exit status 3) and those that failed."""

    def __init__(self, size):
        self.totals = np.zeros(size, dtype=int)
        self.runs = self.empty = self.failed = 0

    def add(self, status, totals):
        self.runs += 1
        if status == 3:
            self.empty += 1
        elif status != 0:
            self.failed += 1
        else:
            self.totals += totals()

    def merge(self, other):
        self.totals += other.totals
        self.runs += other.runs
        self.empty += other.empty
        self.failed += other.failed

    def marks(self):
        return ("!" if self.failed else "") + ("*" if self.empty else "")

    def null_text(self, of_whole):
        """Calls and their share of the whole, which of_whole also shows."""
        if self.failed == self.runs and self.runs:
            return "FAILED"
        if not self.runs or self.empty == self.runs:
            return "n/a"
        calls, whole = self.totals
        share = f"{100 * calls / whole if whole else 0:.{0 if of_whole else 1}f}%"
        return f"{calls}{f'/{whole}' if of_whole else ''} ({share}){self.marks()}"

    def planted_text(self):
        if not self.runs or self.empty + self.failed == self.runs:
            return "FAILED" if self.failed else "n/a"
        values = boundary_accuracy.precision_recall_f1(self.totals)
        return " ".join(f"{v:.2f}" if v == v else " -  " for v in values) + self.marks()


def columns(programs):
    """[(program, test, heading)] of the programs, the insulation rule after
    the boundary tests."""
    found = []
    for program in programs:
        found += [(program, test, heading) for test, heading in TESTS[program]]
        if program == "boundary":
            found.append((program, INSULATION, "insulation"))
    return found


def set_cells(root, name, part, cols, pair):
    """{(program, test): Cell} of one set (of one pair of a planted set when
    pair is not None)."""
    d = read_description(os.path.join(root, "sets", name))
    scorers = {"boundary": boundary_null, "compartment": compartment_null}
    if part == "planted":
        scorers = {"boundary": lambda *a: boundary_planted(*a, pair=pair),
                   "compartment": lambda *a: compartment_planted(*a, pair=pair)}
    cells = {}
    for program, test, _ in cols:
        cell = Cell(4 if part == "planted" else 2)
        if program in d["programs"].split():
            # The insulation rule needs no run; it follows the summit run's outcome.
            status = run_status(root, name, "summit" if test == INSULATION else test)
            if status is not None:
                cell.add(status, lambda: scorers[program](root, name, test))
        cells[program, test] = cell
    return cells


def depth_text(descriptions):
    """Contacts per bin of each leaf, summed over the sets of a row."""
    totals, bins = {}, 0
    for d in descriptions:
        bins += int(d["bins"])
        for leaf in d["contacts"].split():
            cell, count = leaf.rsplit(":", 1)
            totals[cell] = totals.get(cell, 0) + int(count)
    return "/".join(f"{count / bins:,.0f}" for count in totals.values())


def row_cells(root, names, part, cols, pair):
    """{(program, test): Cell} of the sets names together."""
    row = {(p, t): Cell(4 if part == "planted" else 2) for p, t, _ in cols}
    for name in names:
        for key, cell in set_cells(root, name, part, cols, pair).items():
            row[key].merge(cell)
    return row


def table(root, part, programs, rows, title, note, pair=None, pooled=True):
    """rows: [(label, [set names])], one line each, then (pooled) the sets of
    the rows sharing a pool (set.txt's pool) together, and all sets; boundary
    calls on nulls out of the maps' boundaries, compartment calls of bins."""
    cols = columns(programs)
    width = 17 if part == "planted" else 16
    def text(cell, program):
        return cell.planted_text() if part == "planted" else cell.null_text(program == "boundary")
    pools = {}
    for _, names in rows:
        for name in names:
            pool = read_description(os.path.join(root, "sets", name)).get("pool")
            if pool and pooled:
                pools.setdefault(pool, []).append(name)
    lines = rows + list(pools.items()) + [("all", [n for _, names in rows for n in names])]
    label_width = max(len(label) for label, _ in lines) + 2
    lead = label_width + 16 + 2
    print(title)
    print(note)
    print(" " * lead + "".join(
        f"{PROGRAMS[program]:-^{width * sum(c[0] == program for c in cols) - 1}} "
        for program in programs))
    print(f"{'set':<{label_width}}{'contacts/bin':>16}  "
          + "".join(f"{heading:>{width}}" for _, _, heading in cols))
    if part == "planted":
        print(" " * lead + "".join(f"{'prec rec  F1':>{width}}" for _ in cols))
    for k, (label, names) in enumerate(lines):
        if k in (len(rows), len(lines) - 1):
            print()
        row = row_cells(root, names, part, cols, pair)
        depths = "" if label == "all" else depth_text(
            [read_description(os.path.join(root, "sets", n)) for n in names])
        print(f"{label:<{label_width}}{depths:>16}  "
              + "".join(f"{text(row[p, t], p):>{width}}" for p, t, _ in cols))
    print()


def grouped_rows(root, sets, part):
    """[(row label, [set names])] of one part, in the order of set.txt's order."""
    rows = {}
    for name in sets:
        d = read_description(os.path.join(root, "sets", name))
        if d["part"] == part:
            rows.setdefault((float(d.get("order", 0)), d["row"]), []).append(name)
    return [(label, names) for (_, label), names in sorted(rows.items())]


def run_times(root, sets):
    """Seconds of every program and test, summed over all runs."""
    print("Run time, summed over the runs (wall seconds at -j 2):")
    for program, pairs in TESTS.items():
        parts = []
        for test, heading in pairs:
            seconds = [run_seconds(root, s, test) for s in sets
                       if program in read_description(os.path.join(root, "sets", s))["programs"]
                       and run_status(root, s, test) is not None]
            parts.append(f"{heading} {sum(seconds):.0f} s ({len(seconds)} runs)")
        print(f"  kaven-{program}: " + ", ".join(parts))
    print()


def report(args):
    root = args.dir
    sets = sorted(os.listdir(os.path.join(root, "sets")))
    marks = ("\n* some runs of the row found nothing to analyse (exit status 3: the region "
             "filter kept too few bins); ! some runs failed.")
    nulls = ("C: kaven-compartment, switching bins called (% of the bins); B: kaven-boundary, "
             "differential\nboundaries called / boundaries of the two maps (the run's summits; "
             "the insulation rule's\nown minima){}. contacts/bin: {}." + marks)
    table(root, "depth", ["compartment", "boundary"], grouped_rows(root, sets, "depth"),
          "Depth-only nulls: a real map (deep) against its own copy thinned binomially "
          "(thinned); every call is false.",
          nulls.format(", summed over the chromosomes", "deep/thinned"))
    table(root, "halves", ["compartment", "boundary"], grouped_rows(root, sets, "halves"),
          "Binomial halves: a map split into two halves (p = 1/2); every call is false.",
          nulls.format("", "half1/half2"))
    planted = grouped_rows(root, sets, "planted")
    note = ("B: kaven-boundary and the insulation rule, right within ±1 bin of a planted "
            "difference; C: kaven-compartment,\nright on a bin whose planted compartments "
            "differ. contacts/bin: Bcell/Tcell/Fibroblast." + marks)
    table(root, "planted", ["boundary", "compartment"], planted,
          "Planted differences: precision, recall, F1, pooled over the pairs of cell types "
          "(- : nothing called).", note)
    pools = {}
    for label, names in planted:
        pool = read_description(os.path.join(root, "sets", names[0])).get("pool", label)
        pools.setdefault(pool, []).extend(names)
    table(root, "planted", ["boundary", "compartment"], list(pools.items()),
          "The same, the pair of the two full-depth maps (Bcell vs Tcell) alone.", note,
          pair=("Bcell", "Tcell"), pooled=False)
    sources(root, sets)
    run_times(root, sets)


def sources(root, sets):
    """The chromosomes of every real map, as the null sets of its halves hold them."""
    found = {}
    for name in sets:
        d = read_description(os.path.join(root, "sets", name))
        if "source" in d and d["part"] == "halves":
            found.setdefault(d["source"], []).append((d["chrom"], int(d["bins"])))
    for source, chromosomes in sorted(found.items()):
        print(f"{source}: {len(chromosomes)} chromosomes, {sum(b for _, b in chromosomes):,} "
              "bins (" + ", ".join(f"{c} {b}" for c, b in chromosomes) + ")")
    print()


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    r = sub.add_parser("real")
    r.add_argument("cool")
    r.add_argument("out")
    r.add_argument("--prefix", required=True)
    r.add_argument("--label", required=True)
    r.add_argument("--order", type=float, default=0)
    r.add_argument("--programs", nargs="+", required=True)
    r.add_argument("--min-bins", type=int, default=1)
    r.add_argument("--fractions", type=int, nargs="+", default=[2, 5, 20])
    r.add_argument("--seed", type=int, default=7)
    h = sub.add_parser("halves")
    h.add_argument("set")
    h.add_argument("cell")
    h.add_argument("out")
    h.add_argument("--label", required=True)
    h.add_argument("--order", type=float, default=0)
    h.add_argument("--pool", default="")
    h.add_argument("--programs", nargs="+", required=True)
    h.add_argument("--seed", type=int, default=7)
    h.add_argument("--thinned", type=int, default=0, metavar="F")
    t = sub.add_parser("thin")
    t.add_argument("set")
    t.add_argument("cell")
    t.add_argument("fraction", type=float)
    t.add_argument("out")
    t.add_argument("--label", required=True)
    t.add_argument("--order", type=float, default=0)
    t.add_argument("--pool", default="")
    t.add_argument("--seed", type=int, default=7)
    d = sub.add_parser("describe")
    d.add_argument("set")
    d.add_argument("--label", required=True)
    d.add_argument("--order", type=float, default=0)
    d.add_argument("--pool", default="")
    o = sub.add_parser("report")
    o.add_argument("dir")
    args = p.parse_args(argv)
    {"real": real_sets, "halves": generated_halves, "thin": thin_planted,
     "describe": describe_planted, "report": report}[args.command](args)


if __name__ == "__main__":
    main(sys.argv[1:])
