#pragma once

// The events of a track in time order, those of one time in the order they
// came, kept in one of two forms:
//  - laid out in a vector, the form a file is read into: an event added after
//    the last is appended.
//  - a balanced tree whose every subtree knows its count and its latest end,
//    which the events move into (once, n log n) at the first edit among them:
//    an add before the last, a delete, a range taken out, later events moved
//    by a cut or an opening. Each such edit, and finding an event by its place
//    then cost the logarithm of the number of events (and a move, each event
//    moved).
// Reading never changes either form: the const members read the events where
// they are, so any number of readers may use them at once, and an edit after
// a read costs what it would have cost without it. The latest end (a track's
// length) is kept through every change in either form.
//
// One writer at a time, and no reader while it writes.

#include "platform/midi/MusicEvent.h"

#include <ext/pb_ds/assoc_container.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class TrackEvents {
public:
    TrackEvents() = default;
    TrackEvents(const TrackEvents&) = delete;
    TrackEvents& operator=(const TrackEvents&) = delete;

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // The event at `position` in order: valid until the events change.
    const MusicEvent& at(std::size_t position) const;
    // The last event at exactly `time` that `accept` takes, or null.
    const MusicEvent* lastAt(double time, bool (*accept)(const MusicEvent&)) const;
    // Hands each event of [begin, end) to `visit`, in order.
    void forEachIn(double begin, double end, const std::function<void(const MusicEvent&)>& visit) const;
    // Hands every event to `visit`, in order.
    template <class Visit>
    void forEach(Visit&& visit) const {
        if (inTree_)
            for (const auto& [place, held] : tree_) visit(held.event);
        else
            for (const MusicEvent& event : events_) visit(event);
    }
    // The latest end of an event: a note's end, any other event's time; 0 for none.
    double lastEnd() const;

    // In place of those held: `events` in any order, each time's in the order given.
    void assign(std::vector<MusicEvent> events);

    // After the events already at its time.
    void insert(MusicEvent event);
    void erase(std::size_t position);
    // Takes out the events of [begin, end), in order.
    std::vector<MusicEvent> take(double begin, double end);
    // Takes out the events of [begin, end) and moves every later one back by
    // end - begin, never before `begin`.
    std::vector<MusicEvent> cut(double begin, double end);
    // Moves every event at or after `from` later by `span`.
    void open(double from, double span);
    void clear();
    // Room for `more` events in the vector.
    void reserve(std::size_t more);

private:
    // An event's place in the tree: its time, then when it came. Both change
    // in place only where a shift keeps the order (retimeFrom).
    struct Place {
        mutable double time;
        mutable std::uint64_t arrival;
        friend bool operator<(const Place& a, const Place& b) {
            return a.time < b.time || (a.time == b.time && a.arrival < b.arrival);
        }
    };
    // An event and its end, worked out once for the summaries above it.
    struct Held {
        MusicEvent event;
        double end;
    };
    // What a subtree holds: how many events and the latest end among them.
    struct Summary {
        std::size_t count = 0;
        double lastEnd = 0.0;
    };
    // A node's Summary from its event's end and its children's (null where none).
    static Summary summarise(double end, const Summary* before, const Summary* after);
    // Keeps each node's Summary current through every insertion, removal and rotation.
    template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
    struct SummaryUpdate {
        using metadata_type = Summary;
        void operator()(NodeIterator node, NodeConstIterator end) const;
        virtual ~SummaryUpdate() = default;
    };
    using Tree = __gnu_pbds::tree<Place, Held, std::less<Place>, __gnu_pbds::rb_tree_tag, SummaryUpdate>;

    Tree::const_iterator treeAt(std::size_t position) const;
    // Moves every event at or after `from` to `retimed` of its time, which
    // must keep their order among themselves and after the events before `from`.
    void retime(double from, const std::function<double(double)>& retimed);
    void retimeFrom(Tree::node_iterator node, double from, const std::function<double(double)>& retimed);
    // The events in the tree, for an edit among them.
    void toTree();
    void insertInTree(MusicEvent event);

    // In the vector form `events_` holds the events, in the tree form `tree_`.
    bool inTree_ = false;
    std::vector<MusicEvent> events_;
    Tree tree_;
    std::uint64_t arrivals_ = 0;
    // The latest end in the vector form.
    double lastEnd_ = 0.0;
};
