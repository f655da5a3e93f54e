#!/usr/bin/env python3
"""A user of the test authorization server (scripts/oauthstack.sh), and a client of it.

The user signs in through the server's own pages as a person with a browser would: pages
fetched and forms posted with a cookie jar, redirects followed. Standard library only.

As a program, for tests in other languages:
  oauth_user.py ENV confirm-device USER_CODE [USER]
      confirms a device authorization (RFC 8628) as USER (default PCN_OAUTH_USER)
  oauth_user.py ENV browse AUTHORIZATION_URL [USER]
      signs in at the URL a client opened and delivers the redirect to the client's loopback
      listener; prints the redirect address
Exit status 0 on success; the reason on standard error otherwise.
"""

import base64
import hashlib
import html.parser
import http.cookiejar
import json
import secrets
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request


def read_env(path):
    env = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#") or "=" not in line:
                continue
            k, v = line.split("=", 1)
            if len(v) >= 2 and v[0] == v[-1] == '"':
                v = v[1:-1]
            env[k] = v
    return env


class _Forms(html.parser.HTMLParser):
    """Forms of a page: action, method and the named inputs' values."""

    def __init__(self):
        super().__init__()
        self.forms = []
        self._current = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self._current = {"action": a.get("action", ""), "method": a.get("method", "get").lower(),
                             "fields": {}}
            self.forms.append(self._current)
        elif tag == "input" and self._current is not None and a.get("name"):
            self._current["fields"][a["name"]] = a.get("value") or ""

    def handle_endtag(self, tag):
        if tag == "form":
            self._current = None


def forms(page):
    p = _Forms()
    p.feed(page)
    return p.forms


class _NoLoopbackRedirect(urllib.request.HTTPRedirectHandler):
    """Follows redirects except the one to the client's loopback address, which is kept."""

    def __init__(self, issuer):
        self.issuer = issuer
        self.loopback = None

    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if not newurl.startswith(self.issuer):
            self.loopback = newurl
            return None
        return super().redirect_request(req, fp, code, msg, headers, newurl)


class Browser:
    """Cookie jar, the test CA, redirects within the issuer followed."""

    def __init__(self, env):
        self.env = env
        self.issuer = env["PCN_OAUTH_ISSUER"]
        self.tls = ssl.create_default_context(cafile=env["PCN_OAUTH_CA_FILE"])
        self.redirects = _NoLoopbackRedirect(self.issuer)
        self.opener = urllib.request.build_opener(
            urllib.request.HTTPSHandler(context=self.tls),
            urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()), self.redirects)

    def open(self, url, data=None):
        """Fetches URL (posting DATA, a dict, when given); returns (final url, page text)."""
        body = urllib.parse.urlencode(data).encode() if data is not None else None
        try:
            with self.opener.open(urllib.parse.urljoin(self.issuer, url), body, timeout=30) as r:
                return r.geturl(), r.read(1 << 20).decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            if self.redirects.loopback and 300 <= e.code < 400:
                return self.redirects.loopback, ""
            raise

    def submit(self, base, page, extra=None, index=0):
        """Posts the INDEXth form of PAGE (found at BASE) with its fields and EXTRA."""
        found = forms(page)
        if len(found) <= index:
            raise RuntimeError("no form on the page at %s: %s" % (base, page[:300]))
        form = found[index]
        fields = dict(form["fields"])
        fields.update(extra or {})
        return self.open(urllib.parse.urljoin(base, form["action"]), fields)

    def sign_in(self, url, page, user, password):
        """Answers the login and consent pages until the flow leaves them."""
        for _ in range(4):
            if self.redirects.loopback or "/interaction/" not in url:
                return url, page
            if 'name="password"' in page:
                url, page = self.submit(url, page, {"login": user, "password": password})
                if "Wrong user name or password" in page:
                    raise RuntimeError("the server refused the password of %s" % user)
            else:
                url, page = self.submit(url, page)  # consent: "Allow"
        raise RuntimeError("sign-in pages did not end: %s" % url)


def credentials(env, user=None):
    user = user or env["PCN_OAUTH_USER"]
    return user, env["PCN_OAUTH_PASSWORD_" + user.split("@")[0]]


