#!/usr/bin/python3
"""Stop at 96 ms against a real sound server: the time from each Stop to silence and its
largest step over the tone's own, on an s16 stereo pipe sink and an s16 mono one (which
take blocks of 21 ms and 43 ms and more: the pipe's 4096 bytes at a time, until they have
the latency the stream asked for). A measurement, not a test: it runs the output's
real-server tests (SoundServerStream), which start their own PulseAudio and print one
line per Stop, as often as it takes to collect COUNT Stops at 96 ms on each sink.

  bench/sound_server_stop.py [COUNT] [PRESET]     (20 and dev by default)
"""
import math
import os
import re
import statistics
import subprocess
import sys

LINE = re.compile(r"Stop at (\d+) ms on (\S+) (\d) ch: silence (-?[\d.]+) ms after the click, "
                  r"largest step ([\d.]+|inf) of the tone's")
# The test that stops at 96 ms on each sink, and how many such Stops one run of it makes.
TESTS = {"2": ("SoundServerStream.StopFadesAtEveryWidth", 1),
         "1": ("SoundServerStream.StopFadesOnASinkThatTakesLargeBlocks", 3)}


def stops(executable, test, runs):
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    done = subprocess.run([executable, "--gtest_filter=" + test, "--gtest_repeat=%d" % runs],
                          capture_output=True, text=True, env=environment)
    if "SKIPPED" in done.stdout and "Stop at" not in done.stdout:
        sys.exit("the tests skipped themselves:\n" + done.stdout)
    return [match.groups() for match in map(LINE.search, done.stdout.splitlines()) if match]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    preset = sys.argv[2] if len(sys.argv) > 2 else "dev"
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    executable = os.path.join(root, "build", preset, "bin", "test_platform")
    for channels, (test, per_run) in TESTS.items():
        measured = [m for m in stops(executable, test, math.ceil(count / per_run))
                    if m[0] == "96" and m[2] == channels][:count]
        times = [float(m[3]) for m in measured]
        steps = [float(m[4]) for m in measured]
        print("s16 %s, 96 ms: %d Stops" % ("stereo" if channels == "2" else "mono", len(measured)))
        for index, (time, step) in enumerate(zip(times, steps), 1):
            print("  %2d  silence %6.1f ms after the click, largest step %5.2f of the tone's%s"
                  % (index, time, step, "  CUT" if step > 1.1 else ""))
        if times:
            print("  silence after %.1f / %.1f / %.1f ms (least / median / most); %d of %d cut (step > 1.1)"
                  % (min(times), statistics.median(times), max(times), sum(s > 1.1 for s in steps), len(steps)))


if __name__ == "__main__":
    main()
