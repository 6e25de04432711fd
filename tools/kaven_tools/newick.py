"""A small, strict reader of Newick trees and their conversion to tree-file records.

Accepted: nested parentheses, comma-separated children, a name after every
node, optional branch lengths (":0.1", ignored), white space between tokens and
one closing ";". Leaf names are required; an inner node without a name gets
"node1", "node2", ... Quoted names and comments are refused: names end up in
file names and in white-space-separated tables.
"""

from .errors import UserError

PUNCTUATION = "(),:;"
FORBIDDEN_IN_NAMES = "[]'\"/="


def name_problem(name):
    """Why `name` cannot be written as a name in a Newick tree, or None."""
    for c in name:
        if c in PUNCTUATION or c in FORBIDDEN_IN_NAMES or c.isspace():
            return f"it holds {c!r}, which a name in a Newick tree cannot hold"
    return None


class Node:
    def __init__(self, name, children):
        self.name = name
        self.children = children

    @property
    def is_leaf(self):
        return not self.children


class _Reader:
    def __init__(self, text):
        self.text = text
        self.pos = 0

    def fail(self, what):
        shown = self.text if len(self.text) <= 60 else self.text[:57] + "..."
        raise UserError(f"Newick tree '{shown}', character {self.pos + 1}: {what}")

    def skip_space(self):
        while self.pos < len(self.text) and self.text[self.pos].isspace():
            self.pos += 1

    def peek(self):
        self.skip_space()
        return self.text[self.pos] if self.pos < len(self.text) else ""

    def expect(self, char):
        if self.peek() != char:
            found = f"'{self.peek()}'" if self.peek() else "the end"
            self.fail(f"expected '{char}', found {found}")
        self.pos += 1

    def token(self):
        self.skip_space()
        start = self.pos
        while (self.pos < len(self.text) and not self.text[self.pos].isspace()
               and self.text[self.pos] not in PUNCTUATION):
            if self.text[self.pos] in FORBIDDEN_IN_NAMES:
                self.fail(f"'{self.text[self.pos]}' is not allowed in a name")
            self.pos += 1
        return self.text[start:self.pos]

    def branch_length(self):
        if self.peek() != ":":
            return
        self.pos += 1
        length = self.token()
        try:
            float(length)
        except ValueError:
            self.fail(f"branch length '{length}' is not a number")

    def node(self):
        children = []
        if self.peek() == "(":
            self.pos += 1
            children.append(self.node())
            while self.peek() == ",":
                self.pos += 1
                children.append(self.node())
            self.expect(")")
        name = self.token()
        if not name and not children:
            self.fail("a leaf needs a name")
        self.branch_length()
        return Node(name, children)


def parse(text):
    """Returns the root Node of a Newick string."""
    if not text.strip():
        raise UserError("the Newick tree is empty")
    reader = _Reader(text.strip())
    root = reader.node()
    reader.expect(";")
    if reader.peek():
        reader.fail("text after the closing ';'")
    if root.is_leaf:
        raise UserError(f"Newick tree '{text.strip()}' has a single leaf: "
                        "at least one cell type must sit under a named or unnamed root")
    return root


def _postorder(node):
    for child in node.children:
        yield from _postorder(child)
    yield node


def name_inner_nodes(root):
    """Names the unnamed inner nodes node1, node2, ... in post-order, skipping
    names already taken. Returns the generated names."""
    taken = {n.name for n in _postorder(root)}
    generated = []
    number = 0
    for node in _postorder(root):
        if node.name:
            continue
        number += 1
        while f"node{number}" in taken:
            number += 1
        node.name = f"node{number}"
        generated.append(node.name)
    return generated


def tree_records(root):
    """Records (name, parent position 1-based or 0, is_leaf) in tree-file order:
    leaves from left to right, then inner nodes in post-order, so every inner
    node follows its children and the root comes last."""
    nodes = list(_postorder(root))
    order = [n for n in nodes if n.is_leaf] + [n for n in nodes if not n.is_leaf]
    position = {id(n): p + 1 for p, n in enumerate(order)}
    parent = {}
    for n in nodes:
        for child in n.children:
            parent[id(child)] = position[id(n)]
    return [(n.name, parent.get(id(n), 0), n.is_leaf) for n in order]


def check_names(root):
    """Raises UserError for names used twice."""
    seen, duplicates = set(), []
    for node in _postorder(root):
        if node.name in seen and node.name not in duplicates:
            duplicates.append(node.name)
        seen.add(node.name)
    if duplicates:
        raise UserError("Newick tree: names must be unique; repeated: " + ", ".join(duplicates))
