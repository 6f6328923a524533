#!/usr/bin/python3
"""Dropouts a minute of the application's output without real-time, beside `pacat`.

Starts a PulseAudio of its own (a runtime folder and home of its own, one pipe sink
read here continuously, as the output's tests do; at real-time priority, as a desktop's
server runs, so that a machine busy elsewhere starves the clients measured rather than
the server) and then, for each round, three
runs one after another, so that what else the machine does falls on all three alike:

  app     the application with Play pressed at its start (build/<preset>/bin/kov_play_loop,
          offscreen), playing a loop through the effect
  pacat   `pacat --latency-msec=85` playing a tone
  width   `pacat` at the width the application ended its run at (what the server granted
          the stream; it adds the sink's share, which pacat's --latency-msec includes)

Each runs under `taskset -c A,B` beside four busy shells on each of those cores, without
real-time scheduling or RealtimeKit: CAP_SYS_NICE dropped, RLIMIT_RTPRIO 0, no system bus.
A dropout is a run of 1 ms or more in which both channels are exactly zero, which is
what the sink writes where a stream ran dry; neither the tone nor the loop has one.

    bench/dropouts_against_pacat.py [--rounds 3] [--seconds 60] [--cores 6,7] [--preset dev]
                                    [--app LABEL=PATH ...] [--plain-server]

With two builds (--app before=/copy/of/bin/kov_play_loop --app after=build/dev/bin/kov_play_loop)
each plays in every round, and pacat runs at each width they ended at. Prints one line per
run (dropouts, dropouts a minute, the longest; the audio thread's time on a core and waiting
for one; the width) and each series at the end.
"""
import argparse
import fcntl
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

import numpy as np

RATE = 48000
GAP_FRAMES = RATE // 1000  # 1 ms
SETTLE = 0.5  # seconds after the first sound before counting
NO_REALTIME = ["setpriv", "--inh-caps=-sys_nice", "--bounding-set=-sys_nice", "prlimit", "--rtprio=0"]
WIDENED = re.compile(r"now holds (\d+) ms")


