#!/usr/bin/env python3
"""Runs every console example of README.md and compares what it prints.

    readme_test.py README MIMEX_DIR

Each ```console block is a list of commands (lines starting with "$ ",
continued by a trailing backslash), each followed by the output it shows
(standard output and standard error as they interleave).  The commands run
in order, in one scratch directory that holds a copy of examples/ and of the
fixtures the examples name, with build/ pointing at MIMEX_DIR (where mimex
and its plug-in are).  Exit status 1 when any output differs."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def examples(readme):
    """(line number, command, expected output) in README order."""
    found = []
    lines = readme.read_text().splitlines()
    i = 0
    while i < len(lines):
        if lines[i].strip() != "```console":
            i += 1
            continue
        i += 1
        command = None
        while i < len(lines) and lines[i].strip() != "```":
            line = lines[i]
            if line.startswith("$ "):
                if command:
                    found.append(command)
                text, start = line[2:], i + 1
                while text.endswith("\\") and i + 1 < len(lines):
                    i += 1
                    text = text[:-1] + " " + lines[i].strip()
                command = [start, text, []]
            elif command:
                command[2].append(line)
            i += 1
        if command:
            found.append(command)
        i += 1
    return found


def main():
    readme = pathlib.Path(sys.argv[1]).resolve()
    tool_dir = pathlib.Path(sys.argv[2]).resolve()
    source = readme.parent
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="mimex-readme-"))
    failed = 0
    try:
        shutil.copytree(source / "examples", scratch / "examples", symlinks=True)
        (scratch / "build").mkdir()
        for name in os.listdir(tool_dir):
            if name == "mimex" or name.startswith("libmimeengine."):
                (scratch / "build" / name).symlink_to(tool_dir / name)
        text = readme.read_text()
        for fixture in sorted(set(re.findall(r"tests/fixtures/[\w./-]+", text))):
            (scratch / fixture).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source / fixture, scratch / fixture)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.pop("TMPDIR", None)
        found = examples(readme)
        for line, command, expected in found:
            run = subprocess.run(["/bin/sh", "-c", "{ " + command + "\n} 2>&1"], cwd=scratch, env=env,
                                 stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            got = run.stdout.decode("utf-8", "replace").splitlines()
            if got != expected:
                failed += 1
                print(f"README.md:{line}: $ {command}")
                print("  shown:\n" + "".join(f"    {l}\n" for l in expected), end="")
                print("  printed:\n" + "".join(f"    {l}\n" for l in got), end="")
        print(f"{len(found) - failed} passed, {failed} failed")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
