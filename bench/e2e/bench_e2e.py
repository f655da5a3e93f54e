#!/usr/bin/env python3
"""End-to-end throughput through the real local servers (user frank).

  bench_e2e.py BUILD_DIR [--count N] [--kib K]
  bench_e2e.py BUILD_DIR --fetch-only [--count N] [--kib K] [--repeat R] [--engine PCNENG3]

--fetch-only: the messages are put straight into the Maildir (no sending), and only the
fetch cases run: pcneng3 (or the given binary, to compare builds) against the bare POP3
client with and without the synced disk work, R times each, with the engine's peak RSS.

Sending: N information files with K KiB attachments, sent in one pass of pcneng3, against
msmtp started once per message on the same attachments (composed beforehand, so msmtp's
figure does not even include building the MIME message).
Fetching: the same N messages fetched and filed in one pass of pcneng3 (attachment and
result files), against fetchmail delivering through procmail into a Maildir followed by
ripmime on every delivered message.
Prints files/s and MB/s (1 MB = 10^6 bytes of attachment data) for each.

Two bare clients show what the servers and the disk allow on the machine at hand, so the
ratios can be read against a ceiling: a pipelined SMTP client sending the messages msmtp
sent (composed beforehand) over one connection, and a pipelined POP3 client fetching them
(RETR and DELE for all at once), once without writing anything and once doing per message
the disk work that filing needs to lose nothing: two new files written and synced, renamed
into place, the directory synced and a journal line synced.
"""
import argparse
import base64
import email.message
import os
import socket
import shutil
import subprocess
import sys
import time

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
USER = "frank"


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def load_env(path):
    env = {}
    for line in open(path, encoding="utf-8"):
        line = line.strip()
        if "=" in line:
            k, v = line.split("=", 1)
            env[k] = v.strip('"')
    return env


def maildir_files(md):
    return [os.path.join(md, s, n) for s in ("new", "cur") for n in os.listdir(os.path.join(md, s))]


def wait_for(md, count, timeout=300):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if len(maildir_files(md)) >= count:
            return True
        time.sleep(0.1)
    return False


def clear(md):
    for p in maildir_files(md):
        os.remove(p)


def restore(stash, md):
    """Puts the stashed messages back as a delivery agent would: tmp/, then new/."""
    # New names, as a new delivery gets: Dovecot remembers the names it served before.
    stamp = int(time.time())
    for i, n in enumerate(sorted(os.listdir(stash))):
        name = f"{stamp}.R{i:05d}.bench"
        tmp = os.path.join(md, "tmp", name)
        shutil.copyfile(os.path.join(stash, n), tmp)
        os.chown(tmp, 65534, 65534)
        os.rename(tmp, os.path.join(md, "new", name))


def profile_text(env, work, inbound, outbound):
    return f"""[GlobalConfig]
AutoExit=-1
ShowErrorMsgs=0
UseLogFile=1
LogFileName={work}/parcelon.log
[Profile]
Enabled=1
ProfileName=Bench
MailSystem=2
SmtpServer={env['PCN_MAIL_HOST']}
SmtpPort={env['PCN_SMTP_PORT']}
Pop3Server={env['PCN_MAIL_HOST']}
Pop3Port={env['PCN_POP3_PORT']}
MailUserName={USER}
MailPassword=$PCN_PASSWORD_{USER}
FromAddress={USER}@{env['PCN_MAIL_DOMAIN']}
SmtpAuthentication=-1
ServerTimeout=30
ProcessInbound={1 if inbound else 0}
InboundDir={work}/in
CreateAttachmentFiles=1
CreateResultFiles=1
InboundFileType=*.TXT
ResultFileType=*.RES
ProcessOutbound={1 if outbound else 0}
OutboundMode=2
OutboundDir={work}/out
OutboundFileType=*.INF
ProcessedFileType=*.PRC
AddressLine=1
AddressSep1=TO=[
AddressSep2=]
AttachmentLine=2
AttachmentSep1=FILE=[
AttachmentSep2=]
SubjectLine=3
SubjectSep1=SUBJECT=[
SubjectSep2=]
MessageLine=4
MessageSep1=TEXT=[
MessageSep2=]
"""


def engine_pass(build, work, env, inbound, outbound, engine=None, rss=None):
    desc = os.path.join(work, "profiles.txt")
    with open(desc, "w") as f:
        f.write(profile_text(env, work, inbound, outbound))
    penv = dict(os.environ, PARCELON_CONFIG_DIR=os.path.join(work, "config"), QT_QPA_PLATFORM="offscreen")
    penv.pop("DISPLAY", None)
    run([os.path.join(build, "bin", "pcnprofilewriter"), desc], env=penv, stdout=subprocess.DEVNULL)
    t0 = time.perf_counter()
    p = subprocess.Popen([engine or os.path.join(build, "bin", "pcneng3"), "--once"], env=penv)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    t = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit(f"bench: pcneng3 ended with {p.returncode}")
    if rss is not None:
        rss.append(usage.ru_maxrss)  # KiB
    return t


