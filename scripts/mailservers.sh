#!/usr/bin/env bash
# Private POP3 and IMAP (Dovecot) and SMTP (Postfix) servers on 127.0.0.1 for tests, the demo and
# the benchmarks. Everything lives under STATE_DIR; nothing in /etc is read or changed
# except the daemons' own shared programs.
#
#   scripts/mailservers.sh start STATE_DIR   fresh STATE_DIR, free ports, writes STATE_DIR/env
#   scripts/mailservers.sh stop  STATE_DIR   stops the servers started there (idempotent)
#   scripts/mailservers.sh status STATE_DIR  exit 0 while all of them answer
#
# Postfix authenticates SMTP clients through Dovecot's SASL socket, so one user list serves
# both, and delivers into the same Maildirs that Dovecot serves over POP3 and IMAP.
#
# Local mail: the env file names a sendmail command for this Postfix (PCN_SENDMAIL_COMMAND,
# its configuration directory given with -C, which postdrop accepts from root only) and a
# local user (PCN_LOCAL_USER) without a POP3 login, whose Maildir belongs to whoever started
# the servers (through sudo: that user), so a Local Mail profile can read and empty it.
# A bare user name and user@localhost reach the same Maildirs as user@DOMAIN.
#
# TLS: the script makes its own test certificate authority (STATE_DIR/tls/ca.crt, named by
# PCN_TLS_CA_FILE in the env file); its key is thrown away once the server certificate is
# signed. The system's trust store is never touched: clients are handed the CA file.
#   POP3   PCN_POP3_PORT        plain, STLS offered      PCN_POP3S_PORT       TLS from the start
#   IMAP   PCN_IMAP_PORT        plain, STARTTLS offered  PCN_IMAPS_PORT       TLS from the start
#          (IDLE, MOVE and UIDPLUS on, as Dovecot has them)
#   SMTP   PCN_SMTP_PORT        plain, no STARTTLS       PCN_SMTPS_PORT       TLS from the start
#          PCN_SUBMISSION_PORT  STARTTLS required before AUTH (and before any mail)
# A self-signed certificate (PCN_TLS_SELFSIGNED_CERT), signed by no CA, is shown by Dovecot
# on PCN_SELFSIGNED_HOST (127.0.0.2, the POP3 and IMAP ports) and by Postfix on
# PCN_SMTPS_SELFSIGNED_PORT (TLS from the start): a server only a pin can vouch for.
#
# A second family of servers on the same Maildirs and passwords, so that one test case can
# run against several servers:
#   GNU Mailutils  PCN_MU_POP3_PORT (STLS offered), PCN_MU_POP3S_PORT, PCN_MU_IMAP_PORT
#                  (STARTTLS offered), PCN_MU_IMAPS_PORT; test CA certificate. Users log in
#                  with their address (user@DOMAIN); IMAP folders other than INBOX live in
#                  PCN_MU_HOME_<user> (one Maildir each). No MOVE, no UIDPLUS.
#   aiosmtpd       PCN_AIOSMTPD_PORT (STARTTLS offered, AUTH also without it),
#                  PCN_AIOSMTPD_SMTPS_PORT, PCN_AIOSMTPD_NO8BIT_PORT (no 8BITMIME),
#                  PCN_AIOSMTPD_GREYLIST_PORT (first try of a sender/recipient pair: 451);
#                  AUTH LOGIN and PLAIN, names matched case-sensitively. Delivers into the
#                  Maildirs and writes one JSON line per message to PCN_AIOSMTPD_RECORD
#                  (scripts/mailservers-aiosmtpd.py).
set -euo pipefail

USERS="alice bob carol dave erin frank gina hank ivan"
LOCAL_USER=grace
DOMAIN=parcelon.test
MAIL_UID=65534   # nobody: neither daemon delivers or reads mail as root
MAIL_GID=65534   # nogroup
READY_TIMEOUT=${PCN_MAILSERVERS_TIMEOUT:-30}

usage() {
    echo "usage: $0 start|stop|status STATE_DIR" >&2
    exit 2
}

