"""scripts/install-deps.sh on machines it may or may not install on, with the
system commands it calls replaced by stubs that record their arguments: as
root it runs apt-get, as a user with sudo through sudo, and as a user without
sudo it installs nothing and names what is missing in one line."""

import os
import shutil
import subprocess
import tempfile
import unittest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
STUB = """#!/bin/bash
echo "$(basename "$0") $*" >> "$CALLS"
{body}
"""
# dpkg-query -W -f=... PACKAGE: installed unless PACKAGE is in $MISSING.
DPKG_QUERY = '[[ " $MISSING " == *" ${@: -1} "* ]] || printf "install ok installed"'


class InstallDepsTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.tmp = self._tmp.name
        # A tree of its own: the script and a tools/ whose npm packages are up to date.
        os.makedirs(os.path.join(self.tmp, "scripts"))
        shutil.copy(os.path.join(SOURCE_DIR, "scripts", "install-deps.sh"),
                    os.path.join(self.tmp, "scripts"))
        os.makedirs(os.path.join(self.tmp, "tools", "node_modules"))
        for name in ("package-lock.json", "node_modules/.kaven-package-lock.json"):
            with open(os.path.join(self.tmp, "tools", name), "w") as f:
                f.write("{}\n")
        self.calls = os.path.join(self.tmp, "calls")

    def tearDown(self):
        self._tmp.cleanup()

    def run_script(self, uid, missing, with_sudo):
        """Runs the script with PATH holding only the stubs and the few tools it
        needs; returns the result and the commands it ran other than the checks
        (dpkg-query, id), each as its first three words."""
        bin_dir = tempfile.mkdtemp(dir=self.tmp)
        stubs = {"id": f"echo {uid}", "dpkg-query": DPKG_QUERY, "apt-get": "", "node": "",
                 "npm": "", **({"sudo": '"$@"'} if with_sudo else {})}
        for name, body in stubs.items():
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(STUB.format(body=body))
            os.chmod(os.path.join(bin_dir, name), 0o755)
        for name in ("bash", "basename", "dirname", "cmp", "cp"):
            os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        env = {"PATH": bin_dir, "MISSING": " ".join(missing), "CALLS": self.calls}
        result = subprocess.run([shutil.which("bash"), os.path.join(self.tmp, "scripts",
                                                                    "install-deps.sh")],
                                env=env, capture_output=True, text=True)
        calls = []
        if os.path.exists(self.calls):
            with open(self.calls) as f:
                calls = [" ".join(line.split()[:3]) for line in f
                         if not line.startswith(("dpkg-query", "id"))]
            os.remove(self.calls)
        return result, calls

    def test_installs_as_root_or_through_sudo_and_only_reports_otherwise(self):
        missing = ["libgsl-dev", "python3-venv"]
        install = "apt-get install -y"
        cases = [
            ("root", 0, missing, False, 0, ["apt-get update -qq", install]),
            ("sudo", 1000, missing, True, 0, ["sudo apt-get update", "apt-get update -qq",
                                              "sudo apt-get install", install]),
            ("nothing missing", 1000, [], False, 0, []),
            ("no root, no sudo", 1000, missing, False, 1, []),
        ]
        for label, uid, missing_here, with_sudo, status, calls in cases:
            with self.subTest(label):
                result, made = self.run_script(uid, missing_here, with_sudo)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(made, calls)
                if status:
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    self.assertTrue(result.stderr.startswith("install-deps: missing Debian "
                                                             "packages: libgsl-dev python3-venv;"))
                    self.assertIn("not root, no sudo", result.stderr)
                    self.assertEqual(result.stdout, "")
                else:
                    self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
