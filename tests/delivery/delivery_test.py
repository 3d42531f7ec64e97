#!/usr/bin/env python3
"""Delivers real mails through procmail, maildrop and Postfix with the
recipes of examples/delivery/ and checks what arrives in the Maildir, what
is bounced and what is deferred.

    delivery_test.py MIMEX ENGINE {procmail|maildrop|postfix}

Exit status 0 when every check held, 1 when one failed, 77 (skipped) when
the program is missing or cannot run here, with the reason."""

import email
import email.policy
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples" / "delivery"
ENVELOPE = b"From sender@elsewhere.invalid  Fri Jan  1 00:00:00 2027\n"

# An executable to strip, next to a quoted-printable text holding one raw
# 8-bit byte, which cannot be decoded and is kept as it stands.
EXE_MAIL = (b"From: Sender <sender@elsewhere.invalid>\nTo: user@example.test\n"
            b"Subject: with an executable\nMIME-Version: 1.0\n"
            b"Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
            b"--b1\nContent-Type: text/plain; charset=iso-8859-1\n"
            b"Content-Transfer-Encoding: quoted-printable\n\n"
            b"caf=E9 na\xefve, see the program\n"
            b"--b1\nContent-Type: application/octet-stream; name=\"run.exe\"\n"
            b"Content-Transfer-Encoding: base64\n"
            b"Content-Disposition: attachment; filename=\"run.exe\"\n\n"
            b"TVqQAAMAAAAEAAAA//8AALgAAAAAAAAAQAAAAAAAAAAAAAAA\n--b1--\n")
PLAIN_MAIL = (b"From: Sender <sender@elsewhere.invalid>\nTo: user@example.test\n"
              b"Subject: plain text\n\nNo MIME at all.\n")
# A multipart whose boundary never closes: not a mail mimex can take apart.
BROKEN_MAIL = (b"From: Sender <sender@elsewhere.invalid>\nTo: user@example.test\n"
               b"Subject: broken\nMIME-Version: 1.0\n"
               b"Content-Type: multipart/mixed; boundary=\"never\"\n\n"
               b"--never\nContent-Type: application/octet-stream; name=\"run.exe\"\n"
               b"Content-Transfer-Encoding: base64\n\nTVqQAAMAAAAEAAAA\n")

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def skip(reason):
    print("SKIPPED: " + reason)
    sys.exit(77)


def make_maildir(path):
    for sub in ("cur", "new", "tmp"):
        (path / sub).mkdir(parents=True, exist_ok=True)


def arrived(maildir):
    return sorted((maildir / "new").iterdir())


def part_names(raw):
    message = email.message_from_bytes(raw, policy=email.policy.compat32)
    return [part.get_filename() for part in message.walk() if part.get_filename()]


def check_stripped(raw, what):
    check(part_names(raw) == [], what + ": run.exe is gone")
    check(b"caf=E9 na\xefve, see the program" in raw,
          what + ": the undecodable text is kept byte for byte")


class FullDisk:
    """A work directory on a file system that is full: a small tmpfs when
    root may mount one, else every write of mimex failing with ENOSPC
    through the fault injector."""

    def __init__(self, scratch):
        self.path = scratch / "full"
        self.path.mkdir()
        self.mounted = False
        if os.geteuid() == 0 and subprocess.run(
                ["mount", "-t", "tmpfs", "-o", "size=64k,mode=1777", "tmpfs", str(self.path)],
                stderr=subprocess.DEVNULL).returncode == 0:
            self.mounted = True
            subprocess.run(["dd", "if=/dev/zero", "of=" + str(self.path / "filler"), "bs=4k"],
                           stderr=subprocess.DEVNULL)
        self.shim = os.environ.get("MIMEX_FAULT_SHIM", "")

    def env(self):
        """Variables for mimex's environment."""
        if self.mounted:
            return {"TMPDIR": str(self.path)}
        return {"LD_PRELOAD": self.shim, "MIMEX_FAULT_CALL": "write", "MIMEX_FAULT_N": "1",
                "MIMEX_FAULT_MODE": "from", "MIMEX_FAULT_ERRNO": "ENOSPC"}

    def usable(self):
        return self.mounted or bool(self.shim)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", str(self.path)])


