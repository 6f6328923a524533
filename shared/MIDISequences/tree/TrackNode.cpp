/*
 * Keeps a track's events and patterns and links them back to the track. Events and patterns draw
 * on the counter shared through SequenceNode, and addPattern() asks contains() before it changes
 * anything. That check keeps the tree free of loops, which dumpout() needs because it descends
 * into nested tracks.
 */
#include "shared/MIDISequences/tree/TrackNode.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "shared/MIDISequences/tree/NodeDescription.h"
#include "shared/MIDISequences/tree/SequenceNode.h"

#include <algorithm>
#include <unordered_set>

TrackNode::TrackNode() {
    text = "Spur Beschreibung";
    name = "Spur Name";
}

std::int64_t TrackNode::addEvent(const std::shared_ptr<EventNode>& event) {
    if (!event)
        return -1;
    // fetch_add() returns the value before the addition: at 7 the event gets uid 7 and the counter
    // moves to 8. A null event returns above and uses up no number.
    event->uid = SequenceNode::counter.fetch_add(1);
    // lock() gives null when no shared_ptr owns this track, where shared_from_this() would throw.
    event->track = std::static_pointer_cast<TrackNode>(weak_from_this().lock());
    events.push_back(event);
    return event->uid;
}

// Walks down from `pattern` with a list of its own instead of recursion. `seen` makes a pattern
// reachable by several ways count once, and ends the walk even if the public `patterns` lists
// already form a loop.
bool TrackNode::contains(const PatternNode& pattern) const {
    std::vector<const PatternNode*> pending{&pattern};
    std::unordered_set<const PatternNode*> seen;
    while (!pending.empty()) {
        const PatternNode* next = pending.back();
        pending.pop_back();
        if (next == this)
            return true;
        if (!seen.insert(next).second)
            continue;
        if (const auto* holder = dynamic_cast<const TrackNode*>(next))
            for (const auto& child : holder->patterns)
                if (child)
                    pending.push_back(child.get());
    }
    return false;
}

std::uint16_t TrackNode::addPattern(const std::shared_ptr<PatternNode>& pattern) {
    if (!pattern)
        return 0;
    if (contains(*pattern)) {
        say("Fehler: Die Spur kann sich nicht selbst enthalten.");
        // A refusal also returns the pattern's id, so the result does not show whether it was
        // appended.
        return pattern->id;
    }
    SequenceNode::counter.fetch_add(1);
    pattern->sequence = sequence;
    const auto self = std::static_pointer_cast<TrackNode>(weak_from_this().lock());
    pattern->track = self;
    patterns.push_back(pattern);
    // Only the pattern's direct events are relabelled. If the pattern is itself a track, the
    // events of its nested patterns keep their `track`.
    for (const auto& event : pattern->events)
        event->track = self;
    return pattern->id;
}

std::shared_ptr<PatternNode> TrackNode::getPattern(std::uint16_t id) const {
    const auto found =
        std::find_if(patterns.begin(), patterns.end(), [id](const auto& pattern) { return pattern->id == id; });
    // An unknown id gives a new, empty pattern that is not in the list, so changes to it do not
    // reach the track.
    return found != patterns.end() ? *found : std::make_shared<PatternNode>();
}

bool TrackNode::removePattern(std::uint16_t id) {
    const auto found =
        std::find_if(patterns.begin(), patterns.end(), [id](const auto& pattern) { return pattern->id == id; });
    if (found == patterns.end())
        return false;
    // The removed pattern keeps its `track` and `sequence` values, as nothing here resets them.
    patterns.erase(found);
    return true;
}

bool TrackNode::removePattern(const std::shared_ptr<PatternNode>& event) {
    const auto found = std::find(patterns.begin(), patterns.end(), event);
    if (found == patterns.end())
        return false;
    patterns.erase(found);
    return true;
}

void TrackNode::removePatternAtIndex(std::int64_t index) {
    if (index >= 0 && index < getPatternCount())
        patterns.erase(patterns.begin() + index);
}

std::shared_ptr<PatternNode> TrackNode::patternChildAtIndex(std::int64_t index) const {
    return index >= 0 && index < getPatternCount() ? patterns[static_cast<std::size_t>(index)] : nullptr;
}

void TrackNode::clearPatterns() {
    patterns.clear();
    patterns.shrink_to_fit();
}

void TrackNode::clear() {
    clearEvents();
    clearPatterns();
}

void TrackNode::dumpout() const {
    say("\tsequence: " + optionalDescription(sequence) + ".");
    say("\tisTempoTrack: " + std::string(isTempoTrack ? "true" : "false") + ".");
    say("\tchannel: " + std::to_string(channel) + ".");
    dumpEvents();
    say("\n\tDie Anzahl der Patterns ist " + std::to_string(patterns.size()) + ".");
    say("\tPatterns:");
    for (const auto& pattern : patterns) {
        say("\n\t\tPattern " + description(*pattern) + ":");
        // A virtual call: a nested track prints its own patterns too.
        pattern->dumpout();
    }
}
