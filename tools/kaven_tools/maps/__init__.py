"""Contact maps of one cell type, one reader per format: cooler files
(cooler.py), HiC-Pro matrix + bed pairs (hicpro.py) and .hic files (hic.py).

Every reader gives bins per chromosome and, per chromosome, the
intra-chromosomal pairs as 0-based bin indices within that chromosome
(base.py). Readers import nothing from this module, so the package has no
import cycle.
"""

from .base import Bins, Pixels
from .cooler import CoolerMap
from .hic import NORMALIZATIONS, HicMap, is_hic
from .hicpro import HicProMap

__all__ = ["Bins", "Pixels", "NORMALIZATIONS", "map_kind", "open_map", "KINDS"]

# The kind of each --map value, in the order they are told apart; the
# constructor of its reader (normalization: of .hic files only).
KINDS = {
    "hicpro": lambda name, source, resolution, normalization:
        HicProMap(name, source, resolution),
    "hic": HicMap,
    "cooler": lambda name, source, resolution, normalization:
        CoolerMap(name, source, resolution),
}


def map_kind(source):
    """The kind of map a --map SOURCE value names: "hicpro" for
    "sample.matrix,sample_abs.bed", "hic" for a .hic file, else "cooler"."""
    if "," in source:
        return "hicpro"
    if is_hic(source):
        return "hic"
    return "cooler"


def open_map(name, source, resolution, normalization="NONE"):
    """A map for the --map SOURCE value: "file.cool", "file.mcool[::/resolutions/N]",
    "sample.matrix,sample_abs.bed" or "file.hic" (normalization: of .hic files)."""
    return KINDS[map_kind(source)](name, source, resolution, normalization)
