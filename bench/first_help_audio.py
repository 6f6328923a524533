#!/usr/bin/python3
"""What the first Help costs the audio thread while a loop plays.

Starts a sound server of its own (two pipe sinks read here, a runtime folder of
its own; `pacat` plays a tone at 21 ms on the second beside the application, so
that a gap of the machine's own shows there too) and a virtual X server, then for each of N fresh launches of the built
application (fresh settings, documents and browser caches): Play, two seconds of
playing, Help. Over the 1.5 s before and after the Help click it counts the
audio thread's minor page faults and the times it was seen waiting in state D
(sampled every millisecond), the processes forked from the application's own
process, and the gaps in what the sink played (both channels exactly zero for
5 ms or more, which the sink writes when the stream runs dry).

    bench/first_help_audio.py [build/dev/bin/kov-qz-flanger] [launches]
"""
import ctypes
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 48000
GAP_FRAMES = RATE // 200  # 5 ms
WINDOW = 1.5


class Pipe:
    """A pipe that a sink writes into, read here as it arrives."""

    def __init__(self, path):
        self.path = path
        os.mkfifo(path)
        self.lock = threading.Lock()
        self.chunks = []  # (arrival time, bytes)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with open(self.path, "rb", buffering=0) as pipe:
            while True:
                data = pipe.read(4096)
                if not data:
                    return
                with self.lock:
                    self.chunks.append((time.monotonic(), data))

    def frames_between(self, start, end):
        with self.lock:
            data = b"".join(d for t, d in self.chunks if start <= t < end)
        return np.frombuffer(data[: len(data) // 4 * 4], dtype="<i2").reshape(-1, 2)

    def clear(self):
        with self.lock:
            self.chunks.clear()


class Sink:
    """A sound server of two pipe sinks: `out` for the application, `ref` for a
    reference stream (`pacat` at 21 ms playing a tone that is never zero), which
    tells gaps of the machine from gaps of the application."""

    def __init__(self, folder):
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.out = Pipe(os.path.join(folder, "out.pipe"))
        self.ref = Pipe(os.path.join(folder, "ref.pipe"))
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, HOME=folder)
        sink = f"module-pipe-sink format=s16le rate={RATE} channels=2 use_system_clock_for_timing=yes"
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "-L", f"{sink} file={self.out.path} sink_name=out", "-L", f"{sink} file={self.ref.path} sink_name=ref",
             "-L", "module-native-protocol-unix"], env=self.env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.socket = os.path.join(self.runtime, "pulse", "native")
        deadline = time.time() + 20
        while not os.path.exists(self.socket) and time.time() < deadline:
            time.sleep(0.05)
        self.reference = subprocess.Popen(
            ["pacat", "--playback", "--raw", "--device=ref", "--latency-msec=21", "--format=s16le",
             f"--rate={RATE}", "--channels=2"], env=self.env, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._feed_reference, daemon=True).start()

    def _feed_reference(self):
        phase = np.arange(RATE // 10) * 2 * np.pi * 440 / RATE
        block = np.repeat((8000 + 4000 * np.sin(phase)).astype("<i2")[:, None], 2, axis=1).tobytes()
        try:
            while True:
                self.reference.stdin.write(block)
                self.reference.stdin.flush()
        except (BrokenPipeError, ValueError, OSError):
            pass

    def clear(self):
        self.out.clear()
        self.ref.clear()

    def stop(self):
        self.reference.kill()
        self.reference.wait()
        self.server.terminate()
        self.server.wait()


def gaps(samples):
    """Lengths in ms of the runs of stereo zeros of 5 ms or more."""
    silent = np.all(samples == 0, axis=1).astype(np.int8)
    edges = np.diff(np.concatenate(([0], silent, [0])))
    starts, ends = np.flatnonzero(edges == 1), np.flatnonzero(edges == -1)
    lengths = ends - starts
    return [round(1000 * n / RATE) for n in lengths if n >= GAP_FRAMES]


class Display:
    def __init__(self, number):
        self.name = f":{number}"
        self.server = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "1366x768x24", "-nolisten", "tcp"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        deadline = time.time() + 20
        self.handle = None
        while not self.handle and time.time() < deadline:
            time.sleep(0.1)
            self.handle = self.x11.XOpenDisplay(self.name.encode())
        if not self.handle:
            sys.exit("no X display")

    def click(self, x, y):
        h = ctypes.c_void_p(self.handle)
        self.xtst.XTestFakeMotionEvent(h, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(h, 1, True, 0)
        self.xtst.XTestFakeButtonEvent(h, 1, False, 0)
        self.x11.XFlush(h)

    def window_origin(self, title):
        tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", self.name],
                              capture_output=True, text=True).stdout
        for line in tree.splitlines():
            if f'"{title}"' in line:
                match = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
                if match and int(match.group(1)) >= 400:
                    return int(match.group(3)), int(match.group(4)), int(match.group(1))
        return None

    def stop(self):
        self.server.terminate()
        self.server.wait()


def thread_stat(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # after the name: state is field 3, minflt 10, policy 41
    return fields[0], int(fields[7]), int(fields[38])


def audio_thread(pid):
    """The thread that runs at a real-time policy, else the server stream's loop thread."""
    named = None
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            _, _, policy = thread_stat(pid, tid)
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if policy in (1, 2):
            return tid
        if comm == "threaded-ml":
            named = tid
    return named


def children(pid):
    """The processes forked from `pid`, each as its id and what it runs."""
    found = set()
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                ids = f.read().split()
        except OSError:
            continue
        for child in ids:
            try:
                with open(f"/proc/{child}/cmdline", "rb") as f:
                    words = f.read().split(b"\0")
            except OSError:
                words = [b"?"]
            kind = next((w.decode()[7:] for w in words if w.startswith(b"--type=")), "")
            found.add((child, os.path.basename(words[0].decode()) + (" " + kind if kind else "")))
    return found


def watch(pid, tid, seconds, forked):
    """Minor faults and state-D sightings of the thread over `seconds`; adds new children to `forked`."""
    _, start_faults, _ = thread_stat(pid, tid)
    waits, was_waiting = 0, False
    end = time.monotonic() + seconds
    next_children = 0.0
    while time.monotonic() < end:
        state, faults, _ = thread_stat(pid, tid)
        if state == "D" and not was_waiting:
            waits += 1
        was_waiting = state == "D"
        now = time.monotonic()
        if now >= next_children:
            forked.update(children(pid))
            next_children = now + 0.02
        time.sleep(0.001)
    return faults - start_faults, waits


def launch(app, display, sink, folder):
    env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=sink.runtime,
               PULSE_SERVER=f"unix:{sink.socket}", PULSE_SINK="out", HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
               XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
    log = open(os.path.join(folder, "app.log"), "w+")
    process = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
    deadline = time.time() + 60
    origin = None
    while time.time() < deadline and process.poll() is None:
        log.seek(0)
        if "Performed audio unit connection." in log.read():
            origin = display.window_origin("KOV QZ Flanger")
            if origin:
                break
        time.sleep(0.1)
    return process, log, origin


def one_launch(app, display, sink):
    # The help program may still write its caches there while it ends.
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
        process, log, origin = launch(app, display, sink, folder)
        try:
            if not origin:
                log.seek(0)
                print("".join(log.read().splitlines(True)[-5:]), file=sys.stderr)
                return None
            x, y, width = origin
            time.sleep(1.0)
            display.click(x + 126 + 55, y + 8 + 16)  # Play
            tid = None
            deadline = time.time() + 20
            while not tid and time.time() < deadline:
                time.sleep(0.05)
                tid = audio_thread(process.pid)
            if not tid:
                return None
            time.sleep(2.0)
            forked_before, forked_after = children(process.pid), set()
            sink.clear()
            t0 = time.monotonic()
            before = watch(process.pid, tid, WINDOW, forked_before)
            t1 = time.monotonic()
            display.click(x + width - 236 + 55, y + 8 + 16)  # Help
            forked_after = set(forked_before)
            after = watch(process.pid, tid, WINDOW, forked_after)
            t2 = time.monotonic()
            time.sleep(0.3)  # what was played in the window has reached the pipe
            new = forked_after - forked_before
            return dict(before=before, after=after,
                        forked=len(new), what=sorted(name for _, name in new),
                        gaps_before=gaps(sink.out.frames_between(t0, t1)),
                        gaps_after=gaps(sink.out.frames_between(t1, t2 + 0.2)),
                        reference=gaps(sink.ref.frames_between(t0, t2 + 0.2)),
                        # what both sinks delivered against the time: a reader that fell behind shows here
                        delivered=[round(100 * len(pipe.frames_between(t0, t2)) / (RATE * (t2 - t0)))
                                   for pipe in (sink.out, sink.ref)])
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            log.close()


def main():
    app = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dev/bin/kov-qz-flanger")
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    with tempfile.TemporaryDirectory() as folder:
        sink = Sink(folder)
        display = Display(90 + os.getpid() % 100)
        try:
            print("launch  faults before/after  D before/after  forked at Help  gaps before / after (ms)  pacat's gaps  % delivered")
            for n in range(launches):
                result = one_launch(app, display, sink)
                if result is None:
                    print(f"{n + 1:6}  did not start or play")
                    continue
                print(f"{n + 1:6}  {result['before'][0]:6} / {result['after'][0]:<6}  "
                      f"{result['before'][1]:4} / {result['after'][1]:<4}  {result['forked']:14}  "
                      f"{result['gaps_before']} / {result['gaps_after']}  {result['reference']}  {result['delivered']}  {', '.join(result['what'])}", flush=True)
        finally:
            display.stop()
            sink.stop()


if __name__ == "__main__":
    main()
