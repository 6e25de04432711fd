"""How the compartment strength of kaven-plot saddle depends on a map's depth.

Every chromosome of a real map is thinned binomially to a ladder of depths
(contacts per kept bin: the mean row sum over the bins with contacts at full
depth, as kaven-compartment's depth.txt counts them), and its strength
(AA + BB) / (AB + BA) is computed with saddle.py's own functions. Two
scores rank the bins:
  own    the first eigenvector of the thinned map's own observed/expected
         correlations, as a compartment run on the thinned map gives its score:
         the score and the contacts share their noise;
  fixed  the same eigenvector of the full-depth map, for every depth: only the
         contacts are thinned;
  kaven  with --compartment BIN: the compartment score of kaven-compartment
         (-c split, as the workflow's example) run on the thinned map and a
         second thinning of the map to the same depth, as two cell types: the
         strength of the first, as the workflow's saddle job computes it.
Printed per map: each chromosome's strength at each depth (mean over seeds),
then per depth the median over chromosomes of strength / full-depth strength
and the chromosomes whose strength departs from the full-depth value by more
than 20 %.

Maps: Debian's python3-cooler example data (tests.tar.xz): the GM12878 cooler
at 2 Mb (raw counts, about 75 contacts per bin) and the IMR90 map at 2 Mb
(a dense genome-wide matrix of raw counts, chr1-chrX in the cooler's bin
order, about 700,000 contacts per bin).

  /usr/bin/python3 bench/strength_depth.py FOLDER [--compartment build/release/kaven-compartment] \
      > bench/results/<date>-strength-depth.txt
with FOLDER holding hg19.GM12878-MboI.matrix.2000kb.cool and
hg19.IMR90-MboI.matrix.2000kb.npy (tar -xJf /usr/share/doc/python3-cooler/tests.tar.xz
--strip-components 2 tests/data/<file>).
"""

import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools"))
from kaven_tools import saddle  # noqa: E402

LADDER = (3, 10, 30, 100, 300, 1000, 3000, 10000, 30000, 100000)   # contacts per kept bin
SEEDS = (1, 2, 3)
DEPARTURE = 0.2
MIN_BINS = 25


def observed_expected(matrix, kept):
    """Observed/expected over the kept bins: each diagonal divided by its mean."""
    m = matrix[np.ix_(kept, kept)].astype(float)
    n = len(m)
    oe = np.zeros_like(m)
    for d in range(n):
        diagonal = np.diagonal(m, d)
        mean = diagonal.mean()
        if mean > 0:
            rows = np.arange(n - d)
            oe[rows, rows + d] = diagonal / mean
            oe[rows + d, rows] = diagonal / mean
    return oe


def eigen_score(matrix, kept):
    """The first eigenvector of the correlations of observed/expected rows
    (NaN for bins left out or without contacts), signed to correlate with
    coverage: a stand-in for a compartment run's score."""
    oe = observed_expected(matrix, kept)
    live = oe.sum(axis=1) > 0
    score = np.full(len(matrix), np.nan)
    if live.sum() < 4:
        return score
    corr = np.corrcoef(oe[np.ix_(live, live)])
    corr = np.nan_to_num(corr)
    values, vectors = np.linalg.eigh(corr)
    first = vectors[:, -1]
    coverage = matrix[np.ix_(kept, kept)].sum(axis=1)[live]
    if np.corrcoef(first, coverage)[0, 1] < 0:
        first = -first
    score[np.flatnonzero(kept)[live]] = first
    return score


def strength(matrix, score):
    """saddle.py's strength of a dense symmetric map ranked by score."""
    i, j = np.triu_indices(len(matrix))
    values = matrix[i, j].astype(float)
    listed = values > 0
    corners = saddle.Sums(3)
    corners.add(i[listed], j[listed], values[listed], saddle.corner_labels(score))
    return saddle.strength(corners)[0]


def program_score(matrix, other, binary, folder):
    """kaven-compartment's compartment score of matrix, run beside other as a
    second cell type (NaN for the bins it leaves out)."""
    n = len(matrix)
    with open(os.path.join(folder, "bins.bed"), "w") as f:
        f.writelines(f"chrS\t{k * 1000}\t{(k + 1) * 1000}\t{k}\n" for k in range(n))
    for name, m in (("first", matrix), ("second", other)):
        i, j = np.nonzero(np.triu(m))
        with open(os.path.join(folder, f"{name}.txt"), "w") as f:
            f.writelines(f"{a}\t{b}\t{m[a, b]}\n" for a, b in zip(i, j))
    with open(os.path.join(folder, "tree"), "w") as f:
        f.write("1\t3\tfirst\tfirst.txt\n2\t3\tsecond\tsecond.txt\n3\t0\troot\tN/A\n")
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)
    done = subprocess.run([binary, "-c", "split", "-o", "out/", "tree", "bins.bed"], cwd=folder,
                          capture_output=True, text=True)
    score = np.full(n, np.nan)
    if done.returncode != 0:
        return score
    with open(os.path.join(folder, "out", "compartment_score.txt")) as f:
        next(f)
        for k, line in enumerate(f):
            value = line.rstrip("\n").rstrip("\t").split("\t")[3]
            score[k] = np.nan if value == "N/A" else float(value)
    return score


