#!/usr/bin/python3
"""Standard MIDI Files through mido, the independent reader and writer the tests compare with.

  dump FILE         prints the header and every message with its absolute tick
  dumps FILE...     as dump, for each file, every line led by the file's index
  merged FILE       prints every message of the tracks merged as a player takes them:
                    absolute tick, then the chunks in file order within a tick
  write FILE        writes a multi-track file (sysex, metas, tempo changes)
  songs FOLDER COUNT SEED
                    writes COUNT random songs (format 0 and 1, several divisions,
                    notes ended by note-offs or note-ons of velocity 0, channel
                    messages, sysex, metas and tempi, many of them sharing a tick)
                    as song-NNN.mid
  time FILE COUNT   reads the file COUNT times and prints the seconds one read took
  payloads FILE EXPECTED...
                    prints each sysex message (its bytes, F0 to F7) and meta message
                    (its data) with its length and the EXPECTED file it equals, if any
  spread FILE       writes a format-1 file at 480 ticks a beat whose first two ticks
                    hold set-tempos and controllers of channel 0 in three chunks:
                    chunk 0 a set-tempo of 500000 us at tick 1, chunk 1 controller 1
                    at tick 1, chunk 2 controller 2 and a set-tempo of 600000 us at tick 0
  seconds LAST FILE...
                    prints "INDEX TIMELINE BEAT SECONDS" for each file, each of its
                    timelines and each beat 1 to LAST: where the beat falls as mido
                    plays the file, through the timeline's set-tempos (of those of one
                    tick the last, the chunks taken in file order). Format 0 and 1 have
                    one timeline (0), all chunks merged; format 2 one a chunk (its
                    index), each pattern played alone through its own set-tempos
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


def dump(path, lead=""):
    midi = mido.MidiFile(path)
    print(f"{lead}format {midi.type}")
    print(f"{lead}ticks {midi.ticks_per_beat}")
    print(f"{lead}tracks {len(midi.tracks)}")
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            print(f"{lead}{index} {tick} {describe(message)}")


def song_track(chance, channel, length, conductor):
    """Messages at absolute ticks, then made relative: notes of distinct keys
    never overlap, so each note-off ends the note its read pairs it with."""
    events = []
    ticks = [chance.randrange(length) for _ in range(chance.randint(2, 8))]
    if conductor:
        events.append((0, mido.MetaMessage("set_tempo", tempo=chance.randint(300000, 900000))))
        events.append((0, mido.MetaMessage("time_signature", numerator=chance.choice([3, 4, 7]), denominator=4)))
    for _ in range(chance.randint(3, 30)):
        tick = chance.choice(ticks) if chance.random() < 0.6 else chance.randrange(length)
        kind = chance.randrange(9 if not conductor else 3)
        if kind == 0:
            events.append((tick, mido.MetaMessage("set_tempo", tempo=chance.randint(200000, 2000000))))
        elif kind == 1:
            events.append((tick, mido.MetaMessage("marker", text=f"m{chance.randrange(100)}")))
        elif kind == 2:
            events.append((tick, mido.MetaMessage("text", text="t" * chance.randint(0, 12))))
        elif kind == 3:
            events.append((tick, mido.Message("sysex", data=[chance.randrange(128) for _ in range(chance.randint(1, 6))])))
        elif kind == 4:
            events.append((tick, mido.Message("program_change", channel=channel, program=chance.randrange(128))))
        elif kind == 5:
            events.append((tick, mido.Message("pitchwheel", channel=channel, pitch=chance.randint(-8192, 8191))))
        elif kind == 6:
            events.append((tick, mido.Message("aftertouch", channel=channel, value=chance.randrange(128))))
        else:
            events.append((tick, mido.Message("control_change", channel=channel, control=chance.randrange(120),
                                              value=chance.randrange(128))))
    if not conductor:
        for key in chance.sample(range(128), chance.randint(0, 12)):
            start = chance.choice(ticks) if chance.random() < 0.5 else chance.randrange(length)
            end = start + chance.randint(1, length)
            events.append((start, mido.Message("note_on", channel=channel, note=key, velocity=chance.randint(1, 127))))
            if chance.random() < 0.5:  # the common form of a note-off, in running status after a note-on
                events.append((end, mido.Message("note_on", channel=channel, note=key, velocity=0)))
            else:
                events.append((end, mido.Message("note_off", channel=channel, note=key, velocity=chance.randrange(128))))
    # Stable by tick: events of one tick stay in the order drawn.
    events.sort(key=lambda pair: pair[0])
    track = mido.MidiTrack()
    now = 0
    for tick, message in events:
        track.append(message.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=chance.randrange(3)))
    return track


def songs(folder, count, seed):
    import random
    chance = random.Random(seed)
    for number in range(count):
        kind = chance.choice([0, 1, 1])
        division = chance.choice([96, 120, 384, 480, 1000])
        midi = mido.MidiFile(type=kind, ticks_per_beat=division)
        length = division * chance.randint(1, 8) + chance.randrange(division)
        if kind == 0:
            midi.tracks.append(song_track(chance, chance.randrange(16), length, False))
        else:
            midi.tracks.append(song_track(chance, 0, length, True))
            for _ in range(chance.randint(1, 4)):
                midi.tracks.append(song_track(chance, chance.randrange(16), length, False))
        midi.save(f"{folder}/song-{number:03d}.mid")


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


def spread(path):
    midi = mido.MidiFile(type=1, ticks_per_beat=480)
    midi.tracks.append(mido.MidiTrack([mido.MetaMessage("set_tempo", tempo=500000, time=1)]))
    midi.tracks.append(mido.MidiTrack([mido.Message("control_change", channel=0, control=1, value=10, time=1)]))
    midi.tracks.append(mido.MidiTrack([mido.Message("control_change", channel=0, control=2, value=20, time=0),
                                       mido.MetaMessage("set_tempo", tempo=600000, time=0)]))
    midi.save(path)


def seconds(last, paths):
    for index, path in enumerate(paths):
        midi = mido.MidiFile(path)
        timelines = [[track] for track in midi.tracks] if midi.type == 2 else [midi.tracks]
        for timeline, tracks in enumerate(timelines):
            changes, tick = [], 0
            for message in mido.merge_tracks(tracks):
                tick += message.time
                if message.type == "set_tempo":
                    changes.append((tick, message.tempo))
            for beat in range(1, last + 1):
                target = beat * midi.ticks_per_beat
                now, tempo, elapsed = 0, 500000, 0.0
                for at, value in changes:
                    if at >= target:
                        break
                    elapsed += mido.tick2second(at - now, midi.ticks_per_beat, tempo)
                    now, tempo = at, value
                elapsed += mido.tick2second(target - now, midi.ticks_per_beat, tempo)
                print(f"{index} {timeline} {beat} {elapsed:.9f}")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "dump":
        dump(sys.argv[2])
    elif command == "dumps":
        for number, path in enumerate(sys.argv[2:]):
            dump(path, f"{number} ")
    elif command == "songs":
        songs(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    elif command == "merged":
        merged(sys.argv[2])
    elif command == "write":
        write(sys.argv[2])
    elif command == "time":
        timed(sys.argv[2], int(sys.argv[3]))
    elif command == "payloads":
        payloads(sys.argv[2], sys.argv[3:])
    elif command == "spread":
        spread(sys.argv[2])
    elif command == "seconds":
        seconds(int(sys.argv[2]), sys.argv[3:])
    else:
        sys.exit(f"unknown command {command}")
