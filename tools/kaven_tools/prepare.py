"""kaven-prepare: from cooler, HiC-Pro or .hic contact maps and a Newick tree to the
input files of kaven-boundary and kaven-compartment."""

import argparse
import contextlib
import fcntl
import os
import shlex
import shutil
import tempfile

import numpy as np

from . import arms, cli, fasta, names, newick
from .errors import Problems, UserError, warn
from .maps import NORMALIZATIONS, Bins, map_kind, open_map
from .output import check_writable_names, output_folder, write_lines
from .runfiles import CONTACT_VALUES, COUNTED_FILE, COUNTED_HEADER, RAW_COUNTS
from .version import version_text

PROGRAM = "kaven-prepare"

DESCRIPTION = """\
Writes, for each chromosome asked for, the three kinds of input that
kaven-boundary and kaven-compartment read, into the folder --out:

  <chrom>.bed                      bins: chromosome, start, end, 0-based index
  <chrom>.tree                     the cell-type tree: leaves in Newick order,
                                   then inner nodes, the root last
  <name>.<chrom>.contacts.txt      one per cell type: 0-based bin, bin, value;
                                   intra-chromosomal, i <= j, each pair once
  <chrom>.raw-depth.txt            balanced or normalised maps written as text:
                                   the raw contacts of every bin (row sums of
                                   the counts behind the values, a pair of two
                                   bins counted for both), a column per cell
                                   type whose map has raw counts (coolers, .hic
                                   without normalization), for the depth of the
                                   maps (the workflow's QC)
  <chrom>.raw-diagonal.txt         with it: each bin's raw contacts within itself
  counted.tsv                      what the contact files of each cell type
                                   hold: raw counts (coolers with --raw, .hic
                                   without normalization, HiC-Pro matrices of
                                   whole counts) or contact values (anything
                                   else), the words of kaven-compartment's
                                   depth.txt (the workflow's QC)
  <chrom>.gc.bedGraph              with --fasta: chromosome, start, end, fraction
                                   of G and C among the bases other than N; bins
                                   of N only are left out (kaven-compartment -g)
  <chrom>p.*, <chrom>q.*           with --arms: the same files for each arm
                                   of a chromosome with a centromere in the file
                                   (bins indexed from 0 within the arm, with the
                                   chromosome's name and coordinates), to run
                                   kaven-compartment per arm
  prepare.log                      what was read, which values, what was dropped

The tree file names the contact files without a folder, so run the programs
from inside --out:  cd OUT && kaven-boundary chr1.tree chr1.bed

With --link-coolers no contact file is written for a cooler map: the tree file
names the cooler itself (absolute path and group), which both programs read
directly (balanced values with -W weight)."""

EPILOG = """\
maps (--map NAME=SOURCE, one per leaf of the tree):
  Bcell=sample.cool                      a single-resolution cooler file
  Bcell=sample.mcool::/resolutions/40000 one resolution of a multi-resolution file
  Bcell=sample.mcool --resolution 40000  the same
  Bcell=sample_40000.matrix,sample_40000_abs.bed
                                         HiC-Pro output (bin ids from 1 there,
                                         from 0 in the files written here)
  Bcell=sample.hic --resolution 40000    one resolution of a .hic file (Juicer,
                                         versions 8 and 9; read by hic-straw
                                         under Node.js)

values:
  Cooler maps give balanced values by default: the raw count times the
  balancing weights of both bins, from the bin column 'weight' (cooler's
  convention; --weight picks another column). Pairs whose weight is NaN
  (bins masked by balancing) are dropped and counted in prepare.log. --raw
  takes the raw counts instead. HiC-Pro values are taken as stored: the raw
  .matrix holds counts, the _iced.matrix ICE-normalised values. .hic maps give
  raw counts by default (--normalization NONE); --normalization KR (or VC,
  VC_SQRT, SCALE) divides each count by the file's factors of both bins, and
  pairs with a factor of 0 or NaN are dropped as not finite.
  Values of 0 are left out. Integral values are written as integers, others
  with every digit needed to read back the same number.

tree:
  Newick with a name on every leaf, e.g. "((Bcell,Tcell)lymphoid,Fibroblast)root;".
  Inner nodes without a name are called node1, node2, ...; branch lengths are
  ignored.

GC content (--fasta):
  The FASTA of the maps' genome assembly: plain, bgzip- or gzip-compressed.
  Plain and bgzip files are indexed next to the file (.fai, .gzi) when no index
  is there yet; a gzip file, or one whose lines vary in length, is read whole.
  Every --chrom must be in it with the length the maps give it, else nothing
  is written.

examples:
  kaven-prepare --tree "((Bcell,Tcell)lymphoid,Fibroblast)root;" \\
      --map Bcell=B.mcool --map Tcell=T.mcool --map Fibroblast=F.mcool \\
      --resolution 40000 --chrom chr1 --out prepared/
  kaven-prepare --list-chroms --map B=B.mcool --resolution 40000
  kaven-prepare --map-kinds --map B=B.mcool --map T=T.hic

exit status: 0 on success, 1 on bad input (every problem is reported), 2 on a
usage error."""


