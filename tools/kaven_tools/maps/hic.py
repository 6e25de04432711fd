"""Contact maps of Juicer's .hic format (versions 8 and 9), read by hic-straw
under Node through hic_dump.mjs, one chromosome at a time."""

import json
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

from ..errors import UserError
from .base import MOST_BINS, Bins, Pixels

DUMP_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hic_dump.mjs")
NORMALIZATIONS = ("NONE", "KR", "VC", "VC_SQRT", "SCALE")
MAGIC = b"HIC\0"
# Longer than any chromosome known (the longest are some 10 Gb): a size beyond
# it, or below 1 bp, comes from a damaged header and would ask for bins without end.
LONGEST_CHROMOSOME = 2 ** 35


def is_hic(source):
    """True for a .hic file name, or a file that starts as one."""
    if source.lower().endswith(".hic"):
        return True
    try:
        with open(source, "rb") as f:
            return f.read(4) == MAGIC
    except OSError:
        return False


def node_program():
    for name in ("node", "nodejs"):
        path = shutil.which(name)
        if path:
            return path
    raise UserError("reading .hic files needs Node.js ('node'), which is not installed: "
                    "run scripts/install-deps.sh")


def start_dump(path, command, *args, errors):
    """Starts hic_dump.mjs with standard error going to the file errors."""
    return subprocess.Popen([node_program(), DUMP_SCRIPT, command, path, *args],
                            stdout=subprocess.PIPE, stderr=errors, stdin=subprocess.DEVNULL)


def dump_failure(name, path, errors):
    errors.seek(0)
    text = errors.read().decode("utf-8", "replace").strip()
    if "ERR_MODULE_NOT_FOUND" in text and "hic-straw" in text:
        return UserError(f"{name}: reading '{path}' needs the Node package hic-straw, which is "
                         "not installed: run scripts/install-deps.sh (npm ci in tools/)")
    reason = text.splitlines()[-1] if text else "the reader stopped without a message"
    return UserError(f"{name}: cannot read map '{path}' as a .hic file: {reason}")


class HicMap:
    """One resolution of a .hic file, with raw counts (NONE) or one of the
    file's normalizations (counts divided by the factors of both bins)."""

    kind = ".hic"

    def __init__(self, name, path, resolution, normalization="NONE"):
        self.name = name
        self.path = path
        self.normalization = normalization
        if not os.path.isfile(path):
            problem = "no such file" if not os.path.exists(path) else "not a file"
            raise UserError(f"{name}: cannot read map '{path}': {problem}")
        self._check_start()
        self.meta = self._read_meta()
        resolutions = self.meta["resolutions"]
        shown = ", ".join(f"{r} bp" for r in resolutions)
        if resolution is None:
            raise UserError(f"{name}: '{path}' is a .hic file: choose one of its resolutions "
                            f"({shown}) with --resolution")
        if resolution not in resolutions:
            raise UserError(f"{name}: '{path}' has no resolution of {resolution} bp "
                            f"(it has {shown})")
        self.binsize = resolution
        self.source = f"{path} at {resolution} bp"
        self._sizes = {c["name"]: int(c["size"]) for c in self.meta["chromosomes"]}
        for chrom, size in self._sizes.items():
            if not 1 <= size <= LONGEST_CHROMOSOME:
                raise UserError(f"{name}: '{path}' is damaged: it gives chromosome {chrom!r} "
                                f"{size} bp (from 1 to 2^35 bp expected)")

    def _check_start(self):
        """The magic and the index position of the header, which a wrong or
        truncated file gets wrong: hic-straw's own messages would not say so."""
        try:
            with open(self.path, "rb") as f:
                head = f.read(16)
                size = os.fstat(f.fileno()).st_size
        except OSError as e:
            raise UserError(f"{self.name}: cannot read map '{self.path}': {e.strerror}")
        if len(head) < 16 or head[:4] != MAGIC:
            raise UserError(f"{self.name}: '{self.path}' is not a .hic file (it does not start "
                            "with 'HIC')")
        index = struct.unpack_from("<q", head, 8)[0]
        if not 16 <= index < size:
            raise UserError(f"{self.name}: '{self.path}' is truncated or damaged: its index is "
                            f"at byte {index}, the file has {size} bytes")

    def _read_meta(self):
        with tempfile.TemporaryFile() as errors:
            process = start_dump(self.path, "meta", errors=errors)
            out, _ = process.communicate()
            if process.returncode != 0:
                raise dump_failure(self.name, self.path, errors)
        return json.loads(out)

    def chromosomes(self):
        return list(self._sizes)

    def bins(self, chrom):
        size = self._sizes[chrom]
        count = -(-size // self.binsize)
        if count > MOST_BINS:
            raise UserError(f"{self.name}: '{self.path}' at {self.binsize} bp gives chromosome "
                            f"{chrom!r} ({size} bp) {count} bins, more than the {MOST_BINS} "
                            "a chromosome may have: choose a coarser --resolution")
        starts = np.arange(0, size, self.binsize, dtype=np.int64)
        return Bins(starts, np.minimum(starts + self.binsize, size))

    def check_values(self, values, chromosomes):
        """The normalization must be in the file, for every chromosome at this resolution."""
        have = self.meta["normalizations"]
        if self.normalization not in have:
            raise UserError(f"{self.name}: '{self.path}' has no {self.normalization} "
                            f"normalization (it has {', '.join(have)}): choose one with "
                            "--normalization")
        if self.normalization == "NONE":
            return
        chromosomes = [c for c in chromosomes if c in self._sizes]
        vectors = {(c, r) for t, c, r in self.meta["vectors"] if t == self.normalization}
        missing = [c for c in chromosomes if (c, self.binsize) not in vectors]
        if missing:
            raise UserError(f"{self.name}: '{self.path}' has no {self.normalization} vector for "
                            f"{', '.join(missing)} at {self.binsize} bp")

    def pixels(self, chromosomes, values):
        """Yields (chromosome, Pixels), one run of the reader per chromosome."""
        import pandas

        for chrom in chromosomes:
            with tempfile.TemporaryFile() as errors:
                process = start_dump(self.path, "records", chrom, str(self.binsize),
                                     self.normalization, errors=errors)
                table = self._read_records(process, pandas)
                failed = process.wait() != 0
                if table is not None and failed:
                    raise dump_failure(self.name, self.path, errors)
            i, j = (table[k].to_numpy() if table is not None else None for k in ("i", "j"))
            bins = len(self.bins(chrom))
            if table is None or np.any((i < 0) | (i >= bins) | (j < 0) | (j >= bins)):
                raise UserError(f"{self.name}: cannot read map '{self.path}' as a .hic file: "
                                f"records of {chrom} that are not pairs of its {bins} bins")
            v = table["v"].to_numpy()
            yield chrom, Pixels(i, j, v, v if self.normalization == "NONE" else None)

    @staticmethod
    def _read_records(process, pandas):
        """The table of (i, j, v) the reader streams, or None when it is not one."""
        try:
            with process.stdout:
                return pandas.read_csv(process.stdout, sep="\t", header=None,
                                       names=["i", "j", "v"],
                                       dtype={"i": np.int64, "j": np.int64, "v": np.float64})
        except pandas.errors.EmptyDataError:
            return pandas.DataFrame({"i": np.zeros(0, np.int64), "j": np.zeros(0, np.int64),
                                     "v": np.zeros(0)})
        except (ValueError, pandas.errors.ParserError):
            process.kill()
            return None
