#!/usr/bin/python3
"""Writes the values of BM_WritingAgainstPlistlib with Python's plistlib and runs
the benchmark on the same files, printing time and peak memory of each write,
ours against plistlib's, in both formats.

  bench/plistlib_writes.py [build/dev/bin/kov_bench]

The files: the 1 MiB list of 20 levels of arrays each holding the next twice (as
bench/plistlib_shared_lists.py makes it), 32 MB of data, a text of 8 M characters
that is not ASCII (UTF-16 in binary), a typical preset. Each plistlib write runs
in a process of its own that has read the file first, its peak memory measured
over what the process held before writing.
"""
import json
import os
import plistlib
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plistlib_shared_lists import diamond  # noqa: E402


def preset():
    value = {"name": "Wide Sweep", "manufacturer": 1263490592, "type": 1635083896, "subtype": 1718382183,
             "version": 0}
    for group in range(3):
        parameters = {"identifier": f"group{group}"}
        for index in range(10):
            parameters[f"param {group * 10 + index}"] = {"address": group * 10 + index, "value": 0.125 * index}
        value[f"group {group}"] = parameters
    return value


FILES = [
    ("diamond-20.bplist", lambda: diamond(20)),
    ("data-32MB.bplist", lambda: plistlib.dumps({"data": b"\xa5" * (32 << 20)}, fmt=plistlib.FMT_BINARY)),
    ("utf16-8M.bplist", lambda: plistlib.dumps({"text": "Grüße" * (2 << 20)}, fmt=plistlib.FMT_BINARY)),
    ("preset.bplist", lambda: plistlib.dumps(preset(), fmt=plistlib.FMT_BINARY)),
]

WRITE = r"""
import plistlib, sys, time
def kilobytes(field):
    for line in open('/proc/self/status'):
        if line.startswith(field + ':'):
            return int(line.split()[1])
value = plistlib.loads(open(sys.argv[1], 'rb').read())
form = plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML
runs = int(sys.argv[3])
open('/proc/self/clear_refs', 'w').write('5')
before = kilobytes('VmRSS')
start = time.perf_counter()
for _ in range(runs):
    written = plistlib.dumps(value, fmt=form)
seconds = (time.perf_counter() - start) / runs
print(seconds, (kilobytes('VmHWM') - before) / 1024, len(written))
"""


def plistlib_write(path, form):
    runs = 100 if path.endswith("preset.bplist") else 1
    out = subprocess.run([sys.executable, "-c", WRITE, path, form, str(runs)], check=True, capture_output=True,
                         text=True).stdout
    seconds, megabytes, size = out.split()
    return float(seconds), float(megabytes), int(size)


def ours(bench, folder):
    env = dict(os.environ, KOV_WRITES_FOLDER=folder)
    out = subprocess.run([bench, "--benchmark_filter=BM_WritingAgainstPlistlib", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out)["benchmarks"]


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/dev/bin/kov_bench"
    with tempfile.TemporaryDirectory() as folder:
        for name, make in FILES:
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(make())
        rows = ours(bench, folder)
        print(f"{'written':46} {'ours s':>9} {'ours MB':>8} {'ours KB':>10} "
              f"{'plistlib s':>10} {'plistlib MB':>11} {'plistlib KB':>11}")
        for row in rows:
            index = int(row["name"].split("/")[1])
            form = "binary" if row["name"].split("/")[2] == "1" else "xml"
            seconds, megabytes, size = plistlib_write(os.path.join(folder, FILES[index][0]), form)
            print(f"{row['label'][:46]:46} {row['s']:9.5f} {row['MB']:8.1f} {row['KB written']:10.1f} "
                  f"{seconds:10.5f} {megabytes:11.1f} {size / 1024:11.1f}")


if __name__ == "__main__":
    main()