def confirm_device(env, user_code, user=None):
    """Enters USER_CODE at the verification page, confirms it and signs in as USER."""
    user, password = credentials(env, user)
    b = Browser(env)
    url, page = b.open("/device")
    url, page = b.submit(url, page, {"user_code": user_code})
    if 'name="confirm"' not in page:
        raise RuntimeError("the user code %s was not accepted: %s" % (user_code, page[:300]))
    url, page = b.submit(url, page)
    url, page = b.sign_in(url, page, user, password)
    if "Sign-in Success" not in page:
        raise RuntimeError("device sign-in did not succeed: %s" % page[:300])


def browse(env, authorization_url, user=None, deliver=True):
    """Signs in at AUTHORIZATION_URL; returns the loopback redirect address the server sent
    the browser to, after fetching it (the client's listener takes the code) if DELIVER."""
    user, password = credentials(env, user)
    b = Browser(env)
    url, page = b.open(authorization_url)
    b.sign_in(url, page, user, password)
    if not b.redirects.loopback:
        raise RuntimeError("no redirect to the client after the sign-in")
    if deliver:
        with urllib.request.urlopen(b.redirects.loopback, timeout=30) as r:
            r.read(65536)
    return b.redirects.loopback


class Client:
    """The token side of a public client: device and code flows, refresh, revocation,
    introspection (as Dovecot does it)."""

    def __init__(self, env, client_id=None):
        self.env = env
        self.client_id = client_id or env["PCN_OAUTH_CLIENT_ID"]
        self.tls = ssl.create_default_context(cafile=env["PCN_OAUTH_CA_FILE"])
        with self._open(env["PCN_OAUTH_ISSUER"] + "/.well-known/openid-configuration") as r:
            self.meta = json.load(r)

    def _open(self, url, data=None, auth=None):
        req = urllib.request.Request(url, urllib.parse.urlencode(data).encode() if data else None)
        if auth:
            req.add_header("Authorization", "Basic " + base64.b64encode(auth.encode()).decode())
        return urllib.request.urlopen(req, timeout=30, context=self.tls)

    def post(self, endpoint, data, auth=None):
        """(HTTP status, JSON body) of a form post to the endpoint named in the metadata."""
        try:
            with self._open(self.meta[endpoint], data, auth) as r:
                return r.status, json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read() or b"{}")

    def token(self, data):
        status, body = self.post("token_endpoint", dict(data, client_id=self.client_id))
        if status != 200:
            raise RuntimeError("token endpoint: %s %s" % (status, body))
        return body

    def device_start(self, scope):
        status, body = self.post("device_authorization_endpoint",
                                 {"client_id": self.client_id, "scope": scope})
        if status != 200:
            raise RuntimeError("device authorization: %s %s" % (status, body))
        return body

    def device_poll(self, device_code):
        return self.post("token_endpoint", {
            "client_id": self.client_id, "device_code": device_code,
            "grant_type": "urn:ietf:params:oauth:grant-type:device_code"})

    def authorization_url(self, redirect_uri, scope):
        """(URL, PKCE verifier, state) of an authorization request."""
        verifier = secrets.token_urlsafe(48)
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest())
        state = secrets.token_urlsafe(16)
        query = urllib.parse.urlencode({
            "client_id": self.client_id, "response_type": "code", "redirect_uri": redirect_uri,
            "scope": scope, "state": state, "code_challenge_method": "S256",
            "code_challenge": challenge.decode().rstrip("=")})
        return self.meta["authorization_endpoint"] + "?" + query, verifier, state

    def refresh(self, refresh_token):
        return self.token({"grant_type": "refresh_token", "refresh_token": refresh_token})

    def revoke(self, token, hint):
        status, _ = self.post("revocation_endpoint", {
            "client_id": self.client_id, "token": token, "token_type_hint": hint})
        return status

    def introspect(self, token):
        """What Dovecot hears about TOKEN."""
        _, body = self.post("introspection_endpoint", {"token": token},
                            auth="dovecot:" + self.env["PCN_OAUTH_INTROSPECTION_SECRET"])
        return body


def main(argv):
    if len(argv) < 4 or argv[2] not in ("confirm-device", "browse"):
        print(__doc__, file=sys.stderr)
        return 2
    env = read_env(argv[1])
    user = argv[4] if len(argv) > 4 else None
    try:
        if argv[2] == "confirm-device":
            confirm_device(env, argv[3], user)
        else:
            print(browse(env, argv[3], user))
    except (RuntimeError, OSError, KeyError) as e:
        print("oauth_user: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
