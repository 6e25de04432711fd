"""The one rule for names that come from users' files (cell types, samples,
chromosomes): they become parts of file names, so a name that could climb out
of a folder, hide in a listing or read as an option is refused up front.

Refused: the empty name, "." and "..", a path separator ("/" or "\\"), a
control character, and a leading "-". The programs apply the same rule to the
names of a tree file.
"""

from .errors import UserError


def problem(name):
    """Why `name` cannot be used as part of a file name, or None when it can."""
    if name == "":
        return "it is empty"
    if name in (".", ".."):
        return "it names a folder"
    if "/" in name or "\\" in name:
        return "it holds a path separator"
    if has_control_character(name):
        return "it holds a control character"
    if name.startswith("-"):
        return "it starts with '-' and would read as an option"
    return None


def has_control_character(name):
    """Control characters (a tab, a line end, a terminal's escape) would split
    a line of a listing or table, or hide in a terminal."""
    return any(ord(c) < 0x20 or ord(c) == 0x7F for c in name)


def field_problem(name):
    """problem(name), or for a name also written as a field of a bin or tree
    file, whose fields are separated by blanks, a blank in it."""
    why = problem(name)
    if why is None and any(c.isspace() for c in name):
        why = "it holds a blank, which separates the fields of bin and tree files"
    return why


def check(name, what, source, rule=problem):
    """Raises UserError naming `what` (e.g. "chromosome") and `source` (the
    file or setting it came from) when `name` breaks the rule."""
    why = rule(name)
    if why:
        raise UserError(f"{source}: the {what} name {name!r} cannot be used: {why}")
