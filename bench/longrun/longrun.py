#!/usr/bin/env python3
"""The long run: pcneng3 --run with a 1-second interval against the local servers while
this script drops information files into the outbound directory and delivers messages
into the mailbox at random moments, with one SIGKILL of the engine and a restart in the
middle. The profile sends to its own mailbox, so every message comes back in and is filed.

  longrun.py BUILD_DIR [--minutes M] [--seed S] [--wrapper CMD] [--no-kill]

--wrapper runs the engine under a tool (e.g. "heaptrack -o /tmp/ht"); the figures and
signals then go to the engine process itself, not to the tool. --no-kill leaves out the
SIGKILL in the middle, so that a profiler sees one whole run. A wrapper that sets
LD_PRELOAD (heaptrack does) leaves the engine with the allocator's per-thread cache, which
the engine otherwise turns off for itself: its resident figures then creep as they did.

At the end (after the drops stop and the engine has had time to drain) the counts must
match exactly: every information file sent once (renamed .PRC) and filed once, every
delivered message filed once, nothing left on the server, no temporaries left. Resident
memory and open file descriptors of the engine are printed at the start, the middle and
the end. Exits 1 when a count does not match.
"""
import argparse
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import time

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SRC, "bench", "e2e"))
import bench_e2e  # noqa: E402  (its profile and mailbox helpers)
from bench_e2e import load_env, maildir_files  # noqa: E402


def deliver(md, text, n):
    name = f"{int(time.time())}.L{n:06d}.longrun"
    tmp = os.path.join(md, "tmp", name)
    with open(tmp, "wb") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.chown(tmp, 65534, 65534)
    os.rename(tmp, os.path.join(md, "new", name))


def write_settled(path, data):
    """Written under another name, then renamed in: the engine never sees half a file."""
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    old = time.time() - 5  # older than the engine's one-second settling time
    os.utime(tmp, (old, old))
    os.rename(tmp, path)


def profile_text(env, work):
    """The benchmark's profile (user frank, information files in, files out), sending to
    itself and run on a 1-second interval instead of once."""
    return bench_e2e.profile_text(env, work, True, True).replace("AutoExit=-1", "AutoExit=10")


def proc_figures(pid):
    try:
        rss = 0
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return rss, fds
    except OSError:
        return None, None


def memory_parts(pid):
    """Resident memory split as the kernel counts it: anonymous (the heap and the other
    private data) and file-backed (program and library pages as they are touched), KiB."""
    parts = {}
    try:
        for line in open(f"/proc/{pid}/status"):
            key = line.split(":")[0]
            if key in ("RssAnon", "RssFile", "Threads"):
                parts[key] = int(line.split()[1])
    except OSError:
        pass
    heap = heap_resident = None
    try:
        in_heap = False
        for line in open(f"/proc/{pid}/smaps"):
            if re.match(r"[0-9a-f]+-[0-9a-f]+ ", line):
                in_heap = line.rstrip().endswith("[heap]")
                if in_heap:
                    start, end = (int(x, 16) for x in line.split()[0].split("-"))
                    heap = (end - start) // 1024
            elif in_heap and line.startswith("Rss:"):
                heap_resident = int(line.split()[1])
    except OSError:
        pass
    return (parts.get("RssAnon"), parts.get("RssFile"), parts.get("Threads"), heap,
            heap_resident)


