#!/usr/bin/env python3
"""Writes the MIME test corpus: the binary originals and the messages that carry them.

The encodings come from Python's own base64/binascii modules, so the decoder under test
is checked against an independent encoder. Messages are stored with LF line ends; the
tests feed them with CR LF as well. Run again only when the corpus changes."""
import base64, binascii, os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def png_1x1():
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"\x00\xff\x00\x00\xff")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def b64(data):
    return base64.encodebytes(data).decode()  # lines of 76 characters


def uu(data):
    out = ""
    for i in range(0, len(data), 45):
        out += binascii.b2a_uu(data[i:i + 45], backtick=True).decode()
    return out + "`\n"


allbytes = bytes(range(256)) * 3 + b"\r\n\n\r\x00end"
pixel = png_1x1()
write("allbytes.bin", allbytes)
write("pixel.png", pixel)

write("mixed_alternative.eml", f"""Return-Path: <anna@example.org>
Received: from mx.example.org by pop.example.net; Tue, 3 Mar 2026 09:15:02 +0100
From: =?ISO-8859-1?Q?Ana_Concei=E7=E3o?= <anna@example.org>
To: bob@example.net,
\tcarol@example.net
Subject: =?UTF-8?Q?Quarterly_report_=E2=80=93_Q3?=
Date: Tue, 3 Mar 2026 09:15:00 +0100
MIME-Version: 1.0
Content-Type: multipart/mixed;
 boundary="=_outer_7f3a"

This is a multi-part message in MIME format.

--=_outer_7f3a
Content-Type: multipart/alternative;
\tboundary="=_inner_19c2"

--=_inner_19c2
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: quoted-printable

Hello Bob,

the figures are attached. This line is long enough that the sender wrapped=
 it with a soft line break.
Caf=c3=a9 at 10, price 5=3D5.
--=_inner_19c2
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

<html><body><p>Hello Bob,</p><p>the figures are attached.</p></body></html>
--=_inner_19c2--

--=_outer_7f3a
Content-Type: application/octet-stream; name="all bytes.bin"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="all bytes.bin"

{b64(allbytes)}
--=_outer_7f3a--
""")

write("related_inline.eml", f"""From: "Web Shop" <shop@example.com>
To: dave@example.net
Subject: Your order
Date: Wed, 4 Mar 2026 12:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="alt-1"

--alt-1
Content-Type: text/plain; charset=iso-8859-1
Content-Transfer-Encoding: 8bit

Thank you for your order. Gr\xfc\xdfe!
--alt-1
Content-Type: multipart/related; boundary="rel-2"; type="text/html"

--rel-2
Content-Type: text/html; charset=iso-8859-1
Content-Transfer-Encoding: quoted-printable

<html><body><img src=3D"cid:logo@shop"><p>Gr=FC=DFe</p></body></html>
--rel-2
Content-Type: image/png; name="pixel.png"
Content-Transfer-Encoding: base64
Content-ID: <logo@shop>
Content-Disposition: inline; filename="pixel.png"

{b64(pixel)}
--rel-2--

--alt-1--
""".encode("latin-1"))

write("uuencode.eml", f"""From: legacy@example.org
To: dave@example.net
Subject: old style
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="uu-b"

--uu-b
Content-Type: text/plain

File follows.
--uu-b
Content-Type: application/octet-stream; name="allbytes.bin"
Content-Transfer-Encoding: x-uuencode

begin 600 allbytes.bin
{uu(allbytes)}end
--uu-b--
""")

write("qp_latin9.eml", """From: shop@example.fr
To: dave@example.net
Subject: =?iso-8859-15?q?Prix_en_=A4?=
MIME-Version: 1.0
Content-Type: text/plain; charset="ISO-8859-15"
Content-Transfer-Encoding: quoted-printable

Le prix est de 5 =A4, soit 5=3D5 =E9cus.  
Une ligne coup=
=E9e en deux, et une autre en minuscules: =e9t=e9.
""")

