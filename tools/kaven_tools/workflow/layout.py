"""The workflow's folders under outdir: the one place that names them, for the
Snakefile, the summary and the null estimate.

A run is what one program job analyses: a chromosome, or with arms: one arm
of it for kaven-compartment (<chrom>p, <chrom>q, see arms.py). A run's bin
and tree files, <run>.bed and <run>.tree, are in its chromosome's prepared
folder. The functions take any text for their parts, so that the Snakefile
can give them wildcards ("{res}") and get its patterns.
"""

import os

from .. import arms

# What a run the program skipped holds (its message), and so a merged folder
# of a program whose every run was skipped.
SKIP_MARKER = "skipped.txt"


def prepared_folder(outdir, res, chrom):
    """kaven-prepare's folder of a chromosome: the inputs of its runs."""
    return f"{outdir}/prepared/{res}/{chrom}"


def run_folder(outdir, program, res, run):
    """The results of a program's run."""
    return f"{outdir}/chromosomes/{program}/{res}/{run}"


def run_log(outdir, program, res, run):
    """The console output of a program's run."""
    return f"{outdir}/logs/{program}/{res}/{run}.log"


def null_table(outdir, res, run):
    """The null estimate of a kaven-compartment run (null_estimate: true)."""
    return f"{outdir}/null/compartment/{res}/{run}.tsv"


def run_file(prepared, run, suffix):
    """A file of a run in its chromosome's prepared folder: suffix 'bed', 'tree', ..."""
    return os.path.join(prepared, f"{run}.{suffix}")


def chromosome_runs(program, chrom, starts, ends, centromeres):
    """[(run, first bin, bin after the last)] of a chromosome of the bins
    starts, ends: its arms for kaven-compartment when centromeres (arms.py's
    {chromosome: centromere}) are given, else the chromosome whole."""
    if program != "compartment" or not centromeres:
        return [(chrom, 0, len(starts))]
    return arms.arm_runs(chrom, starts, ends, centromeres)
