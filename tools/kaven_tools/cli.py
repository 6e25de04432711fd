"""The entry point the Python commands share: parse, run, report bad input."""

import io
import os
import sys

from .errors import UserError, report
from .version import version_text


def silence_stdout():
    """After standard output failed (a closed pipe, a full disk), what is still
    buffered goes nowhere, so that Python's own flush at exit cannot fail again."""
    try:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, sys.stdout.fileno())
        os.close(fd)
    except (OSError, ValueError, io.UnsupportedOperation):
        pass  # not a real file (tests capture it in memory)


# Where the help's examples find their files: the source tree after
# scripts/run-example.sh, or an installed copy's example run.
EXAMPLE_FILES = ("in the source tree after scripts/run-example.sh; with an installed\n"
                 "copy, after bash share/kaven/examples/run.sh results/example, from a copy of\n"
                 "share/kaven/examples/ named examples/")


# The optional dependencies of the package (pyproject.toml's extras) by module.
EXTRAS = {"cooler": "cooler", "matplotlib": "plot", "pyBigWig": "bigwig", "pysam": "fasta"}


def missing_module_message(name):
    top = (name or "").split(".")[0]
    hint = f": pip install 'kaven[{EXTRAS[top]}]'" if top in EXTRAS else ""
    return f"this needs the Python package '{top}', which is not installed{hint}"


def run(program, parse_args, action, argv=None):
    """Parses argv (the process's arguments when None) with parse_args and calls
    action with the result. Bad input (UserError) is reported as one
    "<program>: error: ..." line per problem on stderr, and so is a file that
    cannot be written, standard output too unless its reader closed it (as
    `| head` does), which ends the command quietly. Returns the exit status: 0,
    or 1 after an error.
    argparse itself exits with 2 on a usage error."""
    args = parse_args(sys.argv[1:] if argv is None else list(argv))
    try:
        action(args)
        sys.stdout.flush()
    except UserError as e:
        report(program, e)
        return 1
    except MemoryError:
        report(program, UserError("out of memory: the input is too large for this machine's "
                                  "memory (a coarser resolution, or fewer chromosomes at a "
                                  "time, needs less)"))
        return 1
    except ModuleNotFoundError as e:
        report(program, UserError(missing_module_message(e.name)))
        return 1
    except BrokenPipeError as e:
        silence_stdout()
        if e.filename is None:
            return 0  # the reader stopped reading (`| head`): nothing went wrong here
        report(program, UserError(f"cannot write '{e.filename}': {e.strerror or e}"))
        return 1
    except OSError as e:
        # The commands name their own files when writing them fails; what is
        # left is standard output.
        silence_stdout()
        where = f"'{e.filename}'" if e.filename else "to standard output"
        report(program, UserError(f"cannot write {where}: {e.strerror or e}"))
        return 1
    return 0


def add_version_option(parser, program):
    """-V and --version: print "<program> <version>" and exit with status 0."""
    parser.add_argument("-V", "--version", action="version", version=version_text(program),
                        help="print the version and exit")
