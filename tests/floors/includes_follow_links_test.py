#!/usr/bin/env python3
"""The floors check on a small tree: an include that runs up, a circle of links, a tree it cannot
read."""
import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import includes_follow_links  # noqa: E402


def run(files, table):
    """The check's status and lines over a tree of `files` (path -> text) and a links `table`."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        links = os.path.join(root, "links.txt")
        with open(links, "w", encoding="utf-8") as file:
            file.write(table)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            status = includes_follow_links.main(["check", root, links])
        return status, out.getvalue().splitlines()


class IncludesFollowLinks(unittest.TestCase):
    LINKS = "low: \nhigh: low high/inner\nhigh/inner: low\n"
    TREE = {
        "low/a.h": '#pragma once\n#include "low/b.h"\n#include <vector>\n',
        "low/b.h": "#pragma once\n",
        "high/c.cpp": '#include "low/a.h"\n#include "high/inner/d.h"\n',
        "high/inner/d.h": '#include "low/b.h"\n',
    }

    def test_includes_down_the_links_pass(self):
        self.assertEqual(run(self.TREE, self.LINKS), (0, []))

    def test_an_include_up_is_named_with_its_line(self):
        tree = dict(self.TREE, **{"low/b.h": '#pragma once\n#include "high/inner/d.h"\n'})
        status, lines = run(tree, self.LINKS)
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["low/b.h:2: includes high/inner/d.h, but low does not link "
                                 "high/inner"])

    def test_a_circle_of_links_is_named(self):
        status, lines = run(self.TREE, self.LINKS.replace("low: ", "low: high/inner", 1))
        self.assertEqual(status, 1)
        self.assertEqual(lines, ["low -> high/inner -> low: the links make a circle"])

    def test_a_tree_without_includes_fails(self):
        status, lines = run({"low/b.h": "#pragma once\n"}, "low: \n")
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 1)
        self.assertIn("no include read", lines[0])


if __name__ == "__main__":
    unittest.main()