def recipe(name, mimex, home):
    text = (EXAMPLES / name).read_text()
    return text.replace("/usr/bin/mimex", str(mimex)).replace("$HOME", str(home))


def run_procmail(mimex, scratch, full):
    if not shutil.which("procmail"):
        skip("procmail is not installed (apt-get install procmail)")
    home = scratch / "home"
    maildir = home / "Maildir"
    make_maildir(maildir)
    def deliver(mail, extra_env=None):
        # procmail gives its programs only the variables its rcfile sets.
        rc = home / "procmailrc"
        rc.write_text("SHELL=/bin/sh\nLOGFILE=" + str(scratch / "log") + "\n" +
                      "".join(f"{name}={value}\n" for name, value in (extra_env or {}).items()) +
                      recipe("procmailrc", mimex, home))
        return subprocess.run(["procmail", "-m", str(rc)], input=ENVELOPE + mail,
                              env=dict(os.environ, HOME=str(home)),
                              capture_output=True).returncode

    check(deliver(EXE_MAIL) == 0, "procmail: the mail with an executable is delivered")
    mails = arrived(maildir)
    check(len(mails) == 1, "procmail: one mail arrived")
    if mails:
        check_stripped(mails[0].read_bytes(), "procmail")
    check(deliver(PLAIN_MAIL) == 0, "procmail: the plain text mail is delivered")
    mails = arrived(maildir)
    check(len(mails) == 2 and any(PLAIN_MAIL in m.read_bytes() for m in mails),
          "procmail: the plain text mail arrives unchanged")
    check(deliver(BROKEN_MAIL) == 65, "procmail: the broken mail is rejected (65: bounced)")
    check(len(arrived(maildir)) == 2, "procmail: the broken mail did not arrive")
    if full.usable():
        check(deliver(EXE_MAIL, full.env()) == 75,
              "procmail: on a full disk the mail is deferred (75)")
        check(len(arrived(maildir)) == 2, "procmail: nothing arrived from the full disk")


def run_maildrop(mimex, scratch, full):
    if not shutil.which("maildrop"):
        skip("maildrop is not installed (apt-get install maildrop)")
    home = scratch / "home"
    maildir = home / "Maildir"
    make_maildir(maildir)
    make_maildir(maildir / ".Quarantine")
    def deliver(mail, extra_env=None):
        # maildrop gives its programs only the variables its filter sets.
        rc = home / "mailfilter"
        rc.write_text("".join(f'{name}="{value}"\n' for name, value in (extra_env or {}).items()) +
                      recipe("mailfilter", mimex, home))
        rc.chmod(0o600)  # maildrop refuses a filter file that others may change
        return subprocess.run(["maildrop", str(rc)], input=ENVELOPE + mail,
                              env=dict(os.environ, HOME=str(home)),
                              capture_output=True).returncode

    check(deliver(EXE_MAIL) == 0, "maildrop: the mail with an executable is delivered")
    mails = arrived(maildir)
    check(len(mails) == 1, "maildrop: one mail arrived")
    if mails:
        check_stripped(mails[0].read_bytes(), "maildrop")
    check(deliver(PLAIN_MAIL) == 0, "maildrop: the plain text mail is delivered")
    check(len(arrived(maildir)) == 2, "maildrop: the plain text mail arrived")
    check(deliver(BROKEN_MAIL) == 0, "maildrop: the broken mail is delivered into quarantine")
    quarantined = arrived(maildir / ".Quarantine")
    check(len(quarantined) == 1 and len(arrived(maildir)) == 2,
          "maildrop: the broken mail is in the quarantine folder only")
    if quarantined:
        raw = quarantined[0].read_bytes()
        if raw.startswith(ENVELOPE):
            raw = raw[len(ENVELOPE):]  # maildrop keeps it in a Maildir too
        check(raw.startswith(b"X-Mimex: not processed; not a mail file: ") and
              raw.endswith(BROKEN_MAIL), "maildrop: it is marked and otherwise unchanged")
    if full.usable():
        check(deliver(EXE_MAIL, full.env()) == 75,
              "maildrop: on a full disk the mail is deferred (75)")
        check(len(arrived(maildir)) == 2 and len(arrived(maildir / ".Quarantine")) == 1,
              "maildrop: nothing arrived from the full disk")


