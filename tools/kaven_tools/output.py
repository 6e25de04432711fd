"""Writing the commands' files: every failure becomes one message naming the
file and the reason (a full disk, a folder in the way, a missing folder)."""

import contextlib
import errno
import os
import tempfile

from .errors import UserError


def write_failure(path, error):
    return UserError(f"cannot write '{path}': {error.strerror or error}")


def write_lines(path, lines):
    """Writes the lines (each with its own line end) to path, replacing it."""
    try:
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.writelines(lines)
    except OSError as e:
        raise write_failure(path, e)


@contextlib.contextmanager
def replacing(path):
    """A new temporary file beside path, for the block to write path's content
    into; renamed to path when the block ends, removed when it fails. A failed
    or killed run never leaves a cut file under the name of a complete one.
    A failure to write is a UserError naming path."""
    folder, name = os.path.split(path)
    try:
        handle, temporary = tempfile.mkstemp(prefix=f".{name}.", suffix=".part",
                                             dir=folder or os.curdir)
    except OSError as e:
        raise write_failure(path, e)
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(handle, 0o666 & ~umask)  # as open() would make it
        os.close(handle)
        yield temporary
        os.replace(temporary, path)
    except OSError as e:
        raise write_failure(path, e)
    finally:
        with contextlib.suppress(FileNotFoundError):
            os.remove(temporary)


def output_folder(path):
    """Creates the folder of --out when missing; refuses an existing file."""
    if os.path.exists(path) and not os.path.isdir(path):
        raise UserError(f"--out '{path}' is an existing file, not a folder: give a folder")
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise UserError(f"cannot create output folder '{path}': {e.strerror}")


def check_writable_names(folder, names):
    """A folder that stands where one of our files goes is refused before any work."""
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isdir(path):
            raise UserError(f"cannot write '{path}': {os.strerror(errno.EISDIR)}")
