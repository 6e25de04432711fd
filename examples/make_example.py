#!/usr/bin/python3
"""Write a synthetic Hi-C data set for one chromosome in KAVEN's input formats.

Cell types sit on a tree: Bcell and Tcell under "lymphoid", Fibroblast (and any
extra cell types) under "root". Every cell type starts from the same TADs and
A/B compartments; Tcell, Fibroblast and the extra cell types then get planted
boundary and compartment changes, which are listed in truth.tsv.

Contact model for bins i <= j, d = j - i:
    mean = DEPTH * (d + 1)^-DECAY * (TAD_GAIN if same TAD) * compartment factor
    count ~ Poisson(mean), pairs with count 0 are not written.
--subtads, --visibility-sd and --dispersion multiply the mean by further
factors (a sub-domain's gain, the two bins' visibilities, a gamma draw per
pair, which makes the count negative binomial); see Texture.

Deterministic: every random number is a .random() draw of random.Random(seed)
(structure), random.Random(seed + 1 + t) (contacts of cell type t) or of a
generator of its own option, seeded with a string that names it and the seed
(--gc-track, --tad-gain-spread, --subtads, and per cell type --visibility-sd
and --dispersion), so an option leaves the other draws as they are.

--realistic makes the set as hard as real maps are: domains of varied
strength, nested sub-domains, a visibility bias per bin and library, and
counts more dispersed than Poisson's.

With --replicates R every cell type becomes a condition with R replicates,
each drawn from numpy's generator seeded with (seed, t, r): the condition's
structure with its own depth, TAD strengths, bin visibility, weak boundaries
and single-TAD compartment flips (see replicate_contacts).
"""

import argparse
import math
import os
import sys
from random import Random

DEPTH = 100.0
DECAY = 1.0
TAD_GAIN = 2.5
COMPARTMENT_GAIN = {("A", "A"): 1.6, ("B", "B"): 1.4, ("A", "B"): 0.6, ("B", "A"): 0.6}
TAD_SIZES = (8, 26)
BLOCK_SIZES = (15, 40)  # a block grows by whole TADs until it reaches its drawn size
SWITCH_SIZES = (10, 30)
SHIFT = 4
MIN_TAD_AFTER_SHIFT = 6
EDGE = 20  # no planted change this close to either chromosome end
SPACING = 6  # more than the 5 bins within which opposite changes count as one shift
BINS_PER_ROUND = 300  # planted changes are repeated once per this many bins

# Planted changes per round: (deletions, creations, shifts, compartment switches).
PLAN = {
    "Tcell": (1, 1, 1, 1),
    "Fibroblast": (1, 2, 1, 3),
}
EXTRA_PLAN = (1, 1, 1, 1)

# Biological variation between the replicates of one condition (--replicates).
REPLICATE_DEPTH_SPREAD = 0.3   # depth times a factor drawn uniformly from 1 ± this
REPLICATE_GAIN_SD = 0.1        # each TAD's gain times exp(normal(0, this))
REPLICATE_VISIBILITY_SD = 0.1  # each bin's contacts times exp(normal(0, this))
REPLICATE_WEAK_BOUNDARIES = 1  # per round: a TAD split by a boundary of half the strength
REPLICATE_FLIPS = 1            # per round: one TAD flipped to the other compartment
MIN_WEAK_PART = 4              # a weak boundary lies at least this far inside its TAD

# The GC-like track of --gc-track: a normal value per bin, its mean set by the
# bin's compartment in the shared structure (A is GC-rich, as in real genomes).
GC_MEAN = {"A": 0.44, "B": 0.38}
GC_SD = 0.03

# Sub-domains (--subtads): a part of a TAD whose pairs get this further gain,
# as weak as the weakest TADs of a spread of 0.6 at gain 1.8; a TAD of at
# least SUBTAD_MIN_TAD bins holds one of a third to a half of its length.
SUBTAD_GAIN = 1.4
SUBTAD_MIN_TAD = 12

# What --realistic sets, when the option itself is not given.
REALISTIC = {"tad_gain_spread": 0.6, "subtads": 0.5, "visibility_sd": 0.3, "dispersion": 0.05}


def uniform_int(rng, lo, hi):
    """An int in [lo, hi] from one draw."""
    return lo + int(rng.random() * (hi - lo + 1))


