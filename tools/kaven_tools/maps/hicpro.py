"""Contact maps of HiC-Pro: a sparse matrix and the bed of its bins."""

import os

import numpy as np

from ..errors import UserError
from .base import Bins, Pixels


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
        self._check_last_line()
        holes_looked_for = False
        try:
            reader = pandas.read_csv(self.matrix_path, sep=r"\s+", header=None,
                                     names=["i", "j", "v"], dtype={"i": np.int64, "j": np.int64,
                                                                   "v": np.float64},
                                     chunksize=5_000_000, comment=None)
            for chunk in reader:
                i, j, v = (chunk[k].to_numpy() for k in ("i", "j", "v"))
                if np.isnan(v).any() and not holes_looked_for:
                    # A line without its value, or values written "nan"?
                    if self._first_bad_line() != "?":
                        raise ValueError("a line without a value")
                    holes_looked_for = True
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

    def _check_last_line(self):
        """HiC-Pro ends every line with a line end: a matrix whose last line has
        none was cut short, and its last value may be cut too."""
        try:
            with open(self.matrix_path, "rb") as f:
                if f.read(2) == b"\x1f\x8b":
                    return  # gzip checks its own length
                size = f.seek(0, os.SEEK_END)
                if size == 0:
                    return
                f.seek(size - 1)
                if f.read(1) == b"\n":
                    return
                f.seek(0)
                lines = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
        except OSError as e:
            raise UserError(f"{self.name}: cannot read matrix file '{self.matrix_path}': "
                            f"{e.strerror}")
        raise UserError(f"{self.name}: '{self.matrix_path}' line {lines + 1}: the line has no "
                        "line end: the file was cut short")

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
