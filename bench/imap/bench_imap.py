#!/usr/bin/env python3
"""Fetching and filing over IMAP beside POP3 and beside fetchmail (user frank).

  bench_imap.py BUILD_DIR [--count N] [--kib K] [--runs R] [--pushes P]

The same N messages (K KiB attachment each) are put into the Maildir before each run and
fetched and filed in one pass of pcneng3 over POP3, then over IMAP (deleted after filing,
and moved to a folder), and by fetchmail over IMAP delivering through procmail into a
Maildir followed by ripmime on every delivered message, as the end-to-end benchmark does
for POP3. Each figure is the median of R runs, beside the processor time of the client side.

Then push: pcneng3 runs on a one-hour interval idling on the folder, and P messages are
delivered one at a time; the time from a message's arrival in the Maildir to its
attachment file in the inbound directory is printed (median and highest).
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import bench_e2e as e2e  # noqa: E402  (the servers, the Maildir helpers, the profile text)

SRC = e2e.SRC
USER = e2e.USER


def make_messages(stash, n, size, addr):
    import email.message
    os.makedirs(stash)
    for i in range(n):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = f"sender{i}@example.test", addr, f"bench {i}"
        m.set_content(f"message {i}\n")
        m.add_attachment(os.urandom(size), maintype="application", subtype="octet-stream",
                         filename=f"file{i:04d}.bin")
        with open(os.path.join(stash, f"m{i:04d}.eml"), "wb") as f:
            f.write(m.as_bytes(policy=m.policy.clone(linesep="\r\n")))


def profile(env, work, imap, action="Delete"):
    text = e2e.profile_text(env, work, inbound=True, outbound=False)
    if imap:
        text = text.replace(f"Pop3Port={env['PCN_POP3_PORT']}", f"Pop3Port={env['PCN_IMAP_PORT']}")
        text += f"InboundMailProtocol=IMAP\nAfterFiling={action}\n"
    return text


def configure(build, work, text, autoexit=None):
    for d in ("in", "config"):
        os.makedirs(os.path.join(work, d), exist_ok=True)
    if autoexit is not None:
        text = text.replace("AutoExit=-1", f"AutoExit={autoexit}")
    desc = os.path.join(work, "profiles.txt")
    with open(desc, "w") as f:
        f.write(text)
    penv = dict(os.environ, PARCELON_CONFIG_DIR=os.path.join(work, "config"), QT_QPA_PLATFORM="offscreen")
    penv.pop("DISPLAY", None)
    e2e.run([os.path.join(build, "bin", "pcnprofilewriter"), desc], env=penv, stdout=subprocess.DEVNULL)
    return penv


def filed(work):
    return len([x for x in os.listdir(os.path.join(work, "in")) if x.endswith(".TXT")])


def engine_once(build, work, text, md, n):
    penv = configure(build, work, text)
    t0 = time.perf_counter()
    e2e.run([os.path.join(build, "bin", "pcneng3"), "--once"], env=penv)
    t = time.perf_counter() - t0
    if filed(work) != n or e2e.maildir_files(md):
        sys.exit(f"bench: pcneng3 filed {filed(work)} of {n} ({work})")
    return t


def fetchmail_imap(env, work, md, n):
    return e2e.fetchmail_and_ripmime(env, work, md, n, env["PCN_IMAP_PORT"], "imap")


def deliver_one(src, md, i):
    name = f"{int(time.time())}.P{i:05d}.push"
    tmp = os.path.join(md, "tmp", name)
    shutil.copyfile(src, tmp)
    os.chown(tmp, 65534, 65534)
    t0 = time.perf_counter()
    os.rename(tmp, os.path.join(md, "new", name))
    return t0


def push_latency(build, root, env, stash, md, pushes):
    work = os.path.join(root, "push")
    penv = configure(build, work, profile(env, work, imap=True), autoexit="12")
    log = os.path.join(work, "parcelon.log")
    engine = subprocess.Popen([os.path.join(build, "bin", "pcneng3"), "--run"], env=penv)
    try:
        deadline = time.time() + 60
        while time.time() < deadline:
            if os.path.exists(log) and "Waiting For New Mail (IMAP IDLE)" in open(log, encoding="utf-8", errors="replace").read():
                break
            time.sleep(0.05)
        else:
            sys.exit("bench: the engine never began to idle")
        time.sleep(1)  # the catch-up pass after the IDLE began
        sources = sorted(os.listdir(stash))
        lat = []
        for i in range(pushes):
            want = f"file{i:04d}.TXT"
            t0 = deliver_one(os.path.join(stash, sources[i]), md, i)
            path = os.path.join(work, "in", want)
            limit = time.perf_counter() + 30
            while not os.path.exists(path):
                if time.perf_counter() > limit:
                    sys.exit(f"bench: {want} not filed within 30 s")
                time.sleep(0.002)
            lat.append(time.perf_counter() - t0)
            time.sleep(0.3)
        return lat
    finally:
        engine.terminate()
        engine.wait(30)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--kib", type=int, default=100)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--pushes", type=int, default=10)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    root = os.path.join(build, "bench-imap")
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
        n, total = a.count, a.count * a.kib * 1024
        stash = os.path.join(root, "stash")
        make_messages(stash, n, a.kib * 1024, f"{USER}@{env['PCN_MAIL_DOMAIN']}")

        contenders = [
            ("fetch+file: pcneng3 over POP3, one pass", lambda w: engine_once(build, w, profile(env, w, imap=False), md, n)),
            ("fetch+file: pcneng3 over IMAP, delete", lambda w: engine_once(build, w, profile(env, w, imap=True), md, n)),
            ("fetch+file: pcneng3 over IMAP, move", lambda w: engine_once(build, w, profile(env, w, imap=True, action="Move"), md, n)),
            ("fetch+file: fetchmail IMAP+procmail, ripmime", lambda w: fetchmail_imap(env, w, md, n)),
        ]
        times = {name: [] for name, _ in contenders}
        cpu = {name: [] for name, _ in contenders}
        load = os.getloadavg()[0]
        for r in range(a.runs):
            for k, (name, go) in enumerate(contenders):
                e2e.clear(md)
                shutil.rmtree(os.path.join(md, ".Filed"), ignore_errors=True)
                e2e.restore(stash, md)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                times[name].append(go(os.path.join(root, f"run{r}-{k}")))
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                # The client side's own processor time (the server's is not in it): steadier
                # than the wall clock on a busy machine.
                cpu[name].append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
        lat = push_latency(build, root, env, stash, md, a.pushes)

        print()
        print(f"{n} messages, {a.kib} KiB attachment each, local Dovecot, user {USER}, "
              f"median of {a.runs} runs; load average {load:.2f} before, {os.getloadavg()[0]:.2f} after")
        med = {name: statistics.median(t) for name, t in times.items()}
        for name, t in med.items():
            print(e2e.line(name, n, t, total) + f"  client CPU {statistics.median(cpu[name]):5.2f} s"
                  + "   runs: " + " ".join(f"{x:.2f}" for x in times[name]))
        pop3, imap = med[contenders[0][0]], med[contenders[1][0]]
        fm = med[contenders[3][0]]
        print(f"IMAP/POP3 speed ratio {pop3 / imap:.2f} (goal >= 1); "
              f"IMAP vs fetchmail over IMAP {fm / imap:.1f}x (goal 2x)")
        print(f"IDLE push, arrival in the Maildir to attachment file: median {statistics.median(lat) * 1000:.0f} ms, "
              f"highest {max(lat) * 1000:.0f} ms over {len(lat)} messages (goal < 2000 ms)")
    finally:
        subprocess.run([ms_script, "stop", ms])


if __name__ == "__main__":
    main()
