"""The workflow's lock on its outdir. Snakemake locks the folder it runs in,
so two runs started from different folders on one outdir would write the
same files at once: each run holds a lock file inside outdir from its start
to its end, created atomically, naming the run that holds it."""

import datetime
import os
import socket

from ..errors import UserError

LOCK_NAME = ".kaven-workflow.lock"


def lock_path(outdir):
    return os.path.join(outdir, LOCK_NAME)


def holder():
    """Who takes the lock: this process, its machine, its folder and when."""
    started = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M:%S %Z")
    return (f"process {os.getpid()} on {socket.gethostname()}, started {started} "
            f"in '{os.getcwd()}'")


def acquire(outdir, who):
    """Creates the lock file holding `who`; refuses when another run holds it."""
    path = lock_path(outdir)
    try:
        os.makedirs(outdir, exist_ok=True)
        handle = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except FileExistsError:
        raise UserError(refusal(outdir))
    except OSError as e:
        raise UserError(f"cannot create the lock file '{path}': {e.strerror}")
    with os.fdopen(handle, "w", encoding="utf-8") as f:
        f.write(who + "\n")


def refusal(outdir):
    path = lock_path(outdir)
    try:
        with open(path, encoding="utf-8") as f:
            other = f.read().strip() or "a run that wrote nothing into its lock"
    except OSError:
        other = "a run that has just ended"
    return (f"outdir '{outdir}' is in use by another run of the workflow ({other}): two runs "
            "would write the same files. If that run is no longer going on (it was killed), "
            "remove its lock with your snakemake command and --unlock, or delete "
            f"'{path}'")


def release(outdir, who):
    """Removes the lock file when it is this run's."""
    path = lock_path(outdir)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read().strip() != who:
                return
        os.remove(path)
    except FileNotFoundError:
        pass


def remove(outdir):
    """Removes the lock whoever holds it (--unlock, after a killed run)."""
    try:
        os.remove(lock_path(outdir))
    except (FileNotFoundError, NotADirectoryError):
        pass  # no lock, or an outdir that is a file, which the workflow refuses
