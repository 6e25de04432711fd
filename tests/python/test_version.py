"""--version of the four commands: the project version of CMakeLists.txt in the
source tree, the VERSION file next to the package once installed."""

import os
import re
import shutil

from support import SOURCE_DIR, TOOLS_DIR, TempDirTest, run_tool

COMMANDS = ["kaven-prepare", "kaven-tracks", "kaven-plot", "kaven-report"]


def project_version():
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(kaven VERSION (\S+)", f.read()).group(1)


class VersionTest(TempDirTest):
    def test_every_command_prints_the_project_version(self):
        for command in COMMANDS:
            for option in ("--version", "-V"):
                with self.subTest(command=command, option=option):
                    result = run_tool(command, option)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, f"{command} {project_version()}\n")

    def test_an_installed_copy_reads_the_version_file_beside_its_package(self):
        # The layout of CMake's install step: bin/kaven-tracks links to
        # share/kaven/tools/kaven-tracks, beside the package kaven_tools/.
        tools = self.path("share", "kaven", "tools")
        shutil.copytree(os.path.join(TOOLS_DIR, "kaven_tools"), os.path.join(tools, "kaven_tools"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(os.path.join(TOOLS_DIR, "kaven-tracks"), tools)
        os.makedirs(self.path("bin"))
        os.symlink(os.path.join(os.pardir, "share", "kaven", "tools", "kaven-tracks"),
                   self.path("bin", "kaven-tracks"))
        with open(os.path.join(tools, "kaven_tools", "VERSION"), "w") as f:
            f.write("9.8.7\n")
        result = run_tool(self.path("bin", "kaven-tracks"), "--version")
        self.assertEqual(result.stdout, "kaven-tracks 9.8.7\n", result.stderr)

if __name__ == "__main__":
    import unittest
    unittest.main()
