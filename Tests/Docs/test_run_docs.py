#!/usr/bin/env python3
"""The docs runner's own checks: which blocks run, how shown output matches, and a drifted page failing."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_docs  # noqa: E402

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_docs.py")


class Matching(unittest.TestCase):
    CASES = [
        # (name, shown, printed, matches)
        ("exact", ["a", "b"], ["a", "b"], True),
        ("trailing blanks", ["a  "], ["a"], True),
        ("a missing line", ["a", "b"], ["a"], False),
        ("an extra line at the end", ["a"], ["a", "b"], False),
        ("an address masked", ["entry 0x10019F0"], ["entry 0x1004A20"], True),
        ("a short number is not an address", ["checksum 0x32"], ["checksum 0x33"], False),
        ("... inside a line", ["Image .../build/Quorvalin.efi: loaded"], ["Image /x/y/build/Quorvalin.efi: loaded"], True),
        ("... for lines", ["a", "...", "z"], ["a", "b", "c", "z"], True),
        ("... for no lines", ["a", "...", "z"], ["a", "z"], True),
        ("... does not reorder", ["z", "...", "a"], ["a", "z"], False),
        ("regex characters are literal", ["(x) [y]*"], ["(x) [y]*"], True),
        ("regex characters do not match", ["a.c"], ["abc"], False),
    ]

    def test_cases(self):
        for name, shown, printed, matches in self.CASES:
            with self.subTest(name):
                self.assertEqual(run_docs.first_difference(shown, printed) is None, matches)

    def test_difference_names_the_line(self):
        message = run_docs.first_difference(["a", "b", "c"], ["a", "x", "c"])
        self.assertIn("shown line 2: 'b'", message)
        self.assertIn("printed line 2: 'x'", message)


PAGE = """# A page
```sh
not run
```
```sh run
echo one \\
  two   # a comment
# a comment line
```
```sh run exit=3 timeout=5
exit 3
```
```console run
$ echo shown
shown
$ build/quorvalin-emu
from the tree
```
"""


class Pages(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.tree = os.path.join(self.dir.name, "tree")
        self.source = os.path.join(self.dir.name, "source")
        os.makedirs(self.tree)
        os.makedirs(self.source)
        emu = os.path.join(self.tree, "quorvalin-emu")
        with open(emu, "w") as f:
            f.write("#!/bin/sh\necho from the tree\n")
        os.chmod(emu, 0o755)

    def tearDown(self):
        self.dir.cleanup()

    def page(self, text):
        path = os.path.join(self.source, "page.md")
        with open(path, "w") as f:
            f.write(text)
        return path

    def runner(self, path):
        return subprocess.run([sys.executable, RUNNER, "--tree", self.tree, "--source", self.source, path],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_marked_blocks_and_their_commands(self):
        blocks = run_docs.blocks_of(self.page(PAGE))
        commands = [(b.exit, b.timeout, c, s) for b in blocks for (_, c, s) in b.commands()]
        self.assertEqual(commands, [
            (0, 180, "echo one  two   # a comment", None),
            (3, 5, "exit 3", None),
            (0, 180, "echo shown", ["shown"]),
            (0, 180, "build/quorvalin-emu", ["from the tree"]),
        ])

    def test_page_as_shown_passes(self):
        done = self.runner(self.page(PAGE))
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertIn("4 documented commands ran as shown", done.stdout)

    def test_drifted_pages_fail_with_their_line(self):
        cases = [
            ("output drifted", "```console run\n$ echo printed\nshown\n```\n", "printed line 1: 'printed'"),
            ("exit status", "```sh run\nfalse\n```\n", "exit status 1, expected 0"),
            ("time limit", "```sh run timeout=1\nsleep 5\n```\n", "still running after 1 s"),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                done = self.runner(self.page(text))
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn("FAILED page.md:2", done.stdout)
                self.assertIn(message, done.stdout)


if __name__ == "__main__":
    unittest.main()
