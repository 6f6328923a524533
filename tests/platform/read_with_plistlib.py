#!/usr/bin/python3
"""Property lists through Python's plistlib, the independent reader the tests compare with.

  value KEY FILE...   prints, for each file, the value at KEY of its top-level
                      dictionary as Python prints it (an integer in decimal, UID(5),
                      2000-12-31 23:59:59.750000), or "refused" when plistlib cannot read it
  json KEY FILE...    the same as JSON, keys sorted, texts in ASCII (other values,
                      dates and data, as Python prints them)
  rewrites SOURCE OURS...
                      prints, for each pair, "same" when OURS is byte for byte
                      what plistlib writes in binary of what it reads in SOURCE,
                      "differs" when it is not, "refused" when plistlib cannot
                      read SOURCE
  write-dates COUNTS OUT
                      writes plistlib's lists {"k": [dates]} of the dates that
                      COUNTS (a file, one a line) counts in microseconds from
                      2001-01-01, in binary as OUT.bplist and in XML as OUT.xml;
                      prints for each date the seconds each list holds, as the
                      hex of a big-endian double: binary's, then XML's
  dates SOURCE OURS_BINARY OURS_XML
                      for each date of SOURCE's array at "k", prints "same" where
                      plistlib reads the date of OURS_BINARY and of OURS_XML as it
                      reads the date of what it writes itself, in binary and in
                      XML, of the date it read in SOURCE, else what each reads;
                      then whether each of ours is byte for byte plistlib's
"""
import datetime
import json
import plistlib
import struct
import sys

REFERENCE_DATE = datetime.datetime(2001, 1, 1)


def value(key, paths, show):
    for path in paths:
        try:
            with open(path, "rb") as stream:
                print(show(plistlib.load(stream)[key]))
        except Exception:
            print("refused")


def rewrites(paths):
    for source, ours in zip(paths[::2], paths[1::2]):
        try:
            with open(source, "rb") as stream:
                again = plistlib.dumps(plistlib.load(stream), fmt=plistlib.FMT_BINARY)
        except Exception:
            print("refused")
            continue
        with open(ours, "rb") as stream:
            print("same" if stream.read() == again else "differs")


def write_dates(counts, out):
    with open(counts) as stream:
        dates = [REFERENCE_DATE + datetime.timedelta(microseconds=int(line)) for line in stream]
    for fmt, suffix in ((plistlib.FMT_BINARY, ".bplist"), (plistlib.FMT_XML, ".xml")):
        with open(out + suffix, "wb") as stream:
            plistlib.dump({"k": dates}, stream, fmt=fmt)
    # The seconds as plistlib's writers take them: binary's from the whole
    # date, XML's from its whole seconds.
    def hex_of(date):
        return struct.pack(">d", (date - REFERENCE_DATE).total_seconds()).hex()
    for date in dates:
        print(hex_of(date), hex_of(date.replace(microsecond=0)))


def dates(source, ours_binary, ours_xml):
    with open(source, "rb") as stream:
        read = plistlib.load(stream)
    formats = (("binary", plistlib.FMT_BINARY, ours_binary), ("XML", plistlib.FMT_XML, ours_xml))
    plistlibs, ours = {}, {}
    for name, fmt, path in formats:
        plistlibs[name] = plistlib.dumps(read, fmt=fmt)
        with open(path, "rb") as stream:
            ours[name] = stream.read()
    plistlib_dates = {name: plistlib.loads(plistlibs[name])["k"] for name, _, _ in formats}
    our_dates = {name: plistlib.loads(ours[name])["k"] for name, _, _ in formats}
    for index in range(len(read["k"])):
        differences = [f"{name}: ours {our_dates[name][index]}, plistlib's {plistlib_dates[name][index]}"
                       for name, _, _ in formats
                       if index >= len(our_dates[name]) or our_dates[name][index] != plistlib_dates[name][index]]
        print("; ".join(differences) or "same")
    print(", ".join(f"{name} {'same' if ours[name] == plistlibs[name] else 'differs'}" for name, _, _ in formats))


if __name__ == "__main__":
    if sys.argv[1] == "rewrites":
        rewrites(sys.argv[2:])
        sys.exit()
    if sys.argv[1] == "write-dates":
        write_dates(*sys.argv[2:])
        sys.exit()
    if sys.argv[1] == "dates":
        dates(*sys.argv[2:])
        sys.exit()
    shows = {"value": str, "json": lambda v: json.dumps(v, sort_keys=True, default=str)}
    value(sys.argv[2], sys.argv[3:], shows[sys.argv[1]])