def descendants(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            for child in open(f"/proc/{pid}/task/{tid}/children").read().split():
                out.append(int(child))
                out += descendants(int(child))
    except OSError:
        pass
    return out


class Engine:
    def __init__(self, build, penv, work, wrapper):
        self.build, self.penv, self.work, self.wrapper = build, penv, work, wrapper
        self.proc = None

    def start(self):
        log = open(os.path.join(self.work, "engine.stderr"), "ab")
        self.proc = subprocess.Popen(self.wrapper + [os.path.join(self.build, "bin", "pcneng3"),
                                                     "--run"],
                                     env=self.penv, stdout=log, stderr=log)

    @property
    def pid(self):
        """The engine's own process: under a wrapper, the descendant that runs pcneng3."""
        if not self.wrapper:
            return self.proc.pid
        for _ in range(100):
            for p in descendants(self.proc.pid):
                try:
                    if open(f"/proc/{p}/comm").read().strip() == "pcneng3":
                        return p
                except OSError:
                    pass
            time.sleep(0.1)
        return self.proc.pid

    def kill(self):
        os.kill(self.pid, signal.SIGKILL)
        self.proc.wait()

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        try:
            return self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--seed", type=int, default=12)
    ap.add_argument("--wrapper", default="", help="command the engine runs under")
    ap.add_argument("--no-kill", action="store_true", help="no SIGKILL and restart")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    rnd = random.Random(args.seed)

    ms = os.path.join(build, "longrun-mailservers")
    subprocess.run([os.path.join(SRC, "scripts", "mailservers.sh"), "stop", ms],
                   stderr=subprocess.DEVNULL)
    shutil.rmtree(ms, ignore_errors=True)
    subprocess.run([os.path.join(SRC, "scripts", "mailservers.sh"), "start", ms], check=True)
    try:
        return run(args, build, ms, rnd)
    finally:
        subprocess.run([os.path.join(SRC, "scripts", "mailservers.sh"), "stop", ms])


def run(args, build, ms, rnd):
    env = load_env(os.path.join(ms, "env"))
    user = bench_e2e.USER
    md = env["PCN_MAILDIR_" + user]
    address = f"{user}@{env['PCN_MAIL_DOMAIN']}"
    work = os.path.join(build, "longrun")
    shutil.rmtree(work, ignore_errors=True)
    for d in ("in", "out", "data", "config"):
        os.makedirs(os.path.join(work, d))
    penv = dict(os.environ, PARCELON_CONFIG_DIR=os.path.join(work, "config"),
                QT_QPA_PLATFORM="offscreen", **{k: v for k, v in env.items() if k.startswith("PCN_")})
    penv.pop("DISPLAY", None)
    penv.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no bus: --run works without one
    desc = os.path.join(work, "profiles.txt")
    with open(desc, "w") as f:
        f.write(profile_text(env, work))
    subprocess.run([os.path.join(build, "bin", "pcnprofilewriter"), desc], env=penv, check=True,
                   stdout=subprocess.DEVNULL)

    engine = Engine(build, penv, work, shlex.split(args.wrapper))
    engine.start()
    duration = args.minutes * 60
    t0 = time.time()
    figures = []
    sent_ids, delivered_ids = [], []
    killed = False
    restarted = None
    samples, last_sample = [], 0
    time.sleep(2)
    figures.append(("start", *proc_figures(engine.pid)))
    n = 0
    while time.time() - t0 < duration:
        elapsed = time.time() - t0
        if not killed and elapsed >= duration / 2:
            killed = True
            if args.no_kill:
                figures.append(("middle", *proc_figures(engine.pid)))
            else:
                figures.append(("middle (before kill)", *proc_figures(engine.pid)))
                engine.kill()
                print(f"[{elapsed:7.1f}s] SIGKILL; restarting", flush=True)
                engine.start()
                restarted = time.time()
        minute = int((time.time() - t0) // 60)
        if minute > last_sample:
            last_sample = minute
            samples.append((minute, *proc_figures(engine.pid), *memory_parts(engine.pid)))
        if restarted and time.time() - restarted >= 2:
            figures.append(("after restart", *proc_figures(engine.pid)))
            restarted = None
        n += 1
        if rnd.random() < 0.5:
            ident = f"S{n:06d}"
            size = rnd.choice([10, 200, 3000, 40000])
            data = os.path.join(work, "data", ident + ".dat")
            with open(data, "wb") as f:
                f.write(os.urandom(size))
            write_settled(os.path.join(work, "out", ident + ".INF"),
                          f"TO=[{address}]\nFILE=[{data}]\nSUBJECT=[{ident}]\nTEXT=[long run]\n".encode())
            sent_ids.append(ident)
        else:
            ident = f"D{n:06d}"
            body = os.urandom(rnd.choice([10, 500, 20000])).hex().encode()
            msg = (f"From: outside@parcelon.test\r\nTo: {address}\r\nSubject: {ident}\r\n"
                   f"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                   f"--b\r\nContent-Type: text/plain\r\n\r\nlong run\r\n--b\r\n"
                   f"Content-Type: application/octet-stream; name=\"{ident}.bin\"\r\n\r\n").encode()
            deliver(md, msg + body + b"\r\n--b--\r\n", n)
            delivered_ids.append(ident)
        time.sleep(rnd.uniform(0.05, 1.5))
    figures.append(("end of drops", *proc_figures(engine.pid)))

    # Drain: every file sent, every message (including the sent ones coming back) filed.
    expected = len(sent_ids) + len(delivered_ids)
    deadline = time.time() + 600
    while time.time() < deadline:
        results = [f for f in os.listdir(os.path.join(work, "in")) if f.endswith(".RES")]
        if (len(results) >= expected and not maildir_files(md)
                and not [f for f in os.listdir(os.path.join(work, "out")) if f.endswith(".INF")]):
            break
        time.sleep(2)
    time.sleep(3)
    figures.append(("end", *proc_figures(engine.pid)))
    rc = engine.stop()

    inbound = os.listdir(os.path.join(work, "in"))
    outbound = os.listdir(os.path.join(work, "out"))
    filed = {}
    for name in inbound:
        if name.endswith(".RES"):
            text = open(os.path.join(work, "in", name), "rb").read().decode("utf-8", "replace")
            m = re.search(r"Subject: \r\n(\S+)\r\n", text)
            key = m.group(1) if m else "?" + name
            filed[key] = filed.get(key, 0) + 1
    problems = []
    for ident in sent_ids:
        if ident + ".PRC" not in outbound:
            problems.append(f"{ident}: not renamed .PRC")
        if filed.get(ident, 0) != 1:
            problems.append(f"{ident}: filed {filed.get(ident, 0)} times")
    for ident in delivered_ids:
        if filed.get(ident, 0) != 1:
            problems.append(f"{ident}: filed {filed.get(ident, 0)} times")
    extra = set(filed) - set(sent_ids) - set(delivered_ids)
    problems += [f"{k}: filed but never dropped" for k in sorted(extra)]
    left = maildir_files(md)
    if left:
        problems.append(f"{len(left)} messages left on the server")
    temps = [f for f in inbound if re.fullmatch(r"\.pcn-[a-z0-9]{10}\.part", f)]
    if temps:
        problems.append(f"{len(temps)} temporaries left")
    sends = sum(1 for l in open(os.path.join(work, "parcelon.log"), encoding="utf-8", errors="replace")
                if "Message Successfully Sent" in l)

    print(f"\nlong run: {args.minutes:g} min, engine stopped with {rc}")
    print(f"information files dropped: {len(sent_ids)}, messages delivered: {len(delivered_ids)}")
    print(f"'Message Successfully Sent' lines: {sends}; result files: {sum(filed.values())}")
    print(f"{'when':<22} {'RSS (KiB)':>10} {'open fds':>9}")
    for when, rss, fds in figures:
        print(f"{when:<22} {rss!s:>10} {fds!s:>9}")
    print("every minute:")
    # heap: the extent of the main malloc heap (brk); resident: the part of it in memory.
    print(f"{'minute':>6} {'RSS (KiB)':>10} {'anon':>7} {'file':>7} {'fds':>4} {'threads':>7}"
          f" {'heap':>6} {'resident':>8}")
    for m, rss, fds, anon, file, threads, heap, heap_rss in samples:
        print(f"{m:>6} {rss!s:>10} {anon!s:>7} {file!s:>7} {fds!s:>4} {threads!s:>7}"
              f" {heap!s:>6} {heap_rss!s:>8}")
    if problems:
        print(f"{len(problems)} PROBLEMS:")
        for p in problems[:50]:
            print("  " + p)
        return 1
    print("counts match: each file sent once and filed once, each message filed once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
