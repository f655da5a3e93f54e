#!/usr/bin/env bash
# A private OAuth 2.0 stack on 127.0.0.1 for the tests of OAuth sign-in: an authorization
# server (the npm package oidc-provider, scripts/oauthstack/server.js), a Dovecot that takes
# only XOAUTH2 and OAUTHBEARER and asks the authorization server about every token
# (introspection, so a revoked token is refused at once), and a Postfix that authenticates
# SMTP clients through that Dovecot's SASL socket. Everything lives under STATE_DIR.
#
#   scripts/oauthstack.sh start STATE_DIR MAILSERVERS_STATE_DIR
#                                            fresh STATE_DIR, free ports, writes STATE_DIR/env
#   scripts/oauthstack.sh stop  STATE_DIR    stops what was started there (idempotent)
#
# TLS comes from the private mail servers (scripts/mailservers.sh, started first): their
# test CA, server certificate and key are copied here, so clients trust one CA file.
#   Authorization server  PCN_OAUTH_ISSUER (https://127.0.0.1:PORT), endpoints from its
#                         /.well-known/openid-configuration and in the env file
#   POP3  PCN_OAUTH_POP3_PORT (STLS offered)  PCN_OAUTH_POP3S_PORT
#   IMAP  PCN_OAUTH_IMAP_PORT (STARTTLS offered, SASL-IR)  PCN_OAUTH_IMAPS_PORT
#   SMTP  PCN_OAUTH_SMTP_PORT (STARTTLS offered; AUTH also without it)
# Clients: PCN_OAUTH_CLIENT_ID (public, device and code flows, any loopback redirect port,
# PKCE S256 required, rotating refresh tokens), PCN_OAUTH_SHORT_CLIENT_ID (the same, access
# tokens live 5 seconds). Users (PCN_OAUTH_USERS, each user@DOMAIN) sign in through the
# server's pages with PCN_OAUTH_PASSWORD_<user>; their mail is in PCN_OAUTH_MAILDIR_<user>,
# apart from the mail servers' users. tests/common/oauth_user.py plays the user.
set -euo pipefail

USERS="olive oscar"
DOMAIN=parcelon.test
MAIL_UID=65534   # nobody
MAIL_GID=65534   # nogroup
READY_TIMEOUT=${PCN_OAUTHSTACK_TIMEOUT:-30}
SCOPE="openid offline_access email"
SERVER_DIR=$(dirname -- "$(realpath -- "$0")")/oauthstack

usage() {
    echo "usage: $0 start STATE_DIR MAILSERVERS_STATE_DIR | stop STATE_DIR" >&2
    exit 2
}

