#!/usr/bin/env python3
"""Runs two builds of mimex over the same mails and lists every file whose
results differ: `structure --json`, `list --json`, `list -r` as text, the
files that `extract -r --json` writes, and the mail that `strip` and
`replace` rebuild (bytes, messages and exit status).

    tools/compare-outputs.py OLD/build/mimex NEW/build/mimex [--generated N]

The mails are the tool's fixtures, the fuzz seeds of the scanner and of
whole-mail processing, and N mails generated from a fixed seed (plain
parts, multiparts nested up to three deep, attached messages, uuencoded
blocks; every transfer encoding the engine decodes, quoted and encoded
names).  Used to show that a change moves exactly the results it means to
move.
"""

import argparse
import base64
import os
import quopri
import random
import shutil
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

NAMES = ["report.pdf", "notes.txt", "photo.jpg", "data.bin", "a b.doc",
         "=?UTF-8?B?w6l0w6kucGRm?=", "=?ISO-8859-1?Q?caf=E9.txt?=", "x.exe"]
TYPES = ["application/octet-stream", "text/plain", "image/png",
         "application/pdf", "audio/basic"]
ENCODINGS = [None, "7bit", "8bit", "base64", "quoted-printable", "x-uuencode", "binary"]


def payload(rng):
    size = rng.choice([0, 1, 3, 57, 300, 2000])
    if rng.random() < 0.5:
        return bytes(rng.randrange(32, 127) for _ in range(size))
    return bytes(rng.randrange(256) for _ in range(size))


def text_lines(rng, count):
    words = ["alpha", "beta", "--not-a-boundary", "From here", "begin", "end", "=3D"]
    return "".join(" ".join(rng.choice(words) for _ in range(rng.randrange(1, 8))) + "\n"
                   for _ in range(count))


def uu_block(name, data):
    out = ["begin 644 %s\n" % name]
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        line = chr(32 + len(chunk))
        padded = chunk + b"\0" * (-len(chunk) % 3)
        for j in range(0, len(padded), 3):
            a, b, c = padded[j:j + 3]
            for v in (a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63):
                line += chr(32 + v) if v else "`"
        out.append(line + "\n")
    out.append("`\nend\n")
    return "".join(out)


def body_for(rng, encoding, data, name):
    if encoding == "base64":
        text = base64.encodebytes(data).decode()
    elif encoding == "quoted-printable":
        text = quopri.encodestring(data).decode("latin-1")
    elif encoding == "x-uuencode" or (encoding is None and rng.random() < 0.2):
        text = text_lines(rng, 1) + uu_block(name or "u.bin", data) + text_lines(rng, 1)
    else:
        text = text_lines(rng, rng.randrange(0, 4))
    return text


def leaf_headers(rng):
    lines = []
    type_ = rng.choice(TYPES)
    name = rng.choice(NAMES) if rng.random() < 0.7 else None
    where = rng.random()
    if name and where < 0.4:
        lines.append('Content-Type: %s; name="%s"' % (type_, name))
    else:
        lines.append("Content-Type: %s" % type_)
    encoding = rng.choice(ENCODINGS)
    if encoding:
        lines.append("Content-Transfer-Encoding: %s" % encoding)
    if name and where >= 0.4:
        lines.append('Content-Disposition: attachment; filename="%s"' % name)
    return lines, encoding, name


def entity(rng, depth, counter):
    """Header lines and body text of one entity."""
    roll = rng.random()
    if depth < 3 and roll < 0.35:
        counter[0] += 1
        boundary = "b%d_%d" % (depth, counter[0])
        headers = ['Content-Type: multipart/%s; boundary="%s"' %
                   (rng.choice(["mixed", "alternative", "related"]), boundary)]
        body = text_lines(rng, rng.randrange(0, 2))
        for _ in range(rng.randrange(1, 4)):
            h, b = entity(rng, depth + 1, counter)
            body += "--%s\n%s\n\n%s" % (boundary, "\n".join(h), b)
            if not body.endswith("\n"):
                body += "\n"
        body += "--%s--\n" % boundary + text_lines(rng, rng.randrange(0, 2))
        return headers, body
    if depth < 3 and roll < 0.45:
        h, b = entity(rng, depth + 1, counter)
        inner = "From: inner@example.org\nSubject: fwd\n%s\n\n%s" % ("\n".join(h), b)
        return ["Content-Type: message/rfc822"], inner
    headers, encoding, name = leaf_headers(rng)
    return headers, body_for(rng, encoding, payload(rng), name)


