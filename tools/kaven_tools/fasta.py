"""GC content per bin from a genome FASTA: plain, bgzip-compressed or gzip-compressed.

Plain and bgzip files are read through pysam, which indexes them once (.fai,
.gzi next to the file) and then fetches one chromosome without reading the
rest. A plain gzip file cannot be indexed: it is read from start to end, and
so is any file whose index cannot be written (a read-only folder)."""

import gzip
import os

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
    def __init__(self, fasta):
        self._fasta = fasta
        self.lengths = dict(zip(fasta.references, fasta.lengths))

    def sequence(self, chrom):
        return self._fasta.fetch(chrom).encode("ascii")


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


def open_genome(path, wanted):
    if not os.path.isfile(path):
        problem = "no such file" if not os.path.exists(path) else "not a file"
        raise UserError(f"cannot read FASTA '{path}': {problem}")
    try:
        if not is_plain_gzip(path):
            import pysam
            pysam.set_verbosity(0)  # its own messages would repeat ours
            try:
                return IndexedGenome(pysam.FastaFile(path))
            except (OSError, ValueError):
                pass  # not indexable here: read it from start to end
    except OSError as e:
        raise UserError(f"cannot read FASTA '{path}': {e.strerror}")
    return StreamedGenome(path, set(wanted))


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
