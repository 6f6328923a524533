#!/usr/bin/python3
"""How soon the application says that its sound server failed, and what it says.

Runs the application with Play pressed (build/<preset>/bin/kov_play_loop, offscreen)
against a PulseAudio of its own (as bench/dropouts_against_pacat.py starts it), and in
each case measures the time from the server's failure to the application's line:

  killed     the server is killed (SIGKILL) while a loop plays
  stopped    the server is stopped (SIGSTOP) while a loop plays
  silent     the socket is a listener that accepts and never answers, from the start
             (the time is from the first Play's line to the refusal's)
  twice      two losses in one process: Play, the server killed while it plays, the line
             and the alert waited for, the server started again, Play and Stop, the
             server killed again while stopped, Play (the times are from each kill to
             its line, and from that last Play to its line)

Prints each run's time and the output's lines, timed from the failure; for `twice`,
each step and the lines and alerts that came of it.

    bench/server_failures.py [--runs 5] [--preset dev] [--cores 6,7]
"""
import argparse
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time

from dropouts_against_pacat import Server

SAID = ("The sound server is gone", "did not answer", "No audio output device", "The audio output device is gone")
ALERT = "Cannot play the loop"


class Application:
    """The application and its lines, each with the time it came."""

    def __init__(self, command, env):
        self.lines = []
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append((time.monotonic(), line.decode(errors="replace").rstrip("\n")))

    def wait_for(self, texts, timeout, after=0.0):
        """The time of the first line from `after` on holding one of `texts`, or None."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for at, line in list(self.lines):
                if at >= after and any(text in line for text in texts):
                    return at
            time.sleep(0.005)
        return None

    def said(self, since, until=float("inf")):
        """The output's lines, alerts and presses from `since` to `until`, each with its time in ms from `since`."""
        return [f"{1000 * (at - since):+8.0f} ms  {line}" for at, line in self.lines
                if since <= at < until and ("AVAudioEngine" in line or "AUEnginePlayer: Audio engine" in line
                                            or ALERT in line or "PlayLoop:" in line)]

    def press(self):
        """Presses the button the window shows (Play or Stop); the time of the press's line."""
        asked = time.monotonic()
        self.process.send_signal(signal.SIGUSR1)
        return self.wait_for(["PlayLoop: "], 10, after=asked)

    def end(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def app_env(server, folder):
    return dict(server.env, QT_QPA_PLATFORM="offscreen",
                XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))


def failing_server(folder, command, failure):
    """Plays until the server sounds, fails it, and gives the time to the line and the lines."""
    server = Server(folder, realtime=False)
    app = Application(command, app_env(server, folder))
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not server.pipe.take()[0].any():
            time.sleep(0.05)
        time.sleep(1.0)
        failed_at = time.monotonic()
        server.process.send_signal(failure)
        said_at = app.wait_for(SAID, 10)
        return (None if said_at is None else said_at - failed_at), app.said(failed_at)
    finally:
        app.end()
        if failure == signal.SIGSTOP:
            server.process.send_signal(signal.SIGCONT)
        server.process.kill()
        server.process.wait()


def sounds(server, timeout=20):
    """Waits until the sink plays something other than silence."""
    server.pipe.take()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if server.pipe.take()[0].any():
            return True
        time.sleep(0.05)
    return False


def two_losses(folder, command):
    """Two losses of the server in one process: each step, with the lines and alerts that came of it."""
    server = Server(folder, realtime=False)
    app = Application(command, app_env(server, folder))
    steps = []  # (what, its time, the line it waits for or None)
    try:
        if not sounds(server, 60):
            return None, ["the first Play never sounded"]
        time.sleep(1.0)
        killed = time.monotonic()
        server.process.kill()
        server.process.wait()
        steps.append(("kill while playing", killed, app.wait_for(SAID, 10, after=killed)))
        app.wait_for([ALERT], 10, after=killed)
        time.sleep(0.5)
        restarted = time.monotonic()
        server.start()
        steps.append(("server started again", restarted, None))
        played = app.press()
        steps.append((f"Play ({'it sounded' if sounds(server) else 'silent'})", played, None))
        time.sleep(1.0)
        steps.append(("Stop", app.press(), None))
        time.sleep(1.0)
        killed = time.monotonic()
        server.process.kill()
        server.process.wait()
        steps.append(("kill while stopped", killed, None))
        time.sleep(1.0)
        played = app.press()
        steps.append(("Play", played, app.wait_for(SAID, 10, after=played or killed)))
        app.wait_for([ALERT], 5, after=played or killed)
        time.sleep(0.5)
        report = []
        for (what, at, line), following in zip(steps, steps[1:] + [(None, time.monotonic(), None)]):
            taken = "" if line is None else f", its line {1000 * (line - at):.1f} ms after"
            report.append(what + taken)
            report.extend("    " + said for said in app.said(at, following[1]))
        times = [line - at for what, at, line in steps if line is not None]
        times.append(steps[-1][2] - steps[-3][1] if steps[-1][2] else None)  # the second kill to its line
        return times, report
    finally:
        app.end()
        if server.process.poll() is None:
            server.process.kill()
            server.process.wait()


def silent_listener(folder, command):
    """A socket that accepts and never answers: the time from Play to the line."""
    path = os.path.join(folder, "silent")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    accepted = []
    threading.Thread(target=lambda: accepted.extend(listener.accept() for _ in range(8)), daemon=True).start()
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PULSE_", "XDG_RUNTIME"))}
    env.update(QT_QPA_PLATFORM="offscreen", PULSE_SERVER="unix:" + path, HOME=folder,
               XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    app = Application(command, env)
    try:
        started = app.wait_for(["Audio engine starting"], 60)
        said_at = app.wait_for(SAID, 10)
        return (None if said_at is None or started is None else said_at - started), app.said(started or 0)
    finally:
        app.end()
        listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--preset", default="dev")
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--cases", default="killed,stopped,silent,twice", help="which, comma-separated")
    arguments = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    command = ["taskset", "-c", arguments.cores, os.path.join(root, "build", arguments.preset, "bin", "kov_play_loop")]
    cases = {"killed": lambda folder: failing_server(folder, command, signal.SIGKILL),
             "stopped": lambda folder: failing_server(folder, command, signal.SIGSTOP),
             "silent": lambda folder: silent_listener(folder, command),
             "twice": lambda folder: two_losses(folder, command)}
    for name in arguments.cases.split(","):
        times = []
        for run in range(1, arguments.runs + 1):
            with tempfile.TemporaryDirectory() as folder:
                seconds, said = cases[name](folder)
            if name == "twice":
                shown = ", ".join("never said" if t is None else f"{1000 * t:.1f} ms" for t in seconds or [None])
                print(f"{name:8} run {run}: first kill, second Play, second kill to their lines: {shown}")
            else:
                times.append(seconds)
                print(f"{name:8} run {run}: {'never said' if seconds is None else f'{1000 * seconds:7.1f} ms'}")
            for line in said:
                print(f"{'':17}{line}", flush=True)
        heard = sorted(1000 * t for t in times if t is not None)
        if heard:
            print(f"{name:8} {len(heard)} of {len(times)} said, {heard[0]:.0f}–{heard[-1]:.0f} ms", flush=True)


if __name__ == "__main__":
    main()
