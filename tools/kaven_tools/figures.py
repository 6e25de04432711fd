"""kaven-plot: figures of a run, with matplotlib."""

import argparse
import os
import re
from types import SimpleNamespace

import numpy as np

from . import cli
from .counts import names_cooler, raw_pixels, thin, values_of
from .errors import UserError
from .output import write_failure, write_lines
from .runfiles import BoundaryRun, CompartmentRun, merge_runs, parameter, read_bin_file, read_tree_file
from .saddle import STRENGTH_COLUMNS
from .tracks import CALL_COLOURS, COMPARTMENT_COLOURS

PROGRAM = "kaven-plot"

DESCRIPTION = """\
Draws the figures of a run (PNG, PDF or SVG, chosen by the extension of --out):

  boundaries    for a region: every cell type's contact map as a triangle
                above the diagonal (one colour scale for all), its boundary
                score beneath with the called boundaries dotted; each
                differential boundary is a dashed line through the map of the
                second cell type of its pair (green created, vermilion
                deleted, blue shifted), and a bottom panel lists the calls of
                every pair
  compartments  along the chromosome: one A (red, up) / B (blue, down) track
                per cell type with its switching regions shaded, and a bottom
                panel of every pair's switching regions
  saddle        per cell type, the mean observed/expected contact between
                bins grouped by quantiles of their compartment score (B at the
                lower left, A at the upper right), and in its title the
                compartment strength (AA + BB) / (AB + BA) of the top and
                bottom fifth of the scores

Positions are in Mb. A boundary is drawn at the start of its bin: the score of
a bin measures the change from the bin upstream."""

EPILOG = f"""\
examples ({cli.EXAMPLE_FILES}):
  kaven-plot boundaries --boundary results/example/boundary/ \\
      --tree examples/example.tree --bins examples/example.bed \\
      --region chr1:800,000-7,200,000 --out boundaries.png --out boundaries.pdf
  kaven-plot compartments --compartment results/example/compartment/ \\
      --out compartments.png
  kaven-plot saddle --compartment results/example/compartment/ \\
      --tree examples/example.tree --bins examples/example.bed --out saddle.png

The tree file names each cell type's contacts as the programs read them: a
text contact file, a cooler (x.cool, x.mcool::/resolutions/N, or x.mcool at
the bin file's bin size; raw counts, or balanced with --weight) or a .hic file
(raw counts), each relative to the working directory, as for the programs:
run kaven-plot from the folder the programs ran in (kaven-prepare's --out).

exit status: 0 on success, 1 on a missing or malformed input."""

