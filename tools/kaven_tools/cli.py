"""The entry point the three commands share: parse, run, report bad input."""

import sys

from .errors import UserError, report
from .version import version_text


def run(program, parse_args, action, argv=None):
    """Parses argv (the process's arguments when None) with parse_args and calls
    action with the result. Bad input (UserError) is reported as one
    "<program>: error: ..." line per problem on stderr. Returns the exit status:
    0, or 1 after an error. argparse itself exits with 2 on a usage error."""
    args = parse_args(sys.argv[1:] if argv is None else list(argv))
    try:
        action(args)
    except UserError as e:
        report(program, e)
        return 1
    return 0


def add_version_option(parser, program):
    """-V and --version: print "<program> <version>" and exit with status 0."""
    parser.add_argument("-V", "--version", action="version", version=version_text(program),
                        help="print the version and exit")
