#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/tree/EventNode.h"
#include "shared/MIDISequences/tree/UserEvent.h"

// A system-exclusive message: `data` holds its raw bytes as the platform's
// raw-data event keeps them; `start` and `stop` are neither added nor checked.
class SystemExclusiveEvent : public UserEvent {
public:
    SystemExclusiveEvent() { statusMask = STATUS_SYSEX; }

    static constexpr std::uint8_t start = STATUS_SYSEX;
    static constexpr std::uint8_t stop = STATUS_EOX;
    std::uint8_t type = STATUS_SYSEX;

    // Type, length, data and hexadecimal lines only.
    void dumpout() const override;
};

// Sequencer events that are no MIDI messages; they keep only place and time.
class AExtendedNoteOnEvent : public EventNode {};
class AParameterEvent : public EventNode {};
class AAUPresetEvent : public EventNode {};
