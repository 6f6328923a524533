#!/usr/bin/python3
"""How long a launch takes until the window is on screen: from the process's start
to the X server's MapNotify of the application's window (the first window of 400
pixels or more across that is mapped), on a virtual X server of its own, with a
sound server of its own (as bench/first_help_audio.py starts them), fresh settings,
documents and browser caches for each launch.

The applications given are launched in turn, LAUNCHES times each (interleaved, so
that a machine's load falls on all alike), pinned to CORES; with --busy N, N shells
that spin without end run on each of those cores beside them.

    bench/launch_to_window.py [--launches 5] [--cores 0,1] [--busy 2] APP [APP ...]
"""
import argparse
import ctypes
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from first_help_audio import Display, Sink  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch:
    """A connection of its own to the display that hears every top-level window mapped."""

    def __init__(self, display):
        self.x11 = display.x11
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x11.XPending.argtypes = [ctypes.c_void_p]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.handle = self.x11.XOpenDisplay(display.name.encode())
        self.x11.XSelectInput(self.handle, self.x11.XDefaultRootWindow(self.handle), SUBSTRUCTURE_NOTIFY_MASK)
        self.x11.XSync(ctypes.c_void_p(self.handle), 0)
        self.fd = self.x11.XConnectionNumber(self.handle)

    def width(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        ok = self.x11.XGetGeometry(self.handle, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        return w.value if ok else 0

    def drain(self):
        event = (ctypes.c_long * 24)()
        while self.x11.XPending(self.handle):
            self.x11.XNextEvent(self.handle, event)

    def wait_for_window(self, process, seconds=120):
        """The monotonic time of the MapNotify of a wide window, or None."""
        event = (ctypes.c_long * 24)()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and process.poll() is None:
            while self.x11.XPending(self.handle):
                self.x11.XNextEvent(self.handle, event)
                if event[0] & 0xFFFFFFFF == MAP_NOTIFY and event[6] == 0:  # not override-redirect
                    if self.width(event[5]) >= 400:
                        return time.monotonic()
            select.select([self.fd], [], [], 0.05)
        return None


def label(app):
    """The application's name and the folder it lies in, which tells builds apart."""
    return os.path.join(os.path.basename(os.path.dirname(app)), os.path.basename(app))


def launch_once(app, display, watch, sink, cores):
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
        env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=sink.runtime,
                   PULSE_SERVER=f"unix:{sink.socket}", HOME=folder, XDG_CONFIG_HOME=os.path.join(folder, "config"),
                   XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        watch.drain()
        start = time.monotonic()
        process = subprocess.Popen(["taskset", "-c", cores, app], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped = watch.wait_for_window(process)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        return None if mapped is None else mapped - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("apps", nargs="+")
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--cores", default="0,1")
    parser.add_argument("--busy", type=int, default=0, help="spinning shells on each core")
    arguments = parser.parse_args()
    apps = [os.path.abspath(app) for app in arguments.apps]
    shells = [subprocess.Popen(["taskset", "-c", core, "sh", "-c", "while :; do :; done"])
              for core in arguments.cores.split(",") for _ in range(arguments.busy)]
    times = {app: [] for app in apps}
    with tempfile.TemporaryDirectory() as folder:
        sink = Sink(folder)
        display = Display(90 + os.getpid() % 100)
        watch = MapWatch(display)
        try:
            for n in range(arguments.launches):
                for app in apps:
                    seconds = launch_once(app, display, watch, sink, arguments.cores)
                    times[app].append(seconds)
                    print(f"{n + 1:3}  {label(app):40}  "
                          + ("no window" if seconds is None else f"{seconds:6.2f} s"), flush=True)
        finally:
            for shell in shells:
                shell.kill()
                shell.wait()
            display.stop()
            sink.stop()
    load = os.getloadavg()[0]
    print(f"process start -> window mapped, {arguments.busy} busy shells a core on {arguments.cores}, load {load:.1f}")
    for app, seconds in times.items():
        got = sorted(s for s in seconds if s is not None)
        if got:
            print(f"  {label(app):40}  median {statistics.median(got):5.2f} s  "
                  f"least {got[0]:5.2f}  most {got[-1]:5.2f}  ({', '.join(f'{s:.2f}' for s in seconds if s)})")


if __name__ == "__main__":
    main()
