#!/usr/bin/env python3
"""Drives Debian's gdb in batch mode against `quorvalin-emu run --gdb` or
`quorvalin-emu qemu --gdb` over loopback, with one gdb script per story.

usage: gdb_story.py --emu BIN --build DIR --machine run|qemu SCRIPT.gdb

Directives in the script's comments:
  # args: ...            more arguments for the command (${build}, ${source} and ${machine} expand)
  # expect: REGEX        gdb's output must match (Python re, multi-line)
  # expect-run: REGEX    the command's standard output must match
  # expect-file: PATH REGEX  a file the command wrote must match
  # exit: N              the command's exit status (default 0)
  # interrupt-after: S   send gdb SIGINT (Ctrl-C) S seconds after it starts
  # debug-image: PATH    the symbols for `run` (default ${build}/Quorvalin.debug.efi);
                         `qemu --gdb` names them itself in its gdb commands
  # machines: run qemu   the machines the story applies to (default both)
A directive written KEY@MACHINE (expect@run:) applies to that machine only.
"""
import argparse
import os
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

LIMIT = 120  # seconds for any one process


def directives(script: Path, build: Path, source: Path, machine: str):
    d = {"args": [], "expect": [], "expect-run": [], "expect-file": [], "exit": 0, "interrupt-after": None,
         "debug-image": str(build / "Quorvalin.debug.efi"), "machines": "run qemu"}
    for line in script.read_text().splitlines():
        m = re.match(r"#\s*(args|expect|expect-run|expect-file|exit|interrupt-after|debug-image|machines)(?:@(\w+))?:\s?(.*)$",
                     line)
        if not m or (m.group(2) and m.group(2) != machine):
            continue
        key, value = m.group(1), m.group(3).strip()
        value = value.replace("${build}", str(build)).replace("${source}", str(source)).replace("${machine}", machine)
        if key == "args":
            d["args"] += shlex.split(value)
        elif key in ("expect", "expect-run"):
            d[key].append(value)
        elif key == "expect-file":
            path, _, pattern = value.partition(" ")
            d[key].append((Path(path), pattern))
        elif key == "exit":
            d["exit"] = int(value)
        elif key in ("debug-image", "machines"):
            d[key] = value
        else:
            d["interrupt-after"] = float(value)
    return d


def wait_for(pattern, stream_path: Path, proc, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        text = stream_path.read_text(errors="replace") if stream_path.exists() else ""
        m = re.search(pattern, text)
        if m:
            return m
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    sys.exit(f"FAIL: no line matching {pattern!r} from the command; it said:\n{text}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--emu", required=True)
    ap.add_argument("--build", required=True, type=Path)
    ap.add_argument("--machine", choices=["run", "qemu"], required=True)
    ap.add_argument("script", type=Path)
    a = ap.parse_args()
    a.script = a.script.resolve()
    a.build = a.build.resolve()
    source = Path(__file__).resolve().parents[2]
    d = directives(a.script, a.build, source, a.machine)
    if a.machine not in d["machines"].split():
        sys.exit(f"{a.script.name} does not apply to {a.machine}")

    for path, _ in d["expect-file"]:
        path.unlink(missing_ok=True)  # what is checked must come from this run
    with tempfile.TemporaryDirectory(prefix="qv-gdb-") as tmp:
        tmp = Path(tmp)
        out_path, err_path = tmp / "run.out", tmp / "run.err"
        cmd = [a.emu, a.machine, "--gdb", "127.0.0.1:0"] + d["args"]
        gdb_setup = ["-ex", "set pagination off", "-ex", "set confirm off"]
        if a.machine == "qemu":
            commands = tmp / "gdb-commands"
            cmd += ["--gdb-commands", str(commands)]
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            emu = subprocess.Popen(cmd, stdout=out, stderr=err, stdin=subprocess.DEVNULL)
        gdb = None
        try:
            if a.machine == "run":
                m = wait_for(r"listening on (\S+);", err_path, emu, 30)
                gdb_setup += ["-ex", f"file {d['debug-image']}", "-ex", f"target remote {m.group(1)}"]
            else:
                wait_for(r"target remote", commands, emu, 60)
                gdb_setup += ["-x", str(commands)]
            gdb_cmd = ["gdb", "-nx", "-batch"] + gdb_setup + ["-x", str(a.script)]
            gdb = subprocess.Popen(gdb_cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   text=True, cwd=a.build)
            if d["interrupt-after"] is not None:
                time.sleep(d["interrupt-after"])
                gdb.send_signal(signal.SIGINT)
            gdb_out, _ = gdb.communicate(timeout=LIMIT)
            status = emu.wait(timeout=LIMIT)
        finally:
            for p in (gdb, emu):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()
        run_out = out_path.read_text(errors="replace")
        run_err = err_path.read_text(errors="replace")

    failures = []
    for pattern in d["expect"]:
        if not re.search(pattern, gdb_out, re.MULTILINE):
            failures.append(f"gdb output lacks {pattern!r}")
    for pattern in d["expect-run"]:
        if not re.search(pattern, run_out, re.MULTILINE):
            failures.append(f"run output lacks {pattern!r}")
    for path, pattern in d["expect-file"]:
        text = path.read_text(errors="replace") if path.exists() else None
        if text is None:
            failures.append(f"{path} was not written")
        elif not re.search(pattern, text, re.MULTILINE):
            failures.append(f"{path} lacks {pattern!r}")
    if status != d["exit"]:
        failures.append(f"exit status {status}, expected {d['exit']}")
    if failures:
        print("== gdb ==\n" + gdb_out + "\n== run stdout ==\n" + run_out + "\n== run stderr ==\n" + run_err)
        for f in failures:
            print("FAIL: " + f)
        return 1
    print(f"{a.script.name} on {a.machine}: {len(d['expect'])} gdb and {len(d['expect-run'])} run checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
