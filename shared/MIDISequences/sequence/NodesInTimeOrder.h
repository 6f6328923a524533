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
// nodes whatever order the lists hold them in. Lists in that order already
// (the usual case) are visited as they stand, with no list made of them: a
// large one would cost fresh memory at every save. The lists must stay as
// they are until the visit ends.
class NodesInTimeOrder {
public:
    using Nodes = std::vector<std::shared_ptr<EventNode>>;

    void add(const Nodes& nodes, std::uint32_t list) { lists_.push_back({&nodes, list}); }

    // `visit(node, list)` for each node, in time order.
    template <class Visit>
    void visit(Visit&& visit) const {
        if (inOrder()) {
            for (const List& list : lists_)
                for (const auto& node : *list.nodes)
                    visit(node, list.tag);
            return;
        }
        struct Entry {
            double time;
            const std::shared_ptr<EventNode>* node;
            std::uint32_t list;
        };
        std::vector<Entry> entries;
        std::size_t count = 0;
        for (const List& list : lists_)
            count += list.nodes->size();
        entries.reserve(count);
        for (const List& list : lists_)
            for (const auto& node : *list.nodes)
                entries.push_back({timeOf(node.get()), &node, list.tag});
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.time < b.time; });
        for (const Entry& entry : entries)
            visit(*entry.node, entry.list);
    }

private:
    struct List {
        const Nodes* nodes;
        std::uint32_t tag;
    };
    static double timeOf(const EventNode* node) {
        const double position = node ? node->position : 0.0;
        return std::isnan(position) ? std::numeric_limits<double>::infinity() : position;
    }
    bool inOrder() const {
        double last = -std::numeric_limits<double>::infinity();
        for (const List& list : lists_)
            for (const auto& node : *list.nodes) {
                const double time = timeOf(node.get());
                if (time < last)
                    return false;
                last = time;
            }
        return true;
    }

    std::vector<List> lists_;
};
