#!/usr/bin/env python3
"""Fault sweep: runs mimex with the fault injector (libmimexfault.so) making
the Nth call of each class fail, for every N that a clean run makes, and
checks every run.

A run passes when either
  - it exits as a clean run does (0, or 1 where the clean run refuses) and
    everything it wrote (files, standard output) is byte for byte what a
    clean run writes, or
  - it exits 3 (I/O failure) with a message that names the cause, and
    nothing partial is left: no output file (extract: only complete parts),
    an --in-place target with its old or its complete new bytes;
and in both cases the mail given is unchanged (unless --in-place), no work
file or temporary file of mimex or the engine is left behind unless the
message says it could not be removed, the program neither crashed nor hung,
no message calls the mail "not a mail file" or names a private work file.

The scenarios: each mail with extract, strip -o, replace -o and strip
--in-place, and on top what users run: a mailbox (extract, list --json,
strip --dry-run, and strip --in-place, which must refuse), the standard
input, --files-from - -0, -j 8 over mails whose parts share names,
--per-mail, extract --json -r, -O, -o -, structure --json and replace
--in-place --new-name.

    tests/fault/sweep.py --build build                # every N: the full sweep
    tests/fault/sweep.py --build build --sample 4     # at most 4 N per case

It prints a table per scenario and call class and exits 1 when any run
failed its check.
"""

import argparse
import base64
import collections
import concurrent.futures
import os
import quopri
import random
import shutil
import subprocess
import sys
import tempfile

CLASSES = ["open", "read", "write", "close", "fstat", "rename", "unlink", "mkdir",
           "fsync", "mktemp", "stat", "link", "chmod", "fchown", "opendir"]

# The faults tried on each class: (mode, errno).
FAULTS = {
    "open": [("once", "EMFILE"), ("once", "EIO"), ("once", "ENOSPC"), ("from", "EMFILE"),
             ("eintr", "")],
    "read": [("once", "EIO"), ("from", "EIO"), ("short", ""), ("eintr", "")],
    "write": [("once", "ENOSPC"), ("once", "EIO"), ("from", "ENOSPC"), ("short", ""),
              ("eintr", "")],
    "close": [("once", "EIO"), ("eintr", "")],
    "fstat": [("once", "EIO"), ("from", "EIO")],
    "rename": [("once", "EIO"), ("once", "ENOSPC")],
    "unlink": [("once", "EIO"), ("from", "EIO")],
    "mkdir": [("once", "ENOSPC"), ("once", "EIO")],
    "fsync": [("once", "EIO"), ("eintr", "")],
    "mktemp": [("once", "EMFILE"), ("once", "ENOSPC"), ("eintr", "")],
    "stat": [("once", "EIO"), ("from", "EIO")],
    "link": [("once", "EIO"), ("once", "ENOSPC")],
    "chmod": [("once", "EIO")],
    "fchown": [("once", "EIO")],
    "opendir": [("once", "EMFILE"), ("once", "EIO")],
}

# Words that name each cause in a message (lower case).
CAUSE_WORDS = {
    "EMFILE": ["too many open files"],
    "ENOSPC": ["full", "no space left"],
    "EIO": ["input/output error"],
    "EINTR": ["interrupted"],
}

COMMON = ["-r", "-j", "1", "--work-dir", "work"]
COMMANDS = {
    "extract": ["extract", "-d", "out/parts"],
    "strip-o": ["strip", "--remove", "*.bin", "-o", "out/result.eml"],
    "replace-o": ["replace", "--name", "*.bin", "--with", "payload.txt", "-o",
                  "out/result.eml"],
    "strip-in-place": ["strip", "--remove", "*.bin", "--in-place"],
}


class Scenario:
    """One command line over some inputs.  args follow the program's name
    (the engine is added after the command unless engine is False); inputs
    maps the names of the files in in/ to the mails they hold (a list of
    mails: a mailbox of them); stdin is bytes or a mail's name; clean_exit
    is what a clean run exits with; rewrites: the inputs may be replaced."""

    def __init__(self, mail, command, args, inputs, stdin=None, engine=True, clean_exit=0,
                 rewrites=False):
        self.mail, self.command, self.args, self.inputs = mail, command, args, inputs
        self.stdin, self.engine, self.clean_exit = stdin, engine, clean_exit
        self.rewrites = rewrites

    @property
    def name(self):
        return "%s/%s" % (self.mail, self.command)