MASTER_CF = """\
pickup    unix  n       -       n       1       1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
postlog   unix-dgram n  -       n       -       1       postlogd
"""


# Postfix's queue directories: name, group, mode (the owner is Postfix's
# mail owner, but root's for pid/).
QUEUE_DIRECTORIES = [(name, None, 0o700) for name in (
    "active", "bounce", "corrupt", "defer", "deferred", "flush", "hold", "incoming", "private",
    "saved", "trace")] + [("maildrop", "postdrop", 0o730), ("public", "postdrop", 0o710),
                          ("pid", None, 0o755)]


def run_postfix(mimex, engine, scratch, full):
    if not shutil.which("postfix") or not os.path.exists("/usr/sbin/sendmail"):
        skip("Postfix is not installed (apt-get install postfix)")
    if os.geteuid() != 0:
        skip("Postfix's master runs as root only")
    if not full.mounted:
        skip("no tmpfs could be mounted for the full disk")
    import pwd
    try:
        pwd.getpwnam("postfix")
    except KeyError:
        skip("the postfix user is missing")
    # The transport runs as nobody: it gets its own copy of the program.
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    shutil.copy(mimex, bin_dir / "mimex")
    shutil.copy(engine, bin_dir / os.path.basename(engine))
    deliver = bin_dir / "postfix-deliver"
    shutil.copy(EXAMPLES / "postfix-deliver", deliver)
    conf, queue, data = scratch / "conf", scratch / "queue", scratch / "data"
    for d in (conf, queue, data):
        d.mkdir()
    shutil.chown(data, "postfix")
    maildirs = {name: scratch / name / "Maildir" for name in ("user", "full")}
    for maildir in maildirs.values():
        make_maildir(maildir)
        for path in (maildir.parent, maildir, *maildir.iterdir()):
            shutil.chown(path, "nobody", "nogroup")
    scratch.chmod(0o755)
    maillog = scratch / "maillog"
    (conf / "main.cf").write_text(f"""\
compatibility_level = 3.6
queue_directory = {queue}
data_directory = {data}
mail_owner = postfix
setgid_group = postdrop
myhostname = mx.example.test
mydomain = example.test
myorigin = example.test
mydestination = example.test
inet_interfaces = loopback-only
inet_protocols = ipv4
master_service_disable = inet
local_recipient_maps =
alias_maps =
alias_database =
local_transport = mimex
transport_maps = inline:{{full@example.test=mimexfull:}}
default_transport = discard
mimex_destination_recipient_limit = 1
mimexfull_destination_recipient_limit = 1
maillog_file_prefixes = {scratch}
maillog_file = {maillog}
queue_run_delay = 300s
""")
    # The recipe's transport, with the scratch paths; a second one whose
    # work directory is the full disk.
    transport = (EXAMPLES / "postfix-master.cf").read_text()
    transport = "\n".join(line for line in transport.splitlines() if not line.startswith("#"))
    transport = transport.replace("user=vmail", "user=nobody").replace(
        "/usr/local/lib/mimex/postfix-deliver", f"/usr/bin/env MIMEX={bin_dir}/mimex {deliver}")
    normal = transport.replace("/var/mail/vhosts/${user}/Maildir", str(maildirs["user"]))
    fulldisk = transport.replace("/var/mail/vhosts/${user}/Maildir", str(maildirs["full"])) \
        .replace("/usr/bin/env ", f"/usr/bin/env TMPDIR={full.path} ").replace("mimex ", "mimexfull ", 1)
    (conf / "master.cf").write_text(MASTER_CF + normal + "\n" + fulldisk + "\n")
    # Postfix waits until a configuration file is two seconds old before it
    # reads it (so as not to read one half written): these are dated back.
    settled = time.time() - 60
    for written in conf.iterdir():
        os.utime(written, (settled, settled))

    # The queue's directories, as Postfix's own start-up check would make
    # them; with them made, that check of Postfix's own installation is
    # skipped (quick-start).
    for name, group, mode in QUEUE_DIRECTORIES:
        (queue / name).mkdir(mode)
        (queue / name).chmod(mode)
        if name != "pid":
            shutil.chown(queue / name, "postfix", group)
    (queue / "quick-start").touch()
    postfix = ["postfix", "-c", str(conf)]
    started = subprocess.run(postfix + ["start"], capture_output=True, text=True)
    if started.returncode != 0:
        log = maillog.read_text() if maillog.exists() else started.stderr
        skip("Postfix did not start here: " + log.strip().splitlines()[-1] if log.strip()
             else "Postfix did not start here")
    try:
        def send(mail, to="user@example.test"):
            subprocess.run(["/usr/sbin/sendmail", "-C", str(conf), "-i", "-f",
                            "sender@elsewhere.invalid", to], input=mail, check=True)

        send(EXE_MAIL)
        send(PLAIN_MAIL)
        send(BROKEN_MAIL)
        send(EXE_MAIL, "full@example.test")
        # Four results: two delivered, one bounced, one deferred.
        deadline = time.time() + 30
        log = ""
        while time.time() < deadline:
            log = maillog.read_text() if maillog.exists() else ""
            if log.count("relay=mimex") >= 4:
                break
            time.sleep(0.05)
        results = [line for line in log.splitlines() if "relay=mimex" in line]
        print("\n".join(results))
        check(sum("status=sent" in line for line in results) == 2,
              "postfix: two mails delivered")
        check(any("status=bounced" in line and "not a mail file" in line for line in results),
              "postfix: the broken mail is bounced with mimex's reason")
        check(any("status=deferred" in line and "relay=mimexfull" in line for line in results),
              "postfix: the mail met by a full disk is deferred")
        mails = arrived(maildirs["user"])
        check(len(mails) == 2, "postfix: two mails in the Maildir")
        stripped = [m.read_bytes() for m in mails if b"with an executable" in m.read_bytes()]
        check(len(stripped) == 1, "postfix: the mail with an executable arrived")
        if stripped:
            check_stripped(stripped[0], "postfix")
        check(not arrived(maildirs["full"]) and not list((maildirs["full"] / "tmp").iterdir()),
              "postfix: nothing arrived from the full disk, nothing left in tmp/")
        queued = subprocess.run(["postqueue", "-c", str(conf), "-p"], capture_output=True,
                                text=True).stdout
        check("full@example.test" in queued, "postfix: the deferred mail waits in the queue")
    finally:
        subprocess.run(postfix + ["stop"], capture_output=True)
        for _ in range(50):
            if not (data / "master.lock").exists() or subprocess.run(
                    ["pgrep", "-f", f"master.*{conf}"], capture_output=True).returncode != 0:
                break
            time.sleep(0.1)


def main():
    # procmail and maildrop change directory: paths are made absolute.
    mimex, engine, program = pathlib.Path(sys.argv[1]).resolve(), os.path.abspath(sys.argv[2]), \
        sys.argv[3]
    if os.environ.get("MIMEX_FAULT_SHIM"):
        os.environ["MIMEX_FAULT_SHIM"] = os.path.abspath(os.environ["MIMEX_FAULT_SHIM"])
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="mimex-delivery-"))
    full = FullDisk(scratch)
    try:
        if program == "procmail":
            run_procmail(mimex, scratch, full)
        elif program == "maildrop":
            run_maildrop(mimex, scratch, full)
        else:
            run_postfix(mimex, engine, scratch, full)
    finally:
        full.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{program}: {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
