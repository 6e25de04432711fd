"""The workflow through its SLURM profile, on a real single-node SLURM.

The test starts its own cluster from Debian's packages: munged as the munge
user with the package's key, slurmctld and slurmd as root, with the
configuration, state, logs and munge socket in a temporary folder and the
daemons on free ports, so that it needs no running service and leaves none
behind. On it, the three-chromosome workflow example (as
scripts/run-workflow-example.sh makes it) runs through
workflow/profiles/slurm, and its results must equal those of a run on this
machine byte for byte. A chromosome that fails on the cluster must show the
program's message and its log, and a rerun must submit nothing.
"""

import ctypes
import filecmp
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from test_workflow import BOUNDARY, COMPARTMENT, PYTHON, REPO, SNAKEMAKE

SNAKEFILE = os.path.join(REPO, "workflow/Snakefile")
PROFILE = os.path.join(REPO, "workflow/profiles/slurm")
MUNGE_KEY = "/etc/munge/munge.key"
MUNGED, SLURMCTLD, SLURMD = "/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"
CLIENTS = ("sbatch", "sinfo", "scontrol", "scancel")

# Seconds the cluster has to come up, and each workflow run to finish (a run
# of 17 jobs, the saddle plots' among them, took 5 minutes on a busy 2-core machine).
START_TIMEOUT = 60
RUN_TIMEOUT = 600

# The example of scripts/run-workflow-example.sh: (chromosome, bins, seed) of
# the generated sets besides the bundled example, which is chr1.
GENERATED = (("chr2", 200, 2027), ("chr3", 80, 2028))
CELLS = ("Bcell", "Tcell", "Fibroblast")
# sbatch jobs per rule: a kaven-prepare and a kaven-compartment job per
# chromosome, a kaven-boundary job for chr1 and chr2 (chr3 is shorter than a
# window), a kaven-tracks job per program.
JOBS = {"prepare": 3, "compartment": 3, "boundary": 2, "tracks": 2}


def config(maps):
    """The example's settings (workflow/config.yaml) with the maps made here,
    the results in the run's folder and the programs under test."""
    samples = "".join(f"  {cell}: {maps}/{cell}.mcool\n" for cell in CELLS)
    return (f"samples:\n{samples}outdir: results\n"
            f"programs:\n  boundary: {BOUNDARY}\n  compartment: {COMPARTMENT}\n")


def run(command, env=None, check=True, timeout=RUN_TIMEOUT):
    done = subprocess.run(command, env=env, capture_output=True, text=True,
                          timeout=timeout)
    if check and done.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed ({done.returncode}):\n{done.stderr}")
    return done


def free_ports(count):
    """Ports free at the moment, distinct: all are held until all are found."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def die_with_parent():
    """Runs in a daemon's process before its program starts: the kernel stops
    the daemon if the test is killed (e.g. by CTest's timeout) before it could."""
    libc = ctypes.CDLL(None)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGTERM)


def tail(path, lines=30):
    if not os.path.exists(path):
        return f"--- {path}: not written\n"
    with open(path, errors="replace") as f:
        return f"--- last lines of {path}:\n" + "".join(f.readlines()[-lines:])