def generate(directory, count, seed):
    rng = random.Random(seed)
    paths = []
    for i in range(count):
        counter = [0]
        headers, body = entity(rng, 0, counter)
        top = ["From: a@example.org", "To: b@example.org", "Subject: mail %d" % i,
               "MIME-Version: 1.0"] + headers
        text = "\n".join(top) + "\n\n" + body
        if rng.random() < 0.5:
            text = text.replace("\n", "\r\n")
        path = os.path.join(directory, "gen%05d.eml" % i)
        with open(path, "wb") as f:
            f.write(text.encode("latin-1"))
        paths.append(path)
    return paths


def corpus(scratch, generated):
    paths = []
    for folder in ["tests/fixtures/tool", "fuzz/seeds/process", "fuzz/seeds/scanner",
                   "examples"]:
        full = os.path.join(TOP, folder)
        if not os.path.isdir(full):
            continue
        for name in sorted(os.listdir(full)):
            path = os.path.join(full, name)
            if os.path.isfile(path) and not name.endswith((".py", ".sh", ".md")):
                copy = os.path.join(scratch, folder.replace("/", "_") + "_" + name)
                shutil.copyfile(path, copy)
                paths.append(copy)
    gen = os.path.join(scratch, "generated")
    os.makedirs(gen)
    return paths + generate(gen, generated, 20270101)


def run(mimex, args, out_path=None):
    env = dict(os.environ, TMPDIR=tempfile.gettempdir())
    result = subprocess.run([mimex] + args, capture_output=True, env=env)
    rebuilt = b""
    if out_path and os.path.exists(out_path):
        with open(out_path, "rb") as f:
            rebuilt = f.read()
        os.unlink(out_path)
    return (result.returncode, result.stdout, result.stderr, rebuilt)


def extracted(mimex, args, directory):
    """Runs an extract into directory, which it empties first and after: the
    run's result and every file it wrote, by name."""
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    result = run(mimex, args)
    files = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    shutil.rmtree(directory, ignore_errors=True)
    return result + (files,)


def results(mimex, path, scratch, replacement):
    out = os.path.join(scratch, "out.eml")
    parts = os.path.join(scratch, "parts")
    return {
        "structure": run(mimex, ["structure", "--json", "--", path]),
        "list": run(mimex, ["list", "-j", "1", "--json", "--no-mbox", "--", path]),
        "list-text": run(mimex, ["list", "-j", "1", "-r", "--no-mbox", "--", path]),
        "extract": extracted(mimex, ["extract", "-j", "1", "-r", "--json", "--no-mbox",
                                     "--work-dir", scratch, "-d", parts, "--", path], parts),
        "strip": run(mimex, ["strip", "-q", "-j", "1", "--remove", "*", "--unnamed",
                             "--no-mbox", "-o", out, "--", path], out),
        "replace": run(mimex, ["replace", "-q", "-j", "1", "--name", "*", "--with", replacement,
                               "--new-name", "new.txt", "--no-mbox", "-o", out, "--", path],
                       out),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--generated", type=int, default=3000)
    parser.add_argument("--show", type=int, default=20, help="differing files to list")
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="compare-outputs-")
    try:
        paths = corpus(scratch, args.generated)
        replacement = os.path.join(scratch, "replacement.txt")
        with open(replacement, "wb") as f:
            f.write(b"new content\r\n")
        differ = {}
        for path in paths:
            old = results(os.path.abspath(args.old), path, scratch, replacement)
            new = results(os.path.abspath(args.new), path, scratch, replacement)
            for command in old:
                if old[command][0] == 2:
                    sys.exit("%s %s: usage error: %s" % (args.old, command,
                                                         old[command][2].decode(errors="replace")))
                if old[command] != new[command]:
                    differ.setdefault(command, []).append(os.path.basename(path))
        print("%d files compared" % len(paths))
        for command in ["structure", "list", "list-text", "extract", "strip", "replace"]:
            names = differ.get(command, [])
            print("%-9s %5d differ" % (command, len(names)))
            for name in names[:args.show]:
                print("          " + name)
        return 1 if differ else 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
