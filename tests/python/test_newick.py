"""The Newick reader and the tree-file order it produces."""

import unittest

import support  # noqa: F401  (puts tools/ on the path)
from kaven_tools import newick
from kaven_tools.errors import UserError


def records(text):
    root = newick.parse(text)
    newick.name_inner_nodes(root)
    newick.check_names(root)
    return newick.tree_records(root)


class NewickTest(unittest.TestCase):
    def test_tree_file_order_and_parents(self):
        cases = {
            # The bundled example: leaves in Newick order, inner nodes after their children.
            "((Bcell,Tcell)lymphoid,Fibroblast)root;": [
                ("Bcell", 4, True), ("Tcell", 4, True), ("Fibroblast", 5, True),
                ("lymphoid", 5, False), ("root", 0, False)],
            # Branch lengths and white space are ignored; a leaf may sit directly under the root.
            " ( A:0.1 , ( B:1e-3,C:2 ) bc:0.5 ) top ;\n": [
                ("A", 5, True), ("B", 4, True), ("C", 4, True),
                ("bc", 5, False), ("top", 0, False)],
            # Unnamed inner nodes are named in post-order; taken names are skipped.
            "((node1,B),(C,D));": [
                ("node1", 5, True), ("B", 5, True), ("C", 6, True), ("D", 6, True),
                ("node2", 7, False), ("node3", 7, False), ("node4", 0, False)],
            "(A)r;": [("A", 2, True), ("r", 0, False)],
            "(A,B,C)r;": [("A", 4, True), ("B", 4, True), ("C", 4, True), ("r", 0, False)],
        }
        for text, expected in cases.items():
            with self.subTest(text):
                self.assertEqual(records(text), expected)

    def test_generated_names_are_reported(self):
        root = newick.parse("((A,B),C);")
        self.assertEqual(newick.name_inner_nodes(root), ["node1", "node2"])

    def test_refused_trees(self):
        cases = {
            "((A,B)x,C)root": "character 15: expected ';', found the end",
            "((A,B)x,C)root; extra": "character 17: text after the closing ';'",
            "((A,)x,C)r;": "character 5: a leaf needs a name",
            "((A,B)x,C r;": "character 11: expected ')', found 'r'",
            "(A:abc,B)r;": "branch length 'abc' is not a number",
            "('A',B)r;": "''' is not allowed in a name",
            "(A/1,B)r;": "'/' is not allowed in a name",
            "(A=1,B)r;": "'=' is not allowed in a name",
            "A;": "has a single leaf",
            "((A,B)A,C)r;": "names must be unique; repeated: A",
            " ": "the Newick tree is empty",
        }
        for text, message in cases.items():
            with self.subTest(text):
                with self.assertRaises(UserError) as caught:
                    records(text)
                self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
