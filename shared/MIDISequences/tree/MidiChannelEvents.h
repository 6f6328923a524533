#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/tree/EventNode.h"
#include "shared/MIDISequences/vocabulary/MusicalValues.h"

#include <memory>

// Channel-voice events. The channel lives in `channel`; `statusMask` holds the
// kind's high nibble. Field values are stored as given (no 7-bit limit).

// A whole note: one node, no separate note-off; it ends `duration` beats after
// `position`.
class MidiNoteEvent : public EventNode {
public:
    MidiNoteEvent() { statusMask = STATUS_NOTEON; }
    MidiNoteEvent(double position, float duration, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                  std::uint8_t release);

    float duration = 0.0f;
    std::uint8_t number = 0;
    std::uint8_t velocity = 0;
    std::uint8_t releaseVelocity = 0;

    void dumpout() const override;
};

class MidiPolyPressureEvent : public EventNode {
public:
    MidiPolyPressureEvent() { statusMask = STATUS_PPRESSURE; }
    MidiPolyPressureEvent(double position, std::uint8_t channel, std::uint8_t number, std::uint8_t value);

    std::uint8_t number = 0;  // key
    std::uint8_t value = 0;   // pressure
};

class MidiControllerEvent : public EventNode {
public:
    MidiControllerEvent() { statusMask = STATUS_CONTROLLER; }
    MidiControllerEvent(double position, std::uint8_t channel, std::uint8_t number, std::uint8_t value);

    std::uint8_t number = 0;
    std::uint8_t value = 0;
};

class MidiProgramChangeEvent : public EventNode {
public:
    MidiProgramChangeEvent() { statusMask = STATUS_PROGRAM; }
    MidiProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value);

    std::uint8_t value = 0;
};

class MidiChannelPressureEvent : public EventNode {
public:
    MidiChannelPressureEvent() { statusMask = STATUS_CPRESSURE; }
    MidiChannelPressureEvent(double position, std::uint8_t channel, std::uint8_t value);

    std::uint8_t value = 0;
};

// `bend.msb` is the message's first data byte, `bend.lsb` the second. The
// convenience constructor shares the caller's record instead of copying it.
class MidiPitchBendEvent : public EventNode {
public:
    MidiPitchBendEvent() { statusMask = STATUS_PITCHBEND; }
    MidiPitchBendEvent(double position, std::uint8_t channel, std::shared_ptr<PitchBend> bend);

    std::shared_ptr<PitchBend> bend = std::make_shared<PitchBend>();
};
