#pragma once

// The set-tempo changes of a sequence while it is edited: a balanced tree in
// beat order whose every subtree knows the seconds its changes span, so that
// setting or removing a change anywhere and converting a time each cost the
// logarithm of the number of changes. 120 beats per minute before the first
// change. A player or a file takes a TempoMap of them, which converts faster still.

#include "platform/midi/TempoMap.h"

#include <ext/pb_ds/assoc_container.hpp>

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class TempoChanges {
public:
    TempoChanges() = default;
    TempoChanges(const TempoChanges&) = delete;
    TempoChanges& operator=(const TempoChanges&) = delete;
    TempoChanges(TempoChanges&& other) noexcept { changes_.swap(other.changes_); }
    TempoChanges& operator=(TempoChanges&& other) noexcept {
        changes_.swap(other.changes_);
        return *this;
    }

    // The change to `bpm` (above 0) at `beats` (not below 0) of those of
    // `rank`, in place of any it had there. Of changes at one beat the one of
    // the highest rank holds.
    void set(TempoMap::Point change, std::size_t rank);
    // `rank` has no change at `beats` any more.
    void remove(double beats, std::size_t rank);
    void clear() { changes_.clear(); }

    double secondsForBeats(double beats) const;
    double beatsForSeconds(double seconds) const;
    // The changes that hold, as a map that a reader keeps apart from the sequence.
    TempoMap map() const;

private:
    // What a subtree's changes span: from its first change's beat to its last's,
    // `seconds` long, going on at its last change's tempo.
    struct Span {
        double firstBeats = 0.0;
        double lastBeats = 0.0;
        double lastBpm = 120.0;
        double seconds = 0.0;
    };
    // The changes of `earlier` followed by those of `later`.
    static Span joined(const Span& earlier, const Span& later);
    // A change's place: its beat, then its rank.
    using Key = std::pair<double, std::size_t>;

    // Keeps each node's Span current through every insertion, removal and rotation.
    template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
    struct SpanUpdate {
        using metadata_type = Span;
        void operator()(NodeIterator node, NodeConstIterator end) const;
        virtual NodeConstIterator node_begin() const = 0;
        virtual NodeConstIterator node_end() const = 0;
        virtual ~SpanUpdate() = default;
    };
    // Each key's bpm.
    using Tree = __gnu_pbds::tree<Key, double, std::less<Key>, __gnu_pbds::rb_tree_tag, SpanUpdate>;

    Tree changes_;
};
