"""Contact maps in cooler files (.cool, or one resolution of an .mcool)."""

import math
import os

import numpy as np

from ..errors import UserError
from .base import Bins, Pixels


class CoolerMap:
    kind = "cooler"

    def __init__(self, name, source, resolution):
        import cooler  # slow to import; only needed for cooler maps

        self.name = name
        path, _, group = source.partition("::")
        if not os.path.isfile(path):
            problem = "no such file" if not os.path.exists(path) else "not a file"
            raise UserError(f"{name}: cannot read map '{path}': {problem}")
        try:
            groups = cooler.fileops.list_coolers(path)
        except Exception as e:  # h5py raises OSError, cooler KeyError or ValueError
            raise UserError(f"{name}: cannot read map '{path}' as a cooler file: {e}")
        if not groups:
            raise UserError(f"{name}: '{path}' holds no cooler")
        if not group:
            if "/" in groups:
                group = "/"
            elif resolution is not None:
                group = f"/resolutions/{resolution}"
            else:
                raise UserError(f"{name}: '{path}' holds several resolutions "
                                f"({describe_resolutions(groups)}): choose one with "
                                f"--resolution or '{path}::/resolutions/N'")
        if group not in groups:
            raise UserError(f"{name}: '{path}' has no cooler at '{group}' "
                            f"(it has {describe_resolutions(groups)})")
        self.source = path if group == "/" else f"{path}::{group}"
        try:
            self.clr = cooler.Cooler(self.source)
            self.binsize = self.clr.binsize
            self.bin_columns = list(self.clr.bins().columns)
        except Exception as e:
            raise UserError(f"{name}: cannot read map '{self.source}': {e}")
        if self.binsize is None:
            raise UserError(f"{name}: '{self.source}' has bins of varying width; "
                            "a fixed bin size is needed")
        self._check_tables()
        if resolution is not None and self.binsize != resolution:
            raise UserError(f"{name}: '{self.source}' has {self.binsize}-bp bins, "
                            f"not the {resolution} bp of --resolution")

    def _check_tables(self):
        """The sizes the file declares, against the data it stores and the
        bins: every column holds all of its entries, and the pixel index gives
        each bin no more pixels than the bins it can pair with. A damaged file
        would otherwise have its pixels read as declared, in any number."""
        def damaged(what):
            return UserError(f"{self.name}: '{self.source}' is damaged: {what}")
        try:
            with self.clr.open("r") as group:
                for table in ("bins", "pixels", "indexes"):
                    for column, data in group[table].items():
                        if hasattr(data, "dtype") and not stored_whole(data):
                            raise damaged(f"'{table}/{column}' declares {data.shape[0]} "
                                          "entries that the file does not hold")
                offsets = group["indexes/bin1_offset"][:]
                pixels = group["pixels/bin1_id"].shape[0]
        except (OSError, KeyError) as e:
            raise UserError(f"{self.name}: cannot read map '{self.source}': {e}")
        bins = len(offsets) - 1
        per_bin = np.diff(offsets)
        # The upper triangle, as coolers store a symmetric map: bin i pairs
        # with bins i, ..., n - 1; a square one stores every pair.
        square = self.clr.info.get("storage-mode") == "square"
        most = bins if square else bins - np.arange(bins)
        if (bins < 1 or offsets[0] != 0 or offsets[-1] != pixels or np.any(per_bin < 0)
                or np.any(per_bin > most)):
            bound = "n^2" if square else "n(n+1)/2"
            raise damaged(f"its pixel index 'indexes/bin1_offset' does not fit its {pixels} "
                          f"pixels and {bins} bins (at most {bound} pixels for n bins)")

    def chromosomes(self):
        return list(self.clr.chromnames)

    @staticmethod
    def region(chrom):
        """The whole of chrom as cooler's selectors take it: as a string it would
        be parsed as a region, and a name like 'HLA-A*01:01' or '' misread."""
        return (chrom, None, None)

    def bins(self, chrom):
        table = self.clr.bins().fetch(self.region(chrom))
        return Bins(table["start"].to_numpy(), table["end"].to_numpy())

    def check_values(self, values, chromosomes):
        if values.balanced and values.weight not in self.bin_columns:
            raise UserError(f"{self.name}: '{self.source}' has no '{values.weight}' column of "
                            "balancing weights: balance the file (cooler balance) or use --raw")

    def pixels(self, chromosomes, values):
        """Yields (chromosome, Pixels) for each requested chromosome."""
        balance = values.weight if values.balanced else False
        selector = self.clr.matrix(balance=balance, as_pixels=True)
        for chrom in chromosomes:
            table = selector.fetch(self.region(chrom))
            offset = self.clr.offset(self.region(chrom))
            column = "balanced" if values.balanced else "count"
            yield chrom, Pixels(table["bin1_id"].to_numpy() - offset,
                                table["bin2_id"].to_numpy() - offset,
                                table[column].to_numpy(), table["count"].to_numpy())


def stored_whole(data):
    """True when an HDF5 dataset holds every entry of its shape: all of its
    chunks, or the bytes of a contiguous one (a resized column that was never
    written has neither)."""
    if data.chunks is None:
        return data.id.get_storage_size() >= data.size * data.dtype.itemsize
    chunks = math.prod(math.ceil(n / c) for n, c in zip(data.shape, data.chunks))
    return data.id.get_num_chunks() == chunks


def describe_resolutions(groups):
    return ", ".join(g.rsplit("/", 1)[-1] + " bp" if g.startswith("/resolutions/") else g
                     for g in groups)
