"""Files the Python commands cannot write: one line naming the file and the
reason, status 1, and no half-written set of inputs from kaven-prepare."""

import os
import signal
import subprocess
import sys
import tempfile
from unittest import mock

from support import SOURCE_DIR, TOOLS_DIR, TempDirTest, call_tool, write_small_cooler


GOLDEN = os.path.join(SOURCE_DIR, "tests", "golden")
BOUNDARY = os.path.join(GOLDEN, "kaven-boundary", "example")
COMPARTMENT = os.path.join(GOLDEN, "kaven-compartment", "example")


def full_disk(command):
    """Runs command with the files it writes through a temporary name (tracks)
    on a full disk: the temporary name leads to /dev/full."""
    real = tempfile.mkstemp

    def on_dev_full(*args, **kwargs):
        handle, name = real(*args, **kwargs)
        os.remove(name)
        os.symlink("/dev/full", name)
        return handle, name
    with mock.patch.object(tempfile, "mkstemp", on_dev_full):
        return command()


class WriteErrorsTest(TempDirTest):
    def setUp(self):
        super().setUp()
        self.cool = write_small_cooler(self.path("small.cool"))
        self.maps = ["--map", f"A={self.cool}", "--map", f"B={self.cool}"]

    def prepare(self, out):
        return call_tool("prepare", "--tree", "(A,B)r;", *self.maps, "--raw", "--chrom", "chrT",
                         "--out", out)

    def folder(self, name, *entries):
        """A folder holding the named entries: 'x/' a folder, 'x->target' a link, 'x' a file."""
        folder = self.path(name)
        os.makedirs(folder)
        for entry in entries:
            target = os.path.join(folder, entry.split("->")[0].rstrip("/"))
            if entry.endswith("/"):
                os.makedirs(target)
            elif "->" in entry:
                os.symlink(entry.split("->")[1], target)
            else:
                open(target, "w").close()
        return folder

    def test_each_failure_is_one_line_naming_the_file(self):
        a_file = self.path("a-file")
        open(a_file, "w").close()
        in_the_way = self.folder("in-the-way", "A.chrT.contacts.txt/", "notes.txt")
        full_tracks = self.folder("full-tracks")
        bigwig_in_the_way = self.folder("bigwig-in-the-way", "Bcell.compartments.bw/")
        os.symlink("/dev/full", self.path("full.png"))
        plot = ("figures", "compartments", "--compartment", COMPARTMENT, "--dpi", 10, "--out")
        cases = [  # what, command, its run, message
            ("a folder where a contacts file goes", "prepare", lambda: self.prepare(in_the_way),
             f"cannot write '{in_the_way}/A.chrT.contacts.txt': Is a directory"),
            ("--out an existing file", "prepare", lambda: self.prepare(a_file),
             f"--out '{a_file}' is an existing file, not a folder: give a folder"),
            ("--out an existing file", "tracks",
             lambda: call_tool("tracks", "--compartment", COMPARTMENT, "--out", a_file),
             f"--out '{a_file}' is an existing file, not a folder: give a folder"),
            ("a full disk", "tracks",
             lambda: full_disk(lambda: call_tool("tracks", "--compartment", COMPARTMENT,
                                                 "--out", full_tracks)),
             f"cannot write '{full_tracks}/Bcell.compartments.bedGraph': "
             "No space left on device"),
            ("a folder where a bigWig goes", "tracks",
             lambda: call_tool("tracks", "--compartment", COMPARTMENT, "--bigwig", "--bins",
                               os.path.join(SOURCE_DIR, "examples", "example.bed"),
                               "--out", bigwig_in_the_way),
             f"cannot write '{bigwig_in_the_way}/Bcell.compartments.bw': Is a directory"),
            ("a full disk", "plot", lambda: call_tool(*plot, self.path("full.png")),
             f"cannot write '{self.path('full.png')}': No space left on device"),
            ("a plot below a file", "plot", lambda: call_tool(*plot, a_file + "/x.png"),
             f"cannot write '{a_file}/x.png': '{a_file}' is a file, not a folder"),
        ]
        for label, tool, command, message in cases:
            with self.subTest(label, tool=tool):
                result = command()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, f"kaven-{tool}: error: {message}\n")
        # Nothing of the refused run is left beside or in the folder in the way,
        # nor a cut track on the full disk.
        self.assertEqual(sorted(os.listdir(in_the_way)), ["A.chrT.contacts.txt", "notes.txt"])
        self.assertEqual(os.listdir(full_tracks), [])
        self.assertEqual(os.listdir(bigwig_in_the_way), ["Bcell.compartments.bedGraph",
                                                         "Bcell.compartments.bw"])
        self.assertEqual(sorted(os.listdir(self.tmp)),
                         ["a-file", "bigwig-in-the-way", "full-tracks", "full.png", "in-the-way",
                          "small.cool"])

    def test_standard_output_that_cannot_be_written(self):
        """--list-chroms into a closed pipe (as through `| head -1`): a quiet end,
        the reader stopped reading; into a full disk: an error."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        closed_pipe = write_end
        full_disk = os.open("/dev/full", os.O_WRONLY)
        for label, stdout, status, message in (
                ("closed pipe", closed_pipe, 0, ""),
                ("full disk", full_disk, 1, "kaven-prepare: error: cannot write to standard "
                                            "output: No space left on device\n")):
            with self.subTest(label):
                result = subprocess.run([os.path.join(TOOLS_DIR, "kaven-prepare"), "--list-chroms",
                                         *self.maps], stdout=stdout, stderr=subprocess.PIPE,
                                        text=True)
                os.close(stdout)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr, message)

    def test_a_failed_prepare_leaves_no_tree_and_no_staging_folder(self):
        """A contacts file that fails halfway: neither a new nor an existing --out
        gets any file of the run, and the staging folder beside it is gone."""
        from kaven_tools import prepare

        real = prepare.write_contacts

        def second_fails(path, *rest):
            real("/dev/full" if path.endswith("B.chrT.contacts.txt") else path, *rest)

        existing = self.folder("existing", "chrT.bed")
        with mock.patch.object(prepare, "write_contacts", second_fails):
            for out in (self.path("new"), existing):
                with self.subTest(out=out):
                    result = self.prepare(out)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, "kaven-prepare: error: cannot write "
                                                    "'/dev/full': No space left on device\n")
        self.assertEqual(os.listdir(existing), ["chrT.bed"])
        self.assertEqual(os.path.getsize(os.path.join(existing, "chrT.bed")), 0)
        self.assertEqual(sorted(os.listdir(self.tmp)), ["existing", "small.cool"])
        # Without the failure, the same run fills the existing folder.
        self.assertEqual(self.prepare(existing).returncode, 0)
        self.assertEqual(sorted(os.listdir(existing)),
                         ["A.chrT.contacts.txt", "B.chrT.contacts.txt", "chrT.bed", "chrT.tree",
                          "counted.tsv", "prepare.log"])

    def test_the_next_run_removes_the_staging_folder_of_a_killed_one(self):
        """A run killed while it writes leaves its hidden folder beside --out; the
        next run removes it, but not the folder a running kaven-prepare holds."""
        from kaven_tools import prepare

        out = self.path("out")
        killed = ("import os, signal, sys\n"
                  f"sys.path.insert(0, {TOOLS_DIR!r})\n"
                  "from kaven_tools import prepare\n"
                  "prepare.write_contacts = lambda *a: os.kill(os.getpid(), signal.SIGKILL)\n"
                  "prepare.main(sys.argv[1:])\n")

        def hidden():
            return sorted(n for n in os.listdir(self.tmp) if n.startswith("."))
        left = []
        for _ in range(2):  # the second run removes what the first left
            run = subprocess.run([sys.executable, "-c", killed, "--tree", "(A,B)r;", *self.maps,
                                  "--raw", "--chrom", "chrT", "--out", out])
            self.assertEqual(run.returncode, -signal.SIGKILL)
            self.assertEqual(len(hidden()), 1)
            self.assertNotIn(hidden()[0], left)
            left = hidden()
            self.assertIn("chrT.tree", os.listdir(self.path(left[0])))
        with prepare.staging_folder(out) as running:
            self.assertEqual(hidden(), [os.path.basename(running)])
            self.assertEqual(self.prepare(out).returncode, 0)
            self.assertEqual(hidden(), [os.path.basename(running)])
        self.assertEqual(sorted(os.listdir(self.tmp)), ["out", "small.cool"])

if __name__ == "__main__":
    import unittest
    unittest.main()