[ $# -ge 2 ] || usage
ACTION=$1
STATE=$(realpath -m -- "$2")
MS_STATE=${3:+$(realpath -m -- "$3")}
[ -n "$STATE" ] && [ "$STATE" != "/" ] || { echo "oauthstack: refusing STATE_DIR '$2'" >&2; exit 2; }
[ "$ACTION" != start ] || [ -n "$MS_STATE" ] || usage

log() { echo "oauthstack: $*" >&2; }

# The authorization server's packages, installed from the lock file into the server's own
# folder by whoever runs the tests (not root), once.
if [ "$ACTION" = start ] && [ ! -d "$SERVER_DIR/node_modules/oidc-provider" ]; then
    if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
        log "the packages of $SERVER_DIR are missing: run 'npm ci --prefix $SERVER_DIR'"
        exit 1
    fi
    log "installing the authorization server's packages (npm ci) into $SERVER_DIR"
    npm ci --prefix "$SERVER_DIR" --no-audit --no-fund >&2 || exit 1
fi

if [ "$(id -u)" -ne 0 ]; then
    # Dovecot and Postfix start as root and drop privileges themselves.
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -- "$0" "$@"
    fi
    log "the servers must be started as root (sudo not found)"
    exit 1
fi

. "$(dirname -- "$(realpath -- "$0")")/servers-lib.sh"

AS_DIR=$STATE/authserver
AS_CONF=$AS_DIR/config.json
DC_DIR=$STATE/dovecot
DC_CONF=$DC_DIR/dovecot.conf
DC_BASE=$DC_DIR/run
DC_LOG=$DC_DIR/dovecot.log
PF_DIR=$STATE/postfix
PF_CONF=$PF_DIR/etc
PF_QUEUE=$PF_DIR/queue
PF_LOG=$PF_DIR/postfix.log
MAIL_BASE=$STATE/mail
TLS_DIR=$STATE/tls

do_stop() {
    [ -d "$STATE" ] || return 0
    local as dc pf pid
    as=$(pid_from_file "$AS_DIR/server.pid" "$AS_CONF")
    dc=$(pid_from_file "$DC_BASE/master.pid" "$DC_CONF")
    pf=$(postfix_master_pid "$PF_QUEUE" "$PF_CONF")
    [ -z "$pf" ] || postfix -c "$PF_CONF" stop >/dev/null 2>&1 || kill -TERM "$pf" 2>/dev/null || true
    for pid in $dc $as; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in $pf $dc $as; do
        wait_gone "$pid" || { kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid" || true; }
    done
    rm -f "$AS_DIR/server.pid" "$DC_BASE/master.pid" "$PF_QUEUE/pid/master.pid"
}

write_authserver_conf() {
    local port=$1 secret=$2 users_json=$3
    mkdir -p "$AS_DIR"
    # The server runs as nobody with a key of its own; its settings hold the passwords.
    install -m 600 -o "$MAIL_UID" -g "$MAIL_GID" "$TLS_DIR/server.key" "$AS_DIR/server.key"
    (umask 077 && cat >"$AS_CONF" <<EOF
{"issuer": "https://127.0.0.1:$port", "port": $port, "cert": "$TLS_DIR/server.crt",
 "key": "$AS_DIR/server.key", "users": $users_json, "introspection_secret": "$secret",
 "ready_file": "$AS_DIR/ready"}
EOF
    )
    chown "$MAIL_UID:$MAIL_GID" "$AS_CONF" "$AS_DIR"
}

write_dovecot_conf() {
    local issuer=$1 secret=$2 pop3=$3 pop3s=$4 imap=$5 imaps=$6
    mkdir -p "$DC_DIR" "$DC_BASE" "$DC_DIR/state"
    cat >"$DC_CONF" <<EOF
# Private POP3 and IMAP server that knows no passwords: every log-on is an access token,
# checked with the authorization server.
base_dir = $DC_BASE
state_dir = $DC_DIR/state
instance_name = pcn-oauth-$(echo -n "$STATE" | md5sum | cut -c1-8)
protocols = pop3 imap
listen = 127.0.0.1
$(dovecot_test_settings "$TLS_DIR" "$DC_LOG" "$MAIL_BASE" "$MAIL_UID" "$MAIL_GID")
# Tokens are taken on the plain ports too, as passwords are by the mail servers.
disable_plaintext_auth = no
auth_mechanisms = xoauth2 oauthbearer
auth_failure_delay = 0
mail_max_userip_connections = 50

passdb {
  driver = oauth2
  mechanisms = xoauth2 oauthbearer
  args = $DC_DIR/oauth2.conf.ext
}
userdb {
  driver = static
  args = uid=$MAIL_UID gid=$MAIL_GID home=$MAIL_BASE/%n
}

service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $pop3
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $pop3s
    ssl = yes
  }
}
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $imap
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $imaps
    ssl = yes
  }
}
$(dovecot_test_services)
EOF
    # Introspection (RFC 7662) of every token: active, and issued to the user who logs on.
    (umask 077 && cat >"$DC_DIR/oauth2.conf.ext" <<EOF
introspection_mode = post
introspection_url = https://dovecot:$secret@127.0.0.1:${issuer##*:}/token/introspection
force_introspection = yes
username_attribute = sub
active_attribute = active
active_value = true
openid_configuration_url = $issuer/.well-known/openid-configuration
tls_ca_cert_file = $TLS_DIR/ca.crt
timeout_msecs = 10000
EOF
    )
    chgrp dovecot "$DC_DIR/oauth2.conf.ext"
    chmod 640 "$DC_DIR/oauth2.conf.ext"
}

# The mail servers' Postfix configuration with this stack's places, users and one SMTP
# port whose AUTH goes to this stack's Dovecot.
write_postfix_conf() {
    local smtp=$1 u
    mkdir -p "$PF_CONF" "$PF_QUEUE" "$PF_DIR/data"
    chmod 755 "$PF_QUEUE"
    chown postfix: "$PF_DIR/data"
    cp "$MS_STATE/postfix/etc/main.cf" "$MS_STATE/postfix/etc/master.cf" "$PF_CONF/"
    local inet
    for inet in $(postconf -c "$PF_CONF" -M | awk '$2 == "inet" { print $1 }'); do
        postconf -c "$PF_CONF" -MX "$inet/inet"
    done
    postconf -c "$PF_CONF" -M "$smtp/inet=$smtp inet n - n - - smtpd"
    postconf -c "$PF_CONF" -e \
        "queue_directory = $PF_QUEUE" "data_directory = $PF_DIR/data" \
        "maillog_file = $PF_LOG" "maillog_file_prefixes = $PF_DIR" \
        "virtual_mailbox_base = $MAIL_BASE" \
        "virtual_mailbox_maps = texthash:$PF_CONF/vmailbox" \
        "virtual_uid_maps = static:$MAIL_UID" "virtual_gid_maps = static:$MAIL_GID" \
        "virtual_alias_domains =" "virtual_alias_maps =" \
        "smtpd_tls_security_level = may" \
        "smtpd_tls_cert_file = $TLS_DIR/server.crt" "smtpd_tls_key_file = $TLS_DIR/server.key" \
        "smtpd_sasl_path = $DC_BASE/auth-postfix"
    : >"$PF_CONF/vmailbox"
    for u in $USERS; do
        echo "$u@$DOMAIN $u/Maildir/" >>"$PF_CONF/vmailbox"
    done
}