def line(name, files, seconds, nbytes):
    return f"{name:<44} {files:5d} files {seconds:8.2f} s {files / seconds:9.1f} files/s {nbytes / seconds / 1e6:8.2f} MB/s"



def fetchmail_and_ripmime(env, work, md, n, port, protocol):
    """fetchmail over `protocol` hands each message to procmail, then ripmime takes the
    attachments apart: the seconds for all n, which must all have left the mailbox md."""
    local = os.path.join(work, "Maildir")
    for s in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(local, s))
    os.makedirs(os.path.join(work, "files"))
    prc = os.path.join(work, "procmailrc")
    with open(prc, "w") as f:
        f.write(f"MAILDIR={local}/\nDEFAULT={local}/\n")
    frc = os.path.join(work, "fetchmailrc")
    with open(frc, "w") as f:
        f.write(f"set no syslog\npoll {env['PCN_MAIL_HOST']} service {port} protocol {protocol} "
                f"auth password\n  user \"{USER}\" password \"{env[f'PCN_PASSWORD_{USER}']}\" "
                f"is root here\n  sslproto \"\" no keep fetchall\n  mda \"/usr/bin/procmail -m {prc}\"\n")
    os.chmod(frc, 0o600)
    fenv = dict(os.environ, HOME=work, FETCHMAILHOME=work)
    t0 = time.perf_counter()
    with open(os.path.join(work, "fetchmail.log"), "wb") as flog:
        run(["fetchmail", "-f", frc, "--nosyslog", "-v"], env=fenv, stdout=flog, stderr=subprocess.STDOUT)
    delivered = [os.path.join(local, "new", x) for x in sorted(os.listdir(os.path.join(local, "new")))]
    for i, msg in enumerate(delivered):
        out = os.path.join(work, "files", str(i))
        os.makedirs(out)
        run(["ripmime", "-i", msg, "-d", out], stdout=subprocess.DEVNULL)
    t = time.perf_counter() - t0
    if len(delivered) != n or maildir_files(md):
        sys.exit(f"bench: fetchmail delivered {len(delivered)} of {n}")
    return t

def bare_smtp(env, addr, emls):
    """Seconds for a bare client to send the composed messages over one connection: MAIL,
    RCPT and DATA in one write, then the content, waiting for each reply."""
    s = socket.create_connection((env["PCN_MAIL_HOST"], int(env["PCN_SMTP_PORT"])))
    f = s.makefile("rb")

    def reply():
        while True:
            line = f.readline()
            if line[3:4] != b"-":
                if line[:1] not in (b"2", b"3"):
                    sys.exit(f"bench: bare SMTP client got {line!r}")
                return

    datas = []
    for e in emls:
        with open(e, "rb") as fh:
            body = fh.read()
        # Dot-stuffed as on the wire; the composed messages end with CR LF.
        datas.append(body.replace(b"\r\n.", b"\r\n..") + b".\r\n")
    t0 = time.perf_counter()
    reply()
    s.sendall(b"EHLO bench\r\n")
    reply()
    plain = base64.b64encode(f"\0{USER}\0{env[f'PCN_PASSWORD_{USER}']}".encode())
    s.sendall(b"AUTH PLAIN " + plain + b"\r\n")
    reply()
    for d in datas:
        s.sendall(f"MAIL FROM:<{addr}>\r\nRCPT TO:<{addr}>\r\nDATA\r\n".encode())
        reply(), reply(), reply()
        s.sendall(d)
        reply()
    s.sendall(b"QUIT\r\n")
    reply()
    t = time.perf_counter() - t0
    s.close()
    return t


