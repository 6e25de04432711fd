#!/usr/bin/python3
"""Compares the calls of two runs of one program (reference and candidate).

usage: agreement.py boundary|compartment REFERENCE_DIR CANDIDATE_DIR [--check]

Prints one line per measure: the share of bins per cell type whose call is the
same in both runs, and the share of the regions listed in the pair files that
both runs list (intersection over union, pooled over all pairs). With --check
the exit status is 1 when a measure falls below its threshold.
"""
import glob
import os
import sys

THRESHOLDS = {
    "boundary": {
        "significant_boundaries.txt": 0.99,
        "significant_boundaries_summit_only.txt": 0.99,
        "pairs": 0.95,
        "pair_glob": "*_significantly_differential_boundary_regions.txt",
    },
    "compartment": {
        "cluster_assignment.txt": 0.999,
        "compartment_assignment.txt": 0.999,
        "pairs": 0.95,
        "pair_glob": "*_significantly_differential_compartmental_regions.txt",
    },
}


def table(path):
    """Header fields and one list of per-cell-type calls per bin."""
    with open(path) as f:
        header = f.readline().rstrip("\n").split("\t")
        rows = [line.rstrip("\n").rstrip("\t").split("\t")[3:] for line in f]
    return [h for h in header[3:] if h], rows


def column_agreement(ref_path, cand_path):
    names, ref = table(ref_path)
    _, cand = table(cand_path)
    if len(ref) != len(cand):
        return {name: 0.0 for name in names}
    shares = {}
    for c, name in enumerate(names):
        same = sum(1 for a, b in zip(ref, cand) if a[c] == b[c])
        shares[name] = same / len(ref) if ref else 1.0
    return shares


def regions(path):
    with open(path) as f:
        next(f, None)
        return {tuple(line.split("\t")[:2]) for line in f if line.strip()}


def pair_agreement(ref_dir, cand_dir, pattern):
    both = either = 0
    for ref_path in sorted(glob.glob(os.path.join(ref_dir, pattern))):
        cand_path = os.path.join(cand_dir, os.path.basename(ref_path))
        a = regions(ref_path)
        b = regions(cand_path) if os.path.exists(cand_path) else set()
        both += len(a & b)
        either += len(a | b)
    return (both / either if either else 1.0), both, either


def main():
    args = [a for a in sys.argv[1:] if a != "--check"]
    check = "--check" in sys.argv[1:]
    if len(args) != 3 or args[0] not in THRESHOLDS:
        sys.exit(__doc__)
    program, ref_dir, cand_dir = args
    limits = THRESHOLDS[program]
    ok = True
    for name, limit in limits.items():
        if not name.endswith(".txt"):
            continue
        ref_path = os.path.join(ref_dir, name)
        if not os.path.exists(ref_path):
            continue
        cand_path = os.path.join(cand_dir, name)
        if not os.path.exists(cand_path):
            print(f"{name}: missing in {cand_dir}")
            ok = False
            continue
        for cell, share in column_agreement(ref_path, cand_path).items():
            good = share >= limit
            ok = ok and good
            print(f"{name} {cell}: {100 * share:.2f}% of bins agree"
                  f" (at least {100 * limit:g}%){'' if good else '  BELOW'}")
    share, both, either = pair_agreement(ref_dir, cand_dir, limits["pair_glob"])
    good = share >= limits["pairs"]
    ok = ok and good
    print(f"pair files: {100 * share:.2f}% of regions agree ({both} of {either};"
          f" at least {100 * limits['pairs']:g}%){'' if good else '  BELOW'}")
    if check and not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
