#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/seed-*, from the
tests' fixtures: the messages of tests/data/mime, the replies of the framing tests and a
profile file written the way the configuration writes it. Run it again after a fixture
changed; crash-* files beside the seeds are kept."""

import base64
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MIME = os.path.join(HERE, "..", "tests", "data", "mime")


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def crlf(b):
    return b.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def stuffed(b):
    return b"".join(b"." + l if l.startswith(b".") else l for l in crlf(b).splitlines(True))


messages = {}
for n in sorted(os.listdir(MIME)):
    if n.endswith(".eml"):
        with open(os.path.join(MIME, n), "rb") as f:
            messages[n[:-4]] = crlf(f.read())

# POP3: a whole session's replies (greeting, USER, PASS, STAT, RETR, DELE, QUIT); the two
# leading bytes choose the cutting and which replies are multi-line.
for i, (name, msg) in enumerate(sorted(messages.items())[:6]):
    replies = (b"+OK Dovecot ready.\r\n+OK\r\n+OK Logged in.\r\n+OK 1 %d\r\n"
               b"+OK %d octets\r\n" % (len(msg), len(msg)) + stuffed(msg) + b".\r\n"
               b"+OK Marked to be deleted.\r\n+OK Logging out.\r\n")
    write("fuzz_pop3_reply", name, bytes([i * 37 % 256, 0x10]) + replies)
write("fuzz_pop3_reply", "errors", b"\x01\x00-ERR [AUTH] Authentication failed.\r\n"
      b"+OK\r\n-ERR no such message\r\nHELLO\r\n+OK 5 octets\r\n..x\r\n.\r\n")

# IMAP: a session's responses (greeting, log-on, SELECT, SEARCH, sizes, a message as a
# literal, flags, IDLE, LOGOUT), then broken ones.
for i, (name, msg) in enumerate(sorted(messages.items())[:4]):
    replies = (b"* OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] ready\r\n"
               b"A0001 OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Logged in\r\n"
               b"* 3 EXISTS\r\n* OK [UIDVALIDITY 77] ok\r\n* FLAGS (\\Seen \\Deleted)\r\n"
               b"A0002 OK [READ-WRITE] done\r\n* SEARCH 9 4 6 (MODSEQ 12)\r\nA0003 OK done\r\n"
               b"* 1 FETCH (UID 4 RFC822.SIZE %d)\r\nA0004 OK done\r\n"
               b"* 1 FETCH (UID 4 RFC822.SIZE %d BODY[] {%d}\r\n" % (len(msg), len(msg), len(msg))
               + msg + b" FLAGS (\\Seen) MODSEQ (5))\r\n* 2 FETCH (FLAGS ())\r\n"
               b"A0005 OK done\r\n* LIST (\\HasNoChildren) \"/\" {5}\r\nFiled\r\n"
               b"A0006 NO [ALREADYEXISTS] exists\r\n+ idling\r\n* 4 EXISTS\r\n"
               b"A0007 OK done\r\n* BYE Logging out\r\nA0008 OK Logout completed\r\n")
    write("fuzz_imap_reply", name, bytes([i * 53 % 256, 0x07]) + replies)
write("fuzz_imap_reply", "broken", b"\x03\x00* SEARCH 4 0 7\r\n* SEARCH 4\x00 7\r\n"
      b"* 1 FETCH (UID 4 BODY[] NIL FLAGS (\\Seen)\r\n* 1 FETCH (UID 4 BODY[] {99999999}\r\n"
      b"* 2 FETCH (X ((((((((((((((((((((((\r\nA1 OK {3}\r\nab")

# SMTP: replies of a session, then the same bytes as DATA text.
write("fuzz_smtp_reply", "session", b"\x05\x00220 localhost ESMTP Postfix\r\n"
      b"250-localhost\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n250-AUTH PLAIN LOGIN\r\n"
      b"250-AUTH=LOGIN\r\n250 8BITMIME\r\n235 2.7.0 Authentication successful\r\n"
      b"250 2.1.0 Ok\r\n250 2.1.5 Ok\r\n354 End data with <CR><LF>.<CR><LF>\r\n"
      b"250 2.0.0 Ok: queued as 4711\r\n221 2.0.0 Bye\r\n")
write("fuzz_smtp_reply", "malformed", b"\x07\x00250-a\r\n251 b\r\nhello\r\n250 O")
write("fuzz_smtp_reply", "data", b"\x09\x00.\r\n..x\r\n.\na\rb\n\r.\r\nend")

# Header values and names.
for name, value in [
        ("q", b"=?iso-8859-1?Q?Ol=E1?= und =?UTF-8?B?R3LDvMOfZQ==?="),
        ("rfc2231", b"name*0*=UTF-8''%C3%9Cbersicht%20; name*1=\" Q3.pdf\""),
        ("filename", b"filename=\"../../etc/passwd\"; name=..\\boot.ini"),
        ("rlo", b"filename*=UTF-8''invoice%E2%80%AEfdp.TXT")]:
    write("fuzz_header", name, value)
with open(os.path.join(MIME, "rfc2231_names.eml"), "rb") as f:
    for i, line in enumerate(l for l in f.read().splitlines() if b"name" in l):
        write("fuzz_header", "rfc2231-%d" % i, line.split(b";", 1)[-1])

# Information files: line, separator lengths, separators, then the file.
write("fuzz_infofield", "crlf", b"\x03\x04\x01TO=[]a\r\nTO=[bob@x.example]\r\nFILE=[/tmp/a]\r\n")
write("fuzz_infofield", "cr", b"\x02\x01\x01<>a\r<X>\r")
write("fuzz_infofield", "quotes", b"\x02\x01\x01\"\"\"first\" \"second\"\n")


# A profile file: the header record and one Internet Mail profile, laid out as the
# configuration writes them (texts as a 16-bit length and UTF-8, Booleans -1/0).
def record(number, name, texts, extension=b"PCNX" + struct.pack("<hhhh", 1, 4, 0, 0)):
    out = struct.pack("<ih", number, -1)
    fields = [("t", name), ("h", 2), ("t", ""), ("t", ""), ("t", "127.0.0.1"), ("t", "127.0.0.1"),
              ("t", "user"), ("t", ""), ("t", "User"), ("t", "user@x.example"), ("h", -1),
              ("h", 0), ("h", 110), ("h", 25), ("h", 30), ("h", -1), ("h", -1), ("t", texts),
              ("h", -1), ("h", -1), ("t", "*.TXT"), ("t", "*.RES"), ("h", 2), ("t", texts),
              ("t", "*.INF"), ("t", "*.PRC"), ("h", 1), ("t", "<"), ("t", ">"), ("h", 2),
              ("t", "["), ("t", "]"), ("h", 3), ("t", "{"), ("t", "}"), ("h", 0), ("t", ""),
              ("t", ""), ("t", ""), ("t", ""), ("t", ""), ("h", 0)]
    for kind, v in fields:
        if kind == "h":
            out += struct.pack("<h", v)
        else:
            b = v.encode()
            out += struct.pack("<H", len(b)) + b
    out += extension
    return out + b"\0" * (5000 - len(out))


write("fuzz_profile", "file", record(2, "TandrilV3", "KVT") + record(2, "Orders", "/tmp/in"))
# Version 3 of the extension block: modes, two pins, IMAP, its folder, move, the filed folder.
imap_fields = struct.pack("<hhHHh", 1, 2, 0, 0, 1) + struct.pack("<H", 5) + b"INBOX" + \
    struct.pack("<h", 1) + struct.pack("<H", 5) + b"Filed"
write("fuzz_profile", "imap", record(2, "TandrilV3", "KVT") + record(
    2, "Orders", "/tmp/in", b"PCNX" + struct.pack("<hH", 3, len(imap_fields)) + imap_fields))
write("fuzz_profile", "truncated", (record(3, "TandrilV3", "KVT") + record(2, "A", "/x"))[:7300])

write("fuzz_settings", "ini", b"[GlobalConfig]\nAutoExit=51\nShowErrorMsgs=0\nUseLogFile=1\n"
      b"LogFileName=/tmp/parcelon.log\nProfilesConfigFile=/tmp/PCN3PF.PCF\n"
      b"[AppSettings]\nConfigFlag=1\nAutoInit=1\n")
write("fuzz_settings", "odd", b"[GlobalConfig]\nAutoExit=\"a, b\"\nLogFileName=@ByteArray(\\0x)\n"
      b"ShowErrorMsgs=@Variant(\\0\\0\\0\\x7f)\n[GlobalConfig\n=x\n\\\\=\n")
# OAuth error challenges: RFC 7628's (base64, as on the wire) and Dovecot's (JSON, which the
# target also encodes); credentials as user ^B token.
write("fuzz_oauth_challenge", "rfc7628", base64.b64encode(
    b'{"status":"invalid_token","scope":"example_scope",'
    b'"openid-configuration":"https://example.com/.well-known/openid-configuration"}'))
write("fuzz_oauth_challenge", "dovecot-json",
      b'{"status":"401","schemes":"bearer","scope":"mail",'
      b'"openid-configuration":"https://127.0.0.1:1/.well-known/openid-configuration"}')
write("fuzz_oauth_challenge", "credentials", b"user@example.com\x02ya29.token")
sys.exit(0)
