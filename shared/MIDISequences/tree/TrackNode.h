#pragma once

#include "shared/MIDISequences/tree/PatternNode.h"

#include <cstdint>
#include <memory>
#include <vector>

// One track of a SequenceNode: a pattern that also holds patterns. Its own
// events are numbered like a pattern's but name the track as their `track`
// (their `pattern` is left alone). `channel` doubles as the index of the platform
// track it is written to.
class TrackNode : public PatternNode {
public:
    TrackNode();

    bool isTempoTrack = false;
    std::vector<std::shared_ptr<PatternNode>> patterns;

    std::int64_t addEvent(const std::shared_ptr<EventNode>& event) override;

    // Draws one number from the counter without storing it, sets the pattern's
    // `sequence` and `track` and its events' `track`, and appends it; returns the
    // pattern's id. A track is a pattern, but one that holds this track (or is
    // this track) is refused: the tree would own itself and dump without end.
    std::uint16_t addPattern(const std::shared_ptr<PatternNode>& pattern);
    std::shared_ptr<PatternNode> getPattern(std::uint16_t id) const;
    bool removePattern(std::uint16_t id);
    bool removePattern(const std::shared_ptr<PatternNode>& event);  // by identity
    // Outside the list: nothing is removed.
    void removePatternAtIndex(std::int64_t index);
    std::int64_t getPatternCount() const { return static_cast<std::int64_t>(patterns.size()); }
    std::vector<std::shared_ptr<PatternNode>> patternChildren() const { return patterns; }
    std::shared_ptr<PatternNode> patternChildWithUID(std::uint16_t id) const { return getPattern(id); }
    // Null outside the list.
    std::shared_ptr<PatternNode> patternChildAtIndex(std::int64_t index) const;
    void clearPatterns();

    // Events and patterns go; the track's own fields stay.
    void clear();

    void dumpout() const override;

private:
    // True when `pattern` is this track or holds it somewhere below.
    bool contains(const PatternNode& pattern) const;
};
