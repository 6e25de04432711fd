"""A workflow killed inside a job whose output is a folder, then resumed as
the README says (--unlock, then the same command with --rerun-incomplete),
ends with every file of a run that was not killed; two runs on one outdir
from different folders: the second is refused while the first runs.
"""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from test_workflow import (CONFIG, COMPARTMENT, REPO, SCRIPTS, SNAKEMAKE, make_data_set,
                           read_lines, run, snakemake)

# Compartments of two chromosomes at 40 kb (kaven-boundary left out): one
# job per chromosome for the program, one saddle job for both.
RESUME_CONFIG = (CONFIG.replace("fasta: genome.fa\n", "")
                 .replace("resolutions: [40000]\n", "resolutions: []\n")
                 .replace("resolutions: [40000, 80000]", "resolutions: [40000]"))

# Stands for a command of the workflow: runs it, and on its CALL-th run kills
# the whole workflow (its process group) with SIGNAL, before or after the
# command, once.
KILLER = """#!/bin/sh
count=$(($(cat "$0.count" 2>/dev/null || echo 0) + 1))
echo "$count" >"$0.count"
kill_now() {{
  if [ "$count" -eq {call} ] && [ ! -e "$0.killed" ]; then
    : >"$0.killed"
    kill -{signal} 0
    sleep 10
  fi
}}
[ {after} = yes ] || kill_now
{command} "$@" || exit
[ {after} = no ] || kill_now
"""


def write_maps(root):
    sets = [make_data_set(root, "chr1", 150, 11), make_data_set(root, "chr2", 120, 12)]
    run([os.path.join(SCRIPTS, "example-maps"), "--chrom", f"chr1={sets[0]}",
         "--chrom", f"chr2={sets[1]}", "--out", os.path.join(root, "maps")])


def write_config(folder, config):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "config.yaml"), "w") as f:
        f.write(config)


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


def files_under(root):
    """Every file below root but the logs and hidden ones, and whether it holds anything."""
    return sorted((os.path.relpath(os.path.join(d, n), root),
                   os.path.getsize(os.path.join(d, n)) > 0)
                  for d, _, names in os.walk(root) for n in names
                  if not os.path.relpath(d, root).startswith(("logs", "."))
                  and not n.startswith(".") and not n.endswith(".log"))


class ResumeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kaven-workflow-resume-")
        write_maps(cls.root)
        cls.whole = cls.workflow("whole", RESUME_CONFIG)
        cls.expected = files_under(os.path.join(cls.whole, "out"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def workflow(cls, name, config, *extra, check=True):
        folder = os.path.join(cls.root, name)
        write_config(folder, config.replace("maps/", os.path.join(cls.root, "maps") + "/"))
        done = snakemake(folder, *extra, new_session=True)
        if check and done.returncode != 0:
            raise AssertionError(f"the workflow in {name} failed:\n{done.stderr}")
        return folder

    def test_a_job_killed_is_redone_in_full(self):
        """Each case: the command that is killed (its key under programs:),
        on which of its runs, the signal, and whether it ran first."""
        plot, tracks = (os.path.join(REPO, "tools", f"kaven-{n}") for n in ("plot", "tracks"))
        for key, command, call, sig, after in [
                # the saddle plot of chr1 written, chr2's not
                ("plot", plot, 2, signal.SIGINT, "no"),
                ("plot", plot, 2, signal.SIGKILL, "no"),
                # a chromosome's results written (the first run is --plan), its job not ended
                ("compartment", COMPARTMENT, 3, signal.SIGKILL, "yes"),
                ("tracks", tracks, 1, signal.SIGKILL, "yes")]:
            name = f"{key}-{sig.name}"
            with self.subTest(name):
                folder = os.path.join(self.root, name)
                os.makedirs(folder)
                killer = write_script(os.path.join(folder, f"killing-{key}"),
                                      KILLER.format(call=call, signal=sig.name[3:], after=after,
                                                    command=command))
                config = RESUME_CONFIG + f"  {key}: {killer}\n"
                self.workflow(name, config, check=False)
                self.assertTrue(os.path.exists(killer + ".killed"))
                self.workflow(name, config, "--unlock")
                self.workflow(name, config, "--rerun-incomplete")
                out = os.path.join(folder, "out")
                self.assertEqual(files_under(out), self.expected)
                self.assertEqual(read_lines(os.path.join(out, "summary.tsv")),
                                 read_lines(os.path.join(self.whole, "out", "summary.tsv")))


# Stands for kaven-plot: says it started, then waits for a file "go" beside it.
WAITER = """#!/bin/sh
: >"$0.started"
while [ ! -e "$(dirname "$0")/go" ]; do sleep 0.2; done
exec {command} "$@"
"""


class SharedOutdirTest(unittest.TestCase):
    def test_a_second_run_on_the_outdir_of_a_running_one_is_refused(self):
        with tempfile.TemporaryDirectory(prefix="kaven-workflow-lock-") as root:
            write_maps(root)
            config = (RESUME_CONFIG.replace("maps/", os.path.join(root, "maps") + "/")
                      .replace("outdir: out", f"outdir: {root}/shared out"))
            first, second = os.path.join(root, "first"), os.path.join(root, "second")
            write_config(second, config)
            waiter = write_script(os.path.join(root, "plot"), WAITER.format(
                command=os.path.join(REPO, "tools", "kaven-plot")))
            write_config(first, config + f"  plot: {waiter}\n")
            running = subprocess.Popen(
                [SNAKEMAKE, "--cores", "2", "-s", os.path.join(REPO, "workflow/Snakefile"),
                 "--configfile", os.path.join(first, "config.yaml"), "--directory", first],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            try:
                for _ in range(600):
                    if os.path.exists(waiter + ".started") or running.poll() is not None:
                        break
                    time.sleep(0.2)
                self.assertTrue(os.path.exists(waiter + ".started"))
                lock = os.path.join(root, "shared out", ".kaven-workflow.lock")
                refused = snakemake(second)
            finally:
                open(os.path.join(root, "go"), "w").close()
                _, errors = running.communicate(timeout=300)
            self.assertEqual(running.returncode, 0, errors)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn(f"outdir '{root}/shared out' is in use by another run of the workflow "
                          f"(process {running.pid} on ", refused.stderr)
            self.assertIn(f"in '{first}'): two runs would write the same files. If that run is "
                          "no longer going on (it was killed), remove its lock with your "
                          f"snakemake command and --unlock, or delete '{lock}'", refused.stderr)
            self.assertFalse(os.path.exists(lock))  # the first run released it

            # A lock left by a killed run: refused until --unlock removes it.
            with open(lock, "w") as f:
                f.write("process 1 on elsewhere, started long ago\n")
            self.assertIn("(process 1 on elsewhere, started long ago)", snakemake(second).stderr)
            self.assertEqual(snakemake(second, "--unlock").returncode, 0)
            self.assertFalse(os.path.exists(lock))
            again = snakemake(second)
            self.assertEqual(again.returncode, 0, again.stderr)


if __name__ == "__main__":
    unittest.main()