def pick(rng, items):
    return items[int(rng.random() * len(items))]


def poisson(rng, mean):
    """Inversion for small means (one draw), normal approximation for large ones."""
    if mean <= 0.0:
        return 0
    if mean < 30.0:
        u = rng.random()
        k = 0
        p = math.exp(-mean)
        cdf = p
        while u > cdf and p > 0.0:
            k += 1
            p *= mean / k
            cdf += p
        return k
    u1 = rng.random()
    u2 = rng.random()
    z = math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2)
    return max(0, int(mean + math.sqrt(mean) * z + 0.5))


def tad_starts(rng, n):
    """First bin of every TAD; the first TAD starts at 0."""
    starts = [0]
    pos = uniform_int(rng, *TAD_SIZES)
    while pos < n:
        starts.append(pos)
        pos += uniform_int(rng, *TAD_SIZES)
    if len(starts) > 1 and n - starts[-1] < TAD_SIZES[0]:
        starts.pop()  # a stub TAD at the end joins its neighbour
    return starts


def tad_spans(starts, n):
    ends = starts[1:] + [n]
    return list(zip(starts, ends))


def compartment_labels(rng, starts, n):
    """A or B for every bin, in alternating blocks of whole TADs.

    Compartment edges then always fall on TAD boundaries, so they add no
    boundary of their own.
    """
    label = "A" if rng.random() < 0.5 else "B"
    labels = []
    target = uniform_int(rng, *BLOCK_SIZES)
    block = 0
    for s, e in tad_spans(starts, n):
        if block >= target:
            label = "B" if label == "A" else "A"
            target = uniform_int(rng, *BLOCK_SIZES)
            block = 0
        labels.extend(label * (e - s))
        block += e - s
    return labels


