"""The steps of the genome-wide workflow (workflow/Snakefile) written in
Python: merging per-chromosome results, the summary table, example maps."""
