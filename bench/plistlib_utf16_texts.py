#!/usr/bin/python3
"""Reads and writes a binary list of one text of 8 Mi characters of each shape
with Python's plistlib and with BM_UTF16TextsAgainstPlistlib, in rounds that
alternate the two (which goes first alternates too), and prints the CPU time of
one read and one write of each, ours against plistlib's: the ratio of each
round, and its median, least and greatest.

  bench/plistlib_utf16_texts.py [build/dev/bin/kov_bench] [rounds]

The shapes: ASCII kept as UTF-16 (which other writers write, plistlib reads and
both writers write back as ASCII), Latin-1 (é), CJK (中), é and 中 in turn, runs
of ASCII, Latin-1 and CJK, and ASCII beside characters beyond the first plane.
Each write is of a value just read from the file, as a list read, changed and
saved is written once: plistlib's string then has no hash yet, which its writer
makes to find equal texts. "again" is plistlib writing one value again and
again, its text keeping the hash the first write made: a harder measure. "one
beyond in 64 bytes" holds a character beyond the first plane in every window of
64 bytes the writer takes, which it then converts one character at a time.

What it gave, 5 rounds on a shared 8-core machine beside other builds (median,
least and most of the rounds' ratios): reads 0.70 (0.62-1.07) of plistlib's time
for CJK, 0.74 (0.60-1.17) Latin-1, 0.77 (0.63-1.23) é and 中, 0.78 (0.62-1.26)
mixed, 0.16-0.38 the others; a first round often over 1. Another machine gave
1.14 (Latin-1), 1.57 (CJK), 1.47 (é and 中), 1.82 (mixed): reads are not always
under plistlib's time. Writes 0.09-0.60 of plistlib's; again, é and 中 1.19
(0.99-1.94), one beyond in 64 bytes 0.36 (0.32-0.61) and 0.60 (0.54-1.03)
written once, where another machine gave 1.2-2.
"""
import json
import os
import plistlib
import statistics
import struct
import subprocess
import sys
import tempfile

from binary_lists import binary_list

CHARACTERS = 8 << 20

SHAPES = [
    ("ASCII kept as UTF-16", "ascii.bplist", "The quick brown fox jumps over the lazy dog. "),
    ("Latin-1", "latin1.bplist", "é"),
    ("CJK", "cjk.bplist", "中"),
    ("é and 中 in turn", "latin1-cjk.bplist", "é中"),
    ("mixed", "mixed.bplist", "Größe der Übergänge: 中文 12 "),
    ("beyond the first plane", "astral.bplist", "a\U0001F600"),
    ("one beyond in 64 bytes", "astral-sparse.bplist", "Grüße " * 7 + "\U0001F600"),
]


def text_of(pattern):
    return (pattern * (CHARACTERS // len(pattern) + 1))[:CHARACTERS]


def utf16_list(text):
    """{"text": text} with the text in UTF-16 whatever it holds, as the benchmark
    builds it: references and offsets of one byte where they fit."""
    units = text.encode("utf-16-be")
    count = len(units) // 2
    objects = [b"\xd1\x01\x02", b"\x54text", b"\x6f\x13" + struct.pack(">Q", count) + units]
    return binary_list(objects)


def make(folder):
    for _, file, pattern in SHAPES:
        text = text_of(pattern)
        data = utf16_list(text) if text.isascii() else plistlib.dumps({"text": text}, fmt=plistlib.FMT_BINARY)
        assert plistlib.loads(data) == {"text": text}
        with open(os.path.join(folder, file), "wb") as stream:
            stream.write(data)


PLISTLIB = r"""
import json, plistlib, sys, time
def per_call(work, setup=lambda: None):
    # As long as a third of a second, three calls at least: the CPU time of one,
    # what setup makes for it uncounted.
    calls, spent = 0, 0.0
    while calls < 3 or spent < 0.3:
        made = setup()
        start = time.process_time()
        work(made)
        spent += time.process_time() - start
        calls += 1
    return spent / calls
times = {}
for file in sys.argv[2:]:
    data = open(sys.argv[1] + '/' + file, 'rb').read()
    value = plistlib.loads(data)
    times[file] = [per_call(lambda _: plistlib.loads(data)),
                   per_call(lambda fresh: plistlib.dumps(fresh, fmt=plistlib.FMT_BINARY), lambda: plistlib.loads(data)),
                   per_call(lambda _: plistlib.dumps(value, fmt=plistlib.FMT_BINARY))]
print(json.dumps(times))
"""


def plistlib_round(folder):
    out = subprocess.run([sys.executable, "-c", PLISTLIB, folder] + [file for _, file, _ in SHAPES], check=True,
                         capture_output=True, text=True).stdout
    times = json.loads(out)
    return {file: times[file] for _, file, _ in SHAPES}


def ours_round(bench, folder):
    env = dict(os.environ, KOV_UTF16_TEXTS_FOLDER=folder)
    out = subprocess.run([bench, "--benchmark_filter=BM_UTF16TextsAgainstPlistlib", "--benchmark_format=json",
                          "--benchmark_min_time=0.3"], check=True, capture_output=True, text=True, env=env).stdout
    times = {file: [0.0, 0.0] for _, file, _ in SHAPES}
    for row in json.loads(out)["benchmarks"]:
        if row.get("error_occurred"):
            sys.exit(f"{row['name']}: {row.get('error_message')}")
        _, shape, writing = row["name"].split("/")[:3]
        # cpu_time is in the benchmark's unit, milliseconds.
        times[SHAPES[int(shape)][1]][int(writing)] = row["cpu_time"] / 1000
    return times


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/dev/bin/kov_bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with tempfile.TemporaryDirectory() as folder:
        make(folder)
        ours, theirs = [], []
        for number in range(rounds):
            if number % 2 == 0:
                ours.append(ours_round(bench, folder))
                theirs.append(plistlib_round(folder))
            else:
                theirs.append(plistlib_round(folder))
                ours.append(ours_round(bench, folder))
            print(f"round {number + 1} of {rounds} done", file=sys.stderr, flush=True)
    print(f"{'8 Mi characters':24} {'':11} {'ours ms':>8} {'plistlib ms':>11} {'x plistlib':>10} {'least':>6} "
          f"{'most':>6}  each round")
    for name, file, _ in SHAPES:
        for direction, theirs_at, label in ((0, 0, "read"), (1, 1, "write"), (1, 2, "write again")):
            mine = [round_[file][direction] for round_ in ours]
            other = [round_[file][theirs_at] for round_ in theirs]
            ratios = [a / b for a, b in zip(mine, other)]
            print(f"{name:24} {label:11} {statistics.median(mine) * 1000:8.2f} "
                  f"{statistics.median(other) * 1000:11.2f} {statistics.median(ratios):10.2f} "
                  f"{min(ratios):6.2f} {max(ratios):6.2f}  " + " ".join(f"{r:.2f}" for r in ratios))


if __name__ == "__main__":
    main()
