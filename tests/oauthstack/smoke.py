#!/usr/bin/env python3
"""The OAuth 2.0 stack end to end, without the engine: a token by the device flow (the user
code confirmed through the server's pages) and one by the code flow with PKCE (the test
follows the redirect), each taken by Dovecot (POP3, IMAP, XOAUTH2 and OAUTHBEARER) and by
Postfix (SMTP AUTH through Dovecot's socket); the message sent is fetched over POP3. A
refreshed token works and rotates the refresh token; a revoked one is refused everywhere,
with the error challenge that RFC 7628 describes.

usage: smoke.py STATE_DIR/env
"""
import base64
import http.server
import imaplib
import json
import os
import poplib
import smtplib
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import oauth_user  # noqa: E402

TIMEOUT = 30


def xoauth2(user, token):
    return "user=%s\x01auth=Bearer %s\x01\x01" % (user, token)


def oauthbearer(user, token, port):
    return "n,a=%s,\x01host=127.0.0.1\x01port=%d\x01auth=Bearer %s\x01\x01" % (user, port, token)


class Stack:
    def __init__(self, env):
        self.env = env
        self.user = env["PCN_OAUTH_USER"]
        self.tls = ssl.create_default_context(cafile=env["PCN_OAUTH_CA_FILE"])
        self.port = {k: int(env["PCN_OAUTH_%s_PORT" % k.upper()])
                     for k in ("pop3", "pop3s", "imap", "imaps", "smtp")}

    def imap(self, token, mech="XOAUTH2", tls=False):
        """(True, None) after a log-on, or (False, the decoded error challenge)."""
        port = self.port["imaps" if tls else "imap"]
        conn = (imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=self.tls, timeout=TIMEOUT)
                if tls else imaplib.IMAP4("127.0.0.1", port, timeout=TIMEOUT))
        challenges = []
        initial = (xoauth2(self.user, token) if mech == "XOAUTH2"
                   else oauthbearer(self.user, token, port))

        def answer(challenge):
            if challenge:
                challenges.append(challenge)
                # The dummy answer after an error challenge: the server then says NO.
                return b"\x01" if mech == "OAUTHBEARER" else b""
            return initial.encode()

        try:
            conn.authenticate(mech, answer)
            typ, data = conn.select("INBOX")
            assert typ == "OK", data
            conn.logout()
            return True, None
        except imaplib.IMAP4.error:
            conn.shutdown()
            return False, json.loads(challenges[0]) if challenges else None

    def pop3(self, token, mech="XOAUTH2", tls=False):
        """The number of messages after a log-on, or None when it is refused."""
        port = self.port["pop3s" if tls else "pop3"]
        conn = (poplib.POP3_SSL("127.0.0.1", port, context=self.tls, timeout=TIMEOUT)
                if tls else poplib.POP3("127.0.0.1", port, timeout=TIMEOUT))
        initial = (xoauth2(self.user, token) if mech == "XOAUTH2"
                   else oauthbearer(self.user, token, port))
        # poplib takes any reply that starts with "+" for +OK, the challenge "+ " too.
        try:
            reply = conn._shortcmd("AUTH %s %s" % (mech, base64.b64encode(initial.encode()).decode()))
        except poplib.error_proto:
            conn.close()
            return None
        if reply.startswith(b"+ "):
            json.loads(base64.b64decode(reply[2:]))  # the error challenge
            try:
                conn._shortcmd("\x01" if mech == "OAUTHBEARER" else "")
                raise AssertionError("POP3 took the dummy answer to an error challenge")
            except poplib.error_proto:
                pass
            conn.close()
            return None
        count, _ = conn.stat()
        conn.quit()
        return count

    def fetch_and_delete(self, token, marker):
        conn = poplib.POP3_SSL("127.0.0.1", self.port["pop3s"], context=self.tls, timeout=TIMEOUT)
        conn._shortcmd("AUTH XOAUTH2 " + base64.b64encode(xoauth2(self.user, token).encode()).decode())
        found = False
        for i in range(1, conn.stat()[0] + 1):
            if marker.encode() in b"\n".join(conn.retr(i)[1]):
                conn.dele(i)
                found = True
        conn.quit()
        return found

    def smtp(self, token, mech="XOAUTH2", send_to=None, marker=""):
        """True after AUTH (and the message to SEND_TO, when given), False when refused."""
        port = self.port["smtp"]
        with smtplib.SMTP("127.0.0.1", port, timeout=TIMEOUT) as s:
            s.starttls(context=self.tls)
            s.ehlo()
            initial = (xoauth2(self.user, token) if mech == "XOAUTH2"
                       else oauthbearer(self.user, token, port))
            answered = []

            def answer(challenge=None):
                if challenge is None:
                    return initial
                answered.append(challenge)
                return "\x01" if mech == "OAUTHBEARER" else ""

            try:
                s.auth(mech, answer)
            except smtplib.SMTPAuthenticationError:
                return False
            if send_to:
                s.sendmail(self.user, [send_to],
                           ("From: %s\r\nTo: %s\r\nSubject: %s\r\n\r\nbody\r\n"
                            % (self.user, send_to, marker)).encode())
            return True


def device_token(env, client):
    start = client.device_start(env["PCN_OAUTH_SCOPE"])
    status, body = client.device_poll(start["device_code"])
    assert status == 400 and body["error"] == "authorization_pending", body
    oauth_user.confirm_device(env, start["user_code"])
    status, body = client.device_poll(start["device_code"])
    assert status == 200 and body.get("refresh_token"), body
    return body


