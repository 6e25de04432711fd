"""The values every map reader gives: the bins of a chromosome and its
intra-chromosomal pairs as 0-based bin indices within that chromosome."""

import numpy as np

# The most bins a chromosome may have: human chr1 at 50 bp, finer than any
# contact map is deep enough for. A map laid out by a resolution (.hic) could
# otherwise ask for bins without end (chr1 at 1 bp), and memory with them.
MOST_BINS = 5_000_000


class Pixels:
    """Pairs (i <= j, 0-based within the chromosome) and their values; counts:
    the raw counts behind balanced values, when the reader has them (else None)."""

    def __init__(self, i, j, values, counts=None):
        swap = i > j
        self.i = np.where(swap, j, i)
        self.j = np.where(swap, i, j)
        self.values = values
        self.counts = counts


class Bins:
    def __init__(self, starts, ends):
        self.starts = np.asarray(starts, dtype=np.int64)
        self.ends = np.asarray(ends, dtype=np.int64)

    def __len__(self):
        return len(self.starts)

    @property
    def width(self):
        return int(self.ends[0] - self.starts[0])

    @property
    def length(self):
        return int(self.ends[-1])

    def same_as(self, other):
        return np.array_equal(self.starts, other.starts) and np.array_equal(self.ends, other.ends)
