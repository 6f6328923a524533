#!/usr/bin/python3
"""Property lists through Python's plistlib, the independent reader the tests compare with.

  value KEY FILE...   prints, for each file, the integer at KEY of its top-level
                      dictionary in decimal, or "refused" when plistlib cannot read it
"""
import plistlib
import sys


def value(key, paths):
    for path in paths:
        try:
            with open(path, "rb") as stream:
                print(plistlib.load(stream)[key])
        except Exception:
            print("refused")


if __name__ == "__main__":
    if sys.argv[1] == "value":
        value(sys.argv[2], sys.argv[3:])
