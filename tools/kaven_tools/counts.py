"""Raw counts of the contact files the programs read, and binomial draws of
them: the halves of the workflow's null estimate, and the maps of kaven-plot
saddle thinned to a common depth.

A contact file is a cooler field of a tree file (file.cool, file.mcool::...)
or a text contact file (bin, bin, value; bins from 0). Only whole counts can
be drawn from: a text file of balanced values has none.
"""

from types import SimpleNamespace

import numpy as np


def names_cooler(field):
    """The programs' rule: a name whose file part ends in .cool or .mcool is a cooler."""
    return field.split("::")[0].endswith((".cool", ".mcool"))


def raw_pixels(name, field, chrom, binsize, weight):
    """(i, j, raw counts, weights or None) of one region of a cooler (its
    weight column, when given) or a text file of counts; None when the file
    holds values that are not whole counts."""
    if names_cooler(field):
        from .maps import CoolerMap

        m = CoolerMap(name, field, binsize)
        raw = SimpleNamespace(balanced=False, weight=None)
        _, pixels = next(m.pixels([chrom], raw))
        weights = None
        if weight:
            bins = m.clr.bins().fetch(m.region(chrom))
            weights = bins[weight].to_numpy(dtype=float)
        return pixels.i, pixels.j, pixels.values.astype(np.int64), weights
    table = np.loadtxt(field, ndmin=2)
    values = table[:, 2] if len(table) else np.zeros(0)
    if not np.all(values == np.round(values)):
        return None
    return table[:, 0].astype(np.int64), table[:, 1].astype(np.int64), values.astype(np.int64), None


def values_of(i, j, counts, weights):
    """The values the programs read: the counts, balanced by the weights of both bins."""
    values = np.asarray(counts, dtype=float)
    return values * weights[i] * weights[j] if weights is not None else values


def thin(counts, fraction, rng):
    """Each contact kept with probability fraction (binomial, drawn from rng)."""
    return rng.binomial(counts, min(max(fraction, 0.0), 1.0))
