#!/usr/bin/env python3
"""Runs the walk-through of docs/configuration.md, as a user would.

    walkthrough.py --source SRC --build BUILD PAGE.md

Every fenced block whose info string is `console walkthrough [exit=N]` holds `$ command` lines, each
followed by the output it shows. The blocks run in order, in one scratch folder that stands for the
source tree: it links every top-level entry of SRC but the build folders, and `build` to BUILD, so
what the commands copy, configure and build stays in the scratch folder. Each command must exit 0,
the last of a block with exit=N; its output (stdout and stderr) is compared with what is shown, line
by line, trailing blanks ignored: `...` on a line of its own stands for any lines, inside a line for
any text. Exits 1 at the first command that fails, naming PAGE:LINE and the first line that differs.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```console walkthrough(?:\s+exit=(\d+))?\s*$")


def blocks(path):
    """(line, exit, [(line, command, shown lines)]) for each walk-through block."""
    found, current, lines = [], None, open(path, encoding="utf-8").read().splitlines()
    for number, text in enumerate(lines, 1):
        if current is None:
            m = FENCE.match(text)
            if m:
                current = (number, int(m.group(1) or 0), [])
            continue
        if text.startswith("```"):
            found.append(current)
            current = None
        elif text.startswith("$ "):
            current[2].append((number, text[2:], []))
        elif current[2]:
            current[2][-1][2].append(text)
        else:
            sys.exit(f"{path}:{number}: a walk-through block starts with a '$ ' command")
    return found


def pattern(shown):
    """A shown line as a regular expression: `...` inside it matches any text."""
    return re.compile("^" + ".*".join(re.escape(part) for part in shown.rstrip().split("...")) + "$")


def matches(shown, actual):
    """True when the actual lines are what the shown ones describe."""
    if not shown:
        return not actual
    if shown[0].strip() == "...":
        return any(matches(shown[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and bool(pattern(shown[0]).match(actual[0].rstrip())) and matches(shown[1:], actual[1:])


def first_difference(shown, actual):
    """The first shown line that the output does not hold where it should, for the message."""
    at, free = 0, False
    for line in shown:
        if line.strip() == "...":
            free = True
            continue
        candidates = range(at, len(actual)) if free else range(at, min(at + 1, len(actual)))
        found = next((i for i in candidates if pattern(line).match(actual[i].rstrip())), None)
        if found is None:
            got = actual[at] if at < len(actual) else "(end of output)"
            return f"shown {line!r} not found; at that point the output has {got!r}"
        at, free = found + 1, False
    return "the output goes on past what is shown" if at < len(actual) else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("page")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="qv-walkthrough-")
    try:
        for entry in os.listdir(args.source):
            if not entry.startswith("build") and entry != ".git":
                os.symlink(os.path.join(args.source, entry), os.path.join(scratch, entry))
        os.symlink(os.path.abspath(args.build), os.path.join(scratch, "build"))
        for _, exit_status, commands in blocks(args.page):
            for index, (number, command, shown) in enumerate(commands):
                expected = exit_status if index == len(commands) - 1 else 0
                run = subprocess.run(["bash", "-c", command], cwd=scratch, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, timeout=300)
                actual = run.stdout.splitlines()
                where = f"{args.page}:{number}: {command}"
                if run.returncode != expected:
                    sys.exit(f"{where}: exit {run.returncode}, expected {expected}\n{run.stdout}")
                if not matches(shown, actual):
                    sys.exit(f"{where}: output differs: {first_difference(shown, actual)}\n{run.stdout}")
        if not blocks(args.page):
            sys.exit(f"{args.page}: no walk-through block")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
