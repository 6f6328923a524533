#!/usr/bin/python3
"""How soon a launched window answers: from the process's start to the X server's
MapNotify of the application's window, to the answer to the first _NET_WM_PING sent
the moment it maps, and to Stop shown after a click on Play sent at that moment too;
and the longest wait for a ping answer in the window's first six seconds (a ping
every 50 ms, each sent once the last is answered). Only the window's main thread
answers a ping or draws Stop.

Each launch is fresh (settings, documents and browser caches of its own), on a
virtual X server and beside a sound server of its own (as bench/first_help_audio.py
starts them), pinned to CORES; with --busy N, N shells that spin without end run on
each of those cores. The applications given are launched in turn, LAUNCHES times
each (interleaved, so that a machine's load falls on all alike). Give a copy of the
build's bin folder without kov-qz-flanger-help to see the window with the help's
engine never started.

    bench/window_answers.py [--launches 5] [--cores 6,7] [--busy 2] APP [APP ...]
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
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
STRUCTURE_NOTIFY_MASK = 1 << 17
Z_PIXMAP = 2
PLAY = (126, 8, 110, 32)  # the Play button's place in the window, as bench/first_help_audio.py clicks it
WATCHED_SECONDS = 6.0
PING_EVERY = 0.05


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Watch:
    """A connection of its own to the display: hears windows mapped and answers to pings, grabs pixels."""

    def __init__(self, display):
        x = self.x11 = display.x11
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.handle = x.XOpenDisplay(display.name.encode())
        self.root = x.XDefaultRootWindow(self.handle)
        x.XSelectInput(self.handle, self.root, SUBSTRUCTURE_NOTIFY_MASK | STRUCTURE_NOTIFY_MASK)
        x.XSync(ctypes.c_void_p(self.handle), 0)
        self.fd = x.XConnectionNumber(self.handle)
        self.protocols = x.XInternAtom(self.handle, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.handle, b"_NET_WM_PING", 0)
        self.token = 0

    def geometry(self, window):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.x11.XGetGeometry(self.handle, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                     ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return None
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x11.XTranslateCoordinates(self.handle, window, self.root, 0, 0, ctypes.byref(rx), ctypes.byref(ry),
                                       ctypes.byref(child))
        return rx.value, ry.value, w.value, h.value

    def events(self):
        event = (ctypes.c_long * 24)()
        while self.x11.XPending(self.handle):
            self.x11.XNextEvent(self.handle, event)
            yield event

    def wait(self, seconds):
        select.select([self.fd], [], [], seconds)

    def ping(self, window):
        self.token += 1
        message = ClientMessage(type=CLIENT_MESSAGE, send_event=1, window=window, message_type=self.protocols, format=32)
        message.data[0], message.data[1], message.data[2] = self.ping_atom, self.token, window
        self.x11.XSendEvent(self.handle, window, 0, 0, ctypes.byref(message))
        self.x11.XFlush(self.handle)
        return self.token

    def answered(self, event):
        """The token of a ping answer, or None."""
        if event[0] & 0xFFFFFFFF != CLIENT_MESSAGE or event[7] != self.ping_atom:
            return None
        return event[8]

    def pixels(self, x, y, w, h):
        image = self.x11.XGetImage(self.handle, self.root, x, y, w, h, 0xFFFFFFFF, Z_PIXMAP)
        if not image:
            return b""
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * h)
        self.x11.XFree(image.contents.data)
        self.x11.XFree(image)
        return data


def launch_once(app, display, watch, sink, cores, stop_look):
    """Seconds from the start to: window mapped, first ping answered, Stop shown; and the longest ping wait."""
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
        env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=sink.runtime,
                   PULSE_SERVER=f"unix:{sink.socket}", PULSE_SINK="out", HOME=folder,
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CACHE_HOME=os.path.join(folder, "cache"))
        list(watch.events())
        start = time.monotonic()
        process = subprocess.Popen(["taskset", "-c", cores, app], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = mapped = None
        result = dict(mapped=None, ping=None, click=None, longest=None)
        try:
            while mapped is None and process.poll() is None and time.monotonic() - start < 120:
                for event in watch.events():
                    if event[0] & 0xFFFFFFFF == MAP_NOTIFY and event[6] == 0:
                        place = watch.geometry(event[5])
                        if place and place[2] >= 400:
                            window, mapped = event[5], time.monotonic()
                            break
                if mapped is None:
                    watch.wait(0.02)
            if mapped is None:
                return result
            result["mapped"] = mapped - start
            x, y, _, _ = place
            button = (x + PLAY[0], y + PLAY[1], PLAY[2], PLAY[3])
            display.click(button[0] + button[2] // 2, button[1] + button[3] // 2)
            token, sent, waits = watch.ping(window), time.monotonic(), []
            while time.monotonic() - mapped < WATCHED_SECONDS or token is not None or result["click"] is None:
                if time.monotonic() - mapped > 120:
                    break
                for event in watch.events():
                    if token is not None and watch.answered(event) == token:
                        now = time.monotonic()
                        waits.append(now - sent)
                        if result["ping"] is None:
                            result["ping"] = now - start
                        token = None
                now = time.monotonic()
                if token is None and now - mapped < WATCHED_SECONDS and now - sent >= PING_EVERY:
                    token, sent = watch.ping(window), now
                if result["click"] is None and stop_look is not None and watch.pixels(*button) == stop_look:
                    result["click"] = time.monotonic() - start
                watch.wait(0.005)
            result["longest"] = max(waits) if waits else None
            return result
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def stop_button_look(app, display, watch, sink, cores):
    """What the Play button's place shows once Play has been clicked on a settled window."""
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as folder:
        env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=sink.runtime,
                   PULSE_SERVER=f"unix:{sink.socket}", PULSE_SINK="out", HOME=folder)
        list(watch.events())
        process = subprocess.Popen(["taskset", "-c", cores, app], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 120
            place = window = None
            while place is None and time.monotonic() < deadline:
                for event in watch.events():
                    if event[0] & 0xFFFFFFFF == MAP_NOTIFY and event[6] == 0:
                        candidate = watch.geometry(event[5])
                        if candidate and candidate[2] >= 400:
                            place, window = candidate, event[5]
                watch.wait(0.02)
            if place is None:
                return None
            # Settled: the window answers, and a while later still.
            for _ in range(2):
                time.sleep(2)
                token, answered = watch.ping(window), False
                while not answered and time.monotonic() < deadline:
                    answered = any(watch.answered(event) == token for event in watch.events())
                    watch.wait(0.02)
            button = (place[0] + PLAY[0], place[1] + PLAY[1], PLAY[2], PLAY[3])
            play = watch.pixels(*button)
            display.click(button[0] + button[2] // 2, button[1] + button[3] // 2)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                now = watch.pixels(*button)
                if now != play:
                    time.sleep(0.5)
                    if watch.pixels(*button) == now:
                        return now
                time.sleep(0.1)
            return None
        finally:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def label(app):
    """The folder the application lies in, which tells builds apart."""
    return os.path.dirname(app)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("apps", nargs="+")
    parser.add_argument("--launches", type=int, default=5)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--busy", type=int, default=0, help="spinning shells on each core")
    arguments = parser.parse_args()
    apps = [os.path.abspath(app) for app in arguments.apps]
    with tempfile.TemporaryDirectory() as folder:
        sink = Sink(folder)
        display = Display(90 + os.getpid() % 100)
        watch = Watch(display)
        shells = []
        try:
            stop_look = stop_button_look(apps[-1], display, watch, sink, arguments.cores)
            if stop_look is None:
                print("the Stop button was never seen: clicks are not timed", flush=True)
            shells = [subprocess.Popen(["taskset", "-c", core, "sh", "-c", "while :; do :; done"])
                      for core in arguments.cores.split(",") for _ in range(arguments.busy)]
            results = {app: [] for app in apps}
            for n in range(arguments.launches):
                for app in apps:
                    r = launch_once(app, display, watch, sink, arguments.cores, stop_look)
                    results[app].append(r)
                    show = lambda v: "  -   " if v is None else f"{v:6.2f}"  # noqa: E731
                    print(f"{n + 1:3}  {label(app):48}  mapped {show(r['mapped'])}  ping {show(r['ping'])}  "
                          f"click {show(r['click'])}  longest ping wait {show(r['longest'])}", flush=True)
        finally:
            for shell in shells:
                shell.kill()
                shell.wait()
            display.stop()
            sink.stop()
    print(f"seconds from the process's start, {arguments.busy} busy shells a core on {arguments.cores}, "
          f"load {os.getloadavg()[0]:.1f} (medians; least-most)")
    for app, rows in results.items():
        parts = []
        for key, name in (("mapped", "mapped"), ("ping", "first ping answered"), ("click", "Stop shown"),
                          ("longest", "longest ping wait")):
            got = sorted(r[key] for r in rows if r[key] is not None)
            parts.append(f"{name} {statistics.median(got):.2f} ({got[0]:.2f}-{got[-1]:.2f})" if got else f"{name} -")
        print(f"  {label(app):48}  " + ";  ".join(parts))


if __name__ == "__main__":
    main()
