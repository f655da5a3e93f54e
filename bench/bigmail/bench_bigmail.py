#!/usr/bin/env python3
"""Peak memory of fetching and filing one large message over POP3 and over IMAP (user frank).

  bench_bigmail.py BUILD_DIR [--mib N ...] [--kind attachment|text] [--limit-mib L]

For each size N (default 200 and 1024 MiB of message text) one message is written straight
into the local Dovecot's Maildir (a base64 attachment of random bytes, generated piece by
piece, or a plain-text body of that size with --kind text) and fetched and filed by one
pass of pcneng3 --once, first over POP3 and then over IMAP. Each line gives the time, the
peak resident memory of the engine (from /usr/bin/time -v) and that peak over the message
size; the goal is under 2. --limit-mib sets the engine's total message size limit
(MaxMessageSizeMB) for the run, 0 leaves the default.
"""
import argparse
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "imap"))
import bench_e2e as e2e  # noqa: E402
import bench_imap as bi  # noqa: E402

SRC = e2e.SRC
USER = e2e.USER


def write_message(md, addr, mib, kind):
    """Writes a message of about `mib` MiB into md/new and returns its size in bytes."""
    name = f"{int(time.time())}.big{mib}.bench"
    tmp = os.path.join(md, "tmp", name)
    target = mib * 1024 * 1024
    with open(tmp, "wb") as f:
        f.write(f"From: big@example.test\r\nTo: {addr}\r\nSubject: big {mib}\r\n".encode())
        f.write(b"MIME-Version: 1.0\r\n")
        if kind == "text":
            f.write(b"Content-Type: text/plain; charset=us-ascii\r\n\r\n")
            line = b"The quick brown fox jumps over the lazy dog, again and again. 0123456789\r\n"
            block = line * 1024
            while f.tell() < target:
                f.write(block)
        else:
            f.write(b'Content-Type: multipart/mixed; boundary="BIG"\r\n\r\n--BIG\r\n'
                    b"Content-Type: text/plain\r\n\r\nbig message\r\n--BIG\r\n"
                    b'Content-Type: application/octet-stream; name="big.bin"\r\n'
                    b"Content-Transfer-Encoding: base64\r\n\r\n")
            chunk = 57 * 1024 * 16  # whole 76-character lines
            while f.tell() < target:
                data = base64.encodebytes(os.urandom(chunk)).replace(b"\n", b"\r\n")
                f.write(data)
            f.write(b"--BIG--\r\n")
        size = f.tell()
    os.chown(tmp, 65534, 65534)
    os.rename(tmp, os.path.join(md, "new", name))
    return size


def timed_pass(build, work, text):
    penv = bi.configure(build, work, text)
    t0 = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-v", os.path.join(build, "bin", "pcneng3"), "--once"],
                       env=penv, stderr=subprocess.PIPE, text=True)
    t = time.perf_counter() - t0
    m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr)
    return t, int(m.group(1)) * 1024 if m else -1


def stop_pass(build, work, text):
    """Runs one pass and sends SIGTERM as soon as the log says the message is being filed;
    returns the seconds from the signal to the engine's exit."""
    penv = bi.configure(build, work, text)
    log = os.path.join(work, "parcelon.log")
    p = subprocess.Popen([os.path.join(build, "bin", "pcneng3"), "--once"], env=penv)
    while p.poll() is None:
        if os.path.exists(log) and "Processing New Message" in open(log, errors="replace").read():
            t0 = time.perf_counter()
            p.send_signal(signal.SIGTERM)
            p.wait()
            return time.perf_counter() - t0
        time.sleep(0.05)
    return -1.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--mib", type=int, nargs="*", default=[200, 1024])
    ap.add_argument("--kind", choices=["attachment", "text"], default="attachment")
    ap.add_argument("--limit-mib", type=int, default=0)
    ap.add_argument("--protocols", nargs="*", default=["POP3", "IMAP"])
    ap.add_argument("--stop", action="store_true",
                    help="send SIGTERM once filing begins and time the stop instead")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    root = os.path.join(build, "bench-bigmail")
    ms = os.path.join(root, "mailservers")
    ms_script = os.path.join(SRC, "scripts", "mailservers.sh")

    subprocess.run([ms_script, "stop", ms], stderr=subprocess.DEVNULL)
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    e2e.run([ms_script, "start", ms])
    try:
        env = e2e.load_env(os.path.join(ms, "env"))
        os.environ[f"PCN_PASSWORD_{USER}"] = env[f"PCN_PASSWORD_{USER}"]
        md = env[f"PCN_MAILDIR_{USER}"]
        addr = f"{USER}@{env['PCN_MAIL_DOMAIN']}"
        for mib in a.mib:
            for proto in a.protocols:
                e2e.clear(md)
                size = write_message(md, addr, mib, a.kind)
                work = os.path.join(root, f"{proto}-{mib}")
                text = bi.profile(env, work, imap=proto == "IMAP")
                if a.limit_mib:
                    text = text.replace("[GlobalConfig]\n",
                                        f"[GlobalConfig]\nMaxMessageSizeMB={a.limit_mib}\n")
                if a.stop:
                    t = stop_pass(build, work, text)
                    left = len(e2e.maildir_files(md))
                    print(f"{proto:<5} {a.kind:<10} message {size / 2**20:8.1f} MiB  stopped "
                          f"{t:6.2f} s after SIGTERM, files {os.listdir(os.path.join(work, 'in'))}, "
                          f"left on server {left}", flush=True)
                    shutil.rmtree(work, ignore_errors=True)
                    continue
                t, peak = timed_pass(build, work, text)
                files = os.listdir(os.path.join(work, "in"))
                filed = sum(os.path.getsize(os.path.join(work, "in", x)) for x in files)
                left = len(e2e.maildir_files(md))
                print(f"{proto:<5} {a.kind:<10} message {size / 2**20:8.1f} MiB  {t:7.1f} s  "
                      f"peak RSS {peak / 2**20:8.1f} MiB  ratio {peak / size:5.2f}  "
                      f"files {len(files)} ({filed / 2**20:.1f} MiB), left on server {left}",
                      flush=True)
                shutil.rmtree(work, ignore_errors=True)
    finally:
        subprocess.run([ms_script, "stop", ms])


if __name__ == "__main__":
    main()