class Values:
    def __init__(self, balanced, weight, normalization="NONE"):
        self.balanced = balanced
        self.weight = weight
        self.normalization = normalization

    def describe(self, kinds):
        parts = []
        if "cooler" in kinds:
            parts.append(f"cooler maps: balanced (raw count x '{self.weight}' weights of both bins)"
                         if self.balanced else "cooler maps: raw counts ('count' column)")
        if "HiC-Pro" in kinds:
            parts.append("HiC-Pro maps: values as stored in the .matrix file")
        if ".hic" in kinds:
            parts.append(".hic maps: raw counts (NONE)" if self.normalization == "NONE" else
                         f".hic maps: {self.normalization}-normalised (count / "
                         f"{self.normalization} factors of both bins)")
        return "; ".join(parts)

    def raw_counts(self, kind):
        """Whether the values of a map of this kind are its raw counts; None
        for HiC-Pro's, used as stored: counts when they are whole."""
        return {"cooler": not self.balanced, ".hic": self.normalization == "NONE"}.get(kind)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
        formatter_class=argparse.RawDescriptionHelpFormatter)
    cli.add_version_option(p, PROGRAM)
    p.add_argument("--tree", metavar="NEWICK",
                   help='cell-type tree, e.g. "((Bcell,Tcell)lymphoid,Fibroblast)root;"')
    p.add_argument("--tree-file", metavar="FILE", help="read the Newick tree from FILE instead")
    p.add_argument("--map", action="append", default=[], metavar="NAME=SOURCE",
                   help="contact map of the cell type NAME (a leaf of the tree); see below")
    p.add_argument("--chrom", action="append", default=[], metavar="CHROM",
                   help="chromosome to prepare; repeat for several")
    p.add_argument("--list-chroms", action="store_true",
                   help="print the chromosomes found in every map (name, length in bp, "
                        "bins) and exit; needs only --map (and --resolution)")
    p.add_argument("--map-kinds", action="store_true",
                   help="print the kind of every map (NAME, then cooler, hicpro or hic) and "
                        "exit; needs only --map")
    p.add_argument("--check-weights", action="store_true",
                   help="with --map-kinds: also check that every cooler map has the column of "
                        "balancing weights (--weight) at --resolution, and name those without")
    p.add_argument("--resolution", type=int, metavar="BP",
                   help="bin size: picks the resolution of .mcool files, checked for the others")
    values = p.add_mutually_exclusive_group()
    values.add_argument("--balanced", dest="balanced", action="store_true", default=True,
                        help="cooler maps: balanced values (the default)")
    values.add_argument("--raw", dest="balanced", action="store_false",
                        help="cooler maps: raw counts")
    p.add_argument("--weight", default="weight", metavar="COLUMN",
                   help="cooler bin column of balancing weights (default: weight)")
    p.add_argument("--normalization", default="NONE", choices=NORMALIZATIONS,
                   help=".hic maps: NONE (raw counts, the default) or a normalization of "
                        "the file")
    p.add_argument("--link-coolers", action="store_true",
                   help="cooler maps: write no contact file, name the cooler in the tree file "
                        "(the programs read it; give them -W for balanced values)")
    p.add_argument("--max-distance", type=int, metavar="BINS",
                   help="leave out pairs more than BINS bins apart (default: keep all)")
    p.add_argument("--fasta", metavar="GENOME.fa[.gz]",
                   help="genome sequence: also write <chrom>.gc.bedGraph, the GC content "
                        "of every bin, for kaven-compartment -g")
    p.add_argument("--arms", metavar="CENTROMERES",
                   help="a BED of centromeres, or a cytoband file (its acen bands): also "
                        "write the bin, tree and contact files of each chromosome arm")
    p.add_argument("--out", metavar="DIR", help="output folder, created when missing")
    args = p.parse_args(argv)
    args.argv = argv
    if not args.map:
        p.error("give at least one --map NAME=SOURCE")
    if args.resolution is not None and args.resolution <= 0:
        p.error("--resolution must be positive")
    if args.max_distance is not None and args.max_distance < 0:
        p.error("--max-distance must not be negative")
    if args.link_coolers and args.max_distance is not None:
        p.error("--max-distance does not apply to the coolers --link-coolers names")
    if not (args.list_chroms or args.map_kinds):
        if (args.tree is None) == (args.tree_file is None):
            p.error("give the tree with either --tree or --tree-file")
        if not args.chrom:
            p.error("give at least one --chrom (--list-chroms prints them)")
        if args.out is None:
            p.error("give the output folder with --out")
    return args


