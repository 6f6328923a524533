#pragma once

#include "shared/MIDISequences/tree/EventNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

// The nodes of several lists in the order a track takes them at its end: by
// position, equal positions in the order they were added (list by list), a
// null node at 0 and a position that is not a number last. A conversion that
// writes them so lets every track grow at its end, so a save grows with its
// nodes whatever order the lists hold them in. The lists must stay as they
// are until the visit ends.
class NodesInTimeOrder {
public:
    void add(const std::vector<std::shared_ptr<EventNode>>& nodes, std::uint32_t list) {
        entries_.reserve(entries_.size() + nodes.size());
        for (const auto& node : nodes)
            entries_.push_back({timeOf(node.get()), &node, list});
    }

    // `visit(node, list)` for each node, in time order.
    template <class Visit>
    void visit(Visit&& visit) {
        const auto before = [](const Entry& a, const Entry& b) { return a.time < b.time; };
        // Lists written in order already (the usual case) are not sorted again.
        if (!std::is_sorted(entries_.begin(), entries_.end(), before))
            std::stable_sort(entries_.begin(), entries_.end(), before);
        for (const Entry& entry : entries_)
            visit(*entry.node, entry.list);
    }

private:
    struct Entry {
        double time;
        const std::shared_ptr<EventNode>* node;
        std::uint32_t list;
    };
    static double timeOf(const EventNode* node) {
        const double position = node ? node->position : 0.0;
        return std::isnan(position) ? std::numeric_limits<double>::infinity() : position;
    }

    std::vector<Entry> entries_;
};
