"""A command whose optional Python package (an extra of the pip package) is
missing: one line naming the package and the extra that installs it, status 1,
not a traceback."""

import os
import sys
from unittest import mock

from support import SOURCE_DIR, TempDirTest, call_tool, write_small_cooler

COMPARTMENT = os.path.join(SOURCE_DIR, "tests", "golden", "kaven-compartment", "example")


class OptionalModulesTest(TempDirTest):
    def test_a_missing_package_is_named_with_its_extra(self):
        cool = write_small_cooler(self.path("small.cool"))
        cases = [
            ("prepare", ["--tree", "(A,B)r;", "--map", f"A={cool}", "--map", f"B={cool}",
                         "--raw", "--chrom", "chrT", "--out", self.path("prepared")],
             ["cooler"], "kaven-prepare", "'cooler'", "kaven[cooler]"),
            ("figures", ["compartments", "--compartment", COMPARTMENT, "--out",
                         self.path("c.png")],
             ["matplotlib", "matplotlib.figure"], "kaven-plot", "'matplotlib'", "kaven[plot]"),
        ]
        for module, args, hidden, program, package, extra in cases:
            with self.subTest(program), mock.patch.dict(sys.modules, dict.fromkeys(hidden)):
                result = call_tool(module, *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"{program}: error: "), result.stderr)
                self.assertIn(package, result.stderr)
                self.assertIn(extra, result.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
