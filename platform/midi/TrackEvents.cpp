/*
 * Keeps a track's events in time order in one of two forms: a vector while events arrive at the
 * end, and a tree once an edit reaches in among them. The tree is keyed by time and then by an
 * arrival number, so events of one time stay in the order they were put in. Each node sums up its
 * subtree's event count and latest end, which gives access by position and the track's end without
 * a walk over the events. Edits that need the tree call toTree() first, and clear() goes back to
 * the vector.
 */
#include "platform/midi/TrackEvents.h"

#include "platform/midi/MusicSequenceData.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace {

bool earlier(const MusicEvent& a, const MusicEvent& b) { return a.time() < b.time(); }

// The first event of `events` at or after `time`; the first after it.
template <class Events>
auto firstFrom(Events& events, double time) {
    return std::lower_bound(events.begin(), events.end(), time,
                            [](const MusicEvent& event, double t) { return event.time() < t; });
}
template <class Events>
auto firstAfter(Events& events, double time) {
    return std::upper_bound(events.begin(), events.end(), time,
                            [](double t, const MusicEvent& event) { return t < event.time(); });
}

} // namespace

TrackEvents::Summary TrackEvents::summarise(double end, const Summary* before, const Summary* after) {
    Summary summary{1, end};
    for (const Summary* child : {before, after})
        if (child) summary = {summary.count + child->count, std::max(summary.lastEnd, child->lastEnd)};
    return summary;
}

// Reads the children's summaries, so these must be current before their parent's is made. It takes
// the end stored beside the event, not the event itself.
template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
void TrackEvents::SummaryUpdate<NodeConstIterator, NodeIterator, Compare, Allocator>::operator()(
    NodeIterator node, NodeConstIterator end) const {
    const auto before = node.get_l_child(), after = node.get_r_child();
    const_cast<Summary&>(node.get_metadata()) = // the tree's own way to keep a node's summary
        summarise((*node)->second.end, before == end ? nullptr : &before.get_metadata(),
                  after == end ? nullptr : &after.get_metadata());
}

// --- Reading ------------------------------------------------------------------

std::size_t TrackEvents::size() const { return inTree_ ? tree_.size() : events_.size(); }

// `position` must be below size(): in the tree form a larger one yields the end iterator, which
// must not be dereferenced.
const MusicEvent& TrackEvents::at(std::size_t position) const {
    return inTree_ ? treeAt(position)->second.event : events_[position];
}

const MusicEvent* TrackEvents::lastAt(double time, bool (*accept)(const MusicEvent&)) const {
    if (inTree_) {
        // The largest arrival number puts the search past every event at `time`, so walking back
        // meets the latest of them first.
        for (auto it = tree_.upper_bound({time, std::numeric_limits<std::uint64_t>::max()}); it != tree_.begin();) {
            --it;
            if (it->first.time != time) break;
            if (accept(it->second.event)) return &it->second.event;
        }
        return nullptr;
    }
    for (auto it = firstAfter(events_, time); it != events_.begin();) {
        --it;
        if (it->time() != time) break;
        if (accept(*it)) return &*it;
    }
    return nullptr;
}

void TrackEvents::forEachIn(double begin, double end, const std::function<void(const MusicEvent&)>& visit) const {
    if (inTree_) {
        // Arrival 0 sorts before the other arrivals of its time, so events exactly at `begin` are
        // visited while those at `end` are not. `visit` must not add or remove events here, as the
        // loop holds an iterator.
        for (auto it = tree_.lower_bound({begin, 0}); it != tree_.end() && it->first.time < end; ++it)
            visit(it->second.event);
        return;
    }
    for (auto it = firstFrom(events_, begin); it != events_.end() && it->time() < end; ++it) visit(*it);
}

double TrackEvents::lastEnd() const {
    if (inTree_) return tree_.node_begin() == tree_.node_end() ? 0.0 : tree_.node_begin().get_metadata().lastEnd;
    return lastEnd_;
}

// --- Editing ------------------------------------------------------------------

void TrackEvents::assign(std::vector<MusicEvent> events) {
    if (!std::is_sorted(events.begin(), events.end(), earlier)) std::stable_sort(events.begin(), events.end(), earlier);
    // Also sets `lastEnd_` back to 0, which the loop below can only raise.
    clear();
    events_ = std::move(events);
    for (const MusicEvent& event : events_) lastEnd_ = std::max(lastEnd_, event.end());
}

void TrackEvents::insert(MusicEvent event) {
    // An event at the last one's time still goes at the back, after its equals. With the last
    // event at 4.0, one at 4.0 is appended, while one at 3.5 turns the track into a tree.
    if (!inTree_ && (events_.empty() || events_.back().time() <= event.time())) {
        lastEnd_ = std::max(lastEnd_, event.end());
        events_.push_back(std::move(event));
        return;
    }
    toTree();
    insertInTree(std::move(event));
}

void TrackEvents::erase(std::size_t position) {
    toTree();
    if (const auto found = treeAt(position); found != tree_.end()) {
        // A copy, since the key inside the node goes away with the node being erased.
        const Place place = found->first;
        tree_.erase(place);
    }
}

