"""Builds one multi-resolution cooler file (.mcool) per cell type from data
sets in the bundled example's format, one data set per chromosome.

  example-maps --chrom chr1=examples --chrom chr2=/tmp/chr2 --out maps/ \\
      --resolutions 40000,80000

Each DIR holds example.bed, example.tree and <cell type>.contacts.txt (as
examples/make_example.py writes them); the chromosome is renamed to NAME.
Every data set needs the same cell types and bin size; the first resolution
must be that bin size. Contact values are stored as raw counts (no balancing
weights), so read them with kaven-prepare --raw.
"""

import argparse
import os
import sys
import tempfile

import cooler
import numpy as np
import pandas as pd

from ..runfiles import read_bin_file, read_tree_file


def read_table(path, columns):
    return pd.read_csv(path, sep="\t", header=None, names=columns, keep_default_na=False)


def cell_types(directory):
    tree = read_tree_file(os.path.join(directory, "example.tree"))
    return [node.name for node in tree if node.file is not None]


def read_bins(directory):
    return pd.DataFrame(read_bin_file(os.path.join(directory, "example.bed")),
                        columns=["chrom", "start", "end"])


def load_chromosome(name, directory):
    bins = read_bins(directory)
    bins["chrom"] = name
    contacts = {cell: read_table(os.path.join(directory, f"{cell}.contacts.txt"), ["i", "j", "count"])
                for cell in cell_types(directory)}
    return bins[["chrom", "start", "end"]], contacts


def write_maps(chromosomes, resolutions, out):
    loaded = [load_chromosome(name, directory) for name, directory in chromosomes]
    cells = list(loaded[0][1])
    bin_size = int(loaded[0][0].end[0] - loaded[0][0].start[0])
    if any(list(contacts) != cells for _, contacts in loaded):
        sys.exit("example-maps: error: the data sets have different cell types")
    if resolutions[0] != bin_size:
        sys.exit(f"example-maps: error: the first resolution must be the bin size, {bin_size}")
    bins = pd.concat([b for b, _ in loaded], ignore_index=True)
    offsets = np.cumsum([0] + [len(b) for b, _ in loaded[:-1]])
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for cell in cells:
            pixels = pd.concat([pd.DataFrame({"bin1_id": c[cell].i + offset,
                                              "bin2_id": c[cell].j + offset,
                                              "count": c[cell]["count"]})
                                for (_, c), offset in zip(loaded, offsets)], ignore_index=True)
            base = os.path.join(scratch, f"{cell}.cool")
            cooler.create_cooler(base, bins, pixels, ordered=True, dtypes={"count": "int32"})
            cooler.zoomify_cooler(base, os.path.join(out, f"{cell}.mcool"), resolutions,
                                  chunksize=1_000_000)


def main(argv):
    p = argparse.ArgumentParser(prog="example-maps", description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--chrom", action="append", required=True, metavar="NAME=DIR",
                   help="a chromosome and the folder of its data set; repeat, in genome order")
    p.add_argument("--resolutions", default=None, metavar="BP,BP",
                   help="resolutions of the .mcool files (default: the bin size)")
    p.add_argument("--out", required=True, metavar="DIR", help="output folder")
    args = p.parse_args(argv)
    chromosomes = [tuple(item.split("=", 1)) for item in args.chrom]
    if any(len(c) != 2 for c in chromosomes):
        p.error("--chrom takes NAME=DIR")
    _, start, end = read_bin_file(os.path.join(chromosomes[0][1], "example.bed"))[0]
    resolutions = ([int(r) for r in args.resolutions.split(",")] if args.resolutions
                   else [end - start])
    write_maps(chromosomes, resolutions, args.out)


if __name__ == "__main__":
    main(sys.argv[1:])
