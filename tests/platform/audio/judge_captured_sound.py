#!/usr/bin/python3
"""What a sound server's sink played, read and judged with numpy, the independent judge
of the output's tests. FILE holds the sink's raw frames (FORMAT: s16le, float32le or u8;
CHANNELS interleaved); a frame is silent when every channel is exactly zero. Each
command prints lines of "name value".

  count FORMAT CHANNELS FILE
      the counting signal: left (n mod 15000) - 7500, right 1 + n div 15000 mod 15000,
      in steps of 1/32768, for frame n rendered (no frame of it is silent)
      sounding N   frames not silent
      first K      the count of the first of them
      exact_until F  the frame after the last of those that, from the first on, each
                   continue the count by one (silence between them aside): up to F no
                   frame was lost, repeated or changed
      gaps G       silent stretches before F
      sounding_after_exact N  frames from F on that are not silent: 0 where the
                   sound ended, rather than broke, at F
  stop FORMAT CHANNELS FILE STOP_FRAME
      a tone stopped while frame STOP_FRAME was heard; a silence of two frames or
      more inside it is a gap (where the sink ran dry: a tone meets zero on one
      frame at most), whose edges are no steps of the tone
      tone_step X          the tone's largest step before the stop (full scale 1)
      largest_step R       the largest step of the sound before its last frame,
                           over the tone's
      final_step F         the step from its last sounding frame into silence, over
                           the tone's
      gaps G               gaps before S
      gap_frames N         their frames
      silent_from S        the frame after the last sounding one
      stop_to_silence_ms T from STOP_FRAME to S
      captured_after_ms A  silence captured after S
  silent FORMAT CHANNELS FILE FROM_FRAME
      sounding_after N     frames from FROM_FRAME on that are not silent
"""
import sys

import numpy

RATE = 48000.0
FULL_SCALE = {"s16le": 32768.0, "float32le": 1.0, "u8": 128.0}


def frames(sample_format, channels, path):
    with open(path, "rb") as stream:
        data = stream.read()
    if sample_format == "s16le":
        samples = numpy.frombuffer(data, dtype="<i2").astype(numpy.float64)
    elif sample_format == "float32le":
        samples = numpy.frombuffer(data, dtype="<f4").astype(numpy.float64)
    elif sample_format == "u8":
        samples = numpy.frombuffer(data, dtype=numpy.uint8).astype(numpy.float64) - 128.0
    else:
        raise SystemExit("unknown format " + sample_format)
    count = len(samples) // channels
    return samples[: count * channels].reshape(count, channels) / FULL_SCALE[sample_format]


def sounding(audio):
    return numpy.flatnonzero(numpy.any(audio != 0.0, axis=1))


def count(audio):
    at = sounding(audio)
    print("sounding", len(at))
    if len(at) == 0 or audio.shape[1] != 2:
        print("first -1\nexact_until 0\ngaps 0\nsounding_after_exact", len(at))
        return
    codes = numpy.rint(audio[at] * 32768.0).astype(numpy.int64)
    counts = (codes[:, 1] - 1) * 15000 + codes[:, 0] + 7500
    valid = (codes[:, 1] >= 1) & (codes[:, 0] >= -7500) & (codes[:, 0] < 7500)
    continues = valid[1:] & valid[:-1] & (numpy.diff(counts) == 1)
    broken = numpy.flatnonzero(~continues)
    exact = 0 if not valid[0] else (len(at) if len(broken) == 0 else int(broken[0]) + 1)
    print("first", int(counts[0]) if valid[0] else -1)
    print("exact_until", int(at[exact - 1]) + 1 if exact else 0)
    print("gaps", int(numpy.count_nonzero(numpy.diff(at[:exact]) > 1)) if exact else 0)
    print("sounding_after_exact", len(at) - exact)


def gaps_in(audio, first, end):
    """Whether each frame of audio[first:end] lies in a silence of two frames or more."""
    silent = ~numpy.any(audio[first:end] != 0.0, axis=1)
    edges = numpy.flatnonzero(numpy.diff(numpy.concatenate(([0], silent.astype(numpy.int8), [0]))))
    in_gap = numpy.zeros(len(silent), dtype=bool)
    runs = 0
    for start, stop in zip(edges[0::2], edges[1::2]):
        if stop - start >= 2:
            in_gap[start:stop] = True
            runs += 1
    return in_gap, runs


def stop(audio, stop_frame):
    at = sounding(audio)
    if len(at) == 0:
        print("tone_step 0\nlargest_step 0\nfinal_step 0\ngaps 0\ngap_frames 0\nsilent_from -1")
        print("stop_to_silence_ms 0\ncaptured_after_ms 0")
        return
    first, silent_from = int(at[0]), int(at[-1]) + 1
    in_gap, gaps = gaps_in(audio, first, silent_from)
    # Step i goes from frame first + i to the next; none into or out of a gap counts.
    steps = numpy.max(numpy.abs(numpy.diff(audio[first:silent_from], axis=0)), axis=1)
    steps[in_gap[:-1] | in_gap[1:]] = 0.0
    tone_step = float(numpy.max(steps[: max(stop_frame - first, 1)], initial=0.0))
    final_step = float(numpy.max(numpy.abs(audio[silent_from - 1])))
    over = (lambda step: step / tone_step) if tone_step > 0 else (lambda step: float("inf"))
    print("tone_step", tone_step)
    print("largest_step", over(float(numpy.max(steps, initial=0.0))))
    print("final_step", over(final_step))
    print("gaps", gaps)
    print("gap_frames", int(numpy.count_nonzero(in_gap)))
    print("silent_from", silent_from)
    print("stop_to_silence_ms", (silent_from - stop_frame) * 1000.0 / RATE)
    print("captured_after_ms", (len(audio) - silent_from) * 1000.0 / RATE)


if __name__ == "__main__":
    command, sample_format, channels, path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    audio = frames(sample_format, channels, path)
    if command == "count":
        count(audio)
    elif command == "stop":
        stop(audio, int(sys.argv[5]))
    elif command == "silent":
        print("sounding_after", len(sounding(audio[int(sys.argv[5]):])))
    else:
        raise SystemExit("unknown command " + command)