write("rfc2231_names.eml", f"""From: Mia <mia@example.de>
To: dave@example.net
Subject: =?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="b2231"

--b2231
Content-Type: text/plain; charset=UTF-8
Content-Transfer-Encoding: 8bit

Anbei die Dateien.
--b2231
Content-Type: application/pdf
Content-Disposition: attachment;
 filename*=UTF-8''%C3%9Cbersicht%20Q3.pdf
Content-Transfer-Encoding: base64

{b64(b"%PDF-1.4 overview")}
--b2231
Content-Type: text/plain; name*0*=ISO-8859-1''r%E9sum; name*1*=%E9;
 name*2=.txt
Content-Transfer-Encoding: base64

{b64("résumé".encode("latin-1"))}
--b2231
Content-Type: text/plain; name="=?UTF-8?Q?Gr=C3=BC=C3=9Fe.txt?="
Content-Transfer-Encoding: base64

{b64("Grüße".encode())}
--b2231
Content-Type: application/octet-stream; name="=?ISO-8859-1?Q?caf=E9?=.bin"
Content-Transfer-Encoding: base64

{b64(b"cafe")}
--b2231--
""".encode())

write("hostile_names.eml", f"""From: x@example.org
To: dave@example.net
Subject: names
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="hn"

--hn
Content-Type: text/plain

names
--hn
Content-Type: application/octet-stream; name="../../.bashrc"
Content-Transfer-Encoding: base64

{b64(b"one")}
--hn
Content-Type: application/octet-stream
Content-Disposition: attachment; filename="C:\\\\Windows\\\\win.ini"
Content-Transfer-Encoding: base64

{b64(b"two")}
--hn
Content-Type: application/octet-stream; name=".."
Content-Transfer-Encoding: base64

{b64(b"three")}
--hn
Content-Type: application/octet-stream; name="=?UTF-8?Q?a=0Ab=2Fc.txt?="
Content-Transfer-Encoding: base64

{b64(b"four")}
--hn--
""")

inner = """From: eve@example.org
To: anna@example.org
Subject: inner
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="inner-fw"

--inner-fw
Content-Type: text/plain

inner text that must not become the body
--inner-fw
Content-Type: application/octet-stream; name="inner.bin"
Content-Transfer-Encoding: base64

aW5uZXI=
--inner-fw--
"""
write("forwarded_rfc822.eml", f"""From: anna@example.org
To: dave@example.net
Subject: Fwd: inner
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer-fw"

--outer-fw
Content-Type: text/plain; charset=us-ascii

See the forwarded message.
--outer-fw
Content-Type: message/rfc822
Content-Disposition: attachment; filename="inner.eml"

{inner}
--outer-fw--
""")
write("forwarded_inner.eml", inner.encode())

write("boundary_in_body.eml", f"""From: a@example.org
To: b@example.org
Subject: about boundaries
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="XYZ"

--XYZ
Content-Type: text/plain

Our parts are separated by --XYZ lines, like this one: --XYZ
--XYZtail is not a delimiter either.
--XYZ
Content-Type: application/octet-stream; name="pixel.png"
Content-Transfer-Encoding: base64

{b64(pixel)}
--XYZ--
""")

write("missing_close.eml", f"""From: a@example.org
To: b@example.org
Subject: cut short
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="nc"

--nc
Content-Type: text/plain

body
--nc
Content-Type: application/octet-stream; name="allbytes.bin"
Content-Transfer-Encoding: base64

{b64(allbytes)}""")

write("deep_nesting.eml", f"""From: a@example.org
To: b@example.org
Subject: deep
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="L1"

--L1
Content-Type: multipart/alternative; boundary="L2"

--L2
Content-Type: text/plain

plain at depth two
--L2
Content-Type: multipart/related; boundary="L3"

--L3
Content-Type: multipart/related; boundary="L4"

--L4
Content-Type: text/html

<p>html at depth four</p>
--L4
Content-Type: image/png; name="pixel.png"
Content-Transfer-Encoding: base64

{b64(pixel)}
--L4--
--L3--
--L2--
--L1
Content-Type: application/octet-stream; name="allbytes.bin"
Content-Transfer-Encoding: base64

{b64(allbytes)}
--L1--
""")

write("header_without_colon.eml", """From: a@example.org
X-Junk this line has no colon
Subject: still read
To: b@example.org

Body after a broken header.
""")

write("no_blank_line.eml", """From: a@example.org
Subject: no separator
Hello, the header ended without an empty line.
Second line.
""")
