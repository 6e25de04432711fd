"""Reads the conda recipe (packaging/conda/meta.yaml) as conda-build would
render it, checks that it agrees with the source tree (the version of
CMakeLists.txt, the npm versions of tools/package.json), and prints its test
commands, one per line, for the shell to run against the installed prefix.
Exit status 1 with a message when the recipe disagrees."""

import json
import os
import re
import sys

import jinja2
import yaml

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))


def render(path):
    with open(path, encoding="utf-8") as f:
        text = jinja2.Template(f.read()).render(
            compiler=lambda language: f"{language}-compiler",
            pin_subpackage=lambda name, **pins: name)
    return yaml.safe_load(text)


def problems(recipe):
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        version = re.search(r"project\(kaven VERSION (\S+)", f.read()).group(1)
    with open(os.path.join(SOURCE_DIR, "tools", "package.json"), encoding="utf-8") as f:
        pinned = json.load(f)["dependencies"]
    found = []
    if str(recipe["package"]["version"]) != version:
        found.append(f"version {recipe['package']['version']}, CMakeLists.txt has {version}")
    npm = {os.path.basename(s["folder"]): s["url"] for s in recipe["source"]
           if s.get("folder", "").startswith("tools/node_modules/")}
    if set(npm) != set(pinned):
        found.append(f"npm sources {sorted(npm)}, tools/package.json has {sorted(pinned)}")
    for name, url in npm.items():
        if name in pinned and not url.endswith(f"/{name}-{pinned[name]}.tgz"):
            found.append(f"{url} is not {name} {pinned[name]} of tools/package.json")
    return found


def main():
    path = os.path.join(SOURCE_DIR, "packaging", "conda", "meta.yaml")
    recipe = render(path)
    found = problems(recipe)
    for problem in found:
        print(f"{path}: {problem}", file=sys.stderr)
    if found:
        return 1
    print("\n".join(recipe["test"]["commands"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
