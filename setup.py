"""Builds the Python package kaven_tools (metadata: pyproject.toml) with what
lies outside its folder: the version, from the project line of CMakeLists.txt,
written into the package as VERSION; and the npm packages the commands run,
as tools/runtime-javascript.txt lists them, copied into the package's own
node_modules/ (where Node and kaven-report look once installed)."""

import os
import re
import shutil

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.command.sdist import sdist

SOURCE = os.path.dirname(os.path.abspath(__file__))
NODE_MODULES = os.path.join(SOURCE, "tools", "node_modules")
# Everything setuptools writes goes under build/python, not into the source folders.
BUILD = os.path.join("build", "python")


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(kaven VERSION (\S+)", f.read()).group(1)


def runtime_javascript():
    """The paths of tools/runtime-javascript.txt, relative to node_modules/."""
    with open(os.path.join(SOURCE, "tools", "runtime-javascript.txt"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def runtime_files():
    """The files of runtime_javascript(), relative to the source folder."""
    files = []
    for part in runtime_javascript():
        path = os.path.join("tools", "node_modules", part)
        if part.endswith("/"):
            files += [os.path.join(folder, name) for folder, _, names in os.walk(path)
                      for name in names]
        else:
            files.append(path)
    return files


class BuildWithRuntimeFiles(build_py):
    def run(self):
        super().run()
        package = os.path.join(self.build_lib, "kaven_tools")
        with open(os.path.join(package, "VERSION"), "w", encoding="utf-8") as f:
            f.write(project_version() + "\n")
        for part in runtime_javascript():
            source = os.path.join(NODE_MODULES, part)
            target = os.path.join(package, "node_modules", part)
            if not os.path.exists(source):
                raise SystemExit(f"{source} is missing: run `npm ci` in tools/ "
                                 "(scripts/install-deps.sh does) before building the package")
            if part.endswith("/"):
                shutil.copytree(source, target, dirs_exist_ok=True)
            else:
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copyfile(source, target)


class SdistWithRuntimeFiles(sdist):
    """A source archive from which the package builds as from this folder."""

    def make_distribution(self):
        self.filelist.extend(["CMakeLists.txt", os.path.join("tools", "runtime-javascript.txt")]
                             + runtime_files())
        super().make_distribution()


os.makedirs(os.path.join(SOURCE, BUILD), exist_ok=True)
setup(version=project_version(),
      cmdclass={"build_py": BuildWithRuntimeFiles, "sdist": SdistWithRuntimeFiles},
      options={"egg_info": {"egg_base": BUILD}, "build": {"build_base": BUILD}})
