"""GC content per bin from a genome FASTA: plain, bgzip-compressed or gzip-compressed.

Plain and bgzip files are read through pysam, which fetches one chromosome
without reading the rest, by an index (.fai, and .gzi for bgzip) next to the
file. A missing index is built once and moved into place whole, so that jobs
preparing several chromosomes at once never read a half-written one. A plain
gzip file cannot be indexed, nor can a FASTA whose lines vary in length: such
files are read from start to end."""

import gzip
import os
import shutil
import tempfile

from .errors import UserError


def is_plain_gzip(path):
    """True for gzip data that is not BGZF (BGZF carries a 'BC' extra field)."""
    with open(path, "rb") as f:
        head = f.read(14)
    if head[:2] != b"\x1f\x8b":
        return False
    has_extra = len(head) > 3 and head[3] & 4
    return not (has_extra and head[12:14] == b"BC")


class IndexedGenome:
    def __init__(self, path, fasta):
        self._path = path
        self._fasta = fasta
        self.lengths = dict(zip(fasta.references, fasta.lengths))

    def sequence(self, chrom):
        """The sequence of chrom, read where the index says it is. An index of
        another version of the file points elsewhere: the read fails, comes
        short, or holds a header line."""
        try:
            sequence = self._fasta.fetch(chrom).encode("ascii")
        except (ValueError, UnicodeEncodeError):
            sequence = None
        if sequence is None or len(sequence) != self.lengths[chrom] or b">" in sequence:
            raise UserError(f"FASTA '{self._path}': its index '{self._path}.fai' does not fit "
                            f"the file at '{chrom}' (an index of another version of it?): "
                            "remove the index, and it is made anew")
        return sequence


class StreamedGenome:
    """Reads the whole file once, keeping the sequences of the wanted chromosomes."""

    def __init__(self, path, wanted):
        self.lengths = {}
        self._sequences = {}
        opener = gzip.open if is_plain_gzip(path) else open
        name, parts = None, []
        try:
            with opener(path, "rb") as f:
                for number, line in enumerate(f, 1):
                    if line.startswith(b">"):
                        self._keep(name, parts, wanted)
                        fields = line[1:].split()
                        if not fields:
                            raise UserError(f"FASTA '{path}' line {number}: header without a name")
                        name, parts = fields[0].decode("ascii", "replace"), []
                        if name in self.lengths:
                            raise UserError(f"FASTA '{path}' line {number}: sequence '{name}' "
                                            "appears twice")
                        self.lengths[name] = 0
                    elif line.strip():
                        if name is None:
                            raise UserError(f"FASTA '{path}' line {number}: sequence before the "
                                            "first '>' header; is this a FASTA file?")
                        line = line.strip()
                        self.lengths[name] += len(line)
                        if name in wanted:
                            parts.append(line)
        except (OSError, EOFError) as e:
            raise UserError(f"cannot read FASTA '{path}': {e}")
        self._keep(name, parts, wanted)

    def _keep(self, name, parts, wanted):
        if name in wanted:
            self._sequences[name] = b"".join(parts)

    def sequence(self, chrom):
        return self._sequences[chrom]


def older(index, path):
    """True when the index was written before the file was last changed."""
    return os.path.getmtime(index) < os.path.getmtime(path)


def open_indexed(path):
    """pysam's FastaFile of a plain or bgzip FASTA, building its index when
    missing or older than the file; None when it cannot be indexed."""
    import pysam
    pysam.set_verbosity(0)  # its own messages would repeat ours
    with open(path, "rb") as f:
        compressed = f.read(2) == b"\x1f\x8b"
    index = [path + ".fai"] + ([path + ".gzi"] if compressed else [])
    try:
        if all(os.path.isfile(f) and not older(f, path) for f in index):
            return pysam.FastaFile(path, *index)
        with tempfile.TemporaryDirectory() as scratch:
            built = [os.path.join(scratch, os.path.basename(f)) for f in index]
            options = ["--fai-idx", built[0]] + (["--gzi-idx", built[1]] if compressed else [])
            pysam.faidx(path, *options)
            fasta = pysam.FastaFile(path, *built)
            try:
                for source, target in reversed(list(zip(built, index))):  # the .fai last
                    shutil.copy(source, target + ".part")
                    os.replace(target + ".part", target)
            except OSError:
                pass  # a read-only folder: indexed again next time
            return fasta
    except (OSError, ValueError, pysam.SamtoolsError):
        return None


def open_genome(path, wanted):
    if not os.path.isfile(path):
        problem = "no such file" if not os.path.exists(path) else "not a file"
        raise UserError(f"cannot read FASTA '{path}': {problem}")
    try:
        fasta = None if is_plain_gzip(path) else open_indexed(path)
    except OSError as e:
        raise UserError(f"cannot read FASTA '{path}': {e.strerror}")
    if fasta is None:
        return StreamedGenome(path, set(wanted))
    return IndexedGenome(path, fasta)


def gc_fractions(sequence, starts, ends):
    """(start, end, fraction of G and C among the bases other than N) per bin;
    bins that hold only N are left out."""
    rows = []
    for start, end in zip(starts, ends):
        window = sequence[start:end].upper()
        bases = len(window) - window.count(b"N")
        if bases:
            rows.append((start, end, (window.count(b"G") + window.count(b"C")) / bases))
    return rows


def gc_tracks(path, bins_of):
    """{chrom: rows of gc_fractions} for the chromosomes of bins_of ({chrom: Bins}).
    Every chromosome must be in the FASTA with the length its bins cover."""
    genome = open_genome(path, bins_of)
    problems = []
    for chrom, bins in bins_of.items():
        length = genome.lengths.get(chrom)
        if length is None:
            shown = list(genome.lengths)
            more = ", ..." if len(shown) > 8 else ""
            problems.append(f"FASTA '{path}' has no sequence '{chrom}' "
                            f"(it has {', '.join(shown[:8])}{more})")
        elif length != bins.length:
            problems.append(f"FASTA '{path}': {chrom} is {length} bp long, but the maps' bins of "
                            f"{chrom} cover {bins.length} bp; use the FASTA of the maps' genome "
                            "assembly")
    if problems:
        raise UserError("\n".join(problems))
    return {chrom: gc_fractions(genome.sequence(chrom), bins.starts.tolist(), bins.ends.tolist())
            for chrom, bins in bins_of.items()}
