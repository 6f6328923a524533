#!/usr/bin/python3
"""How long the help program and its engine's processes outlive a killed application.

Launches the built application (offscreen, no sound server, fresh settings and
caches), SIGKILLs it DELAY seconds after the launch, and measures from the kill
until nothing the application started still runs: this script makes itself the
subreaper of what the application leaves, so every orphan is seen (and reaped)
here. Each delay LAUNCHES times, the delays interleaved so that the machine's load
falls on all alike. Prints, per delay, what was running at the kill (the help
program, its engine's processes), the time until the application itself was gone
(its own end, which the kernel tells the help program), and the time until the
last of what it started was gone: from the kill, and after the application.

    bench/help_program_lifetime.py [--launches 10] [--delays 0.05,0.25,0.5,1,2.5] [APP]
"""
import argparse
import ctypes
import os
import signal
import statistics
import subprocess
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
GIVE_UP = 60.0


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listing:
                found += [int(child) for child in listing.read().split()]
    except OSError:
        pass
    return found


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] in "ZX"
    except (OSError, IndexError):
        return True


def command(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            return line.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def running(except_pid):
    """What runs below this process, the killed application left out; ended ones reaped."""
    found, todo = [], children(os.getpid())
    while todo:
        pid = todo.pop()
        todo += children(pid)
        if ended(pid):
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
            continue
        if pid != except_pid:
            found.append(pid)
    return found


def launch(app, delay):
    with tempfile.TemporaryDirectory(prefix="kov-lifetime-") as home:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=home, QT_QPA_PLATFORM="offscreen", PULSE_SERVER="unix:/nonexistent",
                   XDG_RUNTIME_DIR=home)
        process = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        at_kill = running(process.pid)
        helper = any("kov-qz-flanger-help" in command(p) for p in at_kill)
        engine = sum("--type=" in command(p) for p in at_kill)
        killed = time.monotonic()
        process.kill()
        process.wait()
        app_gone = time.monotonic() - killed
        while running(process.pid) and time.monotonic() - killed < GIVE_UP:
            time.sleep(0.002)
        lived = time.monotonic() - killed
        for pid in running(process.pid):
            os.kill(pid, signal.SIGKILL)
        return helper, engine, lived, app_gone


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launches", type=int, default=10)
    parser.add_argument("--delays", default="0.05,0.25,0.5,1,2.5")
    parser.add_argument("app", nargs="?", default="build/dev/bin/kov-qz-flanger")
    arguments = parser.parse_args()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise SystemExit("cannot become the subreaper of the application's orphans")
    delays = [float(d) for d in arguments.delays.split(",")]
    results = {d: [] for d in delays}
    for _ in range(arguments.launches):
        for delay in delays:
            results[delay].append(launch(arguments.app, delay))
    print(f"{arguments.app}: {arguments.launches} kills per delay; outlived = from the kill until nothing it started ran")
    print("delay s  help up  engine up  outlived: median  max      over 0.1 s"
          "  app gone: median  max    after the app: median  max")
    for delay in delays:
        rows = results[delay]
        lived = [row[2] for row in rows]
        app = [row[3] for row in rows]
        after = [row[2] - row[3] for row in rows]
        print(f"{delay:7.2f}  {sum(r[0] for r in rows):7d}  {sum(r[1] > 0 for r in rows):9d}  "
              f"{statistics.median(lived):14.3f}  {max(lived):7.3f}  {sum(t > 0.1 for t in lived):4d}"
              f"        {statistics.median(app):14.3f}  {max(app):6.3f}  {statistics.median(after):19.3f}  {max(after):6.3f}")


if __name__ == "__main__":
    main()
