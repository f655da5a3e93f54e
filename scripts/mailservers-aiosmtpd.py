#!/usr/bin/python3
"""SMTP servers of another family than Postfix, for the tests (scripts/mailservers.sh).

One process, several listeners on 127.0.0.1, all with AUTH LOGIN and PLAIN (the mechanism
name is matched as sent: "Login" is refused with 504, as this server family does):

  starttls  plain, STARTTLS offered, AUTH allowed before it (for plain profiles)
  smtps     TLS from the first byte
  no8bit    plain, STARTTLS offered, no 8BITMIME: BODY=8BITMIME on MAIL FROM is refused
            with 555, as a server without the extension answers an unknown parameter
  greylist  plain, STARTTLS offered; the first RCPT of each (sender, recipient) pair is
            answered 451 4.7.1, every later one is accepted

Every accepted message is delivered into the recipient's Maildir (LF line ends, as an MTA
stores it) and described by one JSON line in the record file, so tests can read what
arrived and how (envelope, MAIL FROM parameters, AUTH user, TLS, 8-bit bytes).

Started as root: keys and user list are read and the ports bound first, then the process
becomes the mail user. Usage: mailservers-aiosmtpd.py CONFIG.json
"""

import asyncio
import json
import os
import ssl
import sys
import time
import uuid

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Sink:
    def __init__(self, label, cfg):
        self.label = label
        self.cfg = cfg
        self.greylist = label == "greylist"
        self.no8bit = label == "no8bit"
        self.seen = set()

    def mailbox_of(self, address):
        local, _, domain = address.rpartition("@")
        if domain.lower() in (self.cfg["domain"], "localhost") and local in self.cfg["users"]:
            return local
        return None

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.no8bit:
            responses = [r for r in responses if r[4:].upper() != "8BITMIME"]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.no8bit and "BODY=8BITMIME" in mail_options:
            return "555 5.5.4 MAIL FROM parameters not recognized or not implemented"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mailbox_of(address) is None:
            return "550 5.1.1 No such user here"
        if self.greylist:
            key = (envelope.mail_from.lower(), address.lower())
            if key not in self.seen:
                self.seen.add(key)
                return "451 4.7.1 Greylisted, please try again later"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or b""
        stored = data.replace(b"\r\n", b"\n")
        files = []
        for rcpt in envelope.rcpt_tos:
            md = os.path.join(self.cfg["mail_base"], self.mailbox_of(rcpt), "Maildir")
            name = "%d.%s.aiosmtpd" % (time.time(), uuid.uuid4().hex)
            tmp = os.path.join(md, "tmp", name)
            with open(tmp, "wb") as f:
                f.write(stored)
                f.flush()
                os.fsync(f.fileno())
            final = os.path.join(md, "new", name)
            os.rename(tmp, final)
            files.append(final)
        record = {
            "server": self.label,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "auth_login": session.auth_data if session.authenticated else None,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "size": len(data),
            "eight_bit": any(b > 127 for b in data),
            "files": files,
        }
        with open(self.cfg["record"], "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 2.0.0 Message accepted for delivery"


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cfg = json.load(f)
    with open(cfg["users_file"], encoding="utf-8") as f:
        passwords = dict(line.rstrip("\n").split(":", 1) for line in f if ":" in line)
    cfg["users"] = set(passwords)

    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(cfg["cert"], cfg["key"])

    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        # As the other servers: a bare user name or the address.
        user = login.rpartition("@")[0] if login.endswith("@" + cfg["domain"]) else login
        ok = user in passwords and passwords[user] == auth_data.password.decode(
            "utf-8", "replace")
        return AuthResult(success=ok, handled=False, auth_data=login if ok else None)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    servers = []
    for label, port in cfg["ports"].items():
        handler = Sink(label, cfg)
        implicit = label == "smtps"

        def factory(handler=handler, implicit=implicit):
            return SMTP(handler, hostname="aiosmtpd." + cfg["domain"],
                        tls_context=None if implicit else tls,
                        authenticator=authenticator, auth_require_tls=False,
                        timeout=60)

        servers.append(loop.run_until_complete(
            loop.create_server(factory, host="127.0.0.1", port=port,
                               ssl=tls if implicit else None)))
    # Everything root had to do is done.
    os.setgroups([])
    os.setgid(cfg["gid"])
    os.setuid(cfg["uid"])
    print("aiosmtpd listening: %s" % cfg["ports"], flush=True)
    try:
        loop.run_forever()
    finally:
        for s in servers:
            s.close()


if __name__ == "__main__":
    main()
