#!/usr/bin/python3
"""Twenty Plays in one process on a busy machine: the width each starts at, and its gaps.

Starts a PulseAudio of its own with one pipe sink read here continuously (as
bench/dropouts_against_pacat.py does), then the application with Play pressed
(build/<preset>/bin/kov_play_loop, offscreen) pressing Stop after 1.5 s and Play again
a second later, `--plays` times, under `taskset -c A,B` beside four busy shells on each
of those cores. With `--no-realtime` it runs as that script does: CAP_SYS_NICE dropped,
RLIMIT_RTPRIO 0, no system bus.

Each Play is a stretch of sound between silences of half a second or more. For each it
prints the width the output started at (the last "now holds N ms" line before it, the
output's first width before any) and the gaps in its sound (runs of 1 ms or more of
stereo zeros: where a stream ran dry, the sink writes zeros).

    bench/plays_on_a_busy_machine.py [--plays 20] [--cores 6,7] [--preset dev] [--no-realtime]
"""
import argparse
import os
import signal
import subprocess
import tempfile
import threading
import time

import numpy as np

from dropouts_against_pacat import NO_REALTIME, RATE, WIDENED, BusyShells, Server, gaps, write_tone

PLAY_SECONDS = 1.5
PAUSE_SECONDS = 1.0
STARTING_WIDTH_MS = 21
QUIET = RATE // 2  # the silence that parts two Plays


def plays_in(frames, times):
    """The stretches of sound between silences of QUIET frames or more: (first, end) indices."""
    sounding = np.flatnonzero(np.any(frames != 0, axis=1))
    if not len(sounding):
        return []
    breaks = np.flatnonzero(np.diff(sounding) >= QUIET)
    starts = np.concatenate(([sounding[0]], sounding[breaks + 1]))
    ends = np.concatenate((sounding[breaks] + 1, [sounding[-1] + 1]))
    return list(zip(starts, ends))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--plays", type=int, default=20)
    parser.add_argument("--cores", default="6,7")
    parser.add_argument("--preset", default="dev")
    parser.add_argument("--no-realtime", action="store_true")
    arguments = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    app = os.path.join(root, "build", arguments.preset, "bin", "kov_play_loop")
    pinned = (NO_REALTIME if arguments.no_realtime else []) + ["taskset", "-c", arguments.cores]

    with tempfile.TemporaryDirectory() as folder:
        loop = os.path.join(folder, "tone.wav")
        write_tone(loop, 2.0)
        server = Server(folder, realtime=True)
        env = dict(server.env, QT_QPA_PLATFORM="offscreen", KOV_LOOP=loop, KOV_PLAYS=str(arguments.plays),
                   KOV_PLAY_SECONDS=str(PLAY_SECONDS),
                   XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CACHE_HOME=os.path.join(folder, "cache"))
        if arguments.no_realtime:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(folder, "no-system-bus")
        lines, collected, arrivals = [], [], []
        busy = BusyShells(arguments.cores.split(","))
        try:
            server.pipe.take()
            process = subprocess.Popen(pinned + [app], env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

            def read():
                for line in process.stdout:
                    lines.append((time.monotonic(), line.decode(errors="replace").rstrip("\n")))

            threading.Thread(target=read, daemon=True).start()
            # The launch, then each Play and its pause, and a margin.
            deadline = time.monotonic() + 30 + arguments.plays * (PLAY_SECONDS + PAUSE_SECONDS + 0.5)
            while time.monotonic() < deadline:
                time.sleep(0.2)
                frames, arrived = server.pipe.take()
                collected.append(frames)
                arrivals.append(arrived)
                found = plays_in(np.concatenate(collected), np.concatenate(arrivals))
                if len(found) >= arguments.plays and \
                        time.monotonic() - np.concatenate(arrivals)[found[-1][1] - 1] > PAUSE_SECONDS / 2:
                    break
            process.send_signal(signal.SIGTERM)
            process.wait(10)
        finally:
            busy.stop()
            server.stop()

    frames, arrived = np.concatenate(collected), np.concatenate(arrivals)
    widths = [(at, int(match.group(1))) for at, line in lines for match in [WIDENED.search(line)] if match]
    found = plays_in(frames, arrived)
    print(f"{len(found)} Plays of {PLAY_SECONDS} s on cores {arguments.cores} beside four busy shells each, "
          f"{'without' if arguments.no_realtime else 'with'} real-time")
    with_gaps = 0
    for number, (first, end) in enumerate(found, 1):
        began = arrived[first]
        width = ([w for at, w in widths if at < began] or [STARTING_WIDTH_MS])[-1]
        heard = gaps(frames[first:end], arrived[first:end])
        with_gaps += bool(heard)
        widened = [w for at, w in widths if began <= at < arrived[end - 1]]
        print(f"Play {number:2}: starts at {width:3} ms, {(end - first) / RATE:4.2f} s of sound, "
              f"{len(heard)} gaps {[round(ms, 1) for _, ms in heard]}"
              + (f", widened to {widened} ms" if widened else ""))
    print(f"{with_gaps} of {len(found)} Plays had gaps; \"now holds\" said {len(widths)} times")


if __name__ == "__main__":
    main()
