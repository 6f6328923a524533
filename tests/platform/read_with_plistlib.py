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
"""
import json
import plistlib
import sys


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


if __name__ == "__main__":
    if sys.argv[1] == "rewrites":
        rewrites(sys.argv[2:])
        sys.exit()
    shows = {"value": str, "json": lambda v: json.dumps(v, sort_keys=True, default=str)}
    value(sys.argv[2], sys.argv[3:], shows[sys.argv[1]])
