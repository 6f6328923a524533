#!/usr/bin/python3
"""Tempo changes kept in different places of a file, written and judged by mido.

  write PLACE FILE   writes a file at 480 ticks per beat whose set-tempo events
                     (500000 us at tick 0, 250000 us at tick 960) stand in PLACE:
                       music      format 1, in track 1 beside its notes; the conductor holds a name
                       format0    format 0, in its only track
                       conductor  format 1, in the conductor
                     The notes: key 60 at tick 0 to 480, key 64 at tick 1920 (beat 4) to 2400.
  tempo FILE         prints "set_tempo TRACK TICK TEMPO" for every set-tempo, then
                     "note_on KEY SECONDS" for every note-on as mido plays the file
"""
import sys

import mido


def write(place, path):
    tempi = [mido.MetaMessage("set_tempo", tempo=500000, time=0),
             mido.MetaMessage("set_tempo", tempo=250000, time=960)]
    notes = [mido.Message("note_on", note=60, velocity=100, time=0),
             mido.Message("note_off", note=60, velocity=0, time=480),
             mido.Message("note_on", note=64, velocity=90, time=1920),
             mido.Message("note_off", note=64, velocity=0, time=2400)]
    name = mido.MetaMessage("track_name", name="Conductor", time=0)

    def track(absolute):
        out, now = mido.MidiTrack(), 0
        for message in sorted(absolute, key=lambda m: m.time):  # stable: tempo first at a tick
            out.append(message.copy(time=message.time - now))
            now = message.time
        return out

    if place == "music":
        midi = mido.MidiFile(type=1, ticks_per_beat=480)
        midi.tracks.extend([track([name]), track(tempi + notes)])
    elif place == "format0":
        midi = mido.MidiFile(type=0, ticks_per_beat=480)
        midi.tracks.append(track(tempi + notes))
    elif place == "conductor":
        midi = mido.MidiFile(type=1, ticks_per_beat=480)
        midi.tracks.extend([track([name] + tempi), track(notes)])
    else:
        sys.exit(f"unknown place {place}")
    midi.save(path)


def tempo(path):
    midi = mido.MidiFile(path)
    for index, track in enumerate(midi.tracks):
        tick = 0
        for message in track:
            tick += message.time
            if message.type == "set_tempo":
                print(f"set_tempo {index} {tick} {message.tempo}")
    seconds = 0.0
    for message in midi:  # merged, times in seconds through every set-tempo
        seconds += message.time
        if message.type == "note_on" and message.velocity > 0:
            print(f"note_on {message.note} {seconds:.9f}")


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "write":
        write(sys.argv[2], sys.argv[3])
    elif command == "tempo":
        tempo(sys.argv[2])
    else:
        sys.exit(f"unknown command {command}")
