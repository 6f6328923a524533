#!/usr/bin/python3
"""Reads the lists of BM_ReadingAgainstPlistlib with Python's plistlib and the
benchmark, and prints both: time and peak memory of each read, ours against
plistlib's, and our time over plistlib's ("x plistlib", below 1 where we read
faster). Also times plistlib writing the presets of BM_SavingAgainstOrdinaryValues.

  bench/plistlib_shared_lists.py [build/dev/bin/kov_bench]

Each plistlib read runs in a process of its own, its peak memory measured over
what the process held before reading.
"""
import datetime
import json
import os
import plistlib
import random
import struct
import subprocess
import sys
import tempfile

from binary_lists import binary_list

MEBIBYTE = 1 << 20


def diamond(levels):
    """The 1 MiB diamond as the benchmark builds it: arrays referring to the next
    twice above one Boolean, padded by data nothing refers to."""
    objects = [bytes([0xA2, level + 1, level + 1]) for level in range(levels)] + [b"\x09"]
    # Header, objects, offsets of 3 bytes and trailer; the data object adds its offset and 10 bytes.
    unpadded = 8 + sum(map(len, objects)) + 3 * len(objects) + 32
    padding = MEBIBYTE - unpadded - 3 - 10
    objects.append(b"\x4f\x13" + struct.pack(">Q", padding) + b"Z" * padding)
    out = binary_list(objects, offset_size=3)
    assert len(out) == MEBIBYTE
    return out


def shared_scalars(references, fmt=plistlib.FMT_BINARY):
    scalars = [0.5, "kGlobal", 1, True]
    return plistlib.dumps([scalars[i % 4] for i in range(references)], fmt=fmt)


def claimed_objects(claimed=4_000_000):
    """{"value": True} whose offset table claims `claimed` objects, all but two the Boolean."""
    objects = b"bplist00\x09\x55value\xd1\x01\x00"
    table = bytearray(b"\x08" * claimed)
    table[1], table[2] = 9, 15
    return objects + bytes(table) + b"\0" * 6 + bytes([1, 1]) + struct.pack(">QQQ", claimed, 2, len(objects))


def under_long_key(nested):
    """{"k…": [0 … 999]} or {"k…": [[…[1.5]…]]} 510 arrays deep, under a key of
    1,000,000 bytes, in XML as the benchmark writes it (plistlib's writer recurses
    too deep for the second)."""
    if nested:
        beneath = "<array>" * 510 + "<real>1.5</real>" + "</array>" * 510
    else:
        beneath = "<array>" + "".join(f"<integer>{n}</integer>" for n in range(1000)) + "</array>"
    return f"<plist><dict><key>{'k' * 1_000_000}</key>{beneath}</dict></plist>".encode()


def sharing_a_key(count, key_bytes):
    """`count` dictionaries of one key of `key_bytes` letters, which plistlib writes once."""
    key = "k" * key_bytes
    return plistlib.dumps([{key: index} for index in range(count)], fmt=plistlib.FMT_BINARY)


