# Helpers of the scripts that start private servers for the tests (mailservers.sh,
# oauthstack.sh); sourced, not run.

# The system's interpreter starts fastest; any python3 will do.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3

# True when PID is alive and its command line names FILE: the pid files are ours, but a pid
# may have been reused by an unrelated process since.
pid_is_ours() {
    local pid=$1 needle=$2
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
    tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$needle"
}

# The pid in PIDFILE when that process's command line names NEEDLE, or nothing.
pid_from_file() {
    local pidfile=$1 needle=$2 pid
    [ -f "$pidfile" ] || return 0
    pid=$(head -n1 "$pidfile" 2>/dev/null | tr -d ' ' || true)
    if pid_is_ours "$pid" "$needle"; then echo "$pid"; fi
}

wait_gone() {
    local pid=$1 i
    for i in $(seq 1 100); do
        [ -d "/proc/$pid" ] || return 0
        sleep 0.1
    done
    return 1
}

# Pid of the Postfix master of QUEUE_DIR and CONFIG_DIR, or nothing. Its command line does
# not name the configuration, so the queue directory's lock is the proof of ownership:
# "master -t" fails while a master holds it.
postfix_master_pid() {
    local queue=$1 conf=$2 pid
    [ -f "$queue/pid/master.pid" ] || return 0
    pid=$(head -n1 "$queue/pid/master.pid" 2>/dev/null | tr -d ' ' || true)
    if [ -n "$pid" ] && [ -d "/proc/$pid" ] &&
        ! MAIL_CONFIG=$conf /usr/lib/postfix/sbin/master -t 2>/dev/null; then
        echo "$pid"
    fi
}

# N free ports below 32768: profiles keep ports as signed 16-bit numbers, and the range
# stays clear of the kernel's ephemeral ports (32768 and up), so no outgoing connection
# can take them between this choice and the servers' start. Free on 127.0.0.2 too, where
# the mail servers' Dovecot also listens.
free_ports() {
    "$PYTHON" - "$1" <<'PY'
import random, socket, sys
socks = []
while len(socks) < int(sys.argv[1]):
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", random.randint(20000, 32767)))
        t = socket.socket()
        t.bind(("127.0.0.2", s.getsockname()[1]))
        t.close()
    except OSError:
        s.close()
        continue
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

# Dovecot settings every test server shares: TLS with the certificate in TLS_DIR, its log
# in LOG, the Maildirs under MAIL_BASE owned by UID:GID, the POP3 UIDL form the tests know.
#   dovecot_test_settings TLS_DIR LOG MAIL_BASE UID GID
dovecot_test_settings() {
    cat <<CONF
ssl = yes
ssl_cert = <$1/server.crt
ssl_key = <$1/server.key
ssl_min_protocol = TLSv1.2
log_path = $2
mail_location = maildir:$3/%n/Maildir
first_valid_uid = $4
first_valid_gid = $5
pop3_uidl_format = %08Xu%08Xv
CONF
}

# Dovecot services of a test server: no growing delay after failed log-ons from the same
# address (tests fail them on purpose), and the SASL socket through which Postfix asks
# whether an SMTP client's credentials are right.
dovecot_test_services() {
    cat <<'CONF'
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener auth-postfix {
    mode = 0660
    user = postfix
    group = postfix
  }
}
CONF
}

random_password() {
    head -c 12 /dev/urandom | base64 | tr '+/' '-_'
}
