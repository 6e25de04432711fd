"""The user guide: docs/cli.md is what docs/make_cli_reference.py writes from
the programs' help now, and every relative link of README.md and docs/ reaches
a file, and a heading of it when it names one."""

import difflib
import importlib.util
import os
import re
import unittest

from support import SOURCE_DIR


def load_generator():
    path = os.path.join(SOURCE_DIR, "docs", "make_cli_reference.py")
    spec = importlib.util.spec_from_file_location("make_cli_reference", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def program(name):
    """The build's program under test (CTest names it), else build/release's."""
    path = os.environ.get(f"KAVEN_{name.upper()}_BIN",
                          os.path.join(SOURCE_DIR, "build", "release", f"kaven-{name}"))
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"no kaven-{name} built at {path}")
    return path


def outside_code(text):
    """The lines of a Markdown text that are not in a fenced code block."""
    fenced = False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
        elif not fenced:
            yield line


def anchors(path):
    """The anchors of a Markdown file's headings, made as GitHub makes them:
    lower case, punctuation but - and _ dropped, each space a -, a repeated
    anchor numbered."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    seen = {}
    for line in outside_code(text):
        heading = re.match(r"#{1,6} (.*)", line)
        if heading:
            anchor = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
            count = seen.get(anchor, 0)
            seen[anchor] = count + 1
            yield anchor if count == 0 else f"{anchor}-{count}"


class CliReferenceTest(unittest.TestCase):
    def test_the_checked_in_reference_is_what_the_programs_print_now(self):
        generator = load_generator()
        made = generator.reference(program("boundary"), program("compartment"))
        with open(os.path.join(SOURCE_DIR, "docs", "cli.md"), encoding="utf-8") as f:
            checked_in = f.read()
        difference = list(difflib.unified_diff(checked_in.splitlines(), made.splitlines(),
                                               "docs/cli.md", "generated now", lineterm=""))
        if difference:
            self.fail("docs/cli.md is out of date: run /usr/bin/python3 "
                      "docs/make_cli_reference.py after building, and commit it\n"
                      + "\n".join(difference[:40]))
        # The reference holds every help in full, the programs' option lists included.
        with open(os.path.join(SOURCE_DIR, "docs", "kaven-compartment.usage.txt"),
                  encoding="utf-8") as f:
            self.assertIn(f.read().rstrip("\n"), made)


class LinkTest(unittest.TestCase):
    def test_every_relative_link_of_the_guide_reaches_its_file_and_heading(self):
        pages = [os.path.join(SOURCE_DIR, "README.md")]
        docs = os.path.join(SOURCE_DIR, "docs")
        pages += [os.path.join(docs, name) for name in sorted(os.listdir(docs))
                  if name.endswith(".md")]
        broken = []
        for page in pages:
            with open(page, encoding="utf-8") as f:
                text = "\n".join(outside_code(f.read()))
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                path = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
                where = f"{os.path.relpath(page, SOURCE_DIR)}: ({target})"
                if not os.path.exists(path):
                    broken.append(f"{where}: no such file")
                elif anchor and path.endswith(".md") and anchor not in set(anchors(path)):
                    broken.append(f"{where}: no such heading")
        self.assertEqual(broken, [])


if __name__ == "__main__":
    unittest.main()
