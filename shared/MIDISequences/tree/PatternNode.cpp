/*
 * Keeps a pattern's event list: adding, finding, removing, filtering and dumping. Adding gives an
 * event its uid and its link back to the pattern, and lookups and removals by uid rely on that
 * number. The list stays in insertion order and is not sorted by position, so lookups scan it from
 * the front. Filters return new vectors that share the same event objects, so changing a returned
 * event changes the pattern's.
 */
#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/NodeDescription.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"

#include <algorithm>

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

} // namespace

std::int64_t PatternNode::addEvent(const std::shared_ptr<EventNode>& event) {
    if (!event)
        return -1;
    // The counter is shared by the whole tree, so a uid is not an index into this list. Adding an
    // event again overwrites its uid, and the old number no longer finds it.
    event->uid = SequenceNode::counter.fetch_add(1);
    // A weak link, so the event does not keep the pattern alive. It is empty if no shared_ptr owns
    // the pattern.
    event->pattern = weak_from_this();
    events.push_back(event);
    return event->uid;
}

std::shared_ptr<EventNode> PatternNode::getEvent(std::int64_t uid) const {
    const auto found = std::find_if(events.begin(), events.end(), [uid](const auto& event) { return event->uid == uid; });
    return found != events.end() ? *found : std::make_shared<EventNode>();
}

// Removes the first match only. An event listed twice carries one uid in both places, so the
// second entry stays.
bool PatternNode::removeEvent(std::int64_t uid) {
    const auto found = std::find_if(events.begin(), events.end(), [uid](const auto& event) { return event->uid == uid; });
    if (found == events.end())
        return false;
    events.erase(found);
    return true;
}

bool PatternNode::removeEvent(const std::shared_ptr<EventNode>& event) {
    const auto found = std::find(events.begin(), events.end(), event);
    if (found == events.end())
        return false;
    events.erase(found);
    return true;
}

void PatternNode::removeEventAtIndex(std::int64_t index) {
    // With 3 events, indexes 0 to 2 are accepted; the test for negatives comes first because the
    // index is signed.
    if (index >= 0 && index < getEventCount())
        events.erase(events.begin() + index);
}

std::vector<std::shared_ptr<MidiNoteEvent>> PatternNode::getNotes(double begin, double end) const {
    return getElementsOfClass<MidiNoteEvent>(begin, end);
}

// The upper key comes first: 72 and 60 keep keys 60 to 72. Swapped bounds match nothing.
std::vector<std::shared_ptr<MidiNoteEvent>> PatternNode::getNotes(std::uint8_t high, std::uint8_t low, double begin,
                                                                  double end) const {
    auto notes = getElementsOfClass<MidiNoteEvent>(begin, end);
    std::erase_if(notes, [high, low](const auto& note) { return note->number < low || note->number > high; });
    return notes;
}

std::vector<std::shared_ptr<MidiControllerEvent>> PatternNode::getControllers(std::uint8_t number, double begin,
                                                                             double end) const {
    auto controllers = getElementsOfClass<MidiControllerEvent>(begin, end);
    std::erase_if(controllers, [number](const auto& controller) { return controller->number != number; });
    return controllers;
}

std::shared_ptr<EventNode> PatternNode::eventChildAtIndex(std::int64_t index) const {
    return index >= 0 && index < getEventCount() ? events[static_cast<std::size_t>(index)] : nullptr;
}

void PatternNode::clearEvents() {
    events.clear();
    // clear keeps the capacity; this asks for the memory back.
    events.shrink_to_fit();
}

void PatternNode::dumpout() const {
    say("\tsequence: " + optionalDescription(sequence) + ".");
    say("\ttrack: " + optionalDescription(track) + ".");
    say("\tid: " + std::to_string(id) + ".");
    say("\tchannel: " + std::to_string(channel) + ".");
    // The leading :: is needed because the member string text hides the number formatting
    // function.
    say("\toffset: " + ::text(offset) + ".");
    say("\tbars: " + std::to_string(bars) + ".");
    say("\tbeats: " + std::to_string(beats) + ".");
    say("\tloop: " + flag(loop) + ".");
    say("\tmute: " + flag(mute) + ".");
    say("\tsolo: " + flag(solo) + ".");
    dumpEvents();
}

// Each entry is dereferenced, so the list must hold no null; addEvent refuses them.
void PatternNode::dumpEvents() const {
    say("\n\tDie Anzahl der Events ist " + std::to_string(events.size()) + ".");
    say("\tEvents:");
    for (const auto& event : events) {
        say("\n\t\tEvent " + description(*event) + ":");
        event->dumpout();
    }
}
