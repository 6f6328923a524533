#include "shared/MIDISequences/sequence/NodesInTimeOrder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A node whose uid names it, so the order of a visit reads as a list of uids.
std::shared_ptr<EventNode> nodeAt(double position, std::int64_t name) {
    auto node = std::make_shared<EventNode>();
    node->position = position;
    node->uid = name;
    return node;
}

// The uid and list tag of each node, in the order visited.
std::vector<std::pair<std::int64_t, std::uint32_t>> visitOrder(const NodesInTimeOrder& order) {
    std::vector<std::pair<std::int64_t, std::uint32_t>> seen;
    order.visit([&](const std::shared_ptr<EventNode>& node, std::uint32_t list) {
        seen.emplace_back(node ? node->uid : -1, list);
    });
    return seen;
}

} // namespace

// A sort that is not stable keeps short runs of equal nodes in order (an
// insertion sort does) and scrambles longer ones: 40 nodes of one time after a
// later one must come out in the order they were added, list by list.
TEST(NodesInTimeOrder, ManyNodesOfOneTimeKeepTheirOrderThroughTheSort) {
    NodesInTimeOrder::Nodes first{nodeAt(8.0, 1000)};
    NodesInTimeOrder::Nodes second;
    for (std::int64_t i = 0; i < 40; ++i)
        first.push_back(nodeAt(i % 2 == 0 ? 2.0 : 4.0, i));
    for (std::int64_t i = 40; i < 70; ++i)
        second.push_back(nodeAt(i % 3 == 0 ? 4.0 : 2.0, i));
    NodesInTimeOrder order;
    order.add(first, 0);
    order.add(second, 1);

    std::vector<std::pair<std::int64_t, std::uint32_t>> expected;
    for (const double time : {2.0, 4.0, 8.0})
        for (std::uint32_t list = 0; list < 2; ++list)
            for (const auto& node : list == 0 ? first : second)
                if (node->position == time)
                    expected.emplace_back(node->uid, list);
    EXPECT_EQ(visitOrder(order), expected);
}

// A position that is no number has no place among the others: it goes last,
// where it cannot break the order of the rest, and nodes of one time still
// keep theirs. A null node stands at 0.
TEST(NodesInTimeOrder, APositionThatIsNoNumberGoesLastInAnUnorderedList) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    NodesInTimeOrder::Nodes nodes{nodeAt(3.0, 0), nodeAt(nan, 1), nodeAt(1.0, 2)};
    for (std::int64_t i = 3; i < 23; ++i)
        nodes.push_back(nodeAt(i % 2 == 0 ? 1.0 : 3.0, i));
    nodes.push_back(nodeAt(nan, 23));
    nodes.push_back(nodeAt(0.5, 24));
    nodes.push_back(nullptr);
    nodes.push_back(nodeAt(-std::numeric_limits<double>::infinity(), 25));
    NodesInTimeOrder order;
    order.add(nodes, 7);

    std::vector<std::int64_t> expected{25, -1, 24, 2};
    for (std::int64_t i = 3; i < 23; ++i)
        if (i % 2 == 0)
            expected.push_back(i);
    expected.push_back(0);
    for (std::int64_t i = 3; i < 23; ++i)
        if (i % 2 != 0)
            expected.push_back(i);
    expected.insert(expected.end(), {1, 23});

    std::vector<std::int64_t> seen;
    for (const auto& [uid, list] : visitOrder(order)) {
        seen.push_back(uid);
        EXPECT_EQ(list, 7u);
    }
    EXPECT_EQ(seen, expected);
}