[ $# -eq 2 ] || usage
ACTION=$1
STATE=$(realpath -m -- "$2")
[ -n "$STATE" ] && [ "$STATE" != "/" ] || { echo "mailservers: refusing STATE_DIR '$2'" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
    # Both daemons start as root and drop privileges themselves.
    if command -v sudo >/dev/null 2>&1; then
        exec sudo -- "$0" "$ACTION" "$STATE"
    fi
    echo "mailservers: the mail servers must be started as root (sudo not found)" >&2
    exit 1
fi

DC_DIR=$STATE/dovecot
DC_CONF=$DC_DIR/dovecot.conf
DC_BASE=$DC_DIR/run
DC_LOG=$DC_DIR/dovecot.log
PF_DIR=$STATE/postfix
PF_CONF=$PF_DIR/etc
PF_QUEUE=$PF_DIR/queue
PF_LOG=$PF_DIR/postfix.log
MAIL_BASE=$STATE/mail
MU_DIR=$STATE/mailutils
AIO_DIR=$STATE/aiosmtpd
AIO_SCRIPT=$(dirname -- "$(realpath -- "$0")")/mailservers-aiosmtpd.py
TLS_DIR=$STATE/tls
SELFSIGNED_HOST=127.0.0.2

log() { echo "mailservers: $*" >&2; }

. "$(dirname -- "$(realpath -- "$0")")/servers-lib.sh"

# Pid of our Dovecot master, or nothing.
dovecot_pid() {
    pid_from_file "$DC_BASE/master.pid" "$DC_CONF"
}

postfix_pid() {
    postfix_master_pid "$PF_QUEUE" "$PF_CONF"
}

# Pids of the Mailutils daemons and the aiosmtpd process; each pid file sits beside the
# configuration that the process's command line names.
other_pids() {
    local f pid
    for f in "$MU_DIR/imap4d.pid" "$MU_DIR/pop3d.pid" "$AIO_DIR/aiosmtpd.pid"; do
        [ -f "$f" ] || continue
        pid=$(head -n1 "$f" 2>/dev/null || true)
        if pid_is_ours "$pid" "${f%.pid}.conf"; then echo "$pid"; fi
    done
}

do_stop() {
    [ -d "$STATE" ] || return 0
    local dc pf others pid
    dc=$(dovecot_pid)
    pf=$(postfix_pid)
    others=$(other_pids)
    # All shut down at the same time; each takes a few seconds to let its children go.
    [ -z "$pf" ] || postfix -c "$PF_CONF" stop >/dev/null 2>&1 || kill -TERM "$pf" 2>/dev/null || true
    [ -z "$dc" ] || kill -TERM "$dc" 2>/dev/null || true
    for pid in $others; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in $pf $dc $others; do
        wait_gone "$pid" || { kill -KILL "$pid" 2>/dev/null || true; wait_gone "$pid" || true; }
    done
    rm -f "$DC_BASE/master.pid" "$PF_QUEUE/pid/master.pid" "$MU_DIR"/*.pid "$AIO_DIR"/*.pid
}

# The test CA, a server certificate it signs (for 127.0.0.1, localhost and the mail host
# name) and a self-signed certificate for the second loopback address. Keys are for root
# only: both daemons read them before they drop privileges.
make_certificates() {
    mkdir -p "$TLS_DIR"
    chmod 755 "$TLS_DIR"
    local ca_key=$TLS_DIR/ca.key
    (
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
            -subj "/O=Parcelon tests/CN=Parcelon Test CA" \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" \
            -keyout "$ca_key" -out "$TLS_DIR/ca.crt"
        openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=mail.$DOMAIN" \
            -keyout "$TLS_DIR/server.key" -out "$TLS_DIR/server.csr"
        printf '%s\n' "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" \
            "extendedKeyUsage=serverAuth" \
            "subjectAltName=DNS:mail.$DOMAIN,DNS:localhost,IP:127.0.0.1" >"$TLS_DIR/server.ext"
        openssl x509 -req -in "$TLS_DIR/server.csr" -CA "$TLS_DIR/ca.crt" -CAkey "$ca_key" \
            -CAcreateserial -days 3650 -sha256 -extfile "$TLS_DIR/server.ext" \
            -out "$TLS_DIR/server.crt"
        openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -sha256 \
            -subj "/CN=selfsigned.$DOMAIN" \
            -addext "subjectAltName=DNS:selfsigned.$DOMAIN,IP:$SELFSIGNED_HOST,IP:127.0.0.1" \
            -keyout "$TLS_DIR/selfsigned.key" -out "$TLS_DIR/selfsigned.crt"
    ) 2>"$TLS_DIR/openssl.err" || { cat "$TLS_DIR/openssl.err" >&2; return 1; }
    # Nothing can be signed with this CA any more.
    rm -f "$ca_key" "$TLS_DIR/server.csr" "$TLS_DIR/server.ext" "$TLS_DIR/ca.srl" "$TLS_DIR/openssl.err"
    chmod 644 "$TLS_DIR/ca.crt" "$TLS_DIR/server.crt" "$TLS_DIR/selfsigned.crt"
}

# USER with PASSWORD for Mailutils (crypt hash; the home's INBOX is the Maildir) and
# aiosmtpd (clear, as Dovecot's list has it).
add_other_user() {
    local u=$1 pw=$2 maildir=$3 hash
    hash=$(openssl passwd -6 -stdin <<<"$pw")
    mkdir -p "$MU_DIR/home/$u"
    ln -s "$maildir" "$MU_DIR/home/$u/INBOX"
    echo "$u:$hash:$MAIL_UID:$MAIL_GID::$MU_DIR/home/$u:/bin/false" >>"$MU_DIR/passwd/$DOMAIN"
    echo "$u:$pw" >>"$AIO_DIR/users"
}

write_dovecot_conf() {
    local pop3_port=$1 pop3s_port=$2 imap_port=$3 imaps_port=$4
    mkdir -p "$DC_DIR" "$DC_BASE" "$DC_DIR/state"
    cat >"$DC_CONF" <<EOF
# Private POP3 and IMAP server; nothing here refers to the system's own configuration.
base_dir = $DC_BASE
state_dir = $DC_DIR/state
instance_name = pcn-$(echo -n "$STATE" | md5sum | cut -c1-8)
protocols = pop3 imap
listen = 127.0.0.1, $SELFSIGNED_HOST
# STLS / STARTTLS on the plain ports, POP3S and IMAPS on their own; logging on in the clear
# stays allowed on the plain ports for the tests of plain profiles.
$(dovecot_test_settings "$TLS_DIR" "$DC_LOG" "$MAIL_BASE" "$MAIL_UID" "$MAIL_GID")
disable_plaintext_auth = no
auth_mechanisms = plain login
default_vsz_limit = 4G
# Tests try wrong passwords on purpose; nobody guesses passwords on loopback.
auth_failure_delay = 0

passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%n $DC_DIR/users
}
userdb {
  driver = passwd-file
  args = username_format=%n $DC_DIR/users
}

# A server only a pin can vouch for.
local $SELFSIGNED_HOST {
  ssl_cert = <$TLS_DIR/selfsigned.crt
  ssl_key = <$TLS_DIR/selfsigned.key
}

service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1, $SELFSIGNED_HOST
    port = $pop3_port
  }
  inet_listener pop3s {
    address = 127.0.0.1, $SELFSIGNED_HOST
    port = $pop3s_port
    ssl = yes
  }
}

# IMAP on the same Maildirs. IDLE, MOVE and UIDPLUS are built in.
service imap-login {
  inet_listener imap {
    address = 127.0.0.1, $SELFSIGNED_HOST
    port = $imap_port
  }
  inet_listener imaps {
    address = 127.0.0.1, $SELFSIGNED_HOST
    port = $imaps_port
    ssl = yes
  }
}
# Tests open several sessions of one user at once.
mail_max_userip_connections = 50

$(dovecot_test_services)
EOF
}

write_postfix_conf() {
    local smtp_port=$1 smtps_port=$2 submission_port=$3 selfsigned_port=$4
    mkdir -p "$PF_CONF" "$PF_QUEUE" "$PF_DIR/data"
    chmod 755 "$PF_QUEUE"
    chown postfix: "$PF_DIR/data"
    cat >"$PF_CONF/main.cf" <<EOF
# Private SMTP server: accepts mail for $DOMAIN and stores it in the Maildirs that the
# private Dovecot serves. Nothing is relayed anywhere else.
compatibility_level = 3.6
queue_directory = $PF_QUEUE
data_directory = $PF_DIR/data
maillog_file = $PF_LOG
maillog_file_prefixes = $PF_DIR
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
myhostname = mail.$DOMAIN
mydomain = $DOMAIN
myorigin = $DOMAIN
mydestination =
mynetworks = 127.0.0.0/8
alias_maps =
alias_database =
local_recipient_maps =
local_transport = error:local delivery is disabled
default_transport = error:outside delivery is disabled
relay_transport = error:outside delivery is disabled
relayhost =
biff = no
append_dot_mydomain = no
smtpd_banner = \$myhostname ESMTP
smtpd_peername_lookup = no
smtp_dns_support_level = disabled

virtual_mailbox_domains = $DOMAIN
virtual_mailbox_base = $MAIL_BASE
virtual_mailbox_maps = texthash:$PF_CONF/vmailbox
virtual_uid_maps = texthash:$PF_CONF/vuid, static:$MAIL_UID
virtual_gid_maps = texthash:$PF_CONF/vgid, static:$MAIL_GID
virtual_minimum_uid = 100
# user@localhost, as a local user would write it, is the same mailbox.
virtual_alias_domains = localhost
virtual_alias_maps = texthash:$PF_CONF/valias

# Benchmarks send messages of 100 MB and more.
message_size_limit = 0
mailbox_size_limit = 0
virtual_mailbox_limit = 0
# Never slow down a fast local client.
in_flow_delay = 0
smtpd_error_sleep_time = 0
queue_run_delay = 5s
minimal_backoff_time = 5s
maximal_backoff_time = 30s

# The plain port offers no STARTTLS; the TLS services of master.cf switch it on.
smtpd_tls_security_level = none
smtpd_tls_auth_only = no
smtpd_tls_cert_file = $TLS_DIR/server.crt
smtpd_tls_key_file = $TLS_DIR/server.key
smtpd_tls_mandatory_protocols = >=TLSv1.2
smtpd_tls_protocols = >=TLSv1.2
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = $DC_BASE/auth-postfix
smtpd_sasl_security_options = noanonymous
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject_unauth_destination
smtpd_client_connection_count_limit = 0
smtpd_client_connection_rate_limit = 0
EOF
    cat >"$PF_CONF/master.cf" <<EOF
# service  type  private unpriv chroot wakeup maxproc command
$smtp_port inet  n       -      n      -      -       smtpd
# Submission: no AUTH and no mail before STARTTLS.
$submission_port inet n    -      n      -      -       smtpd
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_auth_only=yes
# SMTPS: TLS from the first byte.
$smtps_port inet n         -      n      -      -       smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
$selfsigned_port inet n    -      n      -      -       smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_security_level=encrypt
  -o smtpd_tls_cert_file=$TLS_DIR/selfsigned.crt
  -o smtpd_tls_key_file=$TLS_DIR/selfsigned.key
tlsmgr     unix  -       -      n      1000?  1       tlsmgr
pickup     unix  n       -      n      60     1       pickup
cleanup    unix  n       -      n      -      0       cleanup
qmgr       unix  n       -      n      300    1       qmgr
rewrite    unix  -       -      n      -      -       trivial-rewrite
bounce     unix  -       -      n      -      0       bounce
defer      unix  -       -      n      -      0       bounce
trace      unix  -       -      n      -      0       bounce
verify     unix  -       -      n      -      1       verify
flush      unix  n       -      n      1000?  0       flush
proxymap   unix  -       -      n      -      -       proxymap
showq      unix  n       -      n      -      -       showq
error      unix  -       -      n      -      -       error
retry      unix  -       -      n      -      -       error
discard    unix  -       -      n      -      -       discard
virtual    unix  -       n      n      -      -       virtual
anvil      unix  -       -      n      -      1       anvil
scache     unix  -       -      n      -      1       scache
postlog    unix-dgram n  -      n      -      1       postlogd
EOF
    : >"$PF_CONF/vmailbox"
    : >"$PF_CONF/valias"
    local u
    for u in $USERS $LOCAL_USER; do
        echo "$u@$DOMAIN $u/Maildir/" >>"$PF_CONF/vmailbox"
        echo "$u@localhost $u@$DOMAIN" >>"$PF_CONF/valias"
    done
    echo "$LOCAL_USER@$DOMAIN $LOCAL_UID" >"$PF_CONF/vuid"
    echo "$LOCAL_USER@$DOMAIN $LOCAL_GID" >"$PF_CONF/vgid"
}

# GNU Mailutils' imap4d and pop3d as daemons of their own (not inetd), each with its
# configuration. Users come from a virtual-domain password file (crypt hashes of the same
# passwords Dovecot has); a user's home holds INBOX, a link to the Maildir Postfix delivers
# to, and the IMAP folders.
#   write_mailutils_conf PROGRAM "PLAIN_PORT TLS_PORT"
write_mailutils_conf() {
    local prog=$1 plain_port tls_port
    read -r plain_port tls_port <<<"$2"
    local extra=""
    # Folders other than INBOX are Maildirs in the home directory; without this block they
    # would be mbox files.
    [ "$prog" != imap4d ] || extra="namespace personal {
  prefix \"\" {
    directory \"\${home}\";
    mailbox-type maildir;
  };
};"
    cat >"$MU_DIR/$prog.conf" <<EOF
# Private $prog; --config-file keeps the site-wide configuration out.
logging { syslog no; }
auth {
  authorization virtdomain;
  authentication generic;
}
virtdomain { passwd-dir $MU_DIR/passwd; }
mode daemon;
foreground yes;
tls {
  ssl-certificate-file $TLS_DIR/server.crt;
  ssl-key-file $MU_DIR/server.key;
}
# The certificate is world-readable on purpose (clients are handed it).
tls-file-checks { cert-file none; }
timeout 120;
# Lock files of the sessions (pop3d) in the state directory, not under /var/lock.
mandatory-locking {
  enable yes;
  lock-directory $MU_DIR/locks;
}
$extra
# STLS / STARTTLS offered on the plain port; TLS from the first byte on the other.
server 127.0.0.1:$plain_port { tls-mode ondemand; }
server 127.0.0.1:$tls_port { tls-mode connection; }
EOF
}

# Runs PROGRAM ARGS... as a daemon of these tests: a session of its own, its output in LOG,
# its pid in PIDFILE.
spawn() {
    local log=$1 pidfile=$2
    shift 2
    setsid "$@" >"$log" 2>&1 </dev/null &
    echo $! >"$pidfile"
}

start_others() {
    local mu_imap=$1 mu_imaps=$2 mu_pop3=$3 mu_pop3s=$4
    local aio=$5 aio_smtps=$6 aio_no8bit=$7 aio_grey=$8
    # Mailutils serves virtual users under its own identity instead of switching to theirs:
    # run as root, it would leave root's files in the Maildirs that Dovecot serves as the
    # mail user. So both daemons run as the mail user, with a copy of the key of their own.
    install -m 600 -o "$MAIL_UID" -g "$MAIL_GID" "$TLS_DIR/server.key" "$MU_DIR/server.key"
    # They switch to the group "mail" before they open a mailbox: that must be theirs.
    local as_mail_user=(setpriv --reuid="$MAIL_UID" --regid=mail --clear-groups)
    spawn "$MU_DIR/imap4d.log" "$MU_DIR/imap4d.pid" \
        "${as_mail_user[@]}" imap4d --config-file="$MU_DIR/imap4d.conf"
    spawn "$MU_DIR/pop3d.log" "$MU_DIR/pop3d.pid" \
        "${as_mail_user[@]}" pop3d --config-file="$MU_DIR/pop3d.conf"
    cat >"$AIO_DIR/aiosmtpd.conf" <<EOF
{"domain": "$DOMAIN", "mail_base": "$MAIL_BASE", "users_file": "$AIO_DIR/users",
 "record": "$AIO_DIR/received.jsonl", "cert": "$TLS_DIR/server.crt",
 "key": "$TLS_DIR/server.key", "uid": $MAIL_UID, "gid": $MAIL_GID,
 "ports": {"starttls": $aio, "smtps": $aio_smtps, "no8bit": $aio_no8bit, "greylist": $aio_grey}}
EOF
    # Written by aiosmtpd as the mail user, read by the tests.
    : >"$AIO_DIR/received.jsonl"
    chown "$MAIL_UID:$MAIL_GID" "$AIO_DIR/received.jsonl"
    chmod 644 "$AIO_DIR/received.jsonl"
    spawn "$AIO_DIR/aiosmtpd.log" "$AIO_DIR/aiosmtpd.pid" \
        /usr/bin/python3 "$AIO_SCRIPT" "$AIO_DIR/aiosmtpd.conf"
}

# Waits until Mailutils lets the readiness user log in over POP3 and IMAP, their TLS ports
# greet through the test CA, and every aiosmtpd port offers AUTH.
#   wait_ready_others CA_FILE MU_POP3 MU_POP3S MU_IMAP MU_IMAPS AIO_SMTPS AIO_PORT...
wait_ready_others() {
    "$PYTHON" - "$READY_TIMEOUT" "$@" <<'EOF'
import os, socket, ssl, sys, time
timeout, cafile = float(sys.argv[1]), sys.argv[2]
pop3, pop3s, imap, imaps, smtps = (int(a) for a in sys.argv[3:8])
smtp_ports = [int(a) for a in sys.argv[8:]]
user, password = os.environ["PCN_READY_USER"], os.environ["PCN_READY_PASSWORD"]
tls = ssl.create_default_context(cafile=cafile)
deadline = time.time() + timeout

def pop3_ok():
    with socket.create_connection(("127.0.0.1", pop3), timeout=5) as s:
        f = s.makefile("rb")
        ok = f.readline().startswith(b"+OK")
        for cmd in (b"USER " + user.encode(), b"PASS " + password.encode()):
            s.sendall(cmd + b"\r\n")
            ok = ok and f.readline().startswith(b"+OK")
        s.sendall(b"QUIT\r\n")
        return ok

def imap_ok():
    with socket.create_connection(("127.0.0.1", imap), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"* OK"):
            return False
        s.sendall(b'r1 LOGIN "' + user.encode() + b'" "' + password.encode() + b'"\r\n')
        while True:
            line = f.readline()
            if not line or line.startswith(b"r1 "):
                break
        s.sendall(b"r2 LOGOUT\r\n")
        return line.startswith(b"r1 OK")

def tls_greets(port, greeting):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with tls.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            return s.makefile("rb").readline().startswith(greeting)

def smtp_ok(port):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"220"):
            return False
        s.sendall(b"EHLO ready.check\r\n")
        auth = False
        while True:
            line = f.readline()
            if not line.startswith(b"250"):
                return False
            auth = auth or line[4:].upper().startswith(b"AUTH")
            if line[3:4] == b" ":
                break
        s.sendall(b"QUIT\r\n")
        return auth

last = ""
while time.time() < deadline:
    try:
        if (all(smtp_ok(p) for p in smtp_ports) and pop3_ok() and imap_ok()
                and tls_greets(pop3s, b"+OK") and tls_greets(imaps, b"* OK")
                and tls_greets(smtps, b"220")):
            sys.exit(0)
        last = "a server answered but is not ready (Mailutils login or aiosmtpd AUTH)"
    except (OSError, ssl.SSLError) as e:
        last = str(e)
    time.sleep(0.1)
print("mailservers: Mailutils or aiosmtpd not ready after %gs: %s" % (timeout, last),
      file=sys.stderr)
sys.exit(1)
EOF
}

show_logs() {
    local f
    for f in "$DC_LOG" "$PF_LOG" "$MU_DIR/imap4d.log" "$MU_DIR/pop3d.log" "$AIO_DIR/aiosmtpd.log"; do
        if [ -f "$f" ]; then
            echo "---- $f (last lines) ----" >&2
            tail -n 30 "$f" >&2
        else
            echo "---- $f: not written ----" >&2
        fi
    done
}

# Waits until a user can log in to Dovecot and Postfix offers AUTH (which needs Dovecot's
# socket), and the TLS ports answer with a certificate the test CA vouches for; the
# submission port must offer STARTTLS and keep AUTH back until TLS is up. USER and
# PASSWORD come through the environment, never the command line.
#   wait_ready POP3 SMTP POP3S SMTPS SUBMISSION CA_FILE IMAP IMAPS
wait_ready() {
    "$PYTHON" - "$@" "$READY_TIMEOUT" <<'EOF'
import os, socket, ssl, sys, time
pop3, smtp, pop3s, smtps, submission = (int(a) for a in sys.argv[1:6])
cafile = sys.argv[6]
imap, imaps = int(sys.argv[7]), int(sys.argv[8])
timeout = float(sys.argv[9])
user, password = os.environ["PCN_READY_USER"], os.environ["PCN_READY_PASSWORD"]
deadline = time.time() + timeout
tls = ssl.create_default_context(cafile=cafile)

def ehlo(f, s):
    s.sendall(b"EHLO ready.check\r\n")
    caps = []
    while True:
        line = f.readline()
        if not line.startswith(b"250"):
            return None
        caps.append(line[4:].strip().upper())
        if line[3:4] == b" ":
            return caps

def tls_greets(port, greeting):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with tls.wrap_socket(raw, server_hostname="127.0.0.1") as s:
            return s.makefile("rb").readline().startswith(greeting)

def submission_ok():
    with socket.create_connection(("127.0.0.1", submission), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"220"):
            return False
        caps = ehlo(f, s)
        if caps is None or b"STARTTLS" not in caps or any(c.startswith(b"AUTH") for c in caps):
            return False
        s.sendall(b"STARTTLS\r\n")
        if not f.readline().startswith(b"220"):
            return False
        with tls.wrap_socket(s, server_hostname="127.0.0.1") as t:
            caps = ehlo(t.makefile("rb"), t)
            t.sendall(b"QUIT\r\n")
            return caps is not None and any(c.startswith(b"AUTH") for c in caps)

def pop3_ok():
    with socket.create_connection(("127.0.0.1", pop3), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"+OK"):
            return False
        s.sendall(b"USER " + user.encode() + b"\r\n")
        if not f.readline().startswith(b"+OK"):
            return False
        s.sendall(b"PASS " + password.encode() + b"\r\n")
        ok = f.readline().startswith(b"+OK")
        s.sendall(b"QUIT\r\n")
        f.readline()
        return ok

def imap_ok():
    with socket.create_connection(("127.0.0.1", imap), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"* OK"):
            return False
        quote = lambda v: b'"' + v.encode().replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'
        s.sendall(b"r1 LOGIN " + quote(user) + b" " + quote(password) + b"\r\n")
        ok = False
        while True:
            line = f.readline()
            if not line or line.startswith(b"r1 "):
                ok = line.startswith(b"r1 OK")
                break
        s.sendall(b"r2 LOGOUT\r\n")
        return ok

def smtp_ok():
    with socket.create_connection(("127.0.0.1", smtp), timeout=5) as s:
        f = s.makefile("rb")
        if not f.readline().startswith(b"220"):
            return False
        s.sendall(b"EHLO ready.check\r\n")
        auth = False
        while True:
            line = f.readline()
            if not line.startswith(b"250"):
                return False
            auth = auth or b"AUTH" in line
            if line[3:4] == b" ":
                break
        s.sendall(b"QUIT\r\n")
        return auth

last = ""
while time.time() < deadline:
    try:
        if (pop3_ok() and smtp_ok() and tls_greets(pop3s, b"+OK")
                and tls_greets(smtps, b"220") and submission_ok()
                and imap_ok() and tls_greets(imaps, b"* OK")):
            sys.exit(0)
        last = "a server answered but is not ready (POP3 or IMAP login, SMTP AUTH or TLS)"
    except (OSError, ssl.SSLError) as e:
        last = str(e)
    time.sleep(0.2)
print("mailservers: servers not ready after %gs: %s" % (timeout, last), file=sys.stderr)
sys.exit(1)
EOF
}

do_start() {
    # A previous run may have left its servers or its files behind: stop and forget both.
    do_stop
    rm -rf -- "$STATE"
    umask 022
    mkdir -p "$STATE"
    chmod 755 "$STATE"

    local pop3_port smtp_port pop3s_port smtps_port submission_port selfsigned_port u
    local imap_port imaps_port mu_imap mu_imaps mu_pop3 mu_pop3s aio aio_smtps aio_no8bit
    local aio_grey
    read -r pop3_port smtp_port pop3s_port smtps_port submission_port selfsigned_port \
        imap_port imaps_port mu_imap mu_imaps mu_pop3 mu_pop3s aio aio_smtps aio_no8bit \
        aio_grey <<<"$(free_ports 16)"
    if ! make_certificates; then
        log "the test certificates could not be made"
        exit 1
    fi

    mkdir -p "$MAIL_BASE"
    local env_tmp=$STATE/env.tmp
    {
        echo "PCN_MAIL_HOST=127.0.0.1"
        echo "PCN_POP3_PORT=$pop3_port"
        echo "PCN_SMTP_PORT=$smtp_port"
        echo "PCN_MAIL_DOMAIN=$DOMAIN"
        echo "PCN_MAIL_USERS=\"$USERS\""
        echo "PCN_POP3S_PORT=$pop3s_port"
        echo "PCN_SMTPS_PORT=$smtps_port"
        echo "PCN_SUBMISSION_PORT=$submission_port"
        echo "PCN_SMTPS_SELFSIGNED_PORT=$selfsigned_port"
        echo "PCN_SELFSIGNED_HOST=$SELFSIGNED_HOST"
        echo "PCN_TLS_CA_FILE=$TLS_DIR/ca.crt"
        echo "PCN_TLS_SELFSIGNED_CERT=$TLS_DIR/selfsigned.crt"
        echo "PCN_IMAP_PORT=$imap_port"
        echo "PCN_IMAPS_PORT=$imaps_port"
        echo "PCN_MU_IMAP_PORT=$mu_imap"
        echo "PCN_MU_IMAPS_PORT=$mu_imaps"
        echo "PCN_MU_POP3_PORT=$mu_pop3"
        echo "PCN_MU_POP3S_PORT=$mu_pop3s"
        echo "PCN_AIOSMTPD_PORT=$aio"
        echo "PCN_AIOSMTPD_SMTPS_PORT=$aio_smtps"
        echo "PCN_AIOSMTPD_NO8BIT_PORT=$aio_no8bit"
        echo "PCN_AIOSMTPD_GREYLIST_PORT=$aio_grey"
        echo "PCN_AIOSMTPD_RECORD=$AIO_DIR/received.jsonl"
    } >"$env_tmp"

    write_dovecot_conf "$pop3_port" "$pop3s_port" "$imap_port" "$imaps_port"
    : >"$DC_DIR/users"
    # Read by Dovecot's auth process, which runs as the dovecot user.
    chgrp dovecot "$DC_DIR/users"
    chmod 640 "$DC_DIR/users"
    # aiosmtpd reads its list as root, before it drops privileges; Mailutils as the mail
    # user (see start_others).
    mkdir -p "$MU_DIR/passwd" "$MU_DIR/home" "$MU_DIR/locks" "$AIO_DIR"
    chmod 700 "$MU_DIR/passwd"
    (umask 077 && : >"$MU_DIR/passwd/$DOMAIN" && : >"$AIO_DIR/users")
    for u in $USERS; do
        local pw
        pw=$(random_password)
        mkdir -p "$MAIL_BASE/$u/Maildir/cur" "$MAIL_BASE/$u/Maildir/new" "$MAIL_BASE/$u/Maildir/tmp"
        echo "$u:{PLAIN}$pw:$MAIL_UID:$MAIL_GID::$MAIL_BASE/$u::" >>"$DC_DIR/users"
        add_other_user "$u" "$pw" "$MAIL_BASE/$u/Maildir"
        echo "PCN_PASSWORD_$u=$pw" >>"$env_tmp"
        echo "PCN_MAILDIR_$u=$MAIL_BASE/$u/Maildir" >>"$env_tmp"
        echo "PCN_MU_HOME_$u=$MU_DIR/home/$u" >>"$env_tmp"
    done
    # A user of its own for the readiness check, so that it never opens a test's mailbox.
    local ready_pw
    ready_pw=$(random_password)
    mkdir -p "$MAIL_BASE/.ready/Maildir/cur" "$MAIL_BASE/.ready/Maildir/new" "$MAIL_BASE/.ready/Maildir/tmp"
    echo "pcnready:{PLAIN}$ready_pw:$MAIL_UID:$MAIL_GID::$MAIL_BASE/.ready::userdb_mail=maildir:$MAIL_BASE/.ready/Maildir" >>"$DC_DIR/users"
    add_other_user pcnready "$ready_pw" "$MAIL_BASE/.ready/Maildir"
    chown -R "$MAIL_UID:$MAIL_GID" "$MU_DIR/home" "$MU_DIR/locks" "$MU_DIR/passwd"
    echo "$ready_pw" >"$DC_DIR/ready.pw"
    chmod 600 "$DC_DIR/ready.pw"
    chown -R "$MAIL_UID:$MAIL_GID" "$MAIL_BASE"

    # The local user's Maildir is the caller's own; Postfix never delivers as root, so
    # root's runs keep the mail user.
    LOCAL_UID=$MAIL_UID
    LOCAL_GID=$MAIL_GID
    if [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" -ge 100 ]; then
        LOCAL_UID=$SUDO_UID
        LOCAL_GID=${SUDO_GID:-$SUDO_UID}
    fi
    mkdir -p "$MAIL_BASE/$LOCAL_USER/Maildir/cur" "$MAIL_BASE/$LOCAL_USER/Maildir/new" \
        "$MAIL_BASE/$LOCAL_USER/Maildir/tmp"
    chown -R "$LOCAL_UID:$LOCAL_GID" "$MAIL_BASE/$LOCAL_USER"
    chmod 700 "$MAIL_BASE/$LOCAL_USER/Maildir"
    {
        echo "PCN_LOCAL_USER=$LOCAL_USER"
        echo "PCN_MAILDIR_$LOCAL_USER=$MAIL_BASE/$LOCAL_USER/Maildir"
        echo "PCN_SENDMAIL_COMMAND=\"/usr/sbin/sendmail -C $PF_CONF -oi -t\""
    } >>"$env_tmp"
    write_postfix_conf "$smtp_port" "$smtps_port" "$submission_port" "$selfsigned_port"
    write_mailutils_conf imap4d "$mu_imap $mu_imaps"
    write_mailutils_conf pop3d "$mu_pop3 $mu_pop3s"

    if ! dovecot -c "$DC_CONF" 2>"$DC_DIR/start.err"; then
        log "Dovecot did not start:"
        cat "$DC_DIR/start.err" >&2
        show_logs
        do_stop
        exit 1
    fi
    if ! postfix -c "$PF_CONF" start >"$PF_DIR/start.out" 2>&1; then
        log "Postfix did not start:"
        cat "$PF_DIR/start.out" >&2
        show_logs
        do_stop
        exit 1
    fi
    start_others "$mu_imap" "$mu_imaps" "$mu_pop3" "$mu_pop3s" "$aio" "$aio_smtps" \
        "$aio_no8bit" "$aio_grey"
    if ! PCN_READY_USER=pcnready PCN_READY_PASSWORD=$ready_pw wait_ready "$pop3_port" "$smtp_port" \
        "$pop3s_port" "$smtps_port" "$submission_port" "$TLS_DIR/ca.crt" "$imap_port" \
        "$imaps_port" ||
        ! PCN_READY_USER=pcnready@$DOMAIN PCN_READY_PASSWORD=$ready_pw wait_ready_others \
            "$TLS_DIR/ca.crt" "$mu_pop3" "$mu_pop3s" "$mu_imap" "$mu_imaps" "$aio_smtps" \
            "$aio" "$aio_no8bit" "$aio_grey"; then
        show_logs
        do_stop
        exit 1
    fi
    # Readers see either no env file or a complete one.
    # The passwords are only good for these servers, but still only for whoever started them.
    chmod 600 "$env_tmp"
    [ -z "${SUDO_USER:-}" ] || chown "$SUDO_USER" "$env_tmp"
    mv -f "$env_tmp" "$STATE/env"
    log "POP3 on 127.0.0.1:$pop3_port (STLS), POP3S :$pop3s_port; IMAP :$imap_port (STARTTLS)," \
        "IMAPS :$imaps_port; SMTP :$smtp_port," \
        "SMTPS :$smtps_port, submission (STARTTLS) :$submission_port;" \
        "Mailutils POP3 :$mu_pop3, POP3S :$mu_pop3s, IMAP :$mu_imap, IMAPS :$mu_imaps;" \
        "aiosmtpd :$aio (STARTTLS), SMTPS :$aio_smtps, no 8BITMIME :$aio_no8bit," \
        "greylisting :$aio_grey; test CA $TLS_DIR/ca.crt; settings in $STATE/env"
}

envval() {
    sed -n "s/^$1=//p" "$STATE/env"
}

do_status() {
    [ -f "$STATE/env" ] || return 1
    READY_TIMEOUT=2 PCN_READY_USER=pcnready PCN_READY_PASSWORD=$(cat "$DC_DIR/ready.pw") \
        wait_ready "$(envval PCN_POP3_PORT)" "$(envval PCN_SMTP_PORT)" \
        "$(envval PCN_POP3S_PORT)" "$(envval PCN_SMTPS_PORT)" \
        "$(envval PCN_SUBMISSION_PORT)" "$TLS_DIR/ca.crt" "$(envval PCN_IMAP_PORT)" \
        "$(envval PCN_IMAPS_PORT)" &&
        READY_TIMEOUT=2 PCN_READY_USER=pcnready@$DOMAIN \
            PCN_READY_PASSWORD=$(cat "$DC_DIR/ready.pw") wait_ready_others "$TLS_DIR/ca.crt" \
            "$(envval PCN_MU_POP3_PORT)" "$(envval PCN_MU_POP3S_PORT)" \
            "$(envval PCN_MU_IMAP_PORT)" "$(envval PCN_MU_IMAPS_PORT)" \
            "$(envval PCN_AIOSMTPD_SMTPS_PORT)" "$(envval PCN_AIOSMTPD_PORT)" \
            "$(envval PCN_AIOSMTPD_NO8BIT_PORT)" "$(envval PCN_AIOSMTPD_GREYLIST_PORT)"
}

case $ACTION in
    start) do_start ;;
    stop) do_stop ;;
    status) do_status ;;
    *) usage ;;
esac
