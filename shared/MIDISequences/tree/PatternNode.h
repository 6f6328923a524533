#pragma once

#include "platform/midi/MusicSequence.h"
#include "shared/MIDISequences/tree/EventNode.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class MidiControllerEvent;
class MidiNoteEvent;
class SequenceNode;
class TrackNode;

// An ordered list of events with the attributes of a pattern; base of TrackNode.
// The list owns its events; `sequence` and `track` name the parents and are set
// by the operation that adds this pattern, never cleared.
//
// A save writes the events of one tick in this order: those read from a file in
// the order they stood there (a value edited keeps its place), whatever order
// the list has since put them in; an event made since right after the one the
// list holds before it at its tick, or ahead of them all when none is.
//
// Events are numbered from the tree-wide SequenceNode::counter when added. Lookups
// that find nothing return a new blank node that is not in the list. Queries
// take begin and end positions but select on class, key or number only.
class PatternNode : public std::enable_shared_from_this<PatternNode> {
public:
    PatternNode() = default;
    virtual ~PatternNode() = default;
    PatternNode(const PatternNode&) = delete;
    PatternNode& operator=(const PatternNode&) = delete;

    static constexpr double defaultBegin = 0.0;
    static constexpr double defaultEnd = 999999.0;

    std::uint16_t id = 0;
    std::weak_ptr<SequenceNode> sequence;
    std::weak_ptr<TrackNode> track;
    std::uint8_t channel = 0;
    std::vector<std::shared_ptr<EventNode>> events;
    double offset = 0.0;  // beats
    std::uint8_t bars = 1;
    std::uint8_t beats = 4;  // per bar
    bool loop = false;
    bool mute = false;
    bool solo = false;
    std::string text = "Pattern Beschreibung";
    std::string copyright = "Copyright (c) Brenmoral. Alle Rechte vorbehalten.";
    std::string name = "Pattern Name";
    std::string deviceName = "Geraete Name";
    std::string instrumentName = "Instrument Name";
    std::string programName = "Programm Name";
    std::string lyrics = "Songtext";
    std::string marker = "Marker";
    std::string cue = "Abspielmarke";
    // The platform track this pattern was last written into; a handle that
    // neither owns nor keeps the track (empty: none).
    MusicTrack link;

    // Numbers the event, makes this pattern its `pattern` and appends it; returns
    // the new uid. Adding an event twice lists it twice.
    virtual std::int64_t addEvent(const std::shared_ptr<EventNode>& event);
    std::shared_ptr<EventNode> getEvent(std::int64_t uid) const;
    bool removeEvent(std::int64_t uid);
    bool removeEvent(const std::shared_ptr<EventNode>& event);  // by identity
    // Outside the list: nothing is removed.
    void removeEventAtIndex(std::int64_t index);
    std::int64_t getEventCount() const { return static_cast<std::int64_t>(events.size()); }
    bool isEmpty() const { return events.empty(); }

    template <class Kind>
    std::vector<std::shared_ptr<Kind>> getElementsOfClass(double begin = defaultBegin, double end = defaultEnd) const;
    std::vector<std::shared_ptr<MidiNoteEvent>> getNotes(double begin = defaultBegin, double end = defaultEnd) const;
    // Keys from low to high, both included.
    std::vector<std::shared_ptr<MidiNoteEvent>> getNotes(std::uint8_t high, std::uint8_t low,
                                                         double begin = defaultBegin, double end = defaultEnd) const;
    std::vector<std::shared_ptr<MidiControllerEvent>> getControllers(std::uint8_t number, double begin = defaultBegin,
                                                                     double end = defaultEnd) const;

    std::vector<std::shared_ptr<EventNode>> eventChildren() const { return events; }
    std::shared_ptr<EventNode> eventChildWithUID(std::int64_t uid) const { return getEvent(uid); }
    // Null outside the list.
    std::shared_ptr<EventNode> eventChildAtIndex(std::int64_t index) const;
    void clearEvents();

    // The pattern's fields to the console at once; each event's own dump follows
    // through safeprint.
    virtual void dumpout() const;

protected:
    void dumpEvents() const;
};

template <class Kind>
std::vector<std::shared_ptr<Kind>> PatternNode::getElementsOfClass(double /*begin*/, double /*end*/) const {
    std::vector<std::shared_ptr<Kind>> found;
    for (const auto& event : events)
        if (auto match = std::dynamic_pointer_cast<Kind>(event))
            found.push_back(std::move(match));
    return found;
}
