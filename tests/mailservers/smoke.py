#!/usr/bin/env python3
"""The private mail servers end to end: a message sent to carol through Postfix with AUTH
lands in carol's Maildir, is fetched through Dovecot's POP3 and deleted there; one sent
through aiosmtpd (STARTTLS, AUTH) is recorded, lands there too and is fetched and deleted
through Mailutils' pop3d (STLS).

usage: smoke.py STATE_DIR/env
"""
import json
import os
import poplib
import smtplib
import ssl
import sys
import time
import uuid


def load_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                env[k] = v[1:-1] if len(v) >= 2 and v[0] == v[-1] == '"' else v
    return env


def maildir_files(maildir):
    return [os.path.join(maildir, sub, n)
            for sub in ("new", "cur") for n in sorted(os.listdir(os.path.join(maildir, sub)))]


def wait_for(maildir, token, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for path in maildir_files(maildir):
            with open(path, "rb") as f:
                if token in f.read():
                    return path
        time.sleep(0.1)
    return None


def check(cond, what):
    if not cond:
        print("FAIL: " + what, file=sys.stderr)
        sys.exit(1)
    print("ok: " + what)


def pop3_fetch_and_delete(env, user, token, port_key="PCN_POP3_PORT", login=None, tls=None):
    """RETR every message, DELE the one carrying TOKEN; returns its lines or None."""
    p = poplib.POP3(env["PCN_MAIL_HOST"], int(env[port_key]), timeout=30)
    try:
        if tls is not None:
            p.stls(tls)
        p.user(login or user)
        p.pass_(env["PCN_PASSWORD_" + user])
        count, _ = p.stat()
        found = None
        for i in range(1, count + 1):
            lines = p.retr(i)[1]
            if any(token in l for l in lines):
                found = lines
                p.dele(i)
        return found
    finally:
        p.quit()


def main():
    env = load_env(sys.argv[1])
    for key in ("PCN_MAIL_HOST", "PCN_POP3_PORT", "PCN_SMTP_PORT", "PCN_MAIL_DOMAIN", "PCN_MAIL_USERS"):
        check(key in env, "env names " + key)
    users = env["PCN_MAIL_USERS"].split()
    check(users == ["alice", "bob", "carol", "dave", "erin", "frank", "gina", "hank", "ivan"],
          "env lists the nine users")
    for u in users:
        md = env.get("PCN_MAILDIR_" + u, "")
        check(env.get("PCN_PASSWORD_" + u) and all(os.path.isdir(os.path.join(md, s)) for s in ("cur", "new", "tmp")),
              "password and Maildir of " + u)

    user = "carol"
    address = user + "@" + env["PCN_MAIL_DOMAIN"]
    maildir = env["PCN_MAILDIR_" + user]
    host, smtp_port = env["PCN_MAIL_HOST"], int(env["PCN_SMTP_PORT"])

    # AUTH is offered, a wrong password refused, the right one accepted.
    s = smtplib.SMTP(host, smtp_port, timeout=30)
    s.ehlo("smoke.test")
    mechs = s.esmtp_features.get("auth", "").split()
    check("PLAIN" in mechs and "LOGIN" in mechs, "Postfix offers AUTH PLAIN LOGIN")
    try:
        s.login(user, env["PCN_PASSWORD_" + user] + "x")
        check(False, "a wrong password is refused")
    except smtplib.SMTPAuthenticationError as e:
        check(e.smtp_code == 535, "a wrong password is refused")
    s.login(user, env["PCN_PASSWORD_" + user])

    token = ("smoke-" + uuid.uuid4().hex).encode()
    body = b"Hello Carol,\r\n.leading dot survives\r\n" + token + b"\r\n"
    msg = (b"From: " + address.encode() + b"\r\nTo: " + address.encode() +
           b"\r\nSubject: smoke " + token + b"\r\n\r\n" + body)
    s.sendmail(address, [address], msg)
    # An unknown mailbox is refused at RCPT, not bounced later.
    try:
        s.sendmail(address, ["nobody-here@" + env["PCN_MAIL_DOMAIN"]], msg)
        check(False, "an unknown recipient is refused")
    except smtplib.SMTPRecipientsRefused as e:
        code = list(e.recipients.values())[0][0]
        check(code // 100 == 5, "an unknown recipient is refused")
    s.quit()

    check(wait_for(maildir, token) is not None, "the message arrives in carol's Maildir")
    lines = pop3_fetch_and_delete(env, user, token)
    check(lines is not None, "POP3 RETR returns the message")
    check(b".leading dot survives" in lines and b"Subject: smoke " + token in lines,
          "the message comes back intact")
    check(not any(token in open(p, "rb").read() for p in maildir_files(maildir)),
          "DELE removed it from the Maildir")

    # Local clients may also send without AUTH (one process per message in the benchmark).
    token2 = ("smoke-" + uuid.uuid4().hex).encode()
    s = smtplib.SMTP(host, smtp_port, timeout=30)
    s.sendmail(address, [address], b"Subject: " + token2 + b"\r\n\r\n" + token2 + b"\r\n")
    s.quit()
    check(wait_for(maildir, token2) is not None, "a message sent without AUTH from 127.0.0.1 arrives")
    check(pop3_fetch_and_delete(env, user, token2) is not None, "and is fetched and deleted")

    # The second family: aiosmtpd in, Mailutils out.
    tls = ssl.create_default_context(cafile=env["PCN_TLS_CA_FILE"])
    s = smtplib.SMTP(host, int(env["PCN_AIOSMTPD_PORT"]), timeout=30)
    s.starttls(context=tls)
    s.ehlo("smoke.test")
    check(s.docmd("AUTH", "Login")[0] == 504, "aiosmtpd takes mechanism names as sent")
    s.login(user, env["PCN_PASSWORD_" + user])
    token3 = ("smoke-" + uuid.uuid4().hex).encode()
    s.sendmail(address, [address], b"Subject: " + token3 + b"\r\n\r\n" + token3 + b"\r\n")
    s.quit()
    with open(env["PCN_AIOSMTPD_RECORD"], encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    check(any(r["auth_login"] == user and r["tls"] and r["rcpt_tos"] == [address]
              for r in records), "aiosmtpd records the message, its AUTH user and TLS")
    check(wait_for(maildir, token3) is not None, "aiosmtpd delivers into carol's Maildir")
    check(pop3_fetch_and_delete(env, user, token3, "PCN_MU_POP3_PORT", address, tls) is not None,
          "Mailutils pop3d fetches it over STLS and deletes it")
    check(not any(token3 in open(p, "rb").read() for p in maildir_files(maildir)),
          "and it is gone from the Maildir")


if __name__ == "__main__":
    main()