class Pipe:
    """The pipe sink's FIFO, read as it arrives: every chunk with the time it came."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.lock = threading.Lock()
        self.chunks = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        # Ahead of everything on the machine, so that a reader late on a busy machine never
        # fills the FIFO and holds up the sink.
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(20))
        # A sink that ends closes the FIFO; the next server's sink opens it again.
        while True:
            with open(self.path, "rb", buffering=0) as pipe:
                while True:
                    data = pipe.read(8192)
                    if not data:
                        break
                    with self.lock:
                        self.chunks.append((time.monotonic(), data))

    def take(self):
        """What arrived since the last take, as stereo s16 frames with each frame's arrival time."""
        with self.lock:
            chunks, self.chunks = self.chunks, []
        data = b"".join(d for _, d in chunks)
        times = np.concatenate([np.full(len(d) // 4, t) for t, d in chunks]) if chunks else np.zeros(0)
        frames = np.frombuffer(data[: len(data) // 4 * 4], dtype="<i2").reshape(-1, 2)
        return frames, times[: len(frames)]


class Server:
    def __init__(self, folder, realtime):
        self.folder = folder
        priority = "yes" if realtime else "no"
        runtime = os.path.join(folder, "run")
        home = os.path.join(folder, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(home, ".config", "pulse"))
        open(os.path.join(folder, "client.conf"), "w").close()
        self.pipe = Pipe(os.path.join(folder, "sink"))
        self.socket = os.path.join(runtime, "pulse", "native")
        nowhere = "unix:path=" + os.path.join(folder, "no-bus")
        keep = {k: v for k, v in os.environ.items()
                if not k.startswith(("PULSE_", "DBUS_", "XDG_")) and k not in ("HOME", "DISPLAY", "WAYLAND_DISPLAY")}
        self.env = dict(keep, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        DBUS_SESSION_BUS_ADDRESS=nowhere, DBUS_SYSTEM_BUS_ADDRESS=nowhere,
                        PULSE_SERVER="unix:" + self.socket, PULSE_CLIENTCONFIG=os.path.join(folder, "client.conf"),
                        PULSE_COOKIE=os.path.join(home, ".config", "pulse", "cookie"))
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.command = ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
                        "--use-pid-file=no", f"--realtime={priority}", f"--high-priority={priority}",
                        "--log-target=stderr", "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.socket,
                        f"--load=module-pipe-sink sink_name=captured file={self.pipe.path} format=s16le rate={RATE} "
                        "channels=2 use_system_clock_for_timing=yes"]
        self.start()

    def start(self):
        """Starts the server, also again once it has ended, on the same socket and FIFO."""
        self.process = subprocess.Popen(self.command, env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 20
        while time.time() < deadline:
            if subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.05)
        sys.exit("the sound server did not start; see " + self.log.name)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class BusyShells:
    """Four shells that never sleep on each core."""

    def __init__(self, cores):
        self.shells = [subprocess.Popen(["taskset", "-c", core, "sh", "-c", "while :; do :; done"])
                       for core in cores for _ in range(4)]

    def stop(self):
        for shell in self.shells:
            shell.kill()
        for shell in self.shells:
            shell.wait()


def tone(seconds):
    """A 440 Hz stereo tone that never comes near zero."""
    phase = np.arange(int(RATE * seconds)) * 2 * np.pi * 440 / RATE
    return np.repeat((8000 + 4000 * np.sin(phase)).astype("<i2")[:, None], 2, axis=1)


def write_tone(path, seconds):
    """The tone as a stereo s16 WAV file, for the application to play as its loop."""
    with wave.open(path, "wb") as file:
        file.setnchannels(2)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(tone(seconds).tobytes())


def gaps(frames, times):
    """The runs of stereo zeros of GAP_FRAMES or more: when each came (s) and its length (ms)."""
    silent = np.all(frames == 0, axis=1).astype(np.int8)
    edges = np.diff(np.concatenate(([0], silent, [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    return [(times[a], 1000.0 * (b - a) / RATE) for a, b in zip(starts, ends) if b - a >= GAP_FRAMES]


def audio_thread(pid):
    """The thread that writes to the server: the client library's loop thread, else the process's own."""
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "threaded-ml":
                    return tid
    except OSError:
        return None
    return str(pid)


def schedule_of(pid, tid):
    """The thread's time on a core and waiting for one (ns), and its turns on a core."""
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return [int(v) for v in f.read().split()]
    except (OSError, TypeError):
        return None


class Run:
    """What one run gave: its gaps (time, ms) in the window, its output lines (time, text), and
    its audio thread's time on a core and waiting for one in ms a second and the mean wait in
    ms of a turn; `began` is None when it never sounded."""

    def __init__(self):
        self.began = None
        self.gaps = []
        self.lines = []
        self.schedule = None


def measure(server, seconds, command, env, feed=None, settle_first=60.0):
    """Runs `command` until it has sounded for `seconds`."""
    run = Run()
    server.pipe.take()
    process = subprocess.Popen(command, env=env, stdin=subprocess.PIPE if feed is not None else subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def read():
        for line in process.stdout:
            run.lines.append((time.monotonic(), line.decode(errors="replace").rstrip("\n")))

    def write():
        try:
            while True:
                process.stdin.write(feed)
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=read, daemon=True).start()
    if feed is not None:
        # Seconds of tone in the pipe, so that a feeder late on a busy machine never runs pacat dry.
        fcntl.fcntl(process.stdin.fileno(), fcntl.F_SETPIPE_SZ, 1 << 20)
        threading.Thread(target=write, daemon=True).start()
    collected, times = [], []
    thread, first, last = None, None, None
    deadline = time.monotonic() + settle_first
    try:
        while True:
            time.sleep(0.2)
            frames, arrived = server.pipe.take()
            if run.began is None:
                sounding = np.flatnonzero(np.any(frames != 0, axis=1))
                if len(sounding):
                    run.began = arrived[sounding[0]] + SETTLE
                    thread = audio_thread(process.pid)
                elif time.monotonic() > deadline or process.poll() is not None:
                    break
            collected.append(frames)
            times.append(arrived)
            now = time.monotonic()
            sample = schedule_of(process.pid, thread) if thread else None
            if sample and run.began <= now <= run.began + seconds:
                first = first or (now, sample)
                last = (now, sample)
            if run.began is not None and now > run.began + seconds + 0.3:
                break
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    if run.began is None:
        return run
    if first and last and last[0] > first[0]:
        span = last[0] - first[0]
        cpu, wait, turns = (b - a for a, b in zip(first[1], last[1]))
        run.schedule = (cpu / 1e6 / span, wait / 1e6 / span, wait / 1e6 / max(turns, 1))
    frames, arrived = np.concatenate(collected), np.concatenate(times)
    window = (arrived >= run.began) & (arrived < run.began + seconds)
    run.gaps = gaps(frames[window], arrived[window])
    return run


def describe(run, seconds, since=None):
    """Dropouts, dropouts a minute and the longest, from `since` on where given."""
    found = [ms for at, ms in run.gaps if since is None or at >= since]
    span = seconds if since is None else max(run.began + seconds - max(since, run.began), 1e-9)
    rate = len(found) * 60.0 / span
    return rate, f"{len(found):4} dropouts in {span:4.0f} s, {rate:6.1f} a minute, longest {max(found, default=0):6.1f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--preset", default="dev")
    parser.add_argument("--app", action="append",
                        help="LABEL=PATH of a build's kov_play_loop; more than one runs each in every round")
    parser.add_argument("--loop", help="the loop the application plays (a tone of its own by default)")
    parser.add_argument("--plain-server", action="store_true",
                        help="the server at normal priority, as the tests start it")
    arguments = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    apps = [tuple(a.split("=", 1)) if "=" in a else ("app", a) for a in arguments.app or []]
    apps = [(label, os.path.abspath(path)) for label, path in apps] or \
        [("app", os.path.join(root, "build", arguments.preset, "bin", "kov_play_loop"))]
    cores = arguments.cores.split(",")
    pinned = NO_REALTIME + ["taskset", "-c", arguments.cores]
    series = {}

    with tempfile.TemporaryDirectory() as folder:
        loop = arguments.loop
        if not loop:
            loop = os.path.join(folder, "tone.wav")
            write_tone(loop, 2.0)
        server = Server(folder, realtime=not arguments.plain_server)
        app_env = dict(server.env, QT_QPA_PLATFORM="offscreen", KOV_LOOP=loop,
                       XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"),
                       DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(folder, "no-system-bus"))
        feed = tone(1.0).tobytes()
        pacat = ["pacat", "--playback", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=2"]
        print(f"{arguments.rounds} rounds of {arguments.seconds:g} s on cores {arguments.cores}, four busy shells "
              f"each; server at {'normal' if arguments.plain_server else 'real-time'} priority; "
              + ", ".join(f"{label}: {path}" for label, path in apps), flush=True)
        try:
            for round_ in range(1, arguments.rounds + 1):
                busy = BusyShells(cores)
                runs, widths = [], []
                try:
                    for label, app in apps:
                        run = measure(server, arguments.seconds, pinned + [app], app_env)
                        widened = [(at, int(match.group(1))) for at, line in run.lines
                                   for match in [WIDENED.search(line)] if match]
                        widths.append(widened[-1][1] if widened else 21)
                        runs.append((label, run, widened, f"widened to {[w for _, w in widened]} ms"))
                    for msec in [85] + sorted(set(widths)):
                        run = measure(server, arguments.seconds, pinned + pacat + [f"--latency-msec={msec}"],
                                      server.env, feed=feed)
                        runs.append((f"pacat {msec} ms", run, None, f"{msec} ms"))
                finally:
                    busy.stop()
                for name, run, widened, note in runs:
                    if run.began is None:
                        print(f"round {round_}  {name:26} did not sound; {note}", flush=True)
                        continue
                    rate, said = describe(run, arguments.seconds)
                    series.setdefault(name, []).append(rate)
                    thread = ("audio thread %.1f ms/s on a core, %.1f ms/s waiting, %.2f ms a turn" % run.schedule
                              if run.schedule else "audio thread not seen")
                    print(f"round {round_}  {name:26} {said}; {thread}  ({note})", flush=True)
                    if widened is None:
                        continue
                    realtime = [line for _, line in run.lines if "real-time" in line]
                    print(f"         {'':26} {realtime[0] if realtime else 'no real-time line'}")
                    if widened:
                        rate, said = describe(run, arguments.seconds, since=widened[-1][0] + 0.2)
                        series.setdefault(name + " at its last width", []).append(rate)
                        print(f"         {'at its last width':26} {said}", flush=True)
        finally:
            server.stop()
    print("dropouts a minute:")
    for name, rates in series.items():
        print(f"  {name:40} {', '.join(f'{r:.1f}' for r in rates)}")


if __name__ == "__main__":
    main()
