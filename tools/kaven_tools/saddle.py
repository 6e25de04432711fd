"""Saddle plots and compartment strength from sparse contacts.

Bins are ranked by their compartment score and put into groups (quantiles);
the saddle is the mean observed/expected contact between two groups, over
every pair of kept bins at least MIN_DISTANCE bins apart (zero contacts
included). Observed/expected divides a contact by the mean contact of its
distance among kept bins of the same region (a chromosome or an arm), so the
saddle of a chromosome pools its arms without mixing their decays.

Everything works on the listed pairs only: a chromosome at 40 kb (6,000 bins)
needs no dense matrix.
"""

import math

import numpy as np

MIN_DISTANCE = 2      # the diagonal and its neighbours carry no compartment signal
CORNER = 0.2          # the top and bottom fifth of the scores: the A and B corners
# Contacts per kept bin below which a strength is not comparable with that of
# a deep map. Measured with bench/strength_depth.py on Debian's IMR90 map at
# 2 Mb (about 600,000 contacts per bin), every chromosome thinned binomially
# and scored by kaven-compartment on the thinned map (bench/results/
# 2026-12-15-strength-depth.txt): the median strength over the 23
# chromosomes is 1.03 times the full-depth one at 3,000 contacts per bin and
# 1.06 at 1,000 (1 chromosome off by more than 20 %), then 1.18 at 300 (14
# chromosomes off) and erratic below. Scored by the thinned map's own first
# eigenvector instead, it grows sooner: 1.15 at 3,000, 1.23 at 1,000.
STABLE_DEPTH = 1000
# The columns of kaven-plot saddle's strength table (--strengths).
STRENGTH_COLUMNS = ["cell_type", "chromosome", "strength", "AA", "BB", "AB",
                    "contacts_per_kept_bin"]


def quantile_groups(scores, groups):
    """Group 0 (lowest scores, B) to groups - 1 (highest, A) of each score;
    NaN (a bin left out) is -1. Equal numbers of bins per group, ties broken
    by bin order."""
    scores = np.asarray(scores, dtype=float)
    labels = np.full(len(scores), -1)
    kept = np.flatnonzero(~np.isnan(scores))
    order = kept[np.argsort(scores[kept], kind="stable")]
    labels[order] = np.arange(len(order)) * groups // max(len(order), 1)
    return labels


def corner_labels(scores):
    """0 for the bottom CORNER of the scores (B), 2 for the top (A), 1 between."""
    groups = quantile_groups(scores, 100)
    cut = round(100 * CORNER)
    return np.where(groups < 0, -1, np.where(groups < cut, 0, np.where(groups >= 100 - cut, 2, 1)))


class Sums:
    """Sums of observed/expected contacts and counts of bin pairs between
    groups of bins, added up over regions."""

    def __init__(self, groups):
        self.total = np.zeros((groups, groups))
        self.pairs = np.zeros((groups, groups))

    def add(self, i, j, values, labels):
        """One region: its listed pairs (i, j, value; each pair once, bins
        from 0) and the group of each of its bins (-1: left out)."""
        i, j, values = np.asarray(i), np.asarray(j), np.asarray(values, dtype=float)
        labels = np.asarray(labels)
        n = len(labels)
        kept = labels >= 0
        distance = np.abs(i - j)
        listed = kept[i] & kept[j] & np.isfinite(values)
        pairs_at = np.array([np.count_nonzero(kept[:n - d] & kept[d:]) for d in range(n)])
        sum_at = np.bincount(distance[listed], weights=values[listed], minlength=n)
        expected = np.divide(sum_at, pairs_at, out=np.zeros(n), where=pairs_at > 0)
        use = listed & (distance >= MIN_DISTANCE) & (expected[distance] > 0)
        oe = values[use] / expected[distance[use]]
        a, b = labels[i[use]], labels[j[use]]
        np.add.at(self.total, (a, b), oe)
        np.add.at(self.total, (b, a), oe)
        # Every ordered pair of kept bins, less those closer than MIN_DISTANCE
        # and those at a distance without contacts (no expected value).
        sizes = np.bincount(labels[kept], minlength=len(self.pairs))
        self.pairs += np.outer(sizes, sizes)
        left_out = np.flatnonzero((np.arange(n) < MIN_DISTANCE) | (expected == 0))
        for d in left_out:
            near = np.flatnonzero(kept[:n - d] & kept[d:])
            np.add.at(self.pairs, (labels[near], labels[near + d]), -1)
            if d:
                np.add.at(self.pairs, (labels[near + d], labels[near]), -1)

    def means(self):
        """The mean observed/expected between every two groups (NaN: no pair)."""
        return np.divide(self.total, self.pairs, out=np.full(self.total.shape, np.nan),
                         where=self.pairs > 0)


def strength(corners):
    """(AA + BB) / (AB + BA) and the three means, from Sums over corner_labels."""
    means = corners.means()
    aa, bb, ab = means[2, 2], means[0, 0], means[0, 2]
    value = (aa + bb) / (2 * ab) if ab > 0 else math.nan
    return value, aa, bb, ab


def kept_contacts(i, j, counts, labels):
    """(sum of the row sums over the kept bins (labels >= 0), kept bins) of a
    region's counts, among kept bins: a pair of two bins counts for both, one
    within a bin once, as kaven-compartment's depth.txt counts contacts per
    kept bin."""
    i, j, counts = np.asarray(i), np.asarray(j), np.asarray(counts, dtype=float)
    kept = np.asarray(labels) >= 0
    both = kept[i] & kept[j]
    return counts[both].sum() + counts[both & (i != j)].sum(), int(kept.sum())