std::vector<MusicEvent> TrackEvents::take(double begin, double end) {
    std::vector<MusicEvent> taken;
    if (!inTree_) {
        const auto first = firstFrom(events_, begin), last = firstFrom(events_, end);
        // An empty range leaves the vector as it is, sparing the move to a tree.
        if (first == last) return taken;
        if (first == events_.begin() && last == events_.end()) { // all of them: no tree for none left
            taken = std::exchange(events_, {});
            lastEnd_ = 0.0;
            return taken;
        }
    }
    toTree();
    for (auto it = tree_.lower_bound({begin, 0}); it != tree_.end() && it->first.time < end;) {
        // Only the event is moved out; its key and stored end stay intact, so the tree can still
        // order and sum up its nodes during the erase.
        taken.push_back(std::move(it->second.event));
        it = tree_.erase(it);
    }
    return taken;
}

// Takes out the events from `begin` up to but not including `end`, then closes the gap. cut(4, 6)
// takes those at 4 and 5 and moves one at 7 to 5. Taking comes first, so that no event is left
// between the two when the later ones move down.
std::vector<MusicEvent> TrackEvents::cut(double begin, double end) {
    std::vector<MusicEvent> taken = take(begin, end);
    // Never before `begin`, where a rounding would put them among the events kept.
    if (const double span = end - begin; span > 0.0)
        retime(end, [&](double time) { return std::max(begin, time - span); });
    return taken;
}

// An event exactly at `from` moves too: open(4, 2) puts one at 4 on 6 and leaves one at 3.5 alone.
// A span of zero or less changes nothing.
void TrackEvents::open(double from, double span) {
    if (span > 0.0) retime(from, [&](double time) { return time + span; });
}

void TrackEvents::clear() {
    events_ = std::vector<MusicEvent>(); // its memory too: `= {}` would keep it
    tree_.clear();
    inTree_ = false;
    lastEnd_ = 0.0;
}

void TrackEvents::reserve(std::size_t more) {
    if (!inTree_) reserveMore(events_, more);
}

// --- The two forms -------------------------------------------------------------

TrackEvents::Tree::const_iterator TrackEvents::treeAt(std::size_t position) const {
    // Each left subtree's count tells on which side the position lies. With 3 events on the left,
    // position 3 is this node, and position 5 becomes 5 - (3 + 1) = 1 in the right subtree.
    for (auto node = tree_.node_begin(); node != tree_.node_end();) {
        const auto before = node.get_l_child();
        const std::size_t count = before == tree_.node_end() ? 0 : before.get_metadata().count;
        if (position == count) return *node;
        if (position < count) {
            node = before;
        } else {
            position -= count + 1;
            node = node.get_r_child();
        }
    }
    return tree_.end();
}

// `retimed` must not decrease as time grows, nor put an event before one that stays, because the
// keys are rewritten where they are and the tree is not sorted again.
void TrackEvents::retime(double from, const std::function<double(double)>& retimed) {
    if (!inTree_ && (events_.empty() || events_.back().time() < from)) return;
    toTree();
    retimeFrom(tree_.node_begin(), from, retimed);
}

// Visits only the subtrees that hold events at or after `from`, in order, so
// that the events moved keep their order and take fresh arrivals in it.
void TrackEvents::retimeFrom(Tree::node_iterator node, double from, const std::function<double(double)>& retimed) {
    if (node == tree_.node_end()) return;
    auto& [place, held] = **node;
    // Where this node lies before `from`, its whole left subtree does too and is skipped.
    if (place.time >= from) {
        retimeFrom(node.get_l_child(), from, retimed);
        place.time = retimed(place.time);
        // Two times may become equal by rounding. Had the earlier event arrival 9 and the later
        // one 2, keeping these numbers would contradict their places in the tree.
        place.arrival = arrivals_++;
        held.event.setTime(place.time);
        held.end = held.event.end();
        countEventsTouched(1);
    }
    retimeFrom(node.get_r_child(), from, retimed);
    const auto before = node.get_l_child(), after = node.get_r_child();
    // Writing keys and ends in place does not make the tree renew its summaries, so it is done
    // here, after both subtrees are finished.
    const_cast<Summary&>(node.get_metadata()) =
        summarise(held.end, before == tree_.node_end() ? nullptr : &before.get_metadata(),
                  after == tree_.node_end() ? nullptr : &after.get_metadata());
}

void TrackEvents::toTree() {
    if (inTree_) return;
    countEventsTouched(events_.size());
    // Inserting in vector order hands out rising arrival numbers, which keeps events of one time
    // in their order. From here on the latest end comes from the root's summary, not from
    // `lastEnd_`.
    for (MusicEvent& event : events_) insertInTree(std::move(event));
    events_ = std::vector<MusicEvent>(); // its memory too: `= {}` would keep it
    inTree_ = true;
}

void TrackEvents::insertInTree(MusicEvent event) {
    // Time and end are read before the event is moved into the tree.
    const Place place{event.time(), arrivals_++};
    const double end = event.end();
    tree_.insert({place, {std::move(event), end}});
}
