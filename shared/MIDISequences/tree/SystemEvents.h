/*
 * Defines the nodes for MIDI system messages, which differ in their status byte and in the data
 * they carry. The default constructor of each sets the status, and the constructors with a
 * position delegate to it first, so no way of building a node leaves the status out. Messages
 * without data share one template that takes the status as its argument.
 */
#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/tree/EventNode.h"

// System common and real-time events: `statusMask` is the whole status byte and
// the channel stays 0. For song position `msb` is the first data byte.

class SystemTimeCodeEvent : public EventNode {
public:
    SystemTimeCodeEvent() { statusMask = STATUS_TIMECODE; }
    SystemTimeCodeEvent(double position, std::uint8_t value) : SystemTimeCodeEvent() {
        // `this->` is needed because the parameter hides the inherited field of the same name;
        // without it the parameter would be assigned to itself.
        this->position = position;
        this->value = value;
    }

    std::uint8_t value = 0;  // quarter-frame byte
};

class SystemSongPositionPointerEvent : public EventNode {
public:
    SystemSongPositionPointerEvent() { statusMask = STATUS_SONGPOSITION; }
    SystemSongPositionPointerEvent(double position, std::uint8_t msb, std::uint8_t lsb)
        : SystemSongPositionPointerEvent() {
        // Both bytes are stored as given, neither joined nor limited to 7 bits.
        this->position = position;
        this->msb = msb;
        this->lsb = lsb;
    }

    std::uint8_t msb = 0;
    std::uint8_t lsb = 0;
};

class SystemSongSelectEvent : public EventNode {
public:
    SystemSongSelectEvent() { statusMask = STATUS_SONGSELECT; }
    SystemSongSelectEvent(double position, std::uint8_t value) : SystemSongSelectEvent() {
        this->position = position;
        this->value = value;
    }

    std::uint8_t value = 0;  // song number
};

// The data-less system messages differ only in their status byte.
template <std::uint8_t Status>
class SystemMessageEvent : public EventNode {
public:
    SystemMessageEvent() { statusMask = Status; }
    // Explicit, so that a plain number is not silently turned into an event.
    explicit SystemMessageEvent(double position) : SystemMessageEvent() { this->position = position; }
};

class SystemTuneRequestEvent : public SystemMessageEvent<STATUS_TUNEREQUEST> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
class SystemClockEvent : public SystemMessageEvent<STATUS_TIMINGCLOCK> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
class SystemStartEvent : public SystemMessageEvent<STATUS_START> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
class SystemContinueEvent : public SystemMessageEvent<STATUS_CONTINUE> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
class SystemStopEvent : public SystemMessageEvent<STATUS_STOP> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
class SystemActiveSensingEvent : public SystemMessageEvent<STATUS_ACTIVESENSING> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
// In MIDI the reset status is 0xFF, a value UserEvent also puts into `statusMask`, so the class
// and not the mask tells the two apart.
class SystemResetEvent : public SystemMessageEvent<STATUS_RESET> {
public:
    using SystemMessageEvent::SystemMessageEvent;
};
