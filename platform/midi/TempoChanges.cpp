#include "platform/midi/TempoChanges.h"

#include <utility>

template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
void TempoChanges::SpanUpdate<NodeConstIterator, NodeIterator, Compare, Allocator>::operator()(
    NodeIterator node, NodeConstIterator end) const {
    const auto& [beats, holder] = **node;
    Span span{beats, beats, holder.bpm, 0.0};
    if (node.get_l_child() != end) span = joined(node.get_l_child().get_metadata(), span);
    if (node.get_r_child() != end) span = joined(span, node.get_r_child().get_metadata());
    const_cast<Span&>(node.get_metadata()) = span; // the tree's own way to keep a node's summary
}

TempoChanges::Span TempoChanges::joined(const Span& earlier, const Span& later) {
    return {earlier.firstBeats, later.lastBeats, later.lastBpm,
            earlier.seconds + (later.firstBeats - earlier.lastBeats) * 60.0 / earlier.lastBpm + later.seconds};
}

void TempoChanges::add(TempoMap::Point change, std::size_t rank) {
    if (const auto found = changes_.find(change.beats); found != changes_.end()) {
        if (found->second.rank > rank) return;
        changes_.erase(found); // re-inserted, so that every span above it is summed again
    }
    changes_.insert({change.beats, {change.bpm, rank}});
}

// Both conversions descend from the root, joining onto `before` (the changes up
// to the one that holds, after the 120 bpm from beat 0) each left subtree and
// node that lie before the time asked.
double TempoChanges::secondsForBeats(double beats) const {
    Span before;
    for (auto node = changes_.node_begin(); node != changes_.node_end();) {
        const auto& [at, holder] = **node;
        if (at > beats) {
            node = node.get_l_child();
            continue;
        }
        if (node.get_l_child() != changes_.node_end()) before = joined(before, node.get_l_child().get_metadata());
        before = joined(before, {at, at, holder.bpm, 0.0});
        node = node.get_r_child();
    }
    return before.seconds + (beats - before.lastBeats) * 60.0 / before.lastBpm;
}

double TempoChanges::beatsForSeconds(double seconds) const {
    Span before;
    for (auto node = changes_.node_begin(); node != changes_.node_end();) {
        const auto& [at, holder] = **node;
        Span through = before;
        if (node.get_l_child() != changes_.node_end()) through = joined(through, node.get_l_child().get_metadata());
        through = joined(through, {at, at, holder.bpm, 0.0});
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
    for (const auto& [beats, holder] : changes_) points.push_back({beats, holder.bpm});
    return TempoMap(std::move(points));
}
