#include "platform/midi/TempoChanges.h"

#include <utility>

template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
void TempoChanges::SpanUpdate<NodeConstIterator, NodeIterator, Compare, Allocator>::operator()(
    NodeIterator node, NodeConstIterator end) const {
    const auto& [key, bpm] = **node;
    Span span{key.first, key.first, bpm, 0.0};
    if (node.get_l_child() != end) span = joined(node.get_l_child().get_metadata(), span);
    if (node.get_r_child() != end) span = joined(span, node.get_r_child().get_metadata());
    const_cast<Span&>(node.get_metadata()) = span; // the tree's own way to keep a node's summary
}

TempoChanges::Span TempoChanges::joined(const Span& earlier, const Span& later) {
    return {earlier.firstBeats, later.lastBeats, later.lastBpm,
            earlier.seconds + (later.firstBeats - earlier.lastBeats) * 60.0 / earlier.lastBpm + later.seconds};
}

void TempoChanges::set(TempoMap::Point change, std::size_t rank) {
    const Key key{change.beats, rank};
    if (const auto found = changes_.find(key); found != changes_.end()) {
        if (found->second == change.bpm) return;
        changes_.erase(found); // inserted again, so that every span above it is summed again
    }
    changes_.insert({key, change.bpm});
}

void TempoChanges::remove(double beats, std::size_t rank) { changes_.erase(Key{beats, rank}); }

// Both conversions descend from the root, joining onto `before` (the changes up
// to the one that holds, after the 120 bpm from beat 0) each left subtree and
// node that lie before the time asked. Changes at one beat span no time, and
// the last of them, the highest rank, goes on.
double TempoChanges::secondsForBeats(double beats) const {
    Span before;
    for (auto node = changes_.node_begin(); node != changes_.node_end();) {
        const auto& [key, bpm] = **node;
        const double at = key.first;
        if (at > beats) {
            node = node.get_l_child();
            continue;
        }
        if (node.get_l_child() != changes_.node_end()) before = joined(before, node.get_l_child().get_metadata());
        before = joined(before, {at, at, bpm, 0.0});
        node = node.get_r_child();
    }
    return before.seconds + (beats - before.lastBeats) * 60.0 / before.lastBpm;
}

double TempoChanges::beatsForSeconds(double seconds) const {
    Span before;
    for (auto node = changes_.node_begin(); node != changes_.node_end();) {
        const auto& [key, bpm] = **node;
        const double at = key.first;
        Span through = before;
        if (node.get_l_child() != changes_.node_end()) through = joined(through, node.get_l_child().get_metadata());
        through = joined(through, {at, at, bpm, 0.0});
        if (through.seconds > seconds) {
            node = node.get_l_child();
            continue;
        }
        before = through;
        node = node.get_r_child();
    }
    return before.lastBeats + (seconds - before.seconds) * before.lastBpm / 60.0;
}

TempoMap TempoChanges::map() const {
    std::vector<TempoMap::Point> points;
    points.reserve(changes_.size());
    for (const auto& [key, bpm] : changes_) points.push_back({key.first, bpm}); // at one beat the highest rank last
    return TempoMap(std::move(points));
}