class Planter:
    """Plants changes relative to the shared structure, keeping them separable.

    Within a cell type every change owns the TADs it touches; across cell types
    a TAD may carry boundary changes of several cell types or one compartment
    switch, never both. The bins where something changes (a boundary, a switch
    edge) stay at least SPACING bins apart, so no two changes are read as one.
    Boundaries on compartment edges stay untouched: the edge would keep a
    boundary there.
    """

    def __init__(self, rng, starts, labels, n):
        self.rng = rng
        self.spans = tad_spans(starts, n)
        self.labels = labels
        self.n = n
        self.event_bins = []
        self.switched = [False] * len(self.spans)
        self.reshaped = [False] * len(self.spans)
        self.switched_bins = set()  # bins of every planted compartment switch
        self.truth = []

    def free_bins(self, *bins):
        return all(EDGE <= b <= self.n - EDGE
                   and all(abs(b - e) >= SPACING for e in self.event_bins) for b in bins)

    def usable(self, locked, *tads):
        """TADs free for a boundary change in a cell with these locks."""
        return not any(locked[t] or self.switched[t] for t in tads)

    def claim(self, locked, *tads):
        for t in tads:
            locked[t] = self.reshaped[t] = True

    def interior(self, b):
        """A boundary that is not a compartment edge."""
        return self.labels[b - 1] == self.labels[b]

    def delete(self, cell, boundaries, locked):
        candidates = [
            t for t in range(1, len(self.spans))
            if self.usable(locked, t - 1, t)
            and self.interior(self.spans[t][0]) and self.free_bins(self.spans[t][0])]
        if not candidates:
            return False
        t = pick(self.rng, candidates)
        (ls, le), (rs, re) = self.spans[t - 1], self.spans[t]
        self.claim(locked, t - 1, t)
        self.event_bins.append(rs)
        boundaries.discard(rs)
        self.truth.append(("boundary_deleted", cell, str(rs),
                           f"TADs {ls}-{le - 1} and {rs}-{re - 1} merged"))
        return True

    def create(self, cell, boundaries, locked):
        candidates = [
            t for t, (s, e) in enumerate(self.spans)
            if self.usable(locked, t) and e - s >= 2 * TAD_SIZES[0]
            and self.free_bins((s + e) // 2)]
        if not candidates:
            return False
        t = pick(self.rng, candidates)
        s, e = self.spans[t]
        b = (s + e) // 2
        self.claim(locked, t)
        self.event_bins.append(b)
        boundaries.add(b)
        self.truth.append(("boundary_created", cell, str(b),
                           f"TAD {s}-{e - 1} split into {s}-{b - 1} and {b}-{e - 1}"))
        return True

    def shift(self, cell, boundaries, locked):
        candidates = []
        for t in range(1, len(self.spans)):
            (ls, _), (rs, re) = self.spans[t - 1], self.spans[t]
            if not self.usable(locked, t - 1, t) or not self.interior(rs):
                continue
            for new in (rs + SHIFT, rs - SHIFT):
                if (new - ls >= MIN_TAD_AFTER_SHIFT and re - new >= MIN_TAD_AFTER_SHIFT
                        and self.free_bins(rs, new)):
                    candidates.append((t, new))
        if not candidates:
            return False
        t, new = pick(self.rng, candidates)
        old = self.spans[t][0]
        self.claim(locked, t - 1, t)
        self.event_bins += [old, new]
        boundaries.discard(old)
        boundaries.add(new)
        self.truth.append(("boundary_shifted", cell, str(new),
                           f"boundary moved from bin {old} to bin {new}"))
        return True

    def switch(self, cell, labels, locked):
        """Flips one or more whole TADs of one compartment, 10-30 bins in all."""
        candidates = []
        for first in range(len(self.spans)):
            for last in range(first, len(self.spans)):
                s, e = self.spans[first][0], self.spans[last][1]
                if e - s > SWITCH_SIZES[1] or self.reshaped[last] or self.switched[last]:
                    break
                if (e - s >= SWITCH_SIZES[0] and len(set(self.labels[s:e])) == 1
                        and self.free_bins(s, e)):
                    candidates.append((first, last))
        if not candidates:
            return False
        first, last = pick(self.rng, candidates)
        s, e = self.spans[first][0], self.spans[last][1]
        old = self.labels[s]
        new = "B" if old == "A" else "A"
        for t in range(first, last + 1):
            locked[t] = self.switched[t] = True
        for b in range(s, e):
            labels[b] = new
        self.switched_bins.update(range(s, e))
        self.event_bins += [s, e]
        self.truth.append(("compartment_switch", cell, f"{s}-{e - 1}",
                           f"{old} to {new} over {e - s} bins"))
        return True

    def plant(self, cell, plan):
        """Returns the cell type's TAD starts and compartment labels."""
        boundaries = {s for s, _ in self.spans}
        labels = list(self.labels)
        locked = [False] * len(self.spans)
        deletions, creations, shifts, switches = plan
        rounds = max(1, self.n // BINS_PER_ROUND)
        for _ in range(rounds):
            for step in ([self.delete] * deletions + [self.create] * creations
                         + [self.shift] * shifts):
                if not step(cell, boundaries, locked):
                    print(f"make_example.py: no room left for a {step.__name__} in {cell}",
                          file=sys.stderr)
            for _ in range(switches):
                if not self.switch(cell, labels, locked):
                    print(f"make_example.py: no room left for a switch in {cell}",
                          file=sys.stderr)
        return sorted(boundaries), labels


def tad_ids(starts, n):
    ids = [0] * n
    for t, (s, e) in enumerate(tad_spans(starts, n)):
        for b in range(s, e):
            ids[b] = t
    return ids


def tad_gain_of_bins(tad_gain, strength, starts, n):
    """The contact gain within the TAD of every bin: tad_gain, or with
    strengths (one per bin, around 1) 1 + (tad_gain - 1) times the strength of
    the TAD's first bin, so that a TAD keeps its strength in every cell type
    that has it and a planted boundary starts a TAD of its own strength."""
    if strength is None:
        return [tad_gain] * n
    gains = [0.0] * n
    for s, e in tad_spans(starts, n):
        gains[s:e] = [1.0 + (tad_gain - 1.0) * strength[s]] * (e - s)
    return gains


def tad_strengths(seed, n, spread):
    """Per bin, a strength drawn uniformly from 1 ± spread (its own draws, so
    the rest of a set stays as without it); None without a spread."""
    if not spread:
        return None
    rng = Random(f"tad-strength-{seed}")
    return [1.0 + spread * (2.0 * rng.random() - 1.0) for _ in range(n)]


def subtad_spans(seed, spans, reshaped, fraction):
    """[(first, end)] of the sub-domains: each TAD that no cell type reshapes
    and is long enough holds one with probability fraction (draws of its own
    generator). Kept out of reshaped TADs, a sub-domain is the same in every
    cell type and never touches a planted boundary change."""
    if not fraction:
        return []
    rng = Random(f"subtads-{seed}")
    found = []
    for (s, e), changed in zip(spans, reshaped):
        draw, size, offset = rng.random(), rng.random(), rng.random()
        length = e - s
        if changed or length < SUBTAD_MIN_TAD or draw >= fraction:
            continue
        low, high = length // 3, length // 2
        part = low + int(size * (high - low + 1))
        first = s + int(offset * (length - part + 1))
        found.append((first, first + part))
    return found


def subtad_ids(subtads, n):
    """Per bin, the index of its sub-domain, or -1."""
    ids = [-1] * n
    for k, (s, e) in enumerate(subtads):
        ids[s:e] = [k] * (e - s)
    return ids


def visibility(seed, t, n, sd):
    """Per bin of cell type t, the factor exp(normal(0, sd)) of its contacts,
    scaled to a mean of 1 so the depth stays as asked; None without sd. Each
    cell type (library) draws its own, from a generator of its own."""
    if not sd:
        return None
    rng = Random(f"visibility-{seed}-{t}")
    factors = []
    for _ in range(n):
        u1, u2 = rng.random(), rng.random()
        factors.append(math.exp(sd * math.sqrt(-2.0 * math.log(1.0 - u1))
                                * math.cos(2.0 * math.pi * u2)))
    mean = sum(factors) / n
    return [f / mean for f in factors]


class Texture:
    """What makes a map look real, applied to each pair's mean: the shared
    sub-domains (per bin the sub-domain's index or -1), the cell type's bin
    visibilities, and a gamma factor of mean 1 and variance `dispersion` per
    pair, which makes the count negative binomial (variance m + dispersion m²)."""

    def __init__(self, subtad=None, visibility=None, dispersion=0.0, gamma_rng=None):
        self.subtad = subtad
        self.visibility = visibility
        self.dispersion = dispersion
        self.gamma_rng = gamma_rng

    def __bool__(self):
        return bool(self.subtad or self.visibility or self.dispersion)

    def mean(self, i, j, mean):
        if self.subtad and self.subtad[i] >= 0 and self.subtad[i] == self.subtad[j]:
            mean *= SUBTAD_GAIN
        if self.visibility:
            mean *= self.visibility[i] * self.visibility[j]
        if self.dispersion:
            mean *= self.gamma_rng.gammavariate(1.0 / self.dispersion, self.dispersion)
        return mean


def contact_text(rng, starts, labels, n, max_distance, depth=DEPTH, gains=COMPARTMENT_GAIN,
                 tad_gain=TAD_GAIN, strength=None, texture=None):
    """Lines "i<TAB>j<TAB>count" for i <= j, row by row, zeros left out."""
    tad = tad_ids(starts, n)
    tad_gains = tad_gain_of_bins(tad_gain, strength, starts, n)
    decay = [depth * (d + 1) ** -DECAY for d in range(max_distance + 1)]
    gain = {(a, b): gains[(a, b)] for a in "AB" for b in "AB"}
    rows = []
    for i in range(n):
        ti = tad[i]
        li = labels[i]
        line = []
        for j in range(i, min(n, i + max_distance + 1)):
            mean = decay[j - i] * gain[(li, labels[j])]
            if tad[j] == ti:
                mean *= tad_gains[i]
            if texture:
                mean = texture.mean(i, j, mean)
            count = poisson(rng, mean)
            if count:
                line.append(f"{i}\t{j}\t{count}\n")
        rows.append("".join(line))
    return "".join(rows)


def expected_contacts(starts, labels, n, max_distance, gains, tad_gain=TAD_GAIN,
                      strength=None, subtad=None):
    """Sum of the mean counts of all pairs i <= j at depth 1 (visibility and
    dispersion have mean 1 and are left out)."""
    tad = tad_ids(starts, n)
    tad_gains = tad_gain_of_bins(tad_gain, strength, starts, n)
    decay = [(d + 1) ** -DECAY for d in range(max_distance + 1)]
    total = 0.0
    for i in range(n):
        for j in range(i, min(n, i + max_distance + 1)):
            mean = decay[j - i] * gains[(labels[i], labels[j])]
            if tad[j] == tad[i]:
                mean *= tad_gains[i]
                if subtad and subtad[i] >= 0 and subtad[i] == subtad[j]:
                    mean *= SUBTAD_GAIN
            total += mean
    return total


class Replicate:
    """One replicate of a condition: its own draws of what varies between
    replicates, on top of the condition's TAD starts and compartment labels.

    Weak boundaries keep clear of the planted changes (Planter.free_bins);
    flipped TADs hold no planted boundary change and no bin of a planted
    compartment switch (of any cell type); no two replicates of a condition
    flip the same TAD or place weak boundaries closer than SPACING (`taken`,
    shared by them). So every condition-level difference stays planted, in
    every replicate, and every replicate-level one belongs to one replicate.
    """

    def __init__(self, rng, starts, labels, n, planter, taken):
        self.rng = rng
        self.starts = starts
        self.labels = list(labels)
        self.depth_factor = 1.0 + REPLICATE_DEPTH_SPREAD * (2.0 * rng.random() - 1.0)
        self.gain_factors = rng.lognormal(0.0, REPLICATE_GAIN_SD, len(starts))
        self.visibility = rng.lognormal(0.0, REPLICATE_VISIBILITY_SD, n)
        self.weak = set()
        self.taken = taken
        self.truth = []
        spans = tad_spans(starts, n)
        for _ in range(max(1, n // BINS_PER_ROUND)):
            for _ in range(REPLICATE_FLIPS):
                self.flip(spans, planter)
            for _ in range(REPLICATE_WEAK_BOUNDARIES):
                self.add_weak_boundary(spans, planter.free_bins)

    def add_weak_boundary(self, spans, free_bins):
        candidates = [b for s, e in spans for b in range(s + MIN_WEAK_PART, e - MIN_WEAK_PART + 1)
                      if free_bins(b) and all(abs(b - t) >= SPACING for t in self.taken["weak"])]
        if candidates:
            b = candidates[int(self.rng.integers(len(candidates)))]
            self.weak.add(b)
            self.taken["weak"].append(b)
            self.truth.append(("replicate_boundary", b, b, "weak boundary"))

    def flip(self, spans, planter):
        candidates = [(s, e) for s, e in spans
                      if EDGE <= s and e <= planter.n - EDGE and s not in self.taken["flipped"]
                      and not any(s < b < e for b in planter.event_bins)
                      and planter.switched_bins.isdisjoint(range(s, e))]
        if candidates:
            s, e = candidates[int(self.rng.integers(len(candidates)))]
            old = self.labels[s]
            new = "B" if old == "A" else "A"
            self.labels[s:e] = [new] * (e - s)
            self.taken["flipped"].append(s)
            self.truth.append(("replicate_flip", s, e - 1, f"{old} to {new} over {e - s} bins"))

    def contacts(self, n, max_distance, depth, gains, tad_gain):
        """Arrays i, j, count of the pairs i <= j with a non-zero count, row by row."""
        import numpy as np
        tad = np.array(tad_ids(self.starts, n))
        part = np.array(tad_ids(sorted(set(self.starts) | self.weak), n))
        is_a = np.array([int(label == "A") for label in self.labels])
        compartment = np.array([[gains[("B", "B")], gains[("B", "A")]],
                                [gains[("A", "B")], gains[("A", "A")]]])
        tad_gains = tad_gain * self.gain_factors
        depth *= self.depth_factor
        rows_i, rows_j, rows_count = [], [], []
        for i in range(n):
            j = np.arange(i, min(n, i + max_distance + 1))
            mean = depth * (j - i + 1.0) ** -DECAY * compartment[is_a[i], is_a[j]]
            mean *= self.visibility[i] * self.visibility[j]
            within = tad[j] == tad[i]
            gain = tad_gains[tad[i]]
            mean[within] *= np.where(part[j[within]] == part[i], gain, np.sqrt(gain))
            count = self.rng.poisson(mean)
            keep = count > 0
            rows_i.append(np.full(int(keep.sum()), i))
            rows_j.append(j[keep])
            rows_count.append(count[keep])
        return np.concatenate(rows_i), np.concatenate(rows_j), np.concatenate(rows_count)


def replicate_name(condition, r):
    return f"{condition}_r{r + 1}"


def replicate_contact_text(i, j, count):
    import numpy as np
    flat = np.column_stack([i, j, count]).ravel().tolist()
    return ("%d\t%d\t%d\n" * len(i)) % tuple(flat)


def replicate_tree_text(conditions, replicates):
    """Replicates first (grouped by condition), then the condition nodes,
    "lymphoid" (parent of Bcell and Tcell) and root last."""
    leaves = len(conditions) * replicates
    lymphoid = leaves + len(conditions) + 1
    root = lymphoid + 1
    lines = []
    for c, condition in enumerate(conditions):
        for r in range(replicates):
            name = replicate_name(condition, r)
            lines.append(f"{len(lines) + 1}\t{leaves + c + 1}\t{name}\t{name}.contacts.txt\n")
    for c, condition in enumerate(conditions):
        lines.append(f"{leaves + c + 1}\t{lymphoid if c < 2 else root}\t{condition}\tN/A\n")
    lines.append(f"{lymphoid}\t{root}\tlymphoid\tN/A\n")
    lines.append(f"{root}\t0\troot\tN/A\n")
    return "".join(lines)


def write_replicates(args, names, structure, planter, depth):
    """The contact files of every replicate; returns their truth records."""
    import numpy as np
    truth = []
    for t, name in enumerate(names):
        starts, labels = structure[name]
        taken = {"weak": [], "flipped": []}  # where the condition's replicates vary
        for r in range(args.replicates):
            replicate = Replicate(np.random.default_rng([args.seed, t, r]), starts, labels,
                                  args.bins, planter, taken)
            i, j, count = replicate.contacts(args.bins, args.max_distance, depth, args.gains,
                                             args.tad_gain)
            write(os.path.join(args.outdir, f"{replicate_name(name, r)}.contacts.txt"),
                  replicate_contact_text(i, j, count))
            truth += [(kind, replicate_name(name, r), f"{first}" if first == last
                       else f"{first}-{last}", description)
                      for kind, first, last, description in replicate.truth]
    return truth


def gc_track_text(seed, labels, chrom, binsize):
    """bedGraph of a GC-like value per bin, higher in A than in B."""
    rng = Random(f"gc-track-{seed}")
    lines = []
    for i, label in enumerate(labels):
        u1, u2 = rng.random(), rng.random()
        z = math.sqrt(-2.0 * math.log(1.0 - u1)) * math.cos(2.0 * math.pi * u2)
        value = min(1.0, max(0.0, GC_MEAN[label] + GC_SD * z))
        lines.append(f"{chrom}\t{i * binsize}\t{(i + 1) * binsize}\t{value:.4f}\n")
    return "".join(lines)


def cell_types(count):
    names = ["Bcell", "Tcell", "Fibroblast"]
    names += [f"Celltype{t + 1}" for t in range(3, count)]
    return names


def tree_text(names):
    """Leaves first, then "lymphoid" (parent of Bcell and Tcell), root last."""
    lymphoid = len(names) + 1
    root = len(names) + 2
    lines = []
    for t, name in enumerate(names):
        parent = lymphoid if t < 2 else root
        lines.append(f"{t + 1}\t{parent}\t{name}\t{name}.contacts.txt\n")
    lines.append(f"{lymphoid}\t{root}\tlymphoid\tN/A\n")
    lines.append(f"{root}\t0\troot\tN/A\n")
    return "".join(lines)


def bed_text(chrom, n, binsize):
    return "".join(f"{chrom}\t{i * binsize}\t{(i + 1) * binsize}\t{i}\n" for i in range(n))


def shared_structure(starts, labels, n):
    """Truth records of the structure every cell type starts from."""
    records = [("tad", "shared", f"{s}-{e - 1}", f"{e - s} bins")
               for s, e in tad_spans(starts, n)]
    s = 0
    for b in range(1, n + 1):
        if b == n or labels[b] != labels[s]:
            records.append(("compartment", "shared", f"{s}-{b - 1}", labels[s]))
            s = b
    return records


def truth_text(truth, chrom, binsize):
    lines = ["#type\tcelltype\tbins\tcoordinates\tdescription\n"]
    for kind, cell, bins, description in truth:
        first, _, last = bins.partition("-")
        last = last or first
        where = f"{chrom}:{int(first) * binsize}-{(int(last) + 1) * binsize}"
        lines.append(f"{kind}\t{cell}\t{bins}\t{where}\t{description}\n")
    return "".join(lines)


def write(path, text):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bins", type=int, default=300, help="number of bins (default 300)")
    p.add_argument("--binsize", type=int, default=40000, help="bin width in bp (default 40000)")
    p.add_argument("--seed", type=int, default=2026, help="random seed (default 2026)")
    p.add_argument("--chrom", default="chr1", help="chromosome name (default chr1)")
    p.add_argument("--max-distance", type=int, default=None,
                   help="write only pairs at most this many bins apart (default: all pairs)")
    p.add_argument("--outdir", default=os.path.dirname(os.path.abspath(__file__)),
                   help="output directory (default: this script's directory)")
    p.add_argument("--celltypes", type=int, default=3,
                   help="number of cell types, at least 3; extra ones hang under the root")
    p.add_argument("--contacts-per-bin", type=float, default=None, metavar="C",
                   help="scale the depth so that the expected contacts of Bcell, summed over "
                        f"all written pairs, are C per bin (default: depth {DEPTH:g})")
    p.add_argument("--contrast", default=None, metavar="AA,AB,BB",
                   help="compartment factors of A-A, A-B and B-B pairs (default "
                        f"{COMPARTMENT_GAIN[('A', 'A')]:g},{COMPARTMENT_GAIN[('A', 'B')]:g},"
                        f"{COMPARTMENT_GAIN[('B', 'B')]:g})")
    p.add_argument("--tad-gain", type=float, default=TAD_GAIN, metavar="G",
                   help="factor of the pairs within one TAD, the strength of its boundaries "
                        f"(default {TAD_GAIN:g})")
    p.add_argument("--tad-gain-spread", type=float, default=None, metavar="S",
                   help="vary the strength of the TADs: each TAD's gain is 1 + (G - 1) times a "
                        "factor drawn uniformly from 1 ± S, the same in every cell type "
                        "(0 <= S < 1; default 0: every TAD has gain G)")
    p.add_argument("--subtads", type=float, default=None, metavar="F",
                   help="nested sub-domains: each TAD of at least "
                        f"{SUBTAD_MIN_TAD} bins that no cell type reshapes holds, with "
                        "probability F, a part of a third to a half of it whose pairs get a "
                        f"further gain of {SUBTAD_GAIN:g}, the same in every cell type "
                        "(listed in truth.tsv as subtad; default 0)")
    p.add_argument("--visibility-sd", type=float, default=None, metavar="S",
                   help="multiply the contacts of every pair i, j by b_i b_j, log b_i drawn "
                        "from normal(0, S) per bin and cell type, as each library sees bins "
                        "differently (default 0)")
    p.add_argument("--dispersion", type=float, default=None, metavar="K",
                   help="draw counts from a negative binomial of variance m + K m^2 (a gamma "
                        "factor of mean 1 and variance K on each pair's mean m) instead of "
                        "Poisson's (default 0)")
    p.add_argument("--realistic", action="store_true",
                   help="as hard as real maps: the options above that are not given take "
                        + ", ".join(f"--{k.replace('_', '-')} {v:g}" for k, v in REALISTIC.items()))
    p.add_argument("--gc-track", action="store_true",
                   help="also write gc.bedGraph, a GC-like value per bin that is higher in "
                        "the A compartment of the shared structure")
    p.add_argument("--replicates", type=int, default=None, metavar="R",
                   help="make every cell type a condition with R replicates (at least 2) that "
                        "vary as biological replicates do; the tree puts them under their "
                        "condition")
    p.add_argument("--no-differences", action="store_true",
                   help="with --replicates: plant no difference between the conditions (a "
                        "null set; every condition has Bcell's structure)")
    args = p.parse_args(argv)
    for key, value in REALISTIC.items():
        if getattr(args, key) is None:
            setattr(args, key, value if args.realistic else 0.0)
    args.gains = dict(COMPARTMENT_GAIN)
    if args.contrast is not None:
        try:
            aa, ab, bb = (float(v) for v in args.contrast.split(","))
        except ValueError:
            p.error("--contrast takes three numbers AA,AB,BB, e.g. 1.25,0.83,1.18")
        if min(aa, ab, bb) <= 0:
            p.error("--contrast factors must be positive")
        args.gains = {("A", "A"): aa, ("B", "B"): bb, ("A", "B"): ab, ("B", "A"): ab}
    if args.contacts_per_bin is not None and not args.contacts_per_bin > 0:
        p.error("--contacts-per-bin must be positive")
    if not args.tad_gain > 0:
        p.error("--tad-gain must be positive")
    if not 0.0 <= args.tad_gain_spread < 1.0:
        p.error("--tad-gain-spread must be at least 0 and below 1")
    if not 0.0 <= args.subtads <= 1.0:
        p.error("--subtads must be from 0 to 1")
    if args.visibility_sd < 0 or args.dispersion < 0:
        p.error("--visibility-sd and --dispersion must not be negative")
    if (args.realistic or args.subtads or args.visibility_sd or args.dispersion) \
            and args.replicates is not None:
        p.error("--realistic, --subtads, --visibility-sd and --dispersion do not combine with "
                "--replicates, whose replicates have noise of their own")
    if args.tad_gain_spread and args.replicates is not None:
        p.error("--tad-gain-spread does not combine with --replicates, whose TADs vary by "
                "replicate")
    if args.bins < 2 * TAD_SIZES[1]:
        p.error(f"--bins must be at least {2 * TAD_SIZES[1]}")
    if args.binsize < 1:
        p.error("--binsize must be positive")
    if args.celltypes < 3:
        p.error("--celltypes must be at least 3")
    if args.replicates is not None and args.replicates < 2:
        p.error("--replicates must be at least 2")
    if args.no_differences and args.replicates is None:
        p.error("--no-differences needs --replicates")
    if args.max_distance is None:
        args.max_distance = args.bins - 1
    if args.max_distance < 0:
        p.error("--max-distance must not be negative")
    args.max_distance = min(args.max_distance, args.bins - 1)
    return args


def main(argv):
    args = parse_args(argv)
    n = args.bins
    rng = Random(args.seed)
    starts = tad_starts(rng, n)
    labels = compartment_labels(rng, starts, n)
    names = cell_types(args.celltypes)

    planter = Planter(rng, starts, labels, n)
    structure = {"Bcell": (starts, labels)}
    for name in names[1:]:
        structure[name] = ((starts, labels) if args.no_differences
                           else planter.plant(name, PLAN.get(name, EXTRA_PLAN)))

    os.makedirs(args.outdir, exist_ok=True)
    strength = tad_strengths(args.seed, n, args.tad_gain_spread)
    subtads = subtad_spans(args.seed, planter.spans, planter.reshaped, args.subtads)
    subtad = subtad_ids(subtads, n) if subtads else None
    depth = DEPTH
    if args.contacts_per_bin is not None:
        depth = args.contacts_per_bin * n / expected_contacts(starts, labels, n, args.max_distance,
                                                              args.gains, args.tad_gain, strength,
                                                              subtad)
    write(os.path.join(args.outdir, "example.bed"), bed_text(args.chrom, n, args.binsize))
    if args.gc_track:
        write(os.path.join(args.outdir, "gc.bedGraph"),
              gc_track_text(args.seed, labels, args.chrom, args.binsize))
    if args.replicates is not None:
        write(os.path.join(args.outdir, "example.tree"),
              replicate_tree_text(names, args.replicates))
        replicate_truth = write_replicates(args, names, structure, planter, depth)
        write(os.path.join(args.outdir, "truth.tsv"),
              truth_text(planter.truth + replicate_truth + shared_structure(starts, labels, n),
                         args.chrom, args.binsize))
        return
    write(os.path.join(args.outdir, "example.tree"), tree_text(names))
    subtad_truth = [("subtad", "shared", f"{s}-{e - 1}", f"{e - s} bins, gain {SUBTAD_GAIN:g}")
                    for s, e in subtads]
    write(os.path.join(args.outdir, "truth.tsv"),
          truth_text(planter.truth + shared_structure(starts, labels, n) + subtad_truth,
                     args.chrom, args.binsize))
    for t, name in enumerate(names):
        cell_starts, cell_labels = structure[name]
        texture = Texture(subtad, visibility(args.seed, t, n, args.visibility_sd),
                          args.dispersion, Random(f"dispersion-{args.seed}-{t}"))
        text = contact_text(Random(args.seed + 1 + t), cell_starts, cell_labels, n,
                            args.max_distance, depth, args.gains, args.tad_gain, strength,
                            texture)
        write(os.path.join(args.outdir, f"{name}.contacts.txt"), text)


if __name__ == "__main__":
    main(sys.argv[1:])
