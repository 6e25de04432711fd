"""A command whose optional Python package (an extra of the pip package) is
missing: one line naming the package and the extra that installs it, status 1,
not a traceback."""

import contextlib
import os
import sys

from support import SOURCE_DIR, TempDirTest, call_tool, write_small_cooler

COMPARTMENT = os.path.join(SOURCE_DIR, "tests", "golden", "kaven-compartment", "example")


@contextlib.contextmanager
def hidden(names):
    """Imports of these modules fail inside the block; sys.modules is left as
    it was (patching it whole would also drop what the block imports)."""
    saved = {name: sys.modules[name] for name in names if name in sys.modules}
    sys.modules.update(dict.fromkeys(names))
    try:
        yield
    finally:
        for name in names:
            sys.modules.pop(name)
        sys.modules.update(saved)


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
        for module, args, hide, program, package, extra in cases:
            with self.subTest(program), hidden(hide):
                result = call_tool(module, *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith(f"{program}: error: "), result.stderr)
                self.assertIn(package, result.stderr)
                self.assertIn(extra, result.stderr)


if __name__ == "__main__":
    import unittest
    unittest.main()
