#!/usr/bin/env python3
"""An archive sharded by GNU parallel (`find | parallel --pipe -N K -S :
mimex list --json --files-from -`) or by the Slurm array script of
examples/ gives, once the shards' JSON Lines are put together, what one
`mimex list --json` run over the same files gives, in whatever order the
shards finish.

    shards_test.py MIMEX ENGINE [MAILS]

Exits 77 (skipped) when GNU parallel is not installed
(tools/setup-deps.sh installs it)."""

import base64
import os
import shutil
import subprocess
import sys
import tempfile


def write_mails(directory, count):
    """Mails of one or two attachments, a few files that are no mail, and
    names with blanks, spread over subdirectories."""
    for i in range(count):
        sub = os.path.join(directory, "d%02d" % (i % 17))
        os.makedirs(sub, exist_ok=True)
        name = os.path.join(sub, ("m %05d.eml" if i % 50 == 0 else "m%05d.eml") % i)
        if i % 97 == 0:
            with open(name, "wb") as out:
                out.write(b"\x00\x01 not a mail %d\n" % i)
            continue
        parts = [("file%d.bin" % i, os.urandom(64 + i % 300))]
        if i % 3 == 0:
            parts.append(("notes.txt", b"note %d\n" % i))
        mail = ("From: a@example.org\nSubject: %d\nMIME-Version: 1.0\n"
                "Content-Type: multipart/mixed; boundary=\"b\"\n\n" % i)
        for part_name, data in parts:
            mail += ("--b\nContent-Type: application/octet-stream; name=\"%s\"\n"
                     "Content-Transfer-Encoding: base64\n\n" % part_name)
            mail += base64.encodebytes(data).decode()
        mail += "--b--\n"
        with open(name, "w") as out:
            out.write(mail)


def main():
    tool, engine = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1111
    if not shutil.which("parallel"):
        print("GNU parallel is not installed (tools/setup-deps.sh installs it)")
        return 77
    root = tempfile.mkdtemp(prefix="mimex-shards-")
    try:
        archive = os.path.join(root, "archive")
        write_mails(archive, count)
        names = subprocess.run(["find", archive, "-type", "f"], check=True,
                               capture_output=True).stdout
        mimex = [tool, "list", "--engine", engine, "--json", "--files-from", "-"]
        whole = subprocess.run(mimex, input=names, capture_output=True)
        # Declined files make the exit status 1, in both forms alike.
        if whole.returncode not in (0, 1):
            print("one run failed:", whole.stderr.decode(errors="replace"))
            return 1
        # Shards of a few hundred names (enough for each shard's run to look
        # at its files on several threads), four at a time and a short one
        # after them, on this machine (":" is the local computer, reached
        # without ssh).
        sharded = subprocess.run(
            ["parallel", "--will-cite", "--pipe", "-N", str(max(1, count // 4)), "-j", "4",
             "-S", ":", " ".join("'%s'" % word for word in mimex)],
            input=names, capture_output=True)
        # parallel exits with the number of jobs that failed (up to 100):
        # here those that met a declined file.
        if not 0 <= sharded.returncode <= 100:
            print("parallel failed:", sharded.stderr.decode(errors="replace"))
            return 1
        one = sorted(whole.stdout.splitlines())
        merged = sorted(sharded.stdout.splitlines())
        if len(one) != count:
            print("one run gave %d lines for %d files" % (len(one), count))
            return 1
        if merged != one:
            missing = set(one) - set(merged)
            extra = set(merged) - set(one)
            print("the shards differ: %d lines missing, %d extra, %d vs %d lines" %
                  (len(missing), len(extra), len(merged), len(one)))
            return 1
        # The Slurm array script, its tasks run here one after another as
        # sbatch --array=0-4 would run them.
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "examples", "slurm-list.sh")
        listed = os.path.join(root, "files.txt")
        with open(listed, "wb") as out:
            out.write(names)
        results = os.path.join(root, "results")
        env = dict(os.environ, PATH=os.path.dirname(tool) + os.pathsep + os.environ["PATH"],
                   SLURM_ARRAY_TASK_COUNT="5")
        for task in range(5):
            env["SLURM_ARRAY_TASK_ID"] = str(task)
            done = subprocess.run(["sh", script, listed, results], env=env, capture_output=True)
            if done.returncode != 0:
                print("slurm task %d failed:" % task, done.stderr.decode(errors="replace"))
                return 1
        lines = []
        for name in sorted(os.listdir(results)):
            with open(os.path.join(results, name), "rb") as shard:
                lines += shard.read().splitlines()
        if sorted(lines) != one:
            print("the Slurm tasks' shards differ from one run: %d vs %d lines" %
                  (len(lines), len(one)))
            return 1
        print("%d files: the shards' JSON Lines equal one run's" % count)
        return 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