def bare_pop3(env, work, n, synced):
    """Seconds for a bare client to fetch and delete all n messages, RETR and DELE for all
    sent at once; with synced, each message also gets the disk work of filing it."""
    out = os.path.join(work, "files-synced" if synced else "files")
    os.makedirs(out)
    t0 = time.perf_counter()
    s = socket.create_connection((env["PCN_MAIL_HOST"], int(env["PCN_POP3_PORT"])))
    f = s.makefile("rb")
    f.readline()
    s.sendall(f"USER {USER}\r\nPASS {env[f'PCN_PASSWORD_{USER}']}\r\nSTAT\r\n".encode())
    f.readline(), f.readline()
    stat = f.readline().split()
    if stat[0] != b"+OK" or int(stat[1]) != n:
        sys.exit(f"bench: bare POP3 client found {stat!r}, not {n} messages")
    s.sendall(b"".join(f"RETR {i}\r\nDELE {i}\r\n".encode() for i in range(1, n + 1)))
    dfd = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    jfd = os.open(os.path.join(out, ".journal"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    for i in range(n):
        f.readline()
        lines = []
        while True:
            line = f.readline()
            if line == b".\r\n":
                break
            lines.append(line)
        f.readline()  # +OK to DELE
        if synced:
            data = b"".join(lines)
            for name, part in ((f"m{i}.TXT", data[len(data) // 2:]), (f"m{i}.RES", data[:512])):
                tmp = os.path.join(out, ".part-" + name)
                fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
                os.write(fd, part)
                os.fsync(fd)
                os.close(fd)
                os.rename(tmp, os.path.join(out, name))
            os.fsync(dfd)
            os.write(jfd, b"%064x\n" % i)
            os.fsync(jfd)
    s.sendall(b"QUIT\r\n")
    f.readline()
    t = time.perf_counter() - t0
    os.close(dfd)
    os.close(jfd)
    s.close()
    return t


def load():
    return open("/proc/loadavg").read().split()[:3]


def fetch_only(a, build, root, env, md):
    """The fetch cases alone, on messages put straight into the Maildir."""
    n, size = a.count, a.kib * 1024
    addr = f"{USER}@{env['PCN_MAIL_DOMAIN']}"
    stash = os.path.join(root, "stash")
    os.makedirs(stash)
    for i in range(n):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = addr, addr, f"bench {i}"
        m.set_content(f"message {i}\n")
        m.add_attachment(os.urandom(size), maintype="application", subtype="octet-stream",
                         filename=f"file{i:04d}.bin")
        with open(os.path.join(stash, f"m{i:05d}.eml"), "wb") as f:
            f.write(m.as_bytes(policy=m.policy.clone(linesep="\r\n")))
    clear(md)
    print(f"{n} messages, {a.kib} KiB attachment each, local Dovecot, user {USER}, "
          f"engine {a.engine or 'of BUILD_DIR'}")
    for r in range(a.repeat):
        work = os.path.join(root, f"parcelon-fetch{r}")
        for d in ("out", "in", "config"):
            os.makedirs(os.path.join(work, d))
        restore(stash, md)
        la = load()
        rss = []
        t = engine_pass(build, work, env, inbound=True, outbound=False, engine=a.engine, rss=rss)
        filed = len([x for x in os.listdir(os.path.join(work, "in")) if x.endswith(".TXT")])
        if filed != n or maildir_files(md):
            sys.exit(f"bench: parcelon filed {filed} of {n}")
        bare = os.path.join(root, f"bare{r}")
        os.makedirs(bare)
        restore(stash, md)
        t_bare = bare_pop3(env, bare, n, synced=False)
        restore(stash, md)
        t_synced = bare_pop3(env, bare, n, synced=True)
        print(f"run {r}: load {' '.join(la)}")
        print(line("  fetch+file: pcneng3, one pass", n, t, n * size) + f"  peak RSS {rss[0] / 1024:.0f} MiB")
        print(line("  fetch: bare pipelined client, no files", n, t_bare, n * size))
        print(line("  fetch: bare pipelined client, files synced", n, t_synced, n * size))
        print(f"  pcneng3 / bare synced: {t / t_synced:.2f}x")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--kib", type=int, default=100)
    ap.add_argument("--fetch-only", action="store_true")
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--engine", help="the pcneng3 binary to measure (default: BUILD_DIR's)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    root = os.path.join(build, "bench-e2e")
    ms = os.path.join(root, "mailservers")
    ms_script = os.path.join(SRC, "scripts", "mailservers.sh")

    subprocess.run([ms_script, "stop", ms], stderr=subprocess.DEVNULL)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    run([ms_script, "start", ms])
    try:
        env = load_env(os.path.join(ms, "env"))
        os.environ[f"PCN_PASSWORD_{USER}"] = env[f"PCN_PASSWORD_{USER}"]
        md = env[f"PCN_MAILDIR_{USER}"]
        if a.fetch_only:
            fetch_only(a, build, root, env, md)
            return
        addr = f"{USER}@{env['PCN_MAIL_DOMAIN']}"
        n, size = a.count, a.kib * 1024
        total = n * size

        data = os.path.join(root, "data")
        os.makedirs(data)
        names = []
        for i in range(n):
            p = os.path.join(data, f"file{i:04d}.bin")
            with open(p, "wb") as f:
                f.write(os.urandom(size))
            names.append(p)

        # ---- Parcelon sends
        work = os.path.join(root, "parcelon-send")
        for d in ("out", "in", "config"):
            os.makedirs(os.path.join(work, d))
        old = time.time() - 60
        for i, p in enumerate(names):
            inf = os.path.join(work, "out", f"m{i:04d}.INF")
            with open(inf, "w") as f:
                f.write(f"TO=[{addr}]\nFILE=[{p}]\nSUBJECT=[bench {i}]\nTEXT=[message {i}]\n")
            os.utime(inf, (old, old))
        t_send = engine_pass(build, work, env, inbound=False, outbound=True)
        sent = len([x for x in os.listdir(os.path.join(work, "out")) if x.endswith(".PRC")])
        if sent != n or not wait_for(md, n):
            sys.exit(f"bench: parcelon sent {sent} of {n}, {len(maildir_files(md))} delivered")
        stash = os.path.join(root, "stash")
        os.makedirs(stash)
        for p in maildir_files(md):
            shutil.copyfile(p, os.path.join(stash, os.path.basename(p)))

        # ---- Parcelon fetches and files
        work = os.path.join(root, "parcelon-fetch")
        for d in ("out", "in", "config"):
            os.makedirs(os.path.join(work, d))
        t_fetch = engine_pass(build, work, env, inbound=True, outbound=False)
        filed = len([x for x in os.listdir(os.path.join(work, "in")) if x.endswith(".TXT")])
        if filed != n or maildir_files(md):
            sys.exit(f"bench: parcelon filed {filed} of {n}")

        # ---- msmtp, one process per message
        work = os.path.join(root, "msmtp")
        os.makedirs(os.path.join(work, "eml"))
        rc = os.path.join(work, "msmtprc")
        with open(rc, "w") as f:
            f.write(f"account bench\nhost {env['PCN_MAIL_HOST']}\nport {env['PCN_SMTP_PORT']}\n"
                    f"auth plain\nuser {USER}\npassword {env[f'PCN_PASSWORD_{USER}']}\n"
                    f"tls off\nfrom {addr}\naccount default : bench\n")
        os.chmod(rc, 0o600)
        emls = []
        for i, p in enumerate(names):
            m = email.message.EmailMessage()
            m["From"], m["To"], m["Subject"] = addr, addr, f"bench {i}"
            m.set_content(f"message {i}\n")
            with open(p, "rb") as f:
                m.add_attachment(f.read(), maintype="application", subtype="octet-stream",
                                 filename=os.path.basename(p))
            e = os.path.join(work, "eml", f"m{i:04d}.eml")
            with open(e, "wb") as f:
                f.write(m.as_bytes(policy=m.policy.clone(linesep="\r\n")))
            emls.append(e)
        t0 = time.perf_counter()
        for e in emls:
            with open(e, "rb") as f:
                run(["msmtp", "-C", rc, addr], stdin=f)
        t_msmtp = time.perf_counter() - t0
        if not wait_for(md, n):
            sys.exit("bench: msmtp messages not delivered")
        clear(md)

        # ---- fetchmail + procmail into a Maildir, then ripmime
        work = os.path.join(root, "fetchmail")
        restore(stash, md)
        t_fm = fetchmail_and_ripmime(env, work, md, n, env["PCN_POP3_PORT"], "pop3")

        # ---- bare clients: what the servers and the disk allow
        work = os.path.join(root, "bare")
        os.makedirs(work)
        t_bare_send = bare_smtp(env, addr, emls)
        if not wait_for(md, n):
            sys.exit("bench: bare SMTP client's messages not delivered")
        clear(md)
        restore(stash, md)
        t_bare_fetch = bare_pop3(env, work, n, synced=False)
        restore(stash, md)
        t_bare_synced = bare_pop3(env, work, n, synced=True)

        print()
        print(f"{n} messages, {a.kib} KiB attachment each, local Postfix and Dovecot, user {USER}")
        print(line("send: pcneng3, one pass", n, t_send, total))
        print(line("send: msmtp, one process per message", n, t_msmtp, total))
        print(line("fetch+file: pcneng3, one pass", n, t_fetch, total))
        print(line("fetch+file: fetchmail+procmail, then ripmime", n, t_fm, total))
        print(line("send: bare pipelined client, composed before", n, t_bare_send, total))
        print(line("fetch: bare pipelined client, no files", n, t_bare_fetch, total))
        print(line("fetch: bare pipelined client, files synced", n, t_bare_synced, total))
        print(f"send ratio {t_msmtp / t_send:.1f}x msmtp (goal 15x); "
              f"fetch ratio {t_fm / t_fetch:.1f}x fetchmail+procmail+ripmime (goal 5x)")
        print(f"ceilings on this machine: send {t_msmtp / t_bare_send:.1f}x msmtp (bare client); "
              f"fetch {t_fm / t_bare_fetch:.1f}x without files, "
              f"{t_fm / t_bare_synced:.1f}x with the syncs that filing needs")
    finally:
        subprocess.run([ms_script, "stop", ms])


if __name__ == "__main__":
    main()
