#!/usr/bin/env python3
"""Runs the commands that README.md and docs/ mark runnable, against a build tree.

    run_docs.py --tree BUILD [--source SRC] [--marker WORD] [--require-blocks] [--list] FILE.md...

A fenced block whose info string carries the word `run` (or the --marker WORD) is run
(docs/writing-docs.md):

  ```sh run [exit=N] [timeout=S]     each command line (a trailing backslash joins the next)
  ```console run [exit=N] [timeout=S] `$ command` lines, each followed by the output it shows

Commands run with bash from a scratch folder that stands for the source tree: it links
every top-level entry of SRC, and `build` to BUILD, so `build/quorvalin-emu ...`,
`Boards/...` and `scripts/...` work as written and what a command writes stays there.
Each must exit with N (default 0) within S seconds (default 180). Shown output is
compared with what the command printed (stdout and stderr together), line by line:
trailing blanks are ignored; hexadecimal numbers of five digits or more (addresses)
are masked on both sides; `...` on a line of its own stands for any lines, and inside a
line for any text. The real path of BUILD reads as SRC/build, and paths in the scratch
folder as relative ones. Exits 1 at the first block that fails, naming FILE:LINE, the
command and the first line that differs, and with --require-blocks when a FILE has no
marked block.
"""
import argparse
import difflib
import functools
import os
import re
import subprocess
import sys
import tempfile

ADDRESS = re.compile(r"0x[0-9A-Fa-f]{5,}")
FENCE = re.compile(r"^(```+)\s*(\S*)(.*)$")


class Block:
    def __init__(self, path, line, language, options, lines):
        self.path, self.line, self.language, self.lines = path, line, language, lines
        self.exit = int(options.get("exit", 0))
        self.timeout = int(options.get("timeout", 180))

    def commands(self):
        """(line number, command, shown output lines or None) for each command of the block."""
        result = []
        i = 0
        session = self.language == "console"
        while i < len(self.lines):
            text = self.lines[i]
            number = self.line + 1 + i
            i += 1
            if session:
                if not text.startswith("$ "):
                    raise SystemExit(f"{self.path}:{number}: a console block's commands start with '$ '")
                text = text[2:]
            elif not text.strip() or text.lstrip().startswith("#"):
                continue
            while text.endswith("\\") and i < len(self.lines):
                text = text[:-1] + " " + self.lines[i].strip()
                i += 1
            shown = None
            if session:
                shown = []
                while i < len(self.lines) and not self.lines[i].startswith("$ "):
                    shown.append(self.lines[i])
                    i += 1
            result.append((number, text, shown))
        return result


def blocks_of(path, marker="run"):
    blocks, open_fence, start, language, options, lines = [], None, 0, "", {}, []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f.read().splitlines(), 1):
            if open_fence is None:
                m = FENCE.match(raw)
                if m:
                    open_fence, start, language, lines = m.group(1), number, m.group(2), []
                    words = m.group(3).split()
                    options = dict(w.split("=", 1) for w in words if "=" in w)
                    runnable = marker in words
                    if not runnable:
                        options = None
                continue
            if raw.startswith(open_fence) and raw.strip() == open_fence:
                if options is not None:
                    blocks.append(Block(path, start, language, options, lines))
                open_fence = None
                continue
            lines.append(raw)
    return blocks


def mask(text):
    return ADDRESS.sub("0x…", text.rstrip())


def line_pattern(expected):
    return re.compile(".*".join(re.escape(part) for part in mask(expected).split("...")))


