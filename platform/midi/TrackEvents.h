#pragma once

// The events of a track in time order, those of one time in the order they
// came, kept in one of two forms:
//  - laid out in a vector, the form a file is read into and a track is read
//    whole from. An event added after the last is appended; one added before
//    it waits aside until the vector is next read, and all that wait are then
//    sorted in at once, so a track filled in any order costs one sort.
//  - a balanced tree whose every subtree knows its count and its latest end,
//    which the events move into (once, n log n) at the first edit among them:
//    a delete, a range taken out, later events moved by a cut or an opening.
//    Each such edit, an add anywhere and finding an event by its place then
//    cost the logarithm of the number of events (and a move, each event moved).
// Reading the whole vector lays the tree out beside it, a copy, so that
// readers on several threads never move what another holds; the events leave
// the tree only for a caller that takes the vector to write into. The latest
// end (a track's length) is kept through every change in either form.
//
// One writer at a time; readers (the const members) may run on several
// threads at once: the first that finds the vector behind brings it up to date
// under the lock while the others wait, and once it is current a read takes
// no lock.

#include "platform/midi/MusicEvent.h"

#include <ext/pb_ds/assoc_container.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class TrackEvents {
public:
    TrackEvents() = default;
    TrackEvents(const TrackEvents&) = delete;
    TrackEvents& operator=(const TrackEvents&) = delete;

    // Every event, in order. The writable form takes the events out of the
    // tree: its caller may change anything but their order.
    const std::vector<MusicEvent>& laidOut() const;
    std::vector<MusicEvent>& laidOut();

    std::size_t size() const;
    // The event at `position` in order: valid until the events change.
    const MusicEvent& at(std::size_t position) const;
    // The last event at exactly `time` that `accept` takes, or null.
    const MusicEvent* lastAt(double time, bool (*accept)(const MusicEvent&)) const;
    // Hands each event of [begin, end) to `visit`, in order.
    void forEachIn(double begin, double end, const std::function<void(const MusicEvent&)>& visit) const;
    // The latest end of an event: a note's end, any other event's time; 0 for none.
    double lastEnd() const;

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
    // Brings `events_` up to date for readers: sorts the waiting events in,
    // or lays the tree out into it.
    void catchUp() const;
    // Lets go of the tree's laid-out copy, which an edit leaves behind.
    void dropCopy();
    // The events in the vector alone, the tree's taken out.
    void toVector();
    // The events in the tree alone, for an edit among them.
    void toTree();
    void insertInTree(MusicEvent event);

    // In the vector form `events_` holds the events, but for those waiting;
    // in the tree form `tree_` does, and `events_` a copy while `current_`.
    bool inTree_ = false;
    mutable std::vector<MusicEvent> events_;
    mutable std::vector<MusicEvent> waiting_;
    Tree tree_;
    std::uint64_t arrivals_ = 0;
    // The latest end in the vector form; unknown after the writable vector was handed out.
    mutable double lastEnd_ = 0.0;
    mutable std::atomic<bool> lastEndKnown_{true};
    mutable std::atomic<bool> current_{true};
    mutable std::mutex catchingUp_;
};
