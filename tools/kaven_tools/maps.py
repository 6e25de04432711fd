"""Contact maps of one cell type, from a cooler file or a HiC-Pro matrix + bed pair
(.hic files: hic.py).

Both readers give bins per chromosome and, per chromosome, the intra-chromosomal
pairs as 0-based bin indices within that chromosome.
"""

import os

import numpy as np

from .errors import UserError


class Pixels:
    """Pairs (i <= j, 0-based within the chromosome) and their values."""

    def __init__(self, i, j, values):
        swap = i > j
        self.i = np.where(swap, j, i)
        self.j = np.where(swap, i, j)
        self.values = values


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


def open_map(name, source, resolution, normalization="NONE"):
    """A map for the --map SOURCE value: "file.cool", "file.mcool[::/resolutions/N]",
    "sample.matrix,sample_abs.bed" or "file.hic" (normalization: of .hic files)."""
    if "," in source:
        return HicProMap(name, source, resolution)
    from .hic import HicMap, is_hic  # imports this module
    if is_hic(source):
        return HicMap(name, source, resolution, normalization)
    return CoolerMap(name, source, resolution)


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
        if resolution is not None and self.binsize != resolution:
            raise UserError(f"{name}: '{self.source}' has {self.binsize}-bp bins, "
                            f"not the {resolution} bp of --resolution")

    def chromosomes(self):
        return list(self.clr.chromnames)

    def bins(self, chrom):
        table = self.clr.bins().fetch(chrom)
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
            table = selector.fetch(chrom)
            offset = self.clr.offset(chrom)
            column = "balanced" if values.balanced else "count"
            yield chrom, Pixels(table["bin1_id"].to_numpy() - offset,
                                table["bin2_id"].to_numpy() - offset,
                                table[column].to_numpy())


def describe_resolutions(groups):
    return ", ".join(g.rsplit("/", 1)[-1] + " bp" if g.startswith("/resolutions/") else g
                     for g in groups)