# Says what did not start (NAME, its output in FILE) and what the logs say, stops the rest.
fail_start() {
    [ -z "${1:-}" ] || { log "$1 did not start:"; cat "$2" >&2; }
    show_logs
    do_stop
    exit 1
}

show_logs() {
    local f
    for f in "$AS_DIR/server.log" "$DC_LOG" "$PF_LOG"; do
        if [ -f "$f" ]; then
            echo "---- $f (last lines) ----" >&2
            tail -n 30 "$f" >&2
        fi
    done
}

# Waits until the authorization server serves its metadata through the test CA, each POP3
# and IMAP port offers XOAUTH2 and OAUTHBEARER (IMAP with SASL-IR), and Postfix offers both
# (which needs Dovecot's socket).
#   wait_ready ISSUER CA POP3 POP3S IMAP IMAPS SMTP
wait_ready() {
    "$PYTHON" - "$READY_TIMEOUT" "$@" <<'EOF'
import json, socket, ssl, sys, time, urllib.request
timeout, issuer, cafile = float(sys.argv[1]), sys.argv[2], sys.argv[3]
pop3, pop3s, imap, imaps, smtp = (int(a) for a in sys.argv[4:9])
tls = ssl.create_default_context(cafile=cafile)
deadline = time.time() + timeout
MECHS = (b"XOAUTH2", b"OAUTHBEARER")

def connect(port, wrap):
    s = socket.create_connection(("127.0.0.1", port), timeout=5)
    return tls.wrap_socket(s, server_hostname="127.0.0.1") if wrap else s

def metadata_ok():
    with urllib.request.urlopen(issuer + "/.well-known/openid-configuration", timeout=5,
                                context=tls) as r:
        return "device_authorization_endpoint" in json.load(r)

def pop3_ok(port, wrap):
    with connect(port, wrap) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"+OK"):
            return False
        s.sendall(b"CAPA\r\n")
        caps = b""
        while True:
            line = f.readline()
            if not line or line == b".\r\n":
                break
            caps += line
        s.sendall(b"QUIT\r\n")
        return all(m in caps for m in MECHS)

def imap_ok(port, wrap):
    with connect(port, wrap) as s:
        greeting = s.makefile("rb").readline()
        return all(m in greeting for m in MECHS) and b"SASL-IR" in greeting

def smtp_ok():
    with connect(smtp, False) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"220"):
            return False
        s.sendall(b"EHLO ready.check\r\n")
        auth = b""
        while True:
            line = f.readline()
            if not line.startswith(b"250"):
                return False
            if line[4:].upper().startswith(b"AUTH"):
                auth = line
            if line[3:4] == b" ":
                break
        s.sendall(b"QUIT\r\n")
        return all(m in auth for m in MECHS)

last = ""
while time.time() < deadline:
    try:
        if (metadata_ok() and pop3_ok(pop3, False) and pop3_ok(pop3s, True)
                and imap_ok(imap, False) and imap_ok(imaps, True) and smtp_ok()):
            sys.exit(0)
        last = "a server answered but does not offer XOAUTH2 and OAUTHBEARER yet"
    except (OSError, ssl.SSLError, ValueError) as e:
        last = str(e)
    time.sleep(0.1)
print("oauthstack: not ready after %gs: %s" % (timeout, last), file=sys.stderr)
sys.exit(1)
EOF
}