def scenarios(mails):
    found = []
    for mail in mails:
        for command, args in COMMANDS.items():
            found.append(Scenario(mail, command, args[:1] + COMMON + args[1:] + ["in/mail.eml"],
                                  {"mail.eml": mail}, rewrites=command == "strip-in-place"))
    # Parts of one name have the same bytes, whichever mail a failure
    # takes out (the names that follow move up).
    box = {"box.mbox": ["multipart", "uuencoded", "nested"]}
    one = ["-j", "1"]
    extra = [
        ("mbox", "extract", ["extract"] + one + ["-d", "out/parts", "in/box.mbox"], box, {}),
        ("mbox", "list-json", ["list", "--json", "-r"] + one + ["in/box.mbox"], box, {}),
        ("mbox", "strip-dry-run",
         ["strip", "--remove", "*.bin", "--dry-run"] + one + ["in/box.mbox"], box, {}),
        ("mbox", "strip-in-place", ["strip", "--remove", "*.bin", "--in-place", "in/box.mbox"],
         box, {"clean_exit": 1}),
        ("stdin", "extract", ["extract"] + one + ["-d", "out/parts", "-"], {},
         {"stdin": "multipart"}),
        ("files-from", "list-json", ["list", "--json", "-r"] + one + ["--files-from", "-", "-0"],
         {"a.eml": "multipart", "b.eml": "nested"}, {"stdin": b"in/a.eml\0in/b.eml\0"}),
        ("jobs-8", "extract", ["extract", "-j", "8", "-d", "out/parts"] +
         ["in/m%d.eml" % i for i in range(8)],
         {"m%d.eml" % i: "multipart" for i in range(8)}, {}),
        ("per-mail", "extract",
         ["extract", "--per-mail", "-j", "2", "-d", "out/parts", "in/box.mbox", "in/mail.eml"],
         dict(box, **{"mail.eml": "uuencoded"}), {}),
        ("nested", "extract-json", ["extract", "--json", "-r"] + one +
         ["-d", "out/parts", "in/mail.eml"], {"mail.eml": "nested"}, {}),
        ("multipart", "extract-stdout", ["extract", "-O", "--name", "evil.bin"] + one +
         ["in/mail.eml"], {"mail.eml": "multipart"}, {}),
        ("multipart", "strip-stdout", ["strip", "--remove", "*.bin", "-o", "-"] + one +
         ["in/mail.eml"], {"mail.eml": "multipart"}, {}),
        ("nested", "structure-json", ["structure", "--json", "in/mail.eml"],
         {"mail.eml": "nested"}, {"engine": False}),
        ("multipart", "replace-in-place",
         ["replace", "--name", "*.bin", "--with", "payload.txt", "--new-name", "new.txt",
          "--in-place"] + one + ["in/mail.eml"], {"mail.eml": "multipart"},
         {"rewrites": True}),
    ]
    for mail, command, args, inputs, more in extra:
        found.append(Scenario(mail, command, args, inputs, **more))
    return found


# ---------------------------------------------------------------- the mails

def _blob(seed, size):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def _b64(data):
    text = base64.b64encode(data).decode()
    return "\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + "\n"


def _uu(name, data):
    lines = ["begin 644 " + name]
    for i in range(0, len(data), 45):
        chunk = data[i:i + 45]
        lines.append(_uu_line(chunk))
    lines += ["`", "end"]
    return "\n".join(lines) + "\n"


def _uu_line(chunk):
    out = [chr(32 + len(chunk))]
    padded = chunk + b"\0" * (-len(chunk) % 3)
    for i in range(0, len(padded), 3):
        a, b, c = padded[i], padded[i + 1], padded[i + 2]
        for v in (a >> 2, ((a & 3) << 4) | (b >> 4), ((b & 15) << 2) | (c >> 6), c & 63):
            out.append(chr(32 + v) if v else "`")
    return "".join(out)


def _text(seed, size):
    rng = random.Random(seed)
    words = ["mail", "part", "boundary", "caf\u00e9", "=", "line", "x" * 90, "tab\there"]
    out, length = [], 0
    while length < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(1, 30)))
        out.append(line)
        length += len(line) + 1
    return ("\n".join(out) + "\n").encode("utf-8")


HEADER = "From: a@example.org\nTo: b@example.org\nSubject: sweep\nMIME-Version: 1.0\n"


