#!/usr/bin/python3
"""Judges a saved Standard MIDI File against the one it was loaded from, through mido.

  order ORIGINAL SAVED     per channel, the channel messages of each tick in the order a
                           player merging the chunks takes them; prints each tick that differs
  ends ORIGINAL SAVED      each chunk's end-of-track tick; prints the chunks that differ
  pattern-ends ORIGINAL SAVED
                           the end-of-track tick of each pattern of a pattern sequence: a
                           chunk's end belongs to every pattern that its channel-prefix and
                           sequence-number markers chose for an event of it, and to the one
                           chosen at its end; the saved chunk of a pattern ends at the latest
                           of them. Prints the patterns that differ, and the song's end when it
                           differs

Prints nothing when the files agree.
"""
import sys

import mido


def describe(message):
    fields = message.dict()
    fields.pop("time")
    kind = fields.pop("type")
    return kind + " " + " ".join(f"{key}={value}" for key, value in sorted(fields.items()))


def channel_order(path):
    midi = mido.MidiFile(path)
    order = {}
    tick = 0
    for message in mido.merge_tracks(midi.tracks):
        tick += message.time
        if not message.is_meta and hasattr(message, "channel"):
            order.setdefault((message.channel, tick), []).append(describe(message))
    return order


def chunk_ends(midi):
    return [sum(message.time for message in track) for track in midi.tracks]


def pattern_ends(path):
    """{(section bytes, channel): end tick} of the music chunks, and the song's end."""
    midi = mido.MidiFile(path)
    ends = chunk_ends(midi)
    music = range(1, len(midi.tracks)) if midi.type == 1 else range(len(midi.tracks))
    section, channel = 0, 0
    patterns = {}
    for index in music:
        fed = set()
        for message in midi.tracks[index]:
            if message.type == "sequence_number":
                section = message.number
            elif message.type == "channel_prefix":
                channel = message.channel
            elif message.type != "end_of_track":
                fed.add((section, channel))
        fed.add((section, channel))
        for key in fed:
            patterns[key] = max(patterns.get(key, 0), ends[index])
    return patterns, max(ends, default=0)


def saved_pattern_ends(path):
    """{(section bytes, channel): end tick} of a saved pattern sequence: each music chunk opens with its markers."""
    midi = mido.MidiFile(path)
    ends = chunk_ends(midi)
    music = range(1, len(midi.tracks)) if midi.type == 1 else range(len(midi.tracks))
    patterns = {}
    for index in music:
        section = channel = None
        for message in midi.tracks[index]:
            if message.type == "sequence_number" and section is None:
                section = message.number
            elif message.type == "channel_prefix" and channel is None:
                channel = message.channel
        if section is not None and channel is not None:
            patterns[(section, channel)] = max(patterns.get((section, channel), 0), ends[index])
    return patterns, max(ends, default=0)


def main():
    command, original, saved = sys.argv[1:4]
    if command == "order":
        before, after = channel_order(original), channel_order(saved)
        for key in sorted(set(before) | set(after)):
            if before.get(key) != after.get(key):
                print(f"channel {key[0]} tick {key[1]}: {before.get(key)} became {after.get(key)}")
    elif command == "ends":
        before, after = chunk_ends(mido.MidiFile(original)), chunk_ends(mido.MidiFile(saved))
        if before != after:
            print(f"chunk ends {before} became {after}")
    elif command == "pattern-ends":
        (before, song_before), (after, song_after) = pattern_ends(original), saved_pattern_ends(saved)
        for key in sorted(before):
            if after.get(key, before[key]) != before[key]:
                print(f"pattern {key} ended at {before[key]}, now at {after[key]}")
        if song_before != song_after:
            print(f"the song ended at {song_before}, now at {song_after}")
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