def utf16_text(pattern):
    """{"text": `pattern` repeated to 8 Mi characters}, which plistlib writes in UTF-16."""
    text = (pattern * ((8 << 20) // len(pattern) + 1))[:8 << 20]
    return plistlib.dumps({"text": text}, fmt=plistlib.FMT_BINARY)


def preset(name):
    with open(os.path.join(os.path.dirname(__file__), "..", "tests", "fuzz", "seeds", "presets", name), "rb") as f:
        return f.read()


FILES = [
    ("diamond-20.bplist", lambda: diamond(20)),
    ("diamond-21.bplist", lambda: diamond(21)),
    ("diamond-20-rewritten.bplist", lambda: plistlib.dumps(plistlib.loads(diamond(20)), fmt=plistlib.FMT_BINARY)),
    ("references-1M.bplist", lambda: shared_scalars(1_000_000)),
    ("references-4M.bplist", lambda: shared_scalars(3_999_996)),
    ("references-1M.plist", lambda: shared_scalars(1_000_000, plistlib.FMT_XML)),
    ("references-4M.plist", lambda: shared_scalars(3_999_996, plistlib.FMT_XML)),
    ("integers-1M.bplist", lambda: plistlib.dumps([i * 37 for i in range(1_000_000)], fmt=plistlib.FMT_BINARY)),
    ("claimed-4M.bplist", claimed_objects),
    ("long-key-numbers.plist", lambda: under_long_key(False)),
    ("long-key-nested.plist", lambda: under_long_key(True)),
    ("flanger.aupreset", lambda: preset("flanger.aupreset")),
    ("flanger-binary.aupreset", lambda: preset("flanger-binary.aupreset")),
    ("shared-key-64K.bplist", lambda: sharing_a_key(4000, 64 << 10)),
    ("shared-key-1M.bplist", lambda: sharing_a_key(250, MEBIBYTE)),
    ("utf16-text-8M.bplist", lambda: utf16_text("Grüß")),
    ("utf16-mostly-ascii-8M.bplist", lambda: utf16_text("Größe der Übergänge: 12 ")),
    ("utf16-cyrillic-8M.bplist", lambda: utf16_text("Привет, мир ")),
    ("utf16-cjk-8M.bplist", lambda: utf16_text("日本語のテキスト")),
    ("utf16-emoji-8M.bplist", lambda: utf16_text("aé€😀x")),
    ("data-32M.plist", lambda: plistlib.dumps({"data": random.Random(1).randbytes(32 << 20)}, fmt=plistlib.FMT_XML)),
]

READ = r"""
import plistlib, resource, sys, time
def kilobytes(field):
    for line in open('/proc/self/status'):
        if line.startswith(field + ':'):
            return int(line.split()[1])
data = open(sys.argv[1], 'rb').read()
open('/proc/self/clear_refs', 'w').write('5')
before = kilobytes('VmRSS')
# Small lists are read again and again for a tenth of a second at least.
start = time.perf_counter()
reads = 0
while True:
    try:
        plistlib.loads(data)
        answer = 'read'
    except Exception as error:
        answer = 'refused: ' + type(error).__name__
    reads += 1
    if reads == 1:
        peak = (kilobytes('VmHWM') - before) / 1024
    if time.perf_counter() - start > 0.1:
        break
seconds = (time.perf_counter() - start) / reads
print(seconds, peak, answer)
"""


def plistlib_read(path):
    out = subprocess.run([sys.executable, "-c", READ, path], check=True, capture_output=True, text=True).stdout
    seconds, megabytes, answer = out.split(" ", 2)
    return float(seconds), float(megabytes), answer.strip()


def ours(bench, folder):
    env = dict(os.environ, KOV_SHARED_LISTS_FOLDER=folder)
    out = subprocess.run([bench, "--benchmark_filter=BM_ReadingAgainstPlistlib|BM_SavingAgainstOrdinaryValues",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out)["benchmarks"]


def plistlib_saving():
    """Seconds plistlib takes to write the benchmark's presets as XML, odd and ordinary."""
    import time
    rows = []
    for name, odd, ordinary, count, parameters in [
            ("50000 parameters of -0.0 against 0.5", -0.0, 0.5, 50_000, True),
            ("4000 dates of year 500 against year 1500", datetime.datetime(500, 1, 1),
             datetime.datetime(1500, 1, 1), 4_000, False)]:
        times = []
        for value in (odd, ordinary):
            if parameters:
                root = {f"group {g}": {f"param {i}": {"value": value} for i in range(g * 10_000, (g + 1) * 10_000)}
                        for g in range(count // 10_000)}
            else:
                root = {"dates": [value] * count}
            start = time.perf_counter()
            plistlib.dumps(root, fmt=plistlib.FMT_XML)
            times.append(time.perf_counter() - start)
        rows.append((name, times[0], times[1]))
    return rows


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build/dev/bin/kov_bench"
    with tempfile.TemporaryDirectory() as folder:
        for name, make in FILES:
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(make())
        results = ours(bench, folder)
        print(f"{'list':36} {'ours s':>9} {'ours MB':>8} {'plistlib s':>10} {'plistlib MB':>11} "
              f"{'x plistlib':>10}  plistlib")
        reads = [r for r in results if r["name"].startswith("BM_ReadingAgainst")]
        for (name, _), row in zip(FILES, reads):
            seconds, megabytes, answer = plistlib_read(os.path.join(folder, name))
            ours_seconds = row['real_time'] / 1000
            print(f"{row['label'].split(', ', 1)[1]:36} {ours_seconds:9.6f} {row['MB']:8.1f} "
                  f"{seconds:10.6f} {megabytes:11.1f} {ours_seconds / seconds:10.2f}  {answer}")
        print()
        print(f"{'saved as XML':42} {'ours s':>8} {'x ordinary':>10} {'plistlib s':>10} {'x ordinary':>10}")
        saves = [r for r in results if r["name"].startswith("BM_SavingAgainst")]
        for row, (name, odd, ordinary) in zip(saves, plistlib_saving()):
            print(f"{row['label']:42} {row['s']:8.4f} {row['x ordinary']:10.2f} {odd:10.4f} {odd / ordinary:10.2f}")


if __name__ == "__main__":
    main()