do_start() {
    local started=$SECONDS
    for f in ca.crt server.crt server.key; do
        [ -r "$MS_STATE/tls/$f" ] || { log "$MS_STATE/tls/$f not found: start the mail servers first"; exit 1; }
    done
    [ -f "$MS_STATE/postfix/etc/main.cf" ] || { log "the mail servers' Postfix configuration is missing"; exit 1; }
    do_stop
    rm -rf -- "$STATE"
    umask 022
    mkdir -p "$STATE" "$TLS_DIR" "$MAIL_BASE"
    chmod 755 "$STATE"
    cp "$MS_STATE/tls/ca.crt" "$MS_STATE/tls/server.crt" "$TLS_DIR/"
    install -m 600 "$MS_STATE/tls/server.key" "$TLS_DIR/server.key"

    local as_port pop3 pop3s imap imaps smtp
    read -r as_port pop3 pop3s imap imaps smtp <<<"$(free_ports 6)"
    local issuer=https://127.0.0.1:$as_port secret u pw users_json="{" sep=""
    secret=$(random_password)
    local env_tmp=$STATE/env.tmp
    {
        echo "PCN_OAUTH_HOST=127.0.0.1"
        echo "PCN_OAUTH_ISSUER=$issuer"
        echo "PCN_OAUTH_AUTHORIZATION_ENDPOINT=$issuer/auth"
        echo "PCN_OAUTH_TOKEN_ENDPOINT=$issuer/token"
        echo "PCN_OAUTH_DEVICE_ENDPOINT=$issuer/device/auth"
        echo "PCN_OAUTH_REVOCATION_ENDPOINT=$issuer/token/revocation"
        echo "PCN_OAUTH_CA_FILE=$TLS_DIR/ca.crt"
        echo "PCN_OAUTH_CLIENT_ID=parcelon-test"
        echo "PCN_OAUTH_SHORT_CLIENT_ID=parcelon-test-short"
        echo "PCN_OAUTH_SCOPE=\"$SCOPE\""
        echo "PCN_OAUTH_INTROSPECTION_SECRET=$secret"
        echo "PCN_OAUTH_POP3_PORT=$pop3"
        echo "PCN_OAUTH_POP3S_PORT=$pop3s"
        echo "PCN_OAUTH_IMAP_PORT=$imap"
        echo "PCN_OAUTH_IMAPS_PORT=$imaps"
        echo "PCN_OAUTH_SMTP_PORT=$smtp"
        echo "PCN_OAUTH_MAIL_DOMAIN=$DOMAIN"
        echo "PCN_OAUTH_USER=${USERS%% *}@$DOMAIN"
        echo "PCN_OAUTH_USERS=\"$USERS\""
    } >"$env_tmp"
    for u in $USERS; do
        pw=$(random_password)
        mkdir -p "$MAIL_BASE/$u/Maildir/cur" "$MAIL_BASE/$u/Maildir/new" "$MAIL_BASE/$u/Maildir/tmp"
        echo "PCN_OAUTH_PASSWORD_$u=$pw" >>"$env_tmp"
        echo "PCN_OAUTH_MAILDIR_$u=$MAIL_BASE/$u/Maildir" >>"$env_tmp"
        users_json+="$sep\"$u@$DOMAIN\": \"$pw\""
        sep=", "
    done
    users_json+="}"
    chown -R "$MAIL_UID:$MAIL_GID" "$MAIL_BASE"

    write_authserver_conf "$as_port" "$secret" "$users_json"
    write_dovecot_conf "$issuer" "$secret" "$pop3" "$pop3s" "$imap" "$imaps"
    write_postfix_conf "$smtp"

    setsid setpriv --reuid="$MAIL_UID" --regid="$MAIL_GID" --clear-groups \
        node "$SERVER_DIR/server.js" "$AS_CONF" >"$AS_DIR/server.log" 2>&1 </dev/null &
    echo $! >"$AS_DIR/server.pid"
    dovecot -c "$DC_CONF" >"$DC_DIR/start.out" 2>&1 || fail_start "Dovecot" "$DC_DIR/start.out"
    postfix -c "$PF_CONF" start >"$PF_DIR/start.out" 2>&1 || fail_start "Postfix" "$PF_DIR/start.out"
    wait_ready "$issuer" "$TLS_DIR/ca.crt" "$pop3" "$pop3s" "$imap" "$imaps" "$smtp" || fail_start
    # The passwords and the introspection secret are only good here, but still only for
    # whoever started the stack.
    chmod 600 "$env_tmp"
    [ -z "${SUDO_USER:-}" ] || chown "$SUDO_USER" "$env_tmp"
    mv -f "$env_tmp" "$STATE/env"
    log "authorization server $issuer; POP3 :$pop3 (STLS), POP3S :$pop3s; IMAP :$imap" \
        "(STARTTLS), IMAPS :$imaps; SMTP :$smtp; settings in $STATE/env;" \
        "ready in $((SECONDS - started))s"
}

case $ACTION in
    start) do_start ;;
    stop) do_stop ;;
    *) usage ;;
esac
