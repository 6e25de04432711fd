"""The two SLURM profiles, config.yaml (Snakemake 7, run on a real SLURM by
test_slurm) and config.v8+.yaml (Snakemake 8 and later, whose SLURM executor
plugin is not installed here): the newer one keeps every setting of the older
one that still exists and none of the options Snakemake 8 removed."""

import os
import re
import unittest

import yaml

PROFILE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "workflow", "profiles",
                       "slurm")
REMOVED_IN_8 = {"cluster", "cluster-cancel", "cluster-status", "cluster-config", "cluster-sidecar",
                "drmaa", "slurm"}


def load(name):
    with open(os.path.join(PROFILE, name), encoding="utf-8") as f:
        return yaml.safe_load(f)


def resources(value):
    """default-resources as a dict, from either the list or the mapping form."""
    if isinstance(value, dict):
        return value
    return dict(re.fullmatch(r"(\w+)=(.*)", item).groups() for item in value)


class ProfilesTest(unittest.TestCase):
    def test_the_snakemake_8_profile_matches_the_snakemake_7_one(self):
        old, new = load("config.yaml"), load("config.v8+.yaml")
        self.assertEqual(new["executor"], "slurm")
        self.assertEqual(set(new) & REMOVED_IN_8, set())
        for key in set(old) - REMOVED_IN_8 - {"default-resources"}:
            with self.subTest(key):
                self.assertEqual(new.get(key), old[key])
        self.assertEqual({k: str(v) for k, v in resources(new["default-resources"]).items()},
                         resources(old["default-resources"]))


if __name__ == "__main__":
    unittest.main()
