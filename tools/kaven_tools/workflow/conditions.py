"""Samples grouped into conditions, as the workflow's config gives them.

A sample whose value is a mapping of names to maps is a condition with its
replicates (`Bcell: {Bcell_r1: a.mcool, Bcell_r2: b.mcool}`); a mapping whose
keys are all integers is one map per resolution, as for a plain sample. The
tree then names the conditions as leaves, and each condition's replicates are
put under it (with_replicates): the programs run with --replicates.
"""

from ..errors import UserError
from ..newick import Node, name_problem


def per_resolution(value):
    return isinstance(value, dict) and all(isinstance(key, int) for key in value)


def split_samples(samples):
    """({condition: [replicates]}, {leaf: map}) of the config's samples: the
    conditions ({} when there are none) and the maps of the tree's leaves."""
    grouped = {name: value for name, value in samples.items()
               if isinstance(value, dict) and not per_resolution(value)}
    if not grouped:
        return {}, dict(samples)
    plain = [str(name) for name in samples if name not in grouped]
    if plain:
        raise UserError("samples: either every sample is a condition with its replicates "
                        f"(name: {{replicate: map, ...}}) or none is; {', '.join(plain)} "
                        f"{'has' if len(plain) == 1 else 'have'} no replicates")
    conditions, maps = {}, {}
    for condition, replicates in grouped.items():
        if len(replicates) < 2:
            raise UserError(f"samples: the condition '{condition}' has {len(replicates)} "
                            "replicate; each needs at least 2")
        for replicate, value in replicates.items():
            check_replicate(condition, str(replicate), value)
        conditions[str(condition)] = [str(r) for r in replicates]
        maps.update({str(r): value for r, value in replicates.items()})
    return conditions, maps


def check_replicate(condition, replicate, value):
    """A replicate becomes a leaf of the tree the workflow writes in Newick,
    and its map is a file or a mapping of resolutions to files."""
    why = name_problem(replicate)
    if why:
        raise UserError(f"samples: the replicate name {replicate!r} of '{condition}' cannot be "
                        f"used: {why}")
    if isinstance(value, dict):
        keys = [key for key in value if not isinstance(key, int)]
        if keys:
            raise UserError(f"samples: the map of the replicate '{replicate}' of '{condition}' "
                            f"is a mapping, so its keys must be resolutions (numbers); "
                            f"{keys[0]!r} is not one")
    elif not isinstance(value, str):
        raise UserError(f"samples: the map of the replicate '{replicate}' of '{condition}' must "
                        f"be a file, or a mapping of resolutions to files, not {value!r}")


def with_replicates(root, conditions):
    """The tree with every leaf that is a condition given its replicates as leaves."""
    if root.is_leaf:
        children = [Node(r, []) for r in conditions.get(root.name, [])]
        return Node(root.name, children)
    return Node(root.name, [with_replicates(c, conditions) for c in root.children])


def newick_text(root):
    """The Newick string of a tree of named nodes."""
    def text(node):
        inner = "(" + ",".join(text(c) for c in node.children) + ")" if node.children else ""
        return inner + node.name
    return text(root) + ";"