class HicProMap:
    """HiC-Pro output: a bed of bins with 1-based ids, and a sparse matrix of
    "id id value" lines. The values are used as stored: the raw matrix gives
    counts, the _iced one ICE-normalised values."""

    kind = "HiC-Pro"

    def __init__(self, name, source, resolution):
        self.name = name
        parts = source.split(",")
        if len(parts) != 2 or not all(parts):
            raise UserError(f"{name}: a HiC-Pro map is 'sample.matrix,sample_abs.bed', "
                            f"not '{source}'")
        if parts[0].endswith(".bed") and not parts[1].endswith(".bed"):
            parts.reverse()
        self.matrix_path, self.bed_path = parts
        self.source = f"{self.matrix_path},{self.bed_path}"
        self._read_bed()
        if not os.access(self.matrix_path, os.R_OK) or not os.path.isfile(self.matrix_path):
            raise UserError(f"{name}: cannot read matrix file '{self.matrix_path}'")
        self.binsize = self._chroms[0][2].width
        if resolution is not None and self.binsize != resolution:
            raise UserError(f"{name}: '{self.bed_path}' has {self.binsize}-bp bins, "
                            f"not the {resolution} bp of --resolution")

    def _read_bed(self):
        chroms = []  # (name, first id, starts, ends)
        try:
            with open(self.bed_path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    fields = line.split()
                    if not fields:
                        continue
                    try:
                        chrom, start, end, bin_id = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
                    except (ValueError, IndexError):
                        raise UserError(f"{self.name}: '{self.bed_path}' line {number}: expected "
                                        "'chromosome start end id' with integer start, end, id")
                    expected = 1 + sum(len(c[2]) for c in chroms)
                    if bin_id != expected:
                        raise UserError(f"{self.name}: '{self.bed_path}' line {number}: bin id "
                                        f"{bin_id}, expected {expected} (ids count 1, 2, 3, ... "
                                        "in file order)")
                    if end <= start:
                        raise UserError(f"{self.name}: '{self.bed_path}' line {number}: "
                                        "end is not after start")
                    if not chroms or chroms[-1][0] != chrom:
                        if any(c[0] == chrom for c in chroms):
                            raise UserError(f"{self.name}: '{self.bed_path}' line {number}: "
                                            f"bins of {chrom} are not contiguous")
                        chroms.append((chrom, bin_id, [], []))
                    chroms[-1][2].append(start)
                    chroms[-1][3].append(end)
        except OSError as e:
            raise UserError(f"{self.name}: cannot read bin file '{self.bed_path}': {e.strerror}")
        except UnicodeDecodeError:
            raise UserError(f"{self.name}: '{self.bed_path}' is not a text file")
        if not chroms:
            raise UserError(f"{self.name}: '{self.bed_path}' holds no bins")
        self._chroms = [(c, first, Bins(s, e)) for c, first, s, e in chroms]
        self._total = sum(len(b) for _, _, b in self._chroms)

    def chromosomes(self):
        return [c for c, _, _ in self._chroms]

    def bins(self, chrom):
        return next(b for c, _, b in self._chroms if c == chrom)

    def check_values(self, values, chromosomes):
        pass

    def pixels(self, chromosomes, values):
        """Yields (chromosome, Pixels); reads the matrix once for all chromosomes."""
        import pandas

        firsts = np.array([first for _, first, _ in self._chroms])
        wanted = {c: k for k, (c, _, _) in enumerate(self._chroms) if c in chromosomes}
        parts = {c: [] for c in wanted}
        line = 1
        try:
            reader = pandas.read_csv(self.matrix_path, sep=r"\s+", header=None,
                                     names=["i", "j", "v"], dtype={"i": np.int64, "j": np.int64,
                                                                   "v": np.float64},
                                     chunksize=5_000_000, comment=None)
            for chunk in reader:
                i, j, v = (chunk[k].to_numpy() for k in ("i", "j", "v"))
                bad = np.flatnonzero((i < 1) | (i > self._total) | (j < 1) | (j > self._total))
                if len(bad):
                    raise UserError(f"{self.name}: '{self.matrix_path}' line {line + bad[0]}: bin id "
                                    f"outside 1 ... {self._total}, the ids of '{self.bed_path}'")
                ci = np.searchsorted(firsts, i, side="right") - 1
                cj = np.searchsorted(firsts, j, side="right") - 1
                for chrom, k in wanted.items():
                    keep = (ci == k) & (cj == k)
                    parts[chrom].append((i[keep] - firsts[k], j[keep] - firsts[k], v[keep]))
                line += len(chunk)
        except pandas.errors.EmptyDataError:
            pass  # an empty matrix: no contacts
        except (ValueError, pandas.errors.ParserError):
            raise UserError(f"{self.name}: '{self.matrix_path}' line {self._first_bad_line()}: "
                            "expected 'id id value' with integer ids and a numeric value")
        except OSError as e:
            raise UserError(f"{self.name}: cannot read matrix file '{self.matrix_path}': {e}")
        for chrom in chromosomes:
            chunks = parts[chrom] or [(np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0))]
            pixels = Pixels(*(np.concatenate(column) for column in zip(*chunks)))
            self._check_unique(chrom, pixels)
            yield chrom, pixels

    def _first_bad_line(self):
        with open(self.matrix_path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                fields = line.split()
                try:
                    int(fields[0]), int(fields[1]), float(fields[2])
                    if len(fields) == 3:
                        continue
                except (ValueError, IndexError):
                    pass
                return number
        return "?"

    def _check_unique(self, chrom, pixels):
        key = pixels.i * (np.int64(1) << 32) + pixels.j
        unique, counts = np.unique(key, return_counts=True)
        if len(unique) < len(key):
            k = unique[np.argmax(counts > 1)]
            raise UserError(f"{self.name}: '{self.matrix_path}' lists the pair of {chrom} bins "
                            f"{k >> 32} and {k & 0xffffffff} (0-based) more than once; "
                            "a HiC-Pro matrix holds each pair once (upper triangle)")
