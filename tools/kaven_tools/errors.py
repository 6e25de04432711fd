"""User-facing errors: every problem is collected, then all are reported at once."""

import sys


class UserError(Exception):
    """Bad input the user can fix; the message names the file or option and the problem."""


class Problems:
    """Collects messages so that one run reports every problem, not just the first."""

    def __init__(self):
        self.messages = []

    def add(self, message):
        self.messages.append(message)

    def __bool__(self):
        return bool(self.messages)

    def check(self):
        if self.messages:
            raise UserError("\n".join(self.messages))


def report(program, error):
    sys.stdout.flush()
    for line in str(error).splitlines():
        print(f"{program}: error: {line}", file=sys.stderr)


def warn(program, message):
    sys.stdout.flush()
    print(f"{program}: warning: {message}", file=sys.stderr)
