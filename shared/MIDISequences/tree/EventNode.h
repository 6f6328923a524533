#pragma once

#include "platform/midi/FileOrigin.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class PatternNode;
class TrackNode;

// One event of the node tree, placed at a position in beats. Each kind of event
// is a class of its own; `statusMask` holds the kind's status value (the high
// nibble for channel-voice kinds, the whole byte for system kinds).
//
// `track` and `pattern` name the parents the event was added to; they are set by
// the adding operation, never cleared, and never keep the parent alive.
// `uid` is -1 until the event is added to a pattern or track.
// `origin` is where the event stood in the file it was read from (none for one
// made since): it stays with the node through every edit, so that a save writes
// the event back in its place, whatever its value has become.
class EventNode {
public:
    EventNode() = default;
    virtual ~EventNode() = default;
    EventNode(const EventNode&) = delete;
    EventNode& operator=(const EventNode&) = delete;

    std::weak_ptr<TrackNode> track;
    std::weak_ptr<PatternNode> pattern;
    std::int64_t uid = -1;
    std::uint8_t statusMask = 0;
    double position = 0.0;
    std::uint8_t channel = 0;
    MusicEventOrigin origin;

    // "0x%2X": 5 gives "0x 5".
    static std::string toHex(std::uint8_t value);

    // The node's fields, one safeprint line each.
    virtual void dumpout() const;

    // statusMask + channel. Channel-voice kinds take only the channel's low
    // nibble, so a note stays a note whatever the channel holds; other kinds
    // wrap at 8 bits (TempoEvent: 0 + 255).
    std::uint8_t getStausByte() const;
};

// An event of a kind the tree does not model; it keeps its place and time.
// One read from a note-off that ended nothing, which a file keeps where it
// bridges a silence, keeps the note-off's bytes too: a save writes it back.
class UnknownEvent : public EventNode {
public:
    std::optional<std::array<std::uint8_t, 3>> noteOff;
};

// A tempo change of the tempo track, in beats per minute.
class TempoEvent : public EventNode {
public:
    TempoEvent() { channel = 255; }

    double value = 120.0;

    void dumpout() const override;
};
