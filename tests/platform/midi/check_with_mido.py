#!/usr/bin/python3
"""Standard MIDI Files through mido, the independent reader and writer the tests compare with.

  dump FILE         prints the header and every message with its absolute tick
  merged FILE       prints every message of the tracks merged as a player takes them:
                    absolute tick, then the chunks in file order within a tick
  write FILE        writes a multi-track file (sysex, metas, tempo changes)
  time FILE COUNT   reads the file COUNT times and prints the seconds one read took
  payloads FILE EXPECTED...
                    prints each sysex message (its bytes, F0 to F7) and meta message
                    (its data) with its length and the EXPECTED file it equals, if any
"""
import sys
import time

import mido


def describe(message):
    fields = message.dict()
    fields.pop("time")
    kind = fields.pop("type")
    text = " ".join(f"{key}={list(value) if isinstance(value, tuple) else value}"
                    for key, value in sorted(fields.items()))
    return f"{kind} {text}".rstrip()


def dump(path):
    midi = mido.MidiFile(path)
    print(f"format {midi.type}")
    print(f"ticks {midi.ticks_per_beat}")
    print(f"tracks {len(midi.tracks)}")
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            print(f"{index} {tick} {describe(message)}")


def merged(path):
    midi = mido.MidiFile(path)
    tick = 0
    for message in mido.merge_tracks(midi.tracks):
        tick += message.time
        if message.type != "end_of_track":
            print(f"{tick} {describe(message)}")


def write(path):
    midi = mido.MidiFile(type=1, ticks_per_beat=240)
    conductor = mido.MidiTrack()
    conductor.append(mido.MetaMessage("set_tempo", tempo=500000, time=0))
    conductor.append(mido.MetaMessage("time_signature", numerator=3, denominator=4, time=0))
    conductor.append(mido.MetaMessage("set_tempo", tempo=1000000, time=480))
    conductor.append(mido.MetaMessage("end_of_track", time=0))
    lead = mido.MidiTrack()
    lead.append(mido.MetaMessage("track_name", name="Lead", time=0))
    lead.append(mido.Message("sysex", data=[0x7E, 0x7F, 0x09, 0x01], time=120))
    lead.append(mido.Message("program_change", channel=1, program=5, time=0))
    lead.append(mido.Message("note_on", channel=1, note=60, velocity=90, time=120))
    lead.append(mido.Message("note_off", channel=1, note=60, velocity=30, time=240))
    lead.append(mido.Message("note_on", channel=1, note=62, velocity=80, time=480))
    lead.append(mido.Message("note_on", channel=1, note=62, velocity=0, time=120))
    lead.append(mido.MetaMessage("end_of_track", time=0))
    bass = mido.MidiTrack()
    bass.append(mido.Message("control_change", channel=2, control=7, value=100, time=0))
    bass.append(mido.Message("note_on", channel=2, note=36, velocity=100, time=960))
    bass.append(mido.Message("note_off", channel=2, note=36, velocity=0, time=480))
    bass.append(mido.MetaMessage("end_of_track", time=240))
    midi.tracks.extend([conductor, lead, bass])
    midi.save(path)


def timed(path, count):
    start = time.perf_counter()
    for _ in range(count):
        mido.MidiFile(path)
    print(f"{(time.perf_counter() - start) / count:.9f}")


def meta_data(message):
    encoded = bytes(message.bytes())
    length, at = 0, 2
    while True:
        length = (length << 7) | (encoded[at] & 0x7F)
        at += 1
        if encoded[at - 1] < 0x80:
            break
    return encoded[at:at + length]


def payloads(path, expected):
    wanted = {}
    for name in expected:
        with open(name, "rb") as file:
            wanted[file.read()] = name.rsplit("/", 1)[-1]
    midi = mido.MidiFile(path)
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "sysex":
                payload = bytes(message.bytes())
            elif message.is_meta and message.type not in ("end_of_track", "set_tempo"):
                payload = meta_data(message)
            else:
                continue
            print(f"{index} {tick} {message.type} length={len(payload)} equals {wanted.get(payload, 'nothing')}")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "dump":
        dump(sys.argv[2])
    elif command == "merged":
        merged(sys.argv[2])
    elif command == "write":
        write(sys.argv[2])
    elif command == "time":
        timed(sys.argv[2], int(sys.argv[3]))
    elif command == "payloads":
        payloads(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(f"unknown command {command}")
