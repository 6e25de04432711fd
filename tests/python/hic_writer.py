"""A small writer of Juicer's .hic format (versions 8 and 9), for tests only.

It writes what a reader needs and nothing more: the header (magic, version,
position of the master index, genome, attributes, chromosomes with the
whole-genome entry "All" first, base-pair resolutions, no fragment
resolutions), one matrix record per pair of chromosomes with contacts, each
followed by its zlib-compressed blocks of contacts (list-of-rows blocks with
float counts), and the footer: the master index, no expected values, and the
normalization vectors given, with their index. All numbers are little-endian.
"""

import math
import struct
import zlib

MAGIC = b"HIC\0"


class _Buffer:
    def __init__(self):
        self.data = bytearray()

    def __len__(self):
        return len(self.data)

    def put(self, fmt, *values):
        self.data += struct.pack("<" + fmt, *values)

    def string(self, text):
        self.data += text.encode() + b"\0"

    def patch(self, at, fmt, *values):
        struct.pack_into("<" + fmt, self.data, at, *values)


def write_hic(path, chromosomes, resolutions, contacts, normalizations=None, version=8,
              genome="test", block_bins=100):
    """Writes a .hic file.

    chromosomes: [(name, length in bp)], in file order ("All" is added first).
    resolutions: bin sizes in bp.
    contacts: {(chrom1, chrom2, resolution): [(bin1, bin2, count)]}, bins 0-based
        within their chromosome; for one chromosome, bin1 <= bin2.
    normalizations: {(type, chrom, resolution): [value per bin]}.
    """
    if version not in (8, 9):
        raise ValueError("versions 8 and 9 only")
    long_size = "q" if version >= 9 else "i"  # chromosome sizes, counts of values
    value = "f" if version >= 9 else "d"      # normalization vectors, expected values
    index = {name: k + 1 for k, (name, _) in enumerate(chromosomes)}
    out = _Buffer()

    out.data += MAGIC
    out.put("i", version)
    master_at = len(out)
    out.put("q", 0)
    out.string(genome)
    nvi_at = len(out)
    if version >= 9:
        out.put("qq", 0, 0)
    out.put("i", 1)
    out.string("software")
    out.string("kaven test writer")
    out.put("i", len(chromosomes) + 1)
    out.string("All")
    out.put(long_size, sum(length for _, length in chromosomes) // 1000)
    for name, length in chromosomes:
        out.string(name)
        out.put(long_size, length)
    out.put("i", len(resolutions))
    for resolution in resolutions:
        out.put("i", resolution)
    out.put("i", 0)  # fragment resolutions

    master = []  # (key, position, size)
    pairs = sorted({(c1, c2) for c1, c2, _ in contacts}, key=lambda p: (index[p[0]], index[p[1]]))
    lengths = dict(chromosomes)
    for chrom1, chrom2 in pairs:
        start = len(out)
        _write_matrix(out, version, index[chrom1], index[chrom2],
                      [(r, contacts[(chrom1, chrom2, r)], lengths[chrom1], chrom1 == chrom2)
                       for r in resolutions if (chrom1, chrom2, r) in contacts],
                      block_bins)
        master.append((f"{index[chrom1]}_{index[chrom2]}", start, len(out) - start))

    footer = len(out)
    out.patch(master_at, "q", footer)
    out.put("q" if version >= 9 else "i", 0)  # bytes of the master index and expected values
    counted_from = len(out)
    out.put("i", len(master))
    for key, position, size in master:
        out.string(key)
        out.put("q", position)
        out.put("i", size)
    out.put("i", 0)  # expected values
    out.patch(footer, "q" if version >= 9 else "i", len(out) - counted_from)
    out.put("i", 0)  # normalized expected values

    vectors = sorted((normalizations or {}).items(),
                     key=lambda item: (item[0][0], index[item[0][1]], item[0][2]))
    nvi_start = len(out)
    out.put("i", len(vectors))
    entries = []
    for (kind, chrom, resolution), _ in vectors:
        out.string(kind)
        out.put("i", index[chrom])
        out.string("BP")
        out.put("i", resolution)
        entries.append(len(out))
        out.put("q", 0)
        out.put("q" if version >= 9 else "i", 0)
    if version >= 9:
        out.patch(nvi_at, "qq", nvi_start, len(out) - nvi_start)
    for entry, (_, values) in zip(entries, vectors):
        position = len(out)
        out.put("q" if version >= 9 else "i", len(values))
        for v in values:
            out.put(value, v)
        out.patch(entry, "q", position)
        out.patch(entry + 8, "q" if version >= 9 else "i", len(out) - position)

    with open(path, "wb") as f:
        f.write(out.data)


def _write_matrix(out, version, index1, index2, zooms, block_bins):
    """The matrix record of one pair of chromosomes, then its blocks."""
    out.put("iii", index1, index2, len(zooms))
    patches = []
    for zoom, (resolution, records, length1, same) in enumerate(zooms):
        bins = -(-length1 // resolution)
        columns = bins // block_bins + 1
        blocks = _blocks(version, records, block_bins, columns, same)
        counts = [c for _, _, c in records]
        out.string("BP")
        out.put("i", zoom)
        out.put("ffff", float(sum(counts)), float(len(counts)), 0.0, 0.0)
        out.put("iiii", resolution, block_bins, columns, len(blocks))
        for number in sorted(blocks):
            out.put("i", number)
            patches.append((len(out), blocks[number]))
            out.put("qi", 0, 0)
    for at, data in patches:
        out.patch(at, "qi", len(out), len(data))
        out.data += data


def _block_number(version, x, y, block_bins, columns, same):
    if version >= 9 and same:
        depth = int(math.log2(1 + abs(x - y) / math.sqrt(2) / block_bins))
        return depth * columns + (x + y) // 2 // block_bins
    return (y // block_bins) * columns + x // block_bins


def _blocks(version, records, block_bins, columns, same):
    """{block number: compressed block} of (x, y, count) records."""
    grouped = {}
    for x, y, count in records:
        grouped.setdefault(_block_number(version, x, y, block_bins, columns, same),
                           []).append((x, y, count))
    return {number: zlib.compress(_block(version, rows)) for number, rows in grouped.items()}


def _block(version, records):
    x0 = min(x for x, _, _ in records)
    y0 = min(y for _, y, _ in records)
    rows = {}
    for x, y, count in sorted(records, key=lambda r: (r[1], r[0])):
        rows.setdefault(y - y0, []).append((x - x0, count))
    out = _Buffer()
    out.put("iii", len(records), x0, y0)
    out.put("B", 1)  # float counts
    if version >= 9:
        out.put("BB", 0, 0)  # short offsets of columns and rows
    out.put("B", 1)  # list-of-rows block
    out.put("h", len(rows))
    for dy, cells in rows.items():
        out.put("hh", dy, len(cells))
        for dx, count in cells:
            out.put("hf", dx, count)
    return bytes(out.data)