def first_difference(shown, actual):
    """None when `actual` matches `shown`; otherwise a description of the first line that differs."""
    patterns = [None if s.strip() == "..." else line_pattern(s) for s in shown]
    actual = [mask(a) for a in actual]
    deepest = [0, 0]

    @functools.lru_cache(maxsize=None)
    def match(p, a):
        if p > deepest[0]:
            deepest[:] = [p, a]
        if p == len(patterns):
            return a == len(actual)
        if patterns[p] is None:
            return any(match(p + 1, k) for k in range(a, len(actual) + 1))
        return a < len(actual) and patterns[p].fullmatch(actual[a]) is not None and match(p + 1, a + 1)

    sys.setrecursionlimit(10000 + 4 * (len(shown) + len(actual)))
    if match(0, 0):
        return None
    p, a = deepest
    want = shown[p] if p < len(shown) else "(end of output)"
    if p < len(shown) and a < len(actual):
        # The printed line most like the shown one, from where matching stopped.
        a = max(range(a, len(actual)), key=lambda k: difflib.SequenceMatcher(None, mask(want), actual[k]).ratio())
    got = actual[a] if a < len(actual) else "(end of output)"
    return f"shown line {p + 1}: {want!r}\n    printed line {a + 1}: {got!r}"


def scratch_tree(source, tree):
    root = tempfile.mkdtemp(prefix="qv-docs-")
    for name in os.listdir(source):
        if name == ".git" or name == "build" or name.startswith("build-"):
            continue
        os.symlink(os.path.join(source, name), os.path.join(root, name))
    os.symlink(tree, os.path.join(root, "build"))
    return root


def run(block, number, command, shown, root, source, tree):
    try:
        done = subprocess.run(["bash", "-c", command], cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=block.timeout)
    except subprocess.TimeoutExpired:
        return f"still running after {block.timeout} s"
    printed = done.stdout.decode("utf-8", "replace")
    printed = printed.replace(os.path.realpath(tree), os.path.join(source, "build"))
    printed = printed.replace(os.path.realpath(root) + "/", "").replace(root + "/", "")
    lines = printed.splitlines()
    if done.returncode != block.exit:
        tail = "\n".join("    | " + line for line in lines[-15:])
        return f"exit status {done.returncode}, expected {block.exit}; its last lines:\n{tail}"
    if shown is not None:
        difference = first_difference(shown, lines)
        if difference:
            return "printed output differs from the shown output:\n    " + difference
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the build tree (DIR) the commands' build/ stands for")
    parser.add_argument("--source", default=os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                        help="the source tree (DIR; default: the one holding this script)")
    parser.add_argument("--marker", default="run", help="the info-string word of the blocks to run (default: run)")
    parser.add_argument("--require-blocks", action="store_true", help="fail when a FILE has no marked block")
    parser.add_argument("--list", action="store_true", help="print the runnable commands without running them")
    parser.add_argument("files", nargs="+", metavar="FILE.md")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    tree = os.path.realpath(args.tree)
    if not args.list and not os.path.isfile(os.path.join(tree, "quorvalin-emu")):
        raise SystemExit(f"run_docs.py: {args.tree}/quorvalin-emu not found (scripts/run-sample-board.sh builds it)")
    total = 0
    for path in args.files:
        commands = [(b, n, c, s) for b in blocks_of(path, args.marker) for (n, c, s) in b.commands()]
        if args.require_blocks and not commands:
            print(f"FAILED {os.path.relpath(os.path.abspath(path), source)}: no block marked {args.marker!r}")
            return 1
        if args.list:
            for _, number, command, _ in commands:
                print(f"{os.path.relpath(path, source)}:{number}: {command}")
            total += len(commands)
            continue
        root = scratch_tree(source, tree)
        for block, number, command, shown in commands:
            failure = run(block, number, command, shown, root, source, tree)
            where = f"{os.path.relpath(os.path.abspath(path), source)}:{number}"
            if failure:
                print(f"FAILED {where}: {command}\n  {failure}")
                print(f"  (the scratch folder is kept: {root})")
                return 1
            print(f"ok {where}: {command}")
        subprocess.run(["rm", "-rf", root], check=False)
        total += len(commands)
    print(f"{total} documented commands {'listed' if args.list else 'ran as shown'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