def split_map_options(options, problems):
    """{name: source} from the NAME=SOURCE values of --map."""
    maps = {}
    for option in options:
        name, sep, source = option.partition("=")
        if not sep or not name or not source:
            problems.add(f"--map '{option}': expected NAME=SOURCE, e.g. Bcell=sample.mcool")
        elif name in maps:
            problems.add(f"--map: cell type '{name}' is given twice")
        else:
            maps[name] = source
    return maps


def read_tree(args):
    text = args.tree
    if args.tree_file is not None:
        try:
            with open(args.tree_file, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            raise UserError(f"cannot read tree file '{args.tree_file}': {e.strerror}")
    root = newick.parse(text)
    generated = newick.name_inner_nodes(root)
    newick.check_names(root)
    records = newick.tree_records(root)
    source = "--tree" if args.tree_file is None else f"tree file '{args.tree_file}'"
    for name, _, is_leaf in records:
        names.check(name, "cell type" if is_leaf else "inner node", source)
    return text.strip(), records, generated


def match_leaves(records, sources, problems):
    leaves = [name for name, _, is_leaf in records if is_leaf]
    inner = {name for name, _, is_leaf in records if not is_leaf}
    for leaf in leaves:
        if leaf not in sources:
            problems.add(f"cell type '{leaf}' of the tree has no map: add --map {leaf}=SOURCE")
    for name in sources:
        if name in inner:
            problems.add(f"--map {name}: '{name}' is an inner node of the tree, not a leaf")
        elif name not in leaves:
            problems.add(f"--map {name}: no leaf of the tree is called '{name}' "
                         f"(leaves: {', '.join(leaves)})")


def open_maps(sources, resolution, normalization, problems):
    maps = {}
    for name, source in sources.items():
        try:
            maps[name] = open_map(name, source, resolution, normalization)
        except UserError as e:
            problems.add(str(e))
    return maps


def check_chromosome_name(maps, chrom, problems):
    """Adds a problem when chrom cannot name the files written here, naming the
    map it came from; returns whether it can."""
    why = names.field_problem(chrom)
    if why:
        source = next((f"{name}: '{m.source}'" for name, m in maps.items()
                       if chrom in m.chromosomes()), "--chrom")
        problems.add(f"{source}: the chromosome name {chrom!r} cannot be used: {why}")
    return not why


def check_chromosomes(maps, chromosomes, problems):
    """Every chromosome must be in every map, with the same bins in all."""
    for chrom in chromosomes:
        reference = None
        for name, m in maps.items():
            if chrom not in m.chromosomes():
                shown = m.chromosomes()
                more = ", ..." if len(shown) > 8 else ""
                problems.add(f"{name}: chromosome '{chrom}' is not in '{m.source}' "
                             f"(it has {', '.join(shown[:8])}{more})")
                continue
            bins = m.bins(chrom)
            if reference is None:
                reference = (name, bins)
            elif not bins.same_as(reference[1]):
                other, ref = reference
                problems.add(
                    f"{chrom}: the maps of {other} and {name} have different bins "
                    f"({len(ref)} bins of {ref.width} bp over {ref.length} bp in {other}, "
                    f"{len(bins)} of {bins.width} bp over {bins.length} bp in {name}); "
                    "all maps must share resolution and genome assembly")


def common_chromosomes(maps):
    first = next(iter(maps.values()))
    return [c for c in first.chromosomes() if all(c in m.chromosomes() for m in maps.values())]


def list_chromosomes(maps, problems):
    """One line per chromosome: name, length, bins; a name that would break
    its line (a tab, a line end) is refused, as it could name no file either."""
    chromosomes = common_chromosomes(maps)
    name, first = next(iter(maps.items()))
    for chrom in chromosomes:
        if names.has_control_character(chrom):
            problems.add(f"{name}: '{first.source}': the chromosome name {chrom!r} cannot be "
                         "listed: it holds a control character")
    problems.check()
    check_chromosomes(maps, chromosomes, problems)
    problems.check()
    for chrom in chromosomes:
        bins = first.bins(chrom)
        print(f"{chrom}\t{bins.length}\t{len(bins)}")


def format_values(values):
    """Integers as integers, other numbers in the shortest form that reads back exactly."""
    if np.issubdtype(values.dtype, np.integer):
        return [str(v) for v in values.tolist()]
    return [str(int(v)) if v.is_integer() else repr(v) for v in values.tolist()]


def select_pairs(pixels, max_distance):
    """Drops non-finite and zero values and pairs beyond max_distance; sorts by (i, j).
    Returns (i, j, values, counts of what was dropped)."""
    finite = np.isfinite(pixels.values)
    nonzero = pixels.values != 0
    near = (pixels.j - pixels.i <= max_distance) if max_distance is not None else True
    keep = finite & nonzero & near
    dropped = {"non-finite": int(np.count_nonzero(~finite)),
               "zero": int(np.count_nonzero(finite & ~nonzero)),
               "beyond max distance": int(np.count_nonzero(finite & nonzero & ~keep))}
    order = np.lexsort((pixels.j[keep], pixels.i[keep]))
    return pixels.i[keep][order], pixels.j[keep][order], pixels.values[keep][order], dropped


write_text = write_lines


def contact_file_name(name, chrom):
    return f"{name}.{chrom}.contacts.txt"


def write_run_description(out, chrom, bins, records, linked, run=None):
    """linked: {cell type: cooler} for the leaves whose tree field names their cooler.
    run: the name of the files when they are not the chromosome's (an arm)."""
    run = run or chrom
    write_text(os.path.join(out, f"{run}.bed"),
               (f"{chrom}\t{s}\t{e}\t{k}\n"
                for k, (s, e) in enumerate(zip(bins.starts.tolist(), bins.ends.tolist()))))
    write_text(os.path.join(out, f"{run}.tree"),
               (f"{p + 1}\t{parent}\t{name}\t"
                f"{(linked.get(name) or contact_file_name(name, run)) if is_leaf else 'N/A'}\n"
                for p, (name, parent, is_leaf) in enumerate(records)))


def linked_coolers(maps, leaves, link):
    """{cell type: the field naming its cooler in a tree file} under --link-coolers:
    the absolute path, and the group of a multi-resolution file."""
    if not link:
        return {}
    linked = {}
    for name in leaves:
        if maps[name].kind != "cooler":
            continue
        path, _, group = maps[name].source.partition("::")
        field = os.path.abspath(path) + (f"::{group}" if group else "")
        if any(c.isspace() for c in field):
            raise UserError(f"{name}: a tree file cannot name '{field}', whose name has blanks: "
                            "link the file under a name without them, or leave out --link-coolers")
        linked[name] = field
    return linked


def raw_depth_file_name(chrom):
    return f"{chrom}.raw-depth.txt"


def raw_diagonal_file_name(chrom):
    return f"{chrom}.raw-diagonal.txt"


def raw_diagonal(i, j, counts, bins):
    """Every bin's raw contacts with itself."""
    within = i == j
    return np.bincount(i[within], weights=counts[within], minlength=bins)


def raw_row_sums(i, j, counts, bins):
    """Every bin's raw contacts: the counts of its pairs, a pair of two bins
    counted for both, as the programs count a bin's contacts."""
    sums = np.bincount(i, weights=counts, minlength=bins)
    off = i != j
    return sums + np.bincount(j[off], weights=counts[off], minlength=bins)


def run_raw_depths(pixels, runs):
    """{(run, first bin, bin after the last): (raw row sums, raw diagonal)} of
    each of runs (the chromosome, or an arm), of the pairs within the run that
    the programs will read."""
    usable = np.isfinite(pixels.values) & (pixels.values != 0)
    i, j = pixels.i[usable], pixels.j[usable]
    counts = pixels.counts[usable].astype(float)
    depths = {}
    for run, first, last in runs:
        inside = (np.minimum(i, j) >= first) & (np.maximum(i, j) < last)
        pair = (i[inside] - first, j[inside] - first, counts[inside], last - first)
        depths[run, first, last] = raw_row_sums(*pair), raw_diagonal(*pair)
    return depths


def write_raw_depth(path, chrom, bins, columns):
    """columns: {cell type: raw row sums}, as a bin table (header '#chro start end <cell types>')."""
    names = list(columns)
    write_text(path, ["\t".join(["#chro", "start", "end", *names]) + "\n"] +
               [f"{chrom}\t{s}\t{e}\t" + "\t".join(format_values(
                   np.array([columns[n][k] for n in names]))) + "\n"
                for k, (s, e) in enumerate(zip(bins.starts.tolist(), bins.ends.tolist()))])


def write_counted(path, raw, whole):
    """What each cell type's contact files hold; raw: {name: Values.raw_counts},
    whole: {name: whether the values written are whole numbers}."""
    write_text(path, ["\t".join(COUNTED_HEADER) + "\n"] + [
        f"{name}\t{RAW_COUNTS if is_raw or is_raw is None and whole[name] else CONTACT_VALUES}\n"
        for name, is_raw in raw.items()])


def write_contacts(path, i, j, values):
    text = format_values(values)
    write_text(path, (f"{a}\t{b}\t{v}\n" for a, b, v in zip(i.tolist(), j.tolist(), text)))


def missing_weights(name, source, resolution, values, problems):
    """Adds a problem when the cooler map has no column of balancing weights."""
    try:
        cooler_map = open_map(name, source, resolution)
    except UserError as e:
        problems.add(str(e))
        return
    if values.weight not in cooler_map.bin_columns:
        problems.add(f"{name}: '{cooler_map.source}' has no '{values.weight}' column of "
                     "balancing weights")


def prepare(args):
    problems = Problems()
    sources = split_map_options(args.map, problems)
    problems.check()
    values = Values(args.balanced, args.weight, args.normalization)

    if args.map_kinds:
        kinds = {name: map_kind(source) for name, source in sources.items()}
        if args.check_weights:
            for name in (n for n, kind in kinds.items() if kind == "cooler"):
                missing_weights(name, sources[name], args.resolution, values, problems)
            problems.check()
        for name, kind in kinds.items():
            print(f"{name}\t{kind}")
        return
    if args.list_chroms:
        maps = open_maps(sources, args.resolution, args.normalization, problems)
        problems.check()
        list_chromosomes(maps, problems)
        return
    if os.path.exists(args.out) and not os.path.isdir(args.out):
        output_folder(args.out)  # refuses it before the maps are read

    try:
        tree_text, records, generated = read_tree(args)
    except UserError as e:
        problems.add(str(e))
        records, generated = [], []
    if records:
        match_leaves(records, sources, problems)
    maps = open_maps(sources, args.resolution, args.normalization, problems)
    chromosomes = list(dict.fromkeys(args.chrom))
    for m in maps.values():
        try:
            m.check_values(values, chromosomes)
        except UserError as e:
            problems.add(str(e))
    check_chromosomes(maps, [c for c in chromosomes if check_chromosome_name(maps, c, problems)],
                      problems)
    gc = None
    if args.fasta is not None and not problems:
        gc = read_gc(args.fasta, next(iter(maps.values())), chromosomes, problems)
    arm_spans = {}
    if args.arms is not None and not problems:
        arm_spans = read_arms(args.arms, next(iter(maps.values())), chromosomes, problems)
    problems.check()

    leaves = [name for name, _, is_leaf in records if is_leaf]
    arm_names = [arm for spans in arm_spans.values() for arm, _, _ in spans]
    if os.path.isdir(args.out):
        check_writable_names(args.out, output_names(chromosomes, leaves, gc is not None)
                             + arm_output_names(arm_names, leaves))
    # Half a set of inputs would run without complaint: everything is written
    # beside --out first and moved there only when complete.
    with staging_folder(args.out) as staging:
        linked = write_outputs(args, staging, records, generated, tree_text, maps, values,
                               chromosomes, gc, arm_spans)
        move_into_place(staging, args.out)
    weight = f"-W {shlex.quote(values.weight)} " if linked and values.balanced else ""
    print(f"{PROGRAM}: wrote {', '.join(chromosomes)} for {', '.join(leaves)} into {args.out}"
          f" ({values.describe({m.kind for m in maps.values()})}; see prepare.log); run the "
          f"programs from there, e.g. cd {shlex.quote(args.out)} && kaven-boundary "
          f"{weight}{shlex.quote(chromosomes[0] + '.tree')} "
          f"{shlex.quote(chromosomes[0] + '.bed')}")


def output_names(chromosomes, leaves, with_gc):
    names = ["prepare.log", COUNTED_FILE]
    for chrom in chromosomes:
        names += [f"{chrom}.bed", f"{chrom}.tree", raw_depth_file_name(chrom),
                  raw_diagonal_file_name(chrom)]
        names += [gc_file_name(chrom)] if with_gc else []
        names += [contact_file_name(name, chrom) for name in leaves]
    return names


def arm_output_names(arm_names, leaves):
    return [f"{arm}.{kind}" for arm in arm_names for kind in ("bed", "tree")] + \
        [f(arm) for arm in arm_names for f in (raw_depth_file_name, raw_diagonal_file_name)] + \
        [contact_file_name(name, arm) for arm in arm_names for name in leaves]


def read_arms(path, first_map, chromosomes, problems):
    """{chrom: [(arm, first bin, bin after the last)]} of the chromosomes that
    the centromere file has, or {} after adding the problems."""
    try:
        centromeres = arms.read_centromeres(path)
    except UserError as e:
        problems.add(str(e))
        return {}
    spans = {}
    for chrom in chromosomes:
        if chrom in centromeres:
            bins = first_map.bins(chrom)
            try:
                spans[chrom] = arms.arm_runs(chrom, bins.starts.tolist(), bins.ends.tolist(),
                                             centromeres)
            except UserError as e:
                problems.add(str(e))
    runs = [(chrom, arm) for chrom, arm_list in spans.items() for arm, _, _ in arm_list]
    for problem in arms.check_arm_names(runs, set(first_map.chromosomes()), f"--arms '{path}'"):
        problems.add(problem)
    missing = [chrom for chrom in chromosomes if chrom not in centromeres]
    if missing:
        warn(PROGRAM, f"--arms '{path}' has no centromere of {', '.join(missing)}: "
                      "not split into arms")
    return spans


def write_arm_contacts(folder, name, arm, first, last, i, j, v):
    """The pairs of one arm, bins renumbered from the arm's first; returns the
    file name and the number of pairs."""
    inside = (np.minimum(i, j) >= first) & (np.maximum(i, j) < last)
    path = contact_file_name(name, arm)
    write_contacts(os.path.join(folder, path), i[inside] - first, j[inside] - first, v[inside])
    return path, int(np.count_nonzero(inside))


STAGING_SUFFIX = ".kaven-prepare"


@contextlib.contextmanager
def staging_folder(out):
    """A new hidden folder beside out (same file system, so it can be renamed
    into place), with the permissions a folder made by os.makedirs would get;
    removed when the run ends. It stays locked while the run uses it: one that
    a killed run left behind is unlocked, and the next run beside out removes it."""
    parent, base = os.path.split(os.path.abspath(out))
    output_folder(parent)
    remove_abandoned_staging(parent, base)
    staging, lock = locked_folder(parent, base)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(staging, 0o777 & ~umask)
        yield staging
    finally:
        shutil.rmtree(staging, ignore_errors=True)
        os.close(lock)


def locked_folder(parent, base):
    """(path, descriptor holding its lock) of a new staging folder. Another run
    may remove the folder between its creation and the lock (it looks
    abandoned then): a folder gone once locked is made anew."""
    while True:
        try:
            staging = tempfile.mkdtemp(prefix=f".{base}.", suffix=STAGING_SUFFIX, dir=parent)
            lock = os.open(staging, os.O_RDONLY | os.O_DIRECTORY)
        except OSError as e:
            raise UserError(f"cannot create a folder in '{parent}' (beside --out): {e.strerror}")
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            if os.path.samestat(os.fstat(lock), os.stat(staging)):
                return staging, lock
        except FileNotFoundError:
            pass
        os.close(lock)


def remove_abandoned_staging(parent, base):
    """Removes the staging folders of out that no running kaven-prepare holds."""
    prefix = f".{base}."
    try:
        names_beside = os.listdir(parent)
    except OSError:
        return  # a folder one may write in but not list: nothing to tidy
    for name in names_beside:
        if not (name.startswith(prefix) and name.endswith(STAGING_SUFFIX)):
            continue
        path = os.path.join(parent, name)
        try:
            lock = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
        except OSError:
            continue
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            shutil.rmtree(path, ignore_errors=True)
        except BlockingIOError:
            pass  # a run in progress
        finally:
            os.close(lock)


def move_into_place(staging, out):
    """A new --out is the staging folder renamed; into an existing one the files
    move one by one, replacing those of the same name and keeping the others."""
    try:
        if not os.path.exists(out):
            os.rename(staging, out)
            return
        for name in sorted(os.listdir(staging)):
            os.replace(os.path.join(staging, name), os.path.join(out, name))
    except OSError as e:
        raise UserError(f"cannot move the prepared files from '{staging}' into '{out}': "
                        f"{e.strerror}")


def read_gc(path, first_map, chromosomes, problems):
    """{chrom: GC rows} from the FASTA, or None after adding the problems."""
    try:
        return fasta.gc_tracks(path, {chrom: first_map.bins(chrom) for chrom in chromosomes})
    except UserError as e:
        problems.add(str(e))
        return None


def gc_file_name(chrom):
    return f"{chrom}.gc.bedGraph"


def write_gc(path, chrom, rows):
    write_text(path, (f"{chrom}\t{s}\t{e}\t{value:.6g}\n" for s, e, value in rows))


def write_outputs(args, folder, records, generated, tree_text, maps, values, chromosomes, gc,
                  arm_spans):
    """Writes every file into folder; returns the coolers named in the tree
    files (linked_coolers). arm_spans: read_arms."""
    leaves = [name for name, _, is_leaf in records if is_leaf]
    first = maps[leaves[0]]
    kinds = {m.kind for m in maps.values()}
    log = [f"command: {' '.join(shlex.quote(a) for a in [PROGRAM] + args.argv)}",
           f"version: {version_text(PROGRAM)}",
           f"tree: {tree_text}"]
    if generated:
        log.append(f"unnamed inner nodes named: {', '.join(generated)}")
    log += [f"values: {values.describe(kinds)}",
            f"resolution: {first.binsize} bp",
            "max distance: " + (f"{args.max_distance} bins" if args.max_distance is not None
                                else "all pairs")]
    if args.arms is not None:
        log.append(f"arms: centromeres of {args.arms}")
    log += [f"map {name}: {maps[name].source} ({maps[name].kind})" for name in leaves]
    if len(kinds) > 1:
        mixed = " and ".join(k for k in ("cooler", "HiC-Pro", ".hic") if k in kinds)
        warn(PROGRAM, f"{mixed} maps are mixed: make sure their values are comparable")

    linked = linked_coolers(maps, leaves, args.link_coolers)
    if linked:
        log.append("coolers named in the tree files (no contact file written): "
                   + ", ".join(f"{name} {field}" for name, field in linked.items()))
    for chrom in chromosomes:
        bins = first.bins(chrom)
        write_run_description(folder, chrom, bins, records, linked)
        log.append(f"{chrom}: {len(bins)} bins of {bins.width} bp, {chrom}.bed, {chrom}.tree")
        for arm, first_bin, last_bin in arm_spans.get(chrom, []):
            write_run_description(folder, chrom, Bins(bins.starts[first_bin:last_bin],
                                                       bins.ends[first_bin:last_bin]),
                                  records, {}, run=arm)
            log.append(f"{chrom}: arm {arm}, bins {first_bin}-{last_bin - 1} "
                       f"({bins.starts[first_bin]}-{bins.ends[last_bin - 1]} bp), "
                       f"{arm}.bed, {arm}.tree")
        if gc is not None:
            write_gc(os.path.join(folder, gc_file_name(chrom)), chrom, gc[chrom])
            log.append(f"{chrom}: GC content of {len(gc[chrom])} bins from {args.fasta} in "
                       f"{gc_file_name(chrom)} ({len(bins) - len(gc[chrom])} bins of N only "
                       "left out)")
    # Beside normalised values, the raw counts of every map that has them.
    normalised = values.balanced and "cooler" in kinds or values.normalization != "NONE"
    raw_depth = {}  # (chromosome, run, first, last) -> {cell type: (row sums, diagonal)}
    whole = {name: True for name in leaves}  # the values written are whole numbers
    for name in leaves:
        # A linked cooler is read by the programs, but not for an arm.
        wanted = [c for c in chromosomes if name not in linked or c in arm_spans]
        for chrom, pixels in maps[name].pixels(wanted, values) if wanted else []:
            if normalised and pixels.counts is not None:
                # A linked cooler is read whole by the programs, its arms are not.
                runs = (([] if name in linked else [(chrom, 0, len(first.bins(chrom)))])
                        + arm_spans.get(chrom, []))
                for span, sums in run_raw_depths(pixels, runs).items():
                    raw_depth.setdefault((chrom, *span), {})[name] = sums
            i, j, v, dropped = select_pairs(pixels, args.max_distance)
            whole[name] = whole[name] and bool(np.all(v == np.round(v)))
            for arm, first_bin, last_bin in arm_spans.get(chrom, []):
                path, count = write_arm_contacts(folder, name, arm, first_bin, last_bin, i, j, v)
                log.append(f"{arm} {name}: {count} pairs written to {path}")
            if name in linked:
                continue
            path = contact_file_name(name, chrom)
            write_contacts(os.path.join(folder, path), i, j, v)
            log.append(f"{chrom} {name}: {len(i)} pairs written to {path}; dropped: "
                       + ", ".join(f"{n} {what}" for what, n in dropped.items()))
            if dropped["non-finite"]:
                warn(PROGRAM, f"{name} {chrom}: dropped {dropped['non-finite']} pairs whose "
                              "value is not finite (bins masked by balancing); see prepare.log")
            if not len(i):
                warn(PROGRAM, f"{name} {chrom}: no contacts left; the programs will refuse "
                              "this chromosome")
    # Per chromosome and arm: an arm's depth is of its own pairs, which its run reads.
    for (chrom, run, first_bin, last_bin), columns in raw_depth.items():
        bins = first.bins(chrom)
        bins = Bins(bins.starts[first_bin:last_bin], bins.ends[first_bin:last_bin])
        for k, file in enumerate((raw_depth_file_name(run), raw_diagonal_file_name(run))):
            write_raw_depth(os.path.join(folder, file), chrom, bins,
                            {name: sums[k] for name, sums in columns.items()})
        log.append(f"{run}: raw contacts per bin of {', '.join(columns)} (the counts behind "
                   f"the balanced values) in {raw_depth_file_name(run)}, within each bin in "
                   f"{raw_diagonal_file_name(run)}")
    # Of the maps written as text (a linked cooler's arms are).
    texts = [name for name in leaves if name not in linked or arm_spans]
    if texts:
        write_counted(os.path.join(folder, COUNTED_FILE),
                      {name: values.raw_counts(maps[name].kind) for name in texts}, whole)
    write_text(os.path.join(folder, "prepare.log"), (line + "\n" for line in log))
    return linked


def main(argv=None):
    return cli.run(PROGRAM, parse_args, prepare, argv)