def code_token(env, client):
    # The first code is only looked at: the redirect is never fetched.
    redirect = "http://127.0.0.1:%d/callback" % 34567
    url, verifier, state = client.authorization_url(redirect, env["PCN_OAUTH_SCOPE"])
    location = oauth_user.browse(env, url, deliver=False)
    assert location.startswith(redirect + "?"), location
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(location).query))
    assert q["state"] == state and q["iss"] == env["PCN_OAUTH_ISSUER"], q
    # Without the verifier the code is worth nothing (PKCE).
    try:
        client.token({"grant_type": "authorization_code", "code": q["code"],
                      "redirect_uri": redirect, "code_verifier": "x" * 43})
        raise AssertionError("the code was exchanged with a wrong verifier")
    except RuntimeError:
        pass
    # As a client waits for it: a listener on a free loopback port takes the redirect, which
    # the user's browser (the helper, run as a program) delivers.
    received = []

    class Redirect(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            received.append(self.path)
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"signed in")

        def log_message(self, *args):
            pass

    listener = http.server.HTTPServer(("127.0.0.1", 0), Redirect)
    redirect = "http://127.0.0.1:%d/callback" % listener.server_port
    thread = threading.Thread(target=listener.handle_request)
    thread.start()
    url, verifier, state = client.authorization_url(redirect, env["PCN_OAUTH_SCOPE"])
    helper = os.path.join(os.path.dirname(oauth_user.__file__), "oauth_user.py")
    subprocess.run([sys.executable, helper, sys.argv[1], "browse", url], check=True,
                   stdout=subprocess.DEVNULL, timeout=TIMEOUT)
    thread.join(TIMEOUT)
    listener.server_close()
    assert len(received) == 1 and received[0].startswith("/callback?"), received
    q = dict(urllib.parse.parse_qsl(urllib.parse.urlparse(received[0]).query))
    assert q["state"] == state, q
    body = client.token({"grant_type": "authorization_code", "code": q["code"],
                         "redirect_uri": redirect, "code_verifier": verifier})
    assert body.get("access_token") and body.get("refresh_token"), body
    return body


def main():
    env = oauth_user.read_env(sys.argv[1])
    stack = Stack(env)
    client = oauth_user.Client(env)

    # Device flow; the token opens every door, with either mechanism.
    tok = device_token(env, client)
    access = tok["access_token"]
    assert client.introspect(access)["sub"] == stack.user
    for mech in ("XOAUTH2", "OAUTHBEARER"):
        for tls in (False, True):
            assert stack.imap(access, mech, tls) == (True, None), ("IMAP", mech, tls)
            assert stack.pop3(access, mech, tls) is not None, ("POP3", mech, tls)
        assert stack.smtp(access, mech), ("SMTP", mech)
    print("device flow: IMAP, POP3 and SMTP took the token (XOAUTH2, OAUTHBEARER)")

    # A message through Postfix (AUTH by token) lands where Dovecot serves it.
    marker = "oauthstack smoke %s" % uuid.uuid4()
    assert stack.smtp(access, "XOAUTH2", stack.user, marker)
    deadline = time.time() + TIMEOUT
    while not stack.fetch_and_delete(access, marker):
        assert time.time() < deadline, "the message sent never arrived"
        time.sleep(0.2)
    print("sent over SMTP and fetched over POP3 with the token")

    # A wrong token: refused, and IMAP's error challenge names the provider's metadata
    # (Dovecot gives the HTTP status, "401", where RFC 7628's example has "invalid_token").
    ok, challenge = stack.imap("not-a-token")
    assert not ok and challenge and challenge.get("status"), challenge
    assert challenge.get("openid-configuration", "").startswith(env["PCN_OAUTH_ISSUER"])
    assert stack.pop3("not-a-token") is None and not stack.smtp("not-a-token")
    print("a wrong token refused:", challenge)

    # Refresh: a new access token and a new refresh token. The old refresh token is spent:
    # shown again, the server takes it for stolen and ends the whole grant.
    fresh = client.refresh(tok["refresh_token"])
    assert fresh["refresh_token"] != tok["refresh_token"]
    assert stack.imap(fresh["access_token"]) == (True, None)
    try:
        client.refresh(tok["refresh_token"])
        raise AssertionError("a rotated refresh token was taken again")
    except RuntimeError as e:
        assert "invalid_grant" in str(e), e
    assert stack.imap(fresh["access_token"])[0] is False
    print("refreshed and rotated; the old refresh token, replayed, ends the grant")

    # Code flow with PKCE, redirect to the loopback address.
    code = client.refresh(code_token(env, client)["refresh_token"])
    assert stack.imap(code["access_token"], "OAUTHBEARER", True) == (True, None)
    assert stack.smtp(code["access_token"], "OAUTHBEARER")
    print("code flow: token refreshed and taken")

    # Revoked: every server refuses the access token; the refresh token is gone too.
    access = code["access_token"]
    assert client.revoke(access, "access_token") == 200
    assert client.revoke(code["refresh_token"], "refresh_token") == 200
    assert client.introspect(access) == {"active": False}
    ok, challenge = stack.imap(access, "OAUTHBEARER")
    assert not ok and challenge["status"], challenge
    assert stack.pop3(access) is None and stack.pop3(access, "OAUTHBEARER", True) is None
    assert not stack.smtp(access) and not stack.smtp(access, "OAUTHBEARER")
    try:
        client.refresh(code["refresh_token"])
        raise AssertionError("a revoked refresh token was taken")
    except RuntimeError as e:
        assert "invalid_grant" in str(e), e
    print("revoked: refused over IMAP, POP3 and SMTP; refresh gives invalid_grant")
    return 0


if __name__ == "__main__":
    sys.exit(main())