def make_mails(directory):
    """Writes the sweep's mails, each longer than the engine's 64 KiB read
    buffer, so that reads and writes fall on every step."""
    big, evil = _blob(1, 100_000), _blob(2, 20_000)
    mails = {}
    mails["multipart"] = (
        HEADER + 'Content-Type: multipart/mixed; boundary="b1"\n\n--b1\n'
        "Content-Type: text/plain\n\nHello.\n--b1\n"
        'Content-Type: application/pdf; name="report.pdf"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(big) + "--b1\n"
        'Content-Type: application/octet-stream; name="evil.bin"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(evil) + "--b1--\n")
    qp = quopri.encodestring(_text(3, 90_000)).decode()
    mails["quoted-printable"] = (
        HEADER + 'Content-Type: multipart/mixed; boundary="q1"\n\n--q1\n'
        'Content-Type: text/plain; charset=utf-8; name="notes.txt"\n'
        "Content-Transfer-Encoding: quoted-printable\n\n" + qp + "\n--q1\n"
        'Content-Type: application/octet-stream; name="evil.bin"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(evil) + "--q1--\n")
    mails["uuencoded"] = (
        HEADER + "Content-Type: text/plain\n\nTwo files follow.\n\n" +
        _uu("data.dat", big[:60_000]) + "\nand\n\n" + _uu("evil.bin", evil) + "\nbye\n")
    # An attached mail, handed over as a file of its own and processed in
    # its turn (-r), holding a .bin and a message/rfc822 part.
    inner = (
        "From: c@example.org\nSubject: inner\nMIME-Version: 1.0\n"
        'Content-Type: multipart/mixed; boundary="i1"\n\n--i1\n'
        "Content-Type: text/plain\n\nInner.\n--i1\n"
        'Content-Type: application/octet-stream; name="evil.bin"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(big[:70_000]) + "--i1\n"
        'Content-Type: message/rfc822\n\nFrom: d@example.org\nSubject: deep\n'
        'MIME-Version: 1.0\nContent-Type: text/plain; name="deep.txt"\n\nDeep.\n'
        "--i1--\n")
    mails["nested"] = (
        HEADER + 'Content-Type: multipart/mixed; boundary="n1"\n\n--n1\n'
        "Content-Type: text/plain\n\nOuter.\n--n1\n"
        'Content-Type: application/octet-stream; name="forward.eml"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(inner.encode()) + "--n1\n"
        'Content-Type: text/plain; name="notes.txt"\n'
        "Content-Transfer-Encoding: base64\n\n" + _b64(evil[:5000]) + "--n1--\n")
    for name, text in mails.items():
        with open(os.path.join(directory, name + ".eml"), "wb") as out:
            out.write(text.encode("utf-8"))
    return sorted(mails)


# ---------------------------------------------------------------- one run

class Setup:
    def __init__(self, args, mails_dir):
        self.tool = os.path.abspath(os.path.join(args.build, "mimex"))
        self.engine = os.path.abspath(os.path.join(args.build, "libmimeengine.so"))
        self.shim = os.path.abspath(os.path.join(args.build, "libmimexfault.so"))
        self.mails_dir = mails_dir
        self.timeout = args.timeout


def mail_bytes(setup, mail):
    with open(os.path.join(setup.mails_dir, mail + ".eml"), "rb") as data:
        return data.read()


def input_bytes(setup, content):
    """The bytes of an input: a mail, or a mailbox of several."""
    if isinstance(content, str):
        return mail_bytes(setup, content)
    box = b""
    for mail in content:
        body = mail_bytes(setup, mail)
        body = b"\n".join(b">" + line if line.lstrip(b">").startswith(b"From ") else line
                          for line in body.split(b"\n"))
        box += b"From sweep@example.org Thu Jan  1 00:00:00 2026\n" + body.rstrip(b"\n") + b"\n\n"
    return box


def prepare(setup, scenario, root):
    os.makedirs(os.path.join(root, "in"))
    os.makedirs(os.path.join(root, "out"))
    os.makedirs(os.path.join(root, "work"))
    for name, content in scenario.inputs.items():
        with open(os.path.join(root, "in", name), "wb") as out:
            out.write(input_bytes(setup, content))
    with open(os.path.join(root, "payload.txt"), "wb") as out:
        out.write(b"the replacement\n")


def run(setup, scenario, root, fault=None):
    """Runs one scenario in root; fault is (class, n, mode, errno) or None.
    Returns (exit, stdout, stderr, report)."""
    prepare(setup, scenario, root)
    env = dict(os.environ)
    env["LD_PRELOAD"] = setup.shim
    env["MIMEX_FAULT_REPORT"] = os.path.join(root, "report")
    env["TMPDIR"] = os.path.join(root, "work")
    if fault:
        env["MIMEX_FAULT_CALL"], n, env["MIMEX_FAULT_MODE"], error = fault
        env["MIMEX_FAULT_N"] = str(n)
        if error:
            env["MIMEX_FAULT_ERRNO"] = error
    engine = ["--engine", setup.engine] if scenario.engine else []
    argv = [setup.tool] + scenario.args[:1] + engine + scenario.args[1:]
    stdin = scenario.stdin
    if isinstance(stdin, str):
        stdin = mail_bytes(setup, stdin)
    try:
        done = subprocess.run(argv, cwd=root, env=env, capture_output=True,
                              input=stdin if stdin is not None else b"",
                              timeout=setup.timeout)
        code = done.returncode
        out, err = done.stdout, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        code, out, err = "hang", b"", ""
    report = {}
    try:
        with open(os.path.join(root, "report")) as text:
            for line in text:
                key, value = line.split()
                report[key] = int(value)
    except OSError:
        pass
    return code, out, err, report


def tree(directory):
    """Relative path -> bytes of every file below directory."""
    files = {}
    for base, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(base, name)
            with open(path, "rb") as data:
                files[os.path.relpath(path, directory)] = data.read()
    return files


def leftovers(root):
    """Work files and temporaries of mimex's anywhere in the run's tree,
    and whatever is in the work directory's base."""
    left = [os.path.join("work", name) for name in os.listdir(os.path.join(root, "work"))]
    for base, directories, names in os.walk(root):
        if os.path.relpath(base, root).split(os.sep)[0] == "work":
            continue
        for name in directories + names:
            if "mimex-" in name:
                left.append(os.path.relpath(os.path.join(base, name), root))
    return sorted(left)


def check(setup, scenario, root, code, out, err, clean):
    """Returns (verdict, problem): verdict 'same' or 'failed'; problem ""
    when the run passed."""
    lower = err.lower()
    if code == "hang":
        return "failed", "hung"
    if code < 0:
        return "failed", "killed by signal %d" % -code
    if "not a mail file" in lower:
        return "failed", "called a mail 'not a mail file'"
    for name, content in scenario.inputs.items():
        original = input_bytes(setup, content)
        target = open(os.path.join(root, "in", name), "rb").read()
        if scenario.rewrites:
            if target not in (original, clean["in"][name]):
                return "failed", "--in-place target holds neither the old nor the new mail"
        elif target != original:
            return "failed", "the mail given was changed"
    reported_removal = "cannot remove" in lower
    left = leftovers(root)
    if left and not reported_removal:
        return "failed", "left behind: " + ", ".join(left)
    written = {k: v for k, v in tree(os.path.join(root, "out")).items() if "mimex-" not in k}
    inputs_as_clean = all(open(os.path.join(root, "in", name), "rb").read() == clean["in"][name]
                          for name in scenario.inputs)
    if code == scenario.clean_exit:
        if written != clean["out"] or out != clean["stdout"] or not inputs_as_clean:
            return "failed", "exit %d with output different from a clean run" % code
        return "same", ""
    if code == 0:
        return "failed", "exit 0 where a clean run exits %d" % scenario.clean_exit
    if not err.strip():
        return "failed", "exit %d without a message" % code
    if ("/mimex-" in err and "cannot remove the work directory" not in lower) or \
            "/proc/self/fd" in err:
        return "failed", "a message names a private work file"
    for name, data in written.items():
        if clean["out"].get(name) != data and "cannot remove the partial" not in lower:
            return "failed", "a partial or wrong file was left: " + name
    return "failed", ""


def cause_named(err, mode, error):
    if mode == "short":
        return False  # a short read or write must be taken in its stride
    words = CAUSE_WORDS["EINTR" if mode == "eintr" else error]
    lower = err.lower()
    return any(word in lower for word in words)


# ---------------------------------------------------------------- the sweep

def choose(count, sample):
    if sample is None or count <= sample:
        return list(range(1, count + 1))
    if sample == 1:
        return [1]
    return sorted({1 + round(i * (count - 1) / (sample - 1)) for i in range(sample)})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build", help="the build directory")
    parser.add_argument("--sample", type=int, help="at most this many N per case")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--scenario", action="append", help="only these, e.g. nested/extract")
    parser.add_argument("--show-unnamed", action="store_true",
                        help="also list the failures whose cause the message does not name")
    parser.add_argument("--strict", action="store_true",
                        help="fail on unnamed causes too")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="fault-sweep-")
    mails_dir = os.path.join(scratch, "mails")
    os.makedirs(mails_dir)
    setup = Setup(args, mails_dir)
    mails = make_mails(mails_dir)
    chosen = scenarios(mails)
    if args.scenario:
        chosen = [s for s in chosen if s.name in args.scenario]

    clean = {}
    for scenario in chosen:
        root = os.path.join(scratch, "clean", scenario.mail, scenario.command)
        code, out, err, report = run(setup, scenario, root)
        if code != scenario.clean_exit:
            print("clean run of %s failed (%s):\n%s" % (scenario.name, code, err))
            return 1
        clean[scenario.name] = {
            "out": tree(os.path.join(root, "out")), "stdout": out, "report": report,
            "in": {name: open(os.path.join(root, "in", name), "rb").read()
                   for name in scenario.inputs}}

    jobs = []
    for scenario in chosen:
        counts = clean[scenario.name]["report"]
        for call in CLASSES:
            for mode, error in FAULTS[call]:
                for n in choose(counts.get(call, 0), args.sample):
                    jobs.append((scenario, (call, n, mode, error)))

    def one(index_job):
        index, (scenario, fault) = index_job
        mail, command = scenario.mail, scenario.command
        root = os.path.join(scratch, "runs", str(index))
        code, out, err, report = run(setup, scenario, root, fault)
        verdict, problem = check(setup, scenario, root, code, out, err, clean[scenario.name])
        _, _, mode, error = fault
        unnamed = ""
        if verdict == "failed" and not problem:
            if mode == "short":
                problem = "a short read or write was not taken up again"
            elif not cause_named(err, mode, error):
                unnamed = "the message does not name the cause (exit %s)" % code
            elif code != 3:
                unnamed = "exit %s instead of 3 for a named I/O failure" % code
        shutil.rmtree(root, ignore_errors=True)
        return (mail, command, fault, code, verdict, problem, unnamed, err,
                report.get("injected", 0))

    table = collections.defaultdict(collections.Counter)
    problems, unnamed_runs = [], []
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for mail, command, fault, code, verdict, problem, unnamed, err, injected in \
                pool.map(one, enumerate(jobs)):
            row = table[("%s/%s" % (mail, command), fault[0])]
            row["runs"] += 1
            row["injected"] += injected
            row["same" if verdict == "same" else "failed"] += 1
            if problem:
                row["problems"] += 1
                if problem.startswith("exit 0") or problem.startswith(
                        "exit %s with output" % code):
                    row["silent"] += 1
                problems.append((mail, command, fault, code, problem, err))
            if unnamed:
                row["unnamed"] += 1
                unnamed_runs.append((mail, command, fault, code, unnamed, err))

    columns = ["runs", "injected", "same", "failed", "unnamed", "silent", "problems"]
    line = "%-30s %-7s" + " %8s" * len(columns)
    print(line % tuple(["scenario", "calls"] + columns))
    total = collections.Counter()
    for (scenario, call), row in sorted(table.items()):
        print(line % tuple([scenario, call] + [row[c] for c in columns]))
        total.update(row)
    print(line % tuple(["total", ""] + [total[c] for c in columns]))
    print("\nsame: exit 0, output identical to a clean run; failed: a non-zero exit that "
          "passed the checks;\nunnamed: of those, the message does not name the injected "
          "cause or the exit is not 3;\nsilent: exit 0 with a different output; problems: "
          "runs that failed a check.")
    shown = problems + (unnamed_runs if args.show_unnamed else [])
    for mail, command, (call, n, mode, error), code, problem, err in shown[:300]:
        print("\n%s/%s: %s #%d %s %s: exit %s: %s\n%s" % (mail, command, call, n, mode, error,
                                                       code, problem, err.rstrip()))
    shutil.rmtree(scratch, ignore_errors=True)
    return 1 if problems or (args.strict and unnamed_runs) else 0


if __name__ == "__main__":
    sys.exit(main())