def thin(matrix, fraction, rng):
    """Each count kept with probability fraction, one upper triangle mirrored."""
    upper = np.triu(matrix)
    thinned = rng.binomial(upper, min(fraction, 1.0))
    return thinned + np.triu(thinned, 1).T


def per_bin(matrix, kept):
    return matrix[np.ix_(kept, kept)].sum(axis=1).mean()


def chromosome_strengths(matrix, binary):
    """{depth or 'full': (own, fixed, kaven)} of one chromosome, means over SEEDS."""
    kept = matrix.sum(axis=1) > 0
    full = per_bin(matrix, kept)
    fixed = eigen_score(matrix, kept)
    with tempfile.TemporaryDirectory(prefix="strength-depth-") as folder:
        def kaven(m, other):
            return strength(m, program_score(m, other, binary, folder)) if binary else np.nan

        result = {"full": (strength(matrix, fixed), strength(matrix, fixed),
                           kaven(matrix, matrix)), "per_bin": full}
        for depth in LADDER:
            if depth >= full:
                continue
            own, same, program = [], [], []
            for seed in SEEDS:
                rng = np.random.default_rng(seed)
                thinned, other = thin(matrix, depth / full, rng), thin(matrix, depth / full, rng)
                own.append(strength(thinned, eigen_score(thinned, kept)))
                same.append(strength(thinned, fixed))
                program.append(kaven(thinned, other))
            with warnings.catch_warnings():  # every seed NaN at the shallowest depths
                warnings.simplefilter("ignore", RuntimeWarning)
                result[depth] = tuple(float(np.nanmean(v)) for v in (own, same, program))
    return result


def cooler_chromosomes(path):
    import cooler

    c = cooler.Cooler(path)
    for chrom in c.chromnames:
        if chrom in ("chrY", "chrM"):
            continue
        yield chrom, c.matrix(balance=False).fetch(chrom)


def npy_chromosomes(path, cooler_path):
    """The chromosomes of a genome-wide dense map in the cooler's bin order,
    without chrY and chrM (which the IMR90 map does not hold)."""
    import cooler

    bins = cooler.Cooler(cooler_path).bins()[:]
    matrix = np.load(path)
    offset = 0
    for chrom in dict.fromkeys(bins.chrom):
        if chrom in ("chrY", "chrM"):
            continue
        n = int((bins.chrom == chrom).sum())
        yield chrom, matrix[offset:offset + n, offset:offset + n]
        offset += n
    assert offset == len(matrix), "the map's bins are not those of the cooler"


def report(title, chromosomes, binary):
    rows = {chrom: chromosome_strengths(m, binary) for chrom, m in chromosomes
            if len(m) >= MIN_BINS}
    depths = [d for d in LADDER if any(d in r for r in rows.values())]
    print(f"# {title}")
    scores = (("own score", 0), ("fixed score", 1)) + ((("kaven-compartment score", 2),)
                                                        if binary else ())
    for which, k in scores:
        print(f"## strength per chromosome, {which} (mean of {len(SEEDS)} seeds)")
        print("chromosome\tcontacts_per_bin\t" + "\t".join(map(str, depths)) + "\tfull")
        for chrom, r in rows.items():
            cells = [f"{r[d][k]:.3f}" if d in r else "-" for d in depths]
            print(f"{chrom}\t{r['per_bin']:.0f}\t" + "\t".join(cells) + f"\t{r['full'][k]:.3f}")
        print(f"## per depth, {which}: median strength / full-depth strength, "
              f"chromosomes departing by more than {DEPARTURE:.0%}")
        print("depth\tchromosomes\tmedian_ratio\tdeparting")
        for d in depths:
            ratios = np.array([r[d][k] / r["full"][k] for r in rows.values() if d in r])
            # A strength that cannot be computed (NaN) departs too.
            departing = int(np.sum(~(np.abs(ratios - 1) <= DEPARTURE)))
            print(f"{d}\t{len(ratios)}\t{np.nanmedian(ratios):.3f}\t{departing}")
    print()


def main(argv):
    folder = argv[0]
    binary = os.path.abspath(argv[2]) if argv[1:2] == ["--compartment"] else None
    gm = os.path.join(folder, "hg19.GM12878-MboI.matrix.2000kb.cool")
    imr = os.path.join(folder, "hg19.IMR90-MboI.matrix.2000kb.npy")
    report("GM12878 cooler, 2 Mb, raw counts", cooler_chromosomes(gm), binary)
    report("IMR90 map, 2 Mb, raw counts", npy_chromosomes(imr, gm), binary)


if __name__ == "__main__":
    main(sys.argv[1:])
