"""The version of KAVEN, kept in one place: the project line of CMakeLists.txt.

In the source tree it is read from there; an installed copy of this package
has a file VERSION next to it, written by CMake's install step."""

import os
import re

_PACKAGE_DIR = os.path.dirname(os.path.abspath(__file__))
_PROJECT_LINE = re.compile(r"^\s*project\s*\(\s*kaven\b[^)]*\bVERSION\s+([0-9][0-9A-Za-z.+-]*)",
                           re.MULTILINE | re.IGNORECASE)


def version():
    """The version number, e.g. "0.1.0"; "unknown" when neither source is there."""
    try:
        with open(os.path.join(_PACKAGE_DIR, "VERSION"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        pass
    try:
        with open(os.path.join(_PACKAGE_DIR, os.pardir, os.pardir, "CMakeLists.txt"),
                  encoding="utf-8") as f:
            match = _PROJECT_LINE.search(f.read())
    except OSError:
        match = None
    return match.group(1) if match else "unknown"


def version_text(program):
    """What --version prints: "<program> <version>"."""
    return f"{program} {version()}"