class Cluster:
    """munged, slurmctld and slurmd, started and stopped by their pids."""

    def __init__(self, root):
        self.root = root
        self.daemons = []  # (name, Popen)
        # Snakemake looks at its cluster jobs every 10 s, or every second
        # where CI=true: the workflow's steps then follow each other sooner.
        self.env = {**os.environ, "SLURM_CONF": os.path.join(root, "slurm.conf"), "CI": "true"}
        self.munge_dir = os.path.join(root, "munge")
        self.socket = os.path.join(self.munge_dir, "munge.socket")
        self.logs = [os.path.join(self.munge_dir, "munged.log"),
                     os.path.join(root, "slurmctld.log"), os.path.join(root, "slurmd.log")]

    def start(self):
        self.check_requirements()
        self.start_munged()
        self.write_configuration()
        self.spawn("slurmctld", [SLURMCTLD, "-D"])
        self.spawn("slurmd", [SLURMD, "-D"])
        self.wait_for("the node to be idle", self.node_is_idle)

    @staticmethod
    def check_requirements():
        missing = [path for path in (MUNGED, SLURMCTLD, SLURMD) if not os.access(path, os.X_OK)]
        missing += [name for name in CLIENTS if not shutil.which(name)]
        if missing:
            raise AssertionError(f"{', '.join(missing)} not found: bash scripts/install-deps.sh "
                                 "installs slurmctld, slurmd, slurm-client and munge")
        if os.geteuid() != 0:
            raise AssertionError("this test starts slurmd and munged (as the munge user): it needs root")

    def start_munged(self):
        # munged refuses folders that other users may write to, and runs as
        # the munge user: the folders above its own must be open to it.
        os.chmod(self.root, 0o755)
        os.chmod(os.path.dirname(self.root), 0o755)
        os.mkdir(self.munge_dir)
        os.chmod(self.munge_dir, 0o711)  # its socket must be reachable by all
        shutil.chown(self.munge_dir, "munge", "munge")
        self.spawn("munged", [MUNGED, "-F", f"--socket={self.socket}",
                              f"--key-file={MUNGE_KEY}", f"--log-file={self.logs[0]}",
                              f"--pid-file={self.munge_dir}/munged.pid",
                              f"--seed-file={self.munge_dir}/munged.seed"],
                   user="munge", group="munge", extra_groups=[])
        self.wait_for("munged's socket", lambda: os.path.exists(self.socket))

    def write_configuration(self):
        host = socket.gethostname().split(".")[0]
        # The node as slurmd sees it (CPUs, sockets, cores, threads, memory):
        # a node declared larger than it is would be drained.
        node = run([SLURMD, "-C"], env=self.env).stdout.splitlines()[0]
        node = re.sub(r"^NodeName=\S+", f"NodeName={host} NodeAddr=127.0.0.1", node)
        controller_port, node_port = free_ports(2)
        for folder in ("state", "spool"):
            os.mkdir(os.path.join(self.root, folder))
        with open(self.env["SLURM_CONF"], "w") as f:
            f.write(f"""\
ClusterName=kaven-test
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={controller_port}
SlurmdPort={node_port}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
SlurmUser=root
SlurmdUser=root
StateSaveLocation={self.root}/state
SlurmdSpoolDir={self.root}/spool
SlurmctldPidFile={self.root}/slurmctld.pid
SlurmdPidFile={self.root}/slurmd.pid
SlurmctldLogFile={self.logs[1]}
SlurmdLogFile={self.logs[2]}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
# Finished jobs stay listed (with their state) for the whole test.
MinJobAge=3600
{node}
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")

    def spawn(self, name, command, **options):
        log = open(os.path.join(self.root, f"{name}.out"), "w")
        with log:
            process = subprocess.Popen(command, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT,
                                       preexec_fn=die_with_parent, **options)
        self.daemons.append((name, process))

    def node_is_idle(self):
        done = run(["sinfo", "--noheader", "--Node", "--format=%T"], env=self.env,
                   check=False, timeout=30)
        return done.returncode == 0 and done.stdout.strip() == "idle"

    def wait_for(self, what, condition):
        deadline = time.monotonic() + START_TIMEOUT
        while not condition():
            exited = [name for name, process in self.daemons if process.poll() is not None]
            if exited or time.monotonic() > deadline:
                reason = f"{', '.join(exited)} exited" if exited else f"{START_TIMEOUT} s passed"
                raise AssertionError(f"the cluster did not come up: waiting for {what}, "
                                     f"{reason}\n{self.log_tails()}")
            time.sleep(0.5)

    def log_tails(self):
        outputs = [os.path.join(self.root, f"{name}.out") for name, _ in self.daemons]
        return "".join(tail(path) for path in self.logs + outputs)

    def next_job_id(self):
        shown = run(["scontrol", "show", "config"], env=self.env, timeout=30).stdout
        return int(re.search(r"^NEXT_JOB_ID\s*=\s*(\d+)", shown, re.MULTILINE).group(1))

    def job_state(self, job):
        shown = run(["scontrol", "show", "job", job], env=self.env, timeout=30).stdout
        return re.search(r"JobState=(\S+)", shown).group(1)

    def stop(self):
        """Cancels what is left of the jobs and stops the daemons, last started first."""
        if any(name == "slurmctld" and process.poll() is None for name, process in self.daemons):
            try:
                run(["scancel", "--full", "--user=root"], env=self.env, check=False, timeout=30)
            except subprocess.TimeoutExpired:
                pass  # the daemons are stopped all the same
        for _, process in reversed(self.daemons):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self.daemons = []


class Snakemake:
    """A workflow run started in the background, its console in a file."""

    def __init__(self, cluster, directory, configfile, *options):
        os.makedirs(directory, exist_ok=True)
        self.console = os.path.join(directory, "console.txt")
        with open(self.console, "w") as console:
            self.process = subprocess.Popen(
                [SNAKEMAKE, "-s", SNAKEFILE, "--configfile", configfile,
                 "--directory", directory, *options],
                env=cluster.env, stdin=subprocess.DEVNULL, stdout=console,
                stderr=subprocess.STDOUT)

    def wait(self):
        """(exit status, console output); a run past the time limit is stopped."""
        try:
            self.process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.terminate()
            self.process.wait()
        with open(self.console) as f:
            return self.process.returncode, f.read()


def files_under(directory):
    return sorted(os.path.relpath(os.path.join(folder, name), directory)
                  for folder, _, names in os.walk(directory) for name in names)


def sbatch_jobs(directory):
    """(rule, job id) of every job submitted from DIRECTORY, by its log's name."""
    names = os.listdir(os.path.join(directory, "results", "logs", "slurm"))
    return [re.fullmatch(r"(\w+)-(\d+)\.out", name).groups() for name in names]


class SlurmProfileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="kaven-slurm-")
        cls.addClassCleanup(shutil.rmtree, cls.root)
        cls.cluster = Cluster(os.path.join(cls.root, "cluster"))
        os.mkdir(cls.cluster.root)
        cls.addClassCleanup(cls.cluster.stop)
        cls.cluster.start()
        cls.config = cls.write_example()
        cls.first_job = cls.cluster.next_job_id()
        # The three runs share the machine's two cores: most of their time is
        # spent waiting on each other's steps, not computing.
        cls.on_cluster = os.path.join(cls.root, "on-cluster")
        cls.local = os.path.join(cls.root, "local")
        cls.failing = os.path.join(cls.root, "failing")
        runs = {"on_cluster": Snakemake(cls.cluster, cls.on_cluster, cls.config, "--profile", PROFILE),
                "local": Snakemake(cls.cluster, cls.local, cls.config, "--cores", "2"),
                "failing": Snakemake(cls.cluster, cls.failing, cls.write_failing_config(),
                                     "--profile", PROFILE)}
        cls.done = {name: run.wait() for name, run in runs.items()}
        for name in ("on_cluster", "local"):
            status, console = cls.done[name]
            if status != 0:
                raise AssertionError(f"the workflow run {name} failed:\n{console}\n"
                                     f"{cls.cluster.log_tails()}")

    @classmethod
    def write_example(cls):
        sets = ["--chrom", f"chr1={REPO}/examples"]
        for chrom, bins, seed in GENERATED:
            directory = os.path.join(cls.root, "sets", chrom)
            run([PYTHON, os.path.join(REPO, "examples/make_example.py"), "--bins", str(bins),
                 "--seed", str(seed), "--outdir", directory])
            sets += ["--chrom", f"{chrom}={directory}"]
        cls.maps = os.path.join(cls.root, "maps")
        run([os.path.join(REPO, "workflow/scripts/example-maps"), *sets, "--out", cls.maps])
        configfile = os.path.join(cls.root, "config.yaml")
        with open(configfile, "w") as f:
            f.write(config(cls.maps))
        return configfile

    @classmethod
    def write_failing_config(cls):
        """One chromosome and a FASTA that is none: kaven-prepare stops when it
        reads it, in the job."""
        configfile = os.path.join(cls.root, "failing.yaml")
        fasta = os.path.join(cls.root, "not-a-genome.fa")
        with open(fasta, "w") as f:
            f.write("ACGT\n")
        with open(configfile, "w") as f:
            f.write(config(cls.maps) + f"chromosomes: [chr1]\nfasta: {fasta}\n"
                    "compartment: {resolutions: []}\n")
        return configfile

    def test_the_results_equal_those_of_a_local_run(self):
        for part in ("genome", "tracks"):
            expected = os.path.join(self.local, "results", part)
            produced = os.path.join(self.on_cluster, "results", part)
            names = files_under(expected)
            self.assertEqual(files_under(produced), names)
            self.assertGreater(len(names), 0)
            _, mismatch, errors = filecmp.cmpfiles(expected, produced, names, shallow=False)
            self.assertEqual(mismatch + errors, [], part)
        for name in ("summary.tsv", "skipped.tsv"):
            self.assertTrue(filecmp.cmp(os.path.join(self.local, "results", name),
                                        os.path.join(self.on_cluster, "results", name),
                                        shallow=False), name)

    def test_every_program_ran_as_an_sbatch_job(self):
        jobs = sbatch_jobs(self.on_cluster)
        self.assertEqual({rule: sum(r == rule for r, _ in jobs) for rule in JOBS}, JOBS)
        for rule, job in jobs:
            with self.subTest(rule=rule, job=job):
                self.assertEqual(self.cluster.job_state(job), "COMPLETED")
        # The workflow submitted no job but those: it ran no program itself.
        submitted = len(jobs) + len(sbatch_jobs(self.failing))
        self.assertEqual(self.cluster.next_job_id() - self.first_job, submitted)

    def test_a_rerun_submits_nothing(self):
        before = self.cluster.next_job_id()
        status, console = Snakemake(self.cluster, self.on_cluster, self.config,
                                    "--profile", PROFILE).wait()
        self.assertEqual(status, 0, console)
        self.assertIn("Nothing to be done", console)
        self.assertEqual(self.cluster.next_job_id(), before)

    def test_a_failing_job_shows_the_program_message_and_its_log(self):
        status, console = self.done["failing"]
        self.assertNotEqual(status, 0)
        # The prepare rule names its log as the workflow does, relative to its folder.
        log = "results/logs/prepare/40000/chr1.log"
        self.assertIn("sequence before the first '>' header; is this a FASTA file?", console)
        self.assertIn(f"kaven-prepare chr1 at 40000 bp: failed with exit status 1 (log: {log})",
                      console)
        for rule, job in sbatch_jobs(self.failing):
            with self.subTest(rule=rule, job=job):
                self.assertEqual(self.cluster.job_state(job),
                                 "FAILED" if rule == "prepare" else "COMPLETED")


if __name__ == "__main__":
    unittest.main()
