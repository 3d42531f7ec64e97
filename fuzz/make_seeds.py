#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses into seeds/<harness>/.

The mails are small hand-written ones covering the structures the scanner
knows: single part, multipart, nested multipart, embedded messages,
uuencoded blocks, quoted-printable and base64 bodies, RFC 2047 names.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

MAILS = {
"single_plain.eml": b"""From: a@example.com\r
To: b@example.com\r
Subject: plain\r
\r
Hello there.\r
""",
"single_base64_named.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: application/octet-stream; name="report.pdf"\r
Content-Transfer-Encoding: base64\r
\r
JVBERi0xLjQKJcfsj6IKNSAwIG9iago8PC9MZW5ndGggNiAwIFI+PgpzdHJlYW0K\r
aGVsbG8=\r
""",
"multipart_mixed.eml": b"""From: a@example.com\r
Subject: two\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary="XX"\r
\r
preamble\r
--XX\r
Content-Type: text/plain\r
\r
body text\r
--XX\r
Content-Type: application/octet-stream; name="a.txt"\r
Content-Transfer-Encoding: base64\r
\r
aGVsbG8=\r
--XX\r
Content-Type: text/plain; name="q.txt"\r
Content-Transfer-Encoding: quoted-printable\r
\r
caf=C3=A9 and a soft=\r
 break=3D\r
--XX--\r
epilogue\r
""",
"nested_multipart.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary=outer\r
\r
--outer\r
Content-Type: multipart/alternative; boundary="inner b"\r
\r
--inner b\r
Content-Type: text/plain\r
\r
plain\r
--inner b\r
Content-Type: text/html\r
\r
<p>html</p>\r
--inner b--\r
--outer\r
Content-Type: image/png; name=dot.png\r
Content-Disposition: attachment; filename="dot.png"\r
Content-Transfer-Encoding: base64\r
\r
iVBORw0KGgo=\r
--outer--\r
""",
"embedded_rfc822.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary=b1\r
\r
--b1\r
Content-Type: message/rfc822\r
\r
From: inner@example.com\r
Subject: inner\r
Content-Type: multipart/mixed; boundary=b2\r
\r
--b2\r
Content-Type: application/zip; name="in.zip"\r
Content-Transfer-Encoding: base64\r
\r
UEsDBA==\r
--b2--\r
--b1--\r
""",
"uuencoded.eml": b"""From: a@example.com\r
Subject: uu\r
\r
some text\r
begin 644 hello.txt\r
%:&5L;&\\*\r
`\r
end\r
more text\r
begin 600 second.bin\r
#86)C\r
`\r
end\r
""",
"multipart_uuencode.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary="=_sep"\r
\r
--=_sep\r
Content-Type: text/plain\r
\r
begin 644 inside.txt\r
#86)C\r
`\r
end\r
--=_sep\r
Content-Type: application/octet-stream\r
Content-Transfer-Encoding: x-uuencode\r
\r
begin 644 declared.uue\r
#86)C\r
`\r
end\r
--=_sep--\r
""",
"rfc2231_names.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary=Z\r
\r
--Z\r
Content-Type: application/octet-stream; name="report.pdf"\r
Content-Disposition: attachment;\r
 filename*0*=UTF-8''r%C3%A9sum;\r
 filename*1*=%C3%A9.exe\r
Content-Transfer-Encoding: base64\r
\r
aGk=\r
--Z\r
Content-Type: text/plain; NAME*=iso-8859-1'en'caf%E9.txt\r
Content-Transfer-Encoding: 7bit\r
\r
plain\r
--Z--\r
""",
"rfc2047_names.eml": b"""From: a@example.com\r
MIME-Version: 1.0\r
Content-Type: multipart/mixed; boundary=Z\r
\r
--Z\r
Content-Type: application/octet-stream; name="=?UTF-8?B?w6TDtsO8LnR4dA==?="\r
Content-Transfer-Encoding: base64\r
\r
aGk=\r
--Z\r
Content-Type: application/octet-stream\r
Content-Disposition: attachment; filename="=?iso-8859-1?Q?caf=E9_menu?= =?koi8-r?q?x?=.doc"\r
Content-Transfer-Encoding: 7bit\r
\r
plain\r
--Z\r
Content-Type: text/plain; name="=?bogus?X?broken?= =?utf-8?B?notb64!?= =?x?q?=4"\r
\r
text\r
--Z--\r
""",
"qp_single.eml": b"""Content-Type: text/plain; name=notes.txt\r
Content-Transfer-Encoding: quoted-printable\r
\r
line one=0D=0Aline two=\r
=20continued =E2=82=AC\r
=\r
""",
"folded_headers.eml": b"""From: a@example.com\r
Content-Type: multipart/mixed;\r
\tboundary="fold";\r
 charset=us-ascii\r
\r
--fold\r
Content-Type: application/octet-stream;\r
 name="folded\r
 name.bin"\r
Content-Transfer-Encoding: base64\r
\r
AAEC\r
--fold--\r
""",
"lf_only.eml": b"""From: a@example.com
Content-Type: multipart/mixed; boundary=lf

--lf
Content-Type: text/plain; name=a.txt

abc
--lf--
""",
}

# Display names for the name decoder: the first byte picks the small capacity.
NAMES = [
    b"\x05=?UTF-8?B?w6TDtsO8LnR4dA==?=",
    b"\x0a=?iso-8859-1?Q?caf=E9_menu?= =?koi8-r?q?x?=.doc",
    b"\x03plain name.txt",
    b"\x10=?x?B?AAAA?==?y?Q?a_b?=",
    b"\x07= =? =?? =?a? =?a?b? =?a?q?c =?a?q?c?",
    b"\x01=?windows-1252?Q?=80=FF?=",
]

# Rewrite inputs: name length, type length, name, type, block.
def rewrite(name, type_, block):
    return bytes([len(name), len(type_)]) + name + type_ + block

REWRITES = [
    rewrite(b"new.txt", b"text/plain", b"Content-Type: application/octet-stream; name=\"old.bin\"\r\n"),
    rewrite(b"n\"q\\.txt", b"", b"Content-Disposition: attachment; filename=old.doc; size=3\r\n"),
    rewrite(b"", b"image/gif", b"Content-Type: image/png\r\n"),
    rewrite(b"x", b"a/b", b"Content-Type: text/plain;\r\n name=\"folded\r\n value\"; charset=x\r\n"),
    rewrite(b"x", b"a/b", b"Subject: not a content field\r\n"),
    rewrite(b"new.txt", b"", b"Content-Disposition: attachment;\r\n filename*0*=UTF-8''a%20b;\r\n filename*1=\"c.exe\"; size=3\r\n"),
    rewrite(b"n.txt", b"text/plain", b"Content-Type:\r\n application/octet-stream; name=\"a\"; name*=UTF-8''b.exe\r\n"),
    rewrite(b"\x00n.txt", b"", b"Content-Disposition: attachment; p=1;\r\n\tfilename*0*=UTF-8''cut-off-at-the-end"),
]

# Tokenizer inputs: delimiter count and small limit in byte 0, delimiters, text.
def tokens(delimiters, text, small=4):
    return bytes([(small << 3) | len(delimiters)]) + delimiters + text

TOKENS = [
    tokens(b" \t;", b"Content-Type: text/plain; name=\"a b.txt\"; charset=us-ascii"),
    tokens(b"/", b"Content-Type: multipart/mixed; boundary=\"--=_x\" (comment) ;"),
    tokens(b"", b"Content-Disposition: attachment; filename=\"q\"\"x\";"),
    tokens(b" ", b"begin 644 file name.txt"),
    tokens(b" \t", b"Content-Transfer-Encoding: base64\r\n"),
    tokens(b"=", b"X: a/b; c=d; e=\"f;g\"; (open"),
    tokens(b"*", b"Content-Disposition: attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"),
    tokens(b"'", b"Content-Type: application/pdf; NAME*1*=%41; name*0*=iso-8859-1'fr'caf%E9; name*2=\"b c\""),
    tokens(b"%", b"Content-Disposition: a; filename*0=x; filename*2=z; filename*=''%0%%00%zz", small=1),
]

# Decoding steps: the decoding and range end in byte 0 (low two bits: base64,
# quoted-printable with the word scan, with the SSE2 scan, uuencode), the
# seed of the pieces in byte 1, then the body.
DECODE_STEPS = [
    b"\x00\x01QUJD\r\nQUI=\r\nQQ==QUJD\r\n",
    b"\x04\x02 Q U\tJ D \r\n-",
    b"\x01\x03caf=C3=A9 soft=\r\nly  \r\n=4",
    b"\x02\x04a=3Db\r\n" + b"x" * 84 + b"\r\n=ZZ\r\n",
    b"\x09\x05line one=\nline two\n",
    b"\x03\x06begin 644 a.txt\r\n#86)C\r\n!86)C86)C\r\n`\r\nend\r\n",
    b"\x03\x07begin 644 a\n#86)\n#C\nEND\n",
]

# Encoding steps: the largest piece less one in byte 0, then the input.
ENCODE_STEPS = [
    b"\x00Man",
    b"\x06" + bytes(range(256)),
    b"\x35" + b"x" * 54 + b"y" * 45,
]


def write(directory, name, content):
    path = os.path.join(HERE, "seeds", directory)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), "wb") as f:
        f.write(content)


def main():
    for name, mail in MAILS.items():
        write("scanner", name, mail)
        # The process harness reads four control bytes first: replies for
        # the children, host flags, abort point and replacement length.
        write("process", name + ".keep", b"\x00\x00\x00\x00" + mail)
        write("process", name + ".change", b"\x39\x00\x03\x30" + mail)
        write("process", name + ".nest", b"\xe4\x1b\x09\x50" + mail)
    for i, content in enumerate(NAMES):
        write("names", "name%02d" % i, content)
    for i, content in enumerate(REWRITES):
        write("rewrite", "field%02d" % i, content)
    for i, content in enumerate(TOKENS):
        write("tokenizer", "text%02d" % i, content)
    for i, content in enumerate(DECODE_STEPS):
        write("decode_steps", "body%02d" % i, content)
    for i, content in enumerate(ENCODE_STEPS):
        write("encode_steps", "data%02d" % i, content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