FIGURE_FORMATS = (".png", ".pdf", ".svg")


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROGRAM, description=DESCRIPTION, epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    cli.add_version_option(p, PROGRAM)
    kinds = p.add_subparsers(dest="kind", required=True,
                             metavar="{boundaries,compartments,saddle}")

    def common(sub):
        sub.add_argument("--out", action="append", required=True, metavar="FILE",
                         help="figure file, .png, .pdf or .svg; repeat for several formats")
        sub.add_argument("--width", type=float, default=10.0, metavar="INCHES",
                         help="figure width (default 10)")
        sub.add_argument("--height", type=float, metavar="INCHES",
                         help="figure height (default: from the number of cell types)")
        sub.add_argument("--dpi", type=int, default=150, help="resolution of PNG files (default 150)")
        sub.add_argument("--region", metavar="CHROM[:START-END]",
                         help="part of the chromosome to draw, e.g. chr1:4,000,000-8,000,000; "
                              "names the chromosome in tables of several (the workflow's "
                              "genome-wide tables)")

    b = kinds.add_parser("boundaries", help="contact maps, boundary scores and calls of a region",
                         description="Contact maps, boundary scores and calls of a region.")
    b.add_argument("--boundary", required=True, metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-boundary run made with -b")
    b.add_argument("--tree", required=True, metavar="FILE", help="the run's tree file")
    b.add_argument("--bins", required=True, metavar="FILE", help="the run's bin file")
    b.add_argument("--weight", metavar="COLUMN",
                   help="coolers named in the tree: multiply counts by the balancing weights "
                        "of this bin column (default: the run's -W from its parameters.log, "
                        "else raw counts)")
    b.add_argument("--depth", type=int, metavar="BP",
                   help="largest distance between two bins shown in the maps (default: "
                        "the run's window from its parameters.log, else 100 bins; at most "
                        "the region's width)")
    common(b)
    c = kinds.add_parser("compartments", help="A/B compartments and switching regions",
                         description="A/B compartments of every cell type and the switching "
                                     "regions of every pair.")
    c.add_argument("--compartment", required=True, metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-compartment run (with -k 2)")
    common(c)
    add_saddle_parser(kinds, common)
    args = p.parse_args(argv)
    for path in args.out:
        if os.path.splitext(path)[1].lower() not in FIGURE_FORMATS:
            p.error(f"--out {path}: the name must end in .png, .pdf or .svg")
    if args.width <= 0 or (args.height is not None and args.height <= 0) or args.dpi <= 0:
        p.error("--width, --height and --dpi must be positive")
    if getattr(args, "depth", None) is not None and args.depth <= 0:
        p.error("--depth must be positive")
    if args.kind == "saddle":
        check_saddle_args(p, args)
    return args


# ---- inputs -----------------------------------------------------------------

def split_region(text):
    match = re.fullmatch(r"([^:]+)(?::([\d,]+)-([\d,]+))?", text.strip())
    if not match:
        raise UserError(f"--region '{text}': expected CHROM or CHROM:START-END")
    return match.groups()


def chosen_chromosome(region, chromosomes, what):
    """The chromosome to draw: the one --region names, or the only one of the
    tables. Merged genome-wide tables hold several; drawing them on one axis,
    or one under another's name, would be wrong without a word."""
    if region is None:
        if len(chromosomes) > 1:
            raise UserError(f"{what} hold several chromosomes ({', '.join(chromosomes)}): "
                            "choose one with --region CHROM[:START-END]")
        return chromosomes[0]
    name = split_region(region)[0]
    if name not in chromosomes:
        if len(chromosomes) == 1:
            raise UserError(f"--region '{region}': the run is on {chromosomes[0]}, not {name}")
        raise UserError(f"--region '{region}': {what} have no {name} "
                        f"(they hold {', '.join(chromosomes)})")
    return name


def parse_region(text, chrom, chrom_end):
    """(start, end) in bp of "chrom", "chrom:start-end" (commas allowed) or None (all)."""
    if text is None:
        return 0, chrom_end
    name, start, end = split_region(text)
    if name != chrom:
        raise UserError(f"--region '{text}': the run is on {chrom}, not {name}")
    if start is None:
        return 0, chrom_end
    start, end = int(start.replace(",", "")), int(end.replace(",", ""))
    if not start < end:
        raise UserError(f"--region '{text}': the start must be below the end")
    if start >= chrom_end:
        raise UserError(f"--region '{text}': {chrom} ends at {chrom_end}")
    return start, min(end, chrom_end)


def read_bins(path):
    """{chrom: (starts, bin size)} of a bin file (a merged one holds several
    chromosomes), in file order; the bin size is the width of the first bin."""
    starts, widths = {}, {}
    for chrom, start, end in read_bin_file(path):
        widths.setdefault(chrom, end - start)
        starts.setdefault(chrom, []).append(start)
    return {chrom: (np.array(s), widths[chrom]) for chrom, s in starts.items()}


# kaven-boundary's smallest window, in bins.
MIN_WINDOW_BINS = 100


def run_window(prefix):
    """The window of a kaven-boundary run in bp, from its parameters.log (-l), or None."""
    try:
        return int(parameter(prefix + BoundaryRun.file("parameters_log"), "window size"))
    except (TypeError, ValueError, UserError):
        return None  # no log (merged genome-wide tables have none): the default below


def default_depth(window, binsize, width):
    """The window each boundary score was computed in (its factorizations saw
    contacts that far apart), else the smallest window the program uses: 100
    bins, so that the maps show the same number of bins at every bin size.
    At most the region's width."""
    return min(width, window or MIN_WINDOW_BINS * binsize)


def read_tree_leaves(path):
    """[(name, contact file)] of the cell types, as the tree names them."""
    return [(node.name, node.file) for node in read_tree_file(path) if node.file is not None]


def check_contact_file(tree, record, field):
    """A contact file that is not there: where it was looked for, and where it
    is when the tree file's folder has it instead."""
    file = field.split("::")[0]
    if os.path.exists(file):
        return
    where = ", relative to the working directory" if not os.path.isabs(file) else ""
    message = (f"tree file '{tree}' record {record}: no contact file '{field}' (looked for "
               f"{os.path.abspath(file)}{where})")
    beside = os.path.join(os.path.dirname(os.path.abspath(tree)), file)
    if not os.path.isabs(file) and os.path.exists(beside):
        message += (f"; the tree file's folder has it, {beside}: run from that folder, or "
                    "name the file relative to the working directory")
    raise UserError(message)


def run_weight(prefix):
    """The balancing weight column of a kaven-boundary run (-W), from its parameters.log."""
    try:
        return parameter(prefix + BoundaryRun.file("parameters_log"), "balancing weights")
    except UserError:
        return None


def check_tree_chromosome(tree, leaves, chrom, chromosomes):
    """kaven-prepare names contact files <cell>.<chrom>.contacts.txt: a tree
    whose files are all of another known chromosome would draw its maps under
    chrom's name."""
    named = set()
    for name, path in leaves:
        base = os.path.basename(path)
        if base.startswith(name + ".") and base.endswith(".contacts.txt"):
            named.add(base[len(name) + 1:-len(".contacts.txt")])
    if len(named) == 1:
        other = named.pop()
        if other != chrom and other in chromosomes:
            raise UserError(f"the contact files of '{tree}' are of {other}, not {chrom}: "
                            f"give the tree of {chrom}")


def map_pixels(name, field, chrom, binsize, weight):
    """(i, j, values) of chrom from a cooler or .hic file, through kaven-prepare's readers."""
    from types import SimpleNamespace

    from .maps import CoolerMap, HicMap

    values = SimpleNamespace(balanced=weight is not None, weight=weight, normalization="NONE")
    m = CoolerMap(name, field, binsize) if names_cooler(field) else HicMap(name, field, binsize)
    if chrom not in m.chromosomes():
        raise UserError(f"{name}: '{m.source}' has no chromosome {chrom}")
    m.check_values(values, [chrom])
    _, pixels = next(m.pixels([chrom], values))
    return pixels.i, pixels.j, pixels.values


def text_pixels(path):
    """(i, j, values) of a text contact file."""
    import pandas

    try:
        table = pandas.read_csv(path, sep=r"\s+", header=None, names=["i", "j", "v"],
                                dtype={"i": np.int64, "j": np.int64, "v": np.float64})
    except pandas.errors.EmptyDataError:
        return np.zeros(0, np.int64), np.zeros(0, np.int64), np.zeros(0)
    except (OSError, ValueError) as e:
        raise UserError(f"cannot read contact file '{path}': {e}")
    return table["i"].to_numpy(), table["j"].to_numpy(), table["v"].to_numpy()


def read_contacts(name, field, first, last, chrom, binsize, weight=None):
    """Dense symmetric matrix of bins first .. last - 1 of chrom, from a text
    contact file, a cooler or a .hic file."""
    from .maps.hic import is_hic

    n = last - first
    matrix = np.zeros((n, n))
    if names_cooler(field) or is_hic(field):
        i, j, v = map_pixels(name, field, chrom, binsize, weight)
    else:
        i, j, v = text_pixels(field)
    i, j = i - first, j - first
    v = np.nan_to_num(np.asarray(v, dtype=float), nan=0.0)
    keep = (i >= 0) & (i < n) & (j >= 0) & (j < n)
    matrix[i[keep], j[keep]] = v[keep]
    matrix[j[keep], i[keep]] = v[keep]
    return matrix


# ---- drawing ----------------------------------------------------------------

def colour(rgb):
    return tuple(c / 255 for c in rgb)


def new_figure(args, height):
    from matplotlib.figure import Figure

    return Figure(figsize=(args.width, args.height or height), dpi=args.dpi, layout="constrained")


def save(fig, paths):
    for path in paths:
        folder = os.path.dirname(path)
        try:
            if folder:
                os.makedirs(folder, exist_ok=True)
            fig.savefig(path, dpi=fig.dpi)
        except FileExistsError:
            raise UserError(f"cannot write '{path}': '{folder}' is a file, not a folder")
        except OSError as e:
            raise write_failure(path, e)
        print(f"{PROGRAM}: wrote {path}")


def mb_axis(ax, start, end, label=True):
    from matplotlib.ticker import FuncFormatter

    ax.set_xlim(start / 1e6, end / 1e6)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:g}"))
    if label:
        ax.set_xlabel("position (Mb)")
    else:
        ax.tick_params(labelbottom=False)


def draw_triangle(ax, matrix, edges, depth, norm, cmap):
    """The upper triangle of matrix, rotated so that the diagonal lies flat: bins
    i and j are drawn at x = their midpoint, y = half their distance, in Mb. The
    map is one image under an affine transform, quick to draw at any size."""
    from matplotlib.transforms import Affine2D

    distance = np.abs(np.subtract.outer(edges[:-1], edges[:-1]))
    shown = np.ma.masked_where(np.tril(np.ones(matrix.shape, dtype=bool), -1)
                               | (matrix <= 0) | (distance > depth), matrix)
    low, high = edges[0] / 1e6, edges[-1] / 1e6
    # Image column j sits at x' = position of j, row i at y' = position of i.
    rotate = Affine2D.from_values(0.5, 0.5, 0.5, -0.5, 0, 0)
    image = ax.imshow(shown, extent=(low, high, high, low), norm=norm, cmap=cmap,
                      interpolation="nearest", transform=rotate + ax.transData)
    ax.set_ylim(0, depth / 2e6)
    ax.set_aspect("auto")
    ax.set_yticks([])
    for side in ("top", "right", "left"):
        ax.spines[side].set_visible(False)
    return image


def plot_boundaries(args):
    from matplotlib.colors import LogNorm

    run = BoundaryRun(args.boundary)
    if run.scores is None:
        raise UserError(f"no {run.prefix}{run.file('boundary_score')}: run kaven-boundary with -b")
    run_chromosomes = run.chromosomes()
    chrom = chosen_chromosome(args.region, run_chromosomes, "the boundary tables")
    run.only(chrom)
    bins = read_bins(args.bins)
    if chrom not in bins:
        raise UserError(f"the bin file '{args.bins}' has no {chrom} "
                        f"(it holds {', '.join(bins)}): give the bins of the run's {chrom}")
    starts, binsize = bins[chrom]
    leaves = read_tree_leaves(args.tree)
    check_tree_chromosome(args.tree, leaves, chrom, set(bins) | set(run_chromosomes))
    if [name for name, _ in leaves] != run.names:
        raise UserError(f"the cell types of '{args.tree}' ({', '.join(n for n, _ in leaves)}) "
                        f"are not those of the run ({', '.join(run.names)})")
    start, end = parse_region(args.region, chrom, int(starts[-1]) + binsize)
    first = int(np.searchsorted(starts, start, side="right")) - 1
    last = int(np.searchsorted(starts, end, side="left"))
    edges = np.append(starts[first:last], starts[last - 1] + binsize).astype(float)
    depth = args.depth or default_depth(run_window(run.prefix), binsize, end - start)
    # Cell types come first in a tree file: the k-th is its record k.
    for record, (_, field) in enumerate(leaves, 1):
        check_contact_file(args.tree, record, field)
    weight = args.weight or run_weight(run.prefix)
    maps = [read_contacts(name, field, first, last, chrom, binsize, weight)
            for name, field in leaves]

    near = np.abs(np.subtract.outer(np.arange(last - first), np.arange(last - first))) * binsize
    values = np.concatenate([m[(near <= depth) & (m > 0)] for m in maps])
    if not len(values):
        raise UserError(f"no contacts in {args.region or chrom}")
    # One colour scale for all cell types, so that their maps compare.
    norm = LogNorm(vmin=np.percentile(values, 2), vmax=np.percentile(values, 99.5))

    n = len(run.names)
    ratios = [2.2, 1.0] * n + [0.35 * len(run.pairs) + 0.5]
    fig = new_figure(args, 0.9 + 2.1 * n + 0.3 * len(run.pairs))
    axes = fig.subplots(len(ratios), 1, sharex=True, gridspec_kw={"height_ratios": ratios})
    for k, name in enumerate(run.names):
        tri, score = axes[2 * k], axes[2 * k + 1]
        image = draw_triangle(tri, maps[k], edges, depth, norm, "YlOrRd")
        tri.set_ylabel(name, rotation=0, ha="right", va="center", fontsize=11, fontweight="bold")
        draw_score_track(score, tri, run, name, start, end)
    draw_call_panel(axes[-1], run, start, end)
    fig.colorbar(image, ax=axes[:2 * n], shrink=0.3, aspect=15, label="contacts", pad=0.01)
    fig.suptitle(f"{chrom}:{start:,}-{end:,}", x=0.02, ha="left", fontsize=10)
    save(fig, args.out)


def draw_score_track(score, tri, run, name, start, end):
    """The boundary score of one cell type with its summits dotted (and ticked
    under its map), and the calls in which it is the second cell type."""
    starts = np.array(run.scores.starts)
    shown = (starts >= start) & (starts < end)
    values = np.array([np.nan if v is None else v for v in run.scores.numbers(name)])
    score.plot(starts[shown] / 1e6, values[shown], color="0.25", lw=1)
    score.fill_between(starts[shown] / 1e6, values[shown], color="0.8", lw=0)
    summits = shown & np.array([v is not None and float(v) == 1
                                for v in run.summits.values[name]])
    score.plot(starts[summits] / 1e6, values[summits], "o", ms=3.5, color="black")
    for x in starts[summits]:
        tri.axvline(x / 1e6, ymax=0.06, color="black", lw=1)
    top = np.nanmax(values[shown]) if np.isfinite(values[shown]).any() else 0
    score.set_ylim(0, max(0.05, top) * 1.25)
    score.set_ylabel("score", fontsize=8)
    score.tick_params(labelsize=7)
    mb_axis(score, start, end, label=False)
    for (_, second), rows in run.pairs.items():
        if second != run.condition_of(name):  # pairs of conditions: each replicate shows them
            continue
        for r in rows:
            if start <= r.start < end:
                c = colour(CALL_COLOURS[r.call_type])
                tri.axvline(r.start / 1e6, color=c, lw=1.2, ls="--")
                score.plot(r.start / 1e6, 0.92, marker=CALL_MARKERS[r.call_type],
                           ms=6, color=c, mec="black", mew=0.3,
                           transform=score.get_xaxis_transform())


def draw_call_panel(calls, run, start, end):
    """One row per pair of cell types with its differential boundaries, and the legend."""
    from matplotlib.lines import Line2D

    pairs = list(run.pairs)
    for row, pair in enumerate(pairs):
        y = len(pairs) - 1 - row
        calls.axhline(y, color="0.85", lw=0.8, zorder=0)
        for r in run.pairs[pair]:
            if start <= r.start < end:
                kind = r.call_type
                calls.plot(r.start / 1e6, y, marker=CALL_MARKERS[kind], ms=8, ls="none",
                           color=colour(CALL_COLOURS[kind]), mec="black", mew=0.4)
    calls.set_yticks(range(len(pairs)))
    calls.set_yticklabels([f"{a} → {b}" for a, b in reversed(pairs)], fontsize=8)
    calls.set_ylim(-0.7, len(pairs) - 0.3)
    test = run.pair_test()
    calls.set_title("differential boundaries (in the second cell type"
                    + (f"; {test} pair test)" if test else ")"), fontsize=9, loc="left")
    mb_axis(calls, start, end)
    handles = [Line2D([], [], marker=CALL_MARKERS[k], ls="none", ms=8, mec="black", mew=0.4,
                      color=colour(CALL_COLOURS[k]), label=k) for k in CALL_MARKERS]
    handles.append(Line2D([], [], marker="o", ms=3.5, ls="none", color="black",
                          label="called boundary"))
    calls.legend(handles=handles, loc="lower right", bbox_to_anchor=(1.0, 1.0), ncols=4,
                 fontsize=8, frameon=False, borderaxespad=0.1)


CALL_MARKERS = {"created": "^", "deleted": "v", "shifted": "D"}


def plot_compartments(args):
    from matplotlib.patches import Patch

    run = CompartmentRun(args.compartment)
    table = run.compartments
    if table is None:
        raise UserError(f"no {run.prefix}{run.file('compartments')}: A/B needs kaven-compartment "
                        "with -k 2")
    run.only(chosen_chromosome(args.region, run.chromosomes(), "the compartment tables"))
    table = run.compartments
    starts = np.array(table.starts)
    binsize = table.ends[0] - table.starts[0]
    start, end = parse_region(args.region, table.chrom, int(starts[-1]) + binsize)
    pairs = list(run.pairs)
    n = len(run.names)
    fig = new_figure(args, 1.0 + 0.7 * n + 0.35 * len(pairs))
    ratios = [1.0] * n + [0.3 * len(pairs) + 0.3]
    axes = fig.subplots(len(ratios), 1, sharex=True, gridspec_kw={"height_ratios": ratios})
    a_colour, b_colour = colour(COMPARTMENT_COLOURS["A"]), colour(COMPARTMENT_COLOURS["B"])
    edges = np.append(starts, starts[-1] + binsize) / 1e6
    for k, name in enumerate(run.names):
        ax = axes[k]
        labels = table.values[name]
        sign = np.array([1.0 if v == "A" else -1.0 if v == "B" else 0.0 for v in labels])
        ax.stairs(np.where(sign > 0, sign, 0), edges, fill=True, color=a_colour, lw=0)
        ax.stairs(np.where(sign < 0, sign, 0), edges, fill=True, color=b_colour, lw=0)
        ax.axhline(0, color="0.3", lw=0.5)
        ax.set_ylim(-1.15, 1.15)
        ax.set_yticks([1, -1])
        ax.set_yticklabels(["A", "B"], fontsize=7)
        ax.set_ylabel(name, rotation=0, ha="right", va="center", fontsize=11, fontweight="bold")
        mb_axis(ax, start, end, label=False)
    switches = axes[-1]
    bands = {name: set() for name in run.names}
    for row, (a, b) in enumerate(pairs):
        y = len(pairs) - 1 - row
        switches.axhline(y, color="0.85", lw=0.8, zorder=0)
        for group in merge_runs(run.pairs[(a, b)]):
            left, right = group[0].start / 1e6, group[-1].end / 1e6
            k = table.starts.index(group[0].start)
            to = run.pair_compartments().values[b][k]
            switches.barh(y, right - left, left=left, height=0.6,
                          color=a_colour if to == "A" else b_colour, edgecolor="black", lw=0.4)
            for name in run.names:  # with replicates: those of conditions a and b
                if run.condition_of(name) in (a, b):
                    bands[name].add((left, right))
    # A region where a cell type differs from any other, shaded once in its track.
    for name, regions in bands.items():
        for left, right in regions:
            axes[run.names.index(name)].axvspan(left, right, color="0.5", alpha=0.2, lw=0)
    switches.set_yticks(range(len(pairs)))
    switches.set_yticklabels([f"{a} → {b}" for a, b in reversed(pairs)], fontsize=8)
    switches.set_ylim(-0.6, len(pairs) - 0.4)
    switches.set_title("switching regions (coloured by the compartment in the second cell type)",
                       fontsize=9, loc="left")
    mb_axis(switches, start, end)
    switches.legend(handles=[Patch(color=a_colour, label="A"), Patch(color=b_colour, label="B"),
                             Patch(color="0.5", alpha=0.25, label="switching region")],
                    loc="lower right", bbox_to_anchor=(1.0, 1.0), ncols=3, fontsize=8,
                    frameon=False, borderaxespad=0.1)
    fig.suptitle(f"{table.chrom}:{start:,}-{end:,}", x=0.02, ha="left", fontsize=10)
    save(fig, args.out)


def plot(args):
    if args.kind == "boundaries":
        plot_boundaries(args)
    elif args.kind == "saddle":
        plot_saddle(args)
    else:
        plot_compartments(args)


def main(argv=None):
    return cli.run(PROGRAM, parse_args, plot, argv)


# ---- saddle plots -------------------------------------------------------------

def add_saddle_parser(kinds, common):
    s = kinds.add_parser(
        "saddle", help="saddle plots and compartment strength per cell type",
        description="Saddle plots per cell type: observed/expected contacts between bins "
                    "grouped by quantiles of the compartment score, with the compartment "
                    "strength (AA + BB) / (AB + BA) in the title.")
    s.add_argument("--compartment", required=True, metavar="PREFIX",
                   help="the -o prefix (or folder) of a kaven-compartment run with "
                        "compartment_score.txt (2 clusters)")
    s.add_argument("--tree", action="append", required=True, metavar="FILE",
                   help="a tree file of the run; repeat with --bins for each run of one "
                        "chromosome (e.g. its two arms), whose contacts are pooled")
    s.add_argument("--bins", action="append", required=True, metavar="FILE",
                   help="the bin file of each --tree, in the same order")
    s.add_argument("--quantiles", type=int, default=10, metavar="N",
                   help="groups of bins along the score (default 10)")
    s.add_argument("--weight", metavar="NAME",
                   help="cooler contact files: balanced by the bin column NAME, as the "
                        "programs' -W (default: raw counts)")
    s.add_argument("--strengths", metavar="FILE",
                   help="also write the strengths as a table: cell_type, chromosome, "
                        "strength, AA, BB, AB, contacts_per_kept_bin (tab-separated, one "
                        "header line)")
    s.add_argument("--common-depth", action="store_true",
                   help="thin every cell type's raw counts binomially to the contacts of the "
                        "shallowest between the kept bins, so that strengths compare like "
                        "with like (strengths grow as depth falls); needs raw counts")
    s.add_argument("--seed", type=int, default=1010, metavar="N",
                   help="seed of the thinning of --common-depth (default 1010)")
    common(s)


def check_saddle_args(p, args):
    if len(args.tree) != len(args.bins):
        p.error("give one --bins per --tree, in the same order")
    if args.quantiles < 2:
        p.error("--quantiles must be at least 2")
    if args.region is not None and ":" in args.region:
        p.error("--region: a saddle plot is of a whole chromosome; give its name alone")


def saddle_map(path, chrom, bins, binsize, weight):
    """One region's contact file as the programs read it, bins from 0: a text
    contact file, or a cooler field of a tree file (raw, or balanced by
    weight). Its raw counts (None for a text file of values that are not
    whole counts), the weights and the values."""
    if names_cooler(path):
        i, j, raw, weights = raw_pixels("tree file", path, chrom, binsize, weight)
        return SimpleNamespace(path=path, i=i, j=j, counts=raw, weights=weights,
                               values=values_of(i, j, raw, weights))
    i, j, values = text_pixels(path)
    if len(i) and (min(i.min(), j.min()) < 0 or max(i.max(), j.max()) >= bins):
        raise UserError(f"contact file '{path}' has bins outside 0-{bins - 1}: "
                        "it is of another region")
    whole = np.all(values == np.round(values))
    return SimpleNamespace(path=path, i=i, j=j, counts=values.astype(np.int64) if whole else None,
                           weights=None, values=values)


def thin_to_shallowest(maps, seed):
    """maps: [(cell type, kept bins as labels, map)], a cell type's regions
    together. Every cell type's counts thinned binomially (drawn in this
    order from seed) to the contacts between kept bins of the shallowest, as
    the calibrated pair test compares maps."""
    depth = {}
    for name, labels, m in maps:
        if m.counts is None:
            raise UserError(f"--common-depth thins raw counts: '{m.path}' holds values that "
                            "are not whole counts")
        kept = labels >= 0
        depth[name] = depth.get(name, 0) + m.counts[kept[m.i] & kept[m.j]].sum()
    shallowest = min(depth.values())
    rng = np.random.default_rng(seed)
    for name, _, m in maps:
        m.counts = thin(m.counts, shallowest / depth[name] if depth[name] else 1.0, rng)
        m.values = values_of(m.i, m.j, m.counts, m.weights)


def plot_saddle(args):
    from . import saddle

    run = CompartmentRun(args.compartment)
    if run.scores is None:
        raise UserError(f"no {run.prefix}{run.file('score')}: kaven-compartment writes it with "
                        "2 clusters")
    regions = [(tree, read_bin_file(bins), bins) for tree, bins in zip(args.tree, args.bins)]
    chromosomes = list(dict.fromkeys(chrom for _, rows, _ in regions for chrom, _, _ in rows))
    chrom = chosen_chromosome(args.region, chromosomes, "the bin files")
    run.only(chosen_chromosome(chrom, run.chromosomes(), "the compartment tables"))
    row_of = {start: k for k, start in enumerate(run.scores.starts)}
    maps = []  # (cell type, scores, map) of every region
    for tree, rows, bins_path in regions:
        if any(c != chrom for c, _, _ in rows):
            raise UserError(f"the bin file '{bins_path}' is not of {chrom} alone")
        leaves = read_tree_leaves(tree)
        if [name for name, _ in leaves] != run.names:
            raise UserError(f"the cell types of '{tree}' ({', '.join(n for n, _ in leaves)}) "
                            f"are not those of the run ({', '.join(run.names)})")
        missing = [start for _, start, _ in rows if start not in row_of]
        if missing:
            raise UserError(f"the bin file '{bins_path}': {chrom}:{missing[0]} is not a bin of "
                            f"'{run.scores.path}'")
        binsize = rows[0][2] - rows[0][1]
        for name, path in leaves:
            column = run.scores.numbers(name)
            scores = np.array([np.nan if column[row_of[start]] is None else column[row_of[start]]
                               for _, start, _ in rows])
            maps.append((name, scores, saddle_map(path, chrom, len(rows), binsize, args.weight)))
    if args.common_depth:
        thin_to_shallowest([(n, saddle.corner_labels(sc), m) for n, sc, m in maps], args.seed)
    groups = {name: saddle.Sums(args.quantiles) for name in run.names}
    corners = {name: saddle.Sums(3) for name in run.names}
    depth = {name: [0.0, 0] for name in run.names}  # row sums and kept bins, of raw counts
    for name, scores, m in maps:
        labels = saddle.corner_labels(scores)
        groups[name].add(m.i, m.j, m.values, saddle.quantile_groups(scores, args.quantiles))
        corners[name].add(m.i, m.j, m.values, labels)
        total, kept = (saddle.kept_contacts(m.i, m.j, m.counts, labels) if m.counts is not None
                       else (np.nan, 0))
        depth[name] = [depth[name][0] + total, depth[name][1] + kept]
    strengths = {name: (*saddle.strength(corners[name]),
                        depth[name][0] / depth[name][1] if depth[name][1] else np.nan)
                 for name in run.names}
    if args.strengths:
        write_strengths(args.strengths, chrom, strengths)
    draw_saddles(args, chrom, {name: groups[name].means() for name in run.names}, strengths)


def write_strengths(path, chrom, strengths):
    def number(x):
        return f"{x:.6g}" if np.isfinite(x) else "NA"
    lines = ["\t".join(STRENGTH_COLUMNS) + "\n"]
    lines += [f"{name}\t{chrom}\t" + "\t".join(map(number, values)) + "\n"
              for name, values in strengths.items()]
    write_lines(path, lines)
    print(f"{PROGRAM}: wrote {path}")


def draw_saddles(args, chrom, means, strengths):
    """One heat map per cell type, on one colour scale of log2 O/E centred at 0."""
    from matplotlib.colors import TwoSlopeNorm

    n = len(means)
    columns = min(n, 4)
    rows = -(-n // columns)
    fig = new_figure(args, 0.6 + 2.6 * rows)
    axes = fig.subplots(rows, columns, squeeze=False).ravel()
    logs = {name: np.log2(np.where(m > 0, m, np.nan)) for name, m in means.items()}
    finite = np.concatenate([v[np.isfinite(v)] for v in logs.values()] + [np.zeros(1)])
    limit = max(float(np.abs(finite).max()), 0.1)
    norm = TwoSlopeNorm(vcenter=0, vmin=-limit, vmax=limit)
    image = None
    for ax, (name, values) in zip(axes, logs.items()):
        groups = len(values)
        image = ax.imshow(values, origin="lower", cmap="RdBu_r", norm=norm,
                          extent=(0, groups, 0, groups), interpolation="nearest")
        value = strengths[name][0]
        ax.set_title(f"{name}\nstrength {value:.2f}" if np.isfinite(value) else
                     f"{name}\nstrength NA", fontsize=9)
        ax.set_xticks([0.5, groups - 0.5], ["B", "A"], fontsize=8)
        ax.set_yticks([0.5, groups - 0.5], ["B", "A"], fontsize=8)
    for ax in axes[n:]:
        ax.set_visible(False)
    fig.colorbar(image, ax=axes[:n].tolist(), shrink=0.8, label="log2 observed/expected")
    fig.suptitle(f"{chrom}: contacts by compartment score quantile "
                 "(strength = (AA + BB) / (AB + BA))", x=0.02, ha="left", fontsize=10)
    save(fig, args.out)
