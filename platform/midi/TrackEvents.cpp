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

template <class NodeConstIterator, class NodeIterator, class Compare, class Allocator>
void TrackEvents::SummaryUpdate<NodeConstIterator, NodeIterator, Compare, Allocator>::operator()(
    NodeIterator node, NodeConstIterator end) const {
    const auto before = node.get_l_child(), after = node.get_r_child();
    const_cast<Summary&>(node.get_metadata()) = // the tree's own way to keep a node's summary
        summarise((*node)->second.end, before == end ? nullptr : &before.get_metadata(),
                  after == end ? nullptr : &after.get_metadata());
}

// --- Reading ------------------------------------------------------------------

const std::vector<MusicEvent>& TrackEvents::laidOut() const {
    catchUp();
    return events_;
}

std::vector<MusicEvent>& TrackEvents::laidOut() {
    toVector();
    lastEndKnown_.store(false, std::memory_order_relaxed); // the caller may change them
    return events_;
}

std::size_t TrackEvents::size() const {
    if (inTree_) return tree_.size();
    catchUp();
    return events_.size();
}

const MusicEvent& TrackEvents::at(std::size_t position) const {
    if (inTree_) return treeAt(position)->second.event;
    catchUp();
    return events_[position];
}

const MusicEvent* TrackEvents::lastAt(double time, bool (*accept)(const MusicEvent&)) const {
    if (inTree_) {
        for (auto it = tree_.upper_bound({time, std::numeric_limits<std::uint64_t>::max()}); it != tree_.begin();) {
            --it;
            if (it->first.time != time) break;
            if (accept(it->second.event)) return &it->second.event;
        }
        return nullptr;
    }
    catchUp();
    for (auto it = firstAfter(events_, time); it != events_.begin();) {
        --it;
        if (it->time() != time) break;
        if (accept(*it)) return &*it;
    }
    return nullptr;
}

void TrackEvents::forEachIn(double begin, double end, const std::function<void(const MusicEvent&)>& visit) const {
    if (inTree_) {
        for (auto it = tree_.lower_bound({begin, 0}); it != tree_.end() && it->first.time < end; ++it)
            visit(it->second.event);
        return;
    }
    catchUp();
    for (auto it = firstFrom(events_, begin); it != events_.end() && it->time() < end; ++it) visit(*it);
}

double TrackEvents::lastEnd() const {
    if (inTree_) return tree_.node_begin() == tree_.node_end() ? 0.0 : tree_.node_begin().get_metadata().lastEnd;
    if (!lastEndKnown_.load(std::memory_order_acquire)) {
        const std::lock_guard lock(catchingUp_);
        if (!lastEndKnown_.load(std::memory_order_relaxed)) {
            double end = 0.0;
            for (const auto* events : {&events_, &waiting_})
                for (const MusicEvent& event : *events) end = std::max(end, event.end());
            countEventsTouched(events_.size() + waiting_.size());
            lastEnd_ = end;
            lastEndKnown_.store(true, std::memory_order_release);
        }
    }
    return lastEnd_;
}

// --- Editing ------------------------------------------------------------------

void TrackEvents::insert(MusicEvent event) {
    if (inTree_) {
        dropCopy();
        return insertInTree(std::move(event));
    }
    if (lastEndKnown_.load(std::memory_order_relaxed)) lastEnd_ = std::max(lastEnd_, event.end());
    if (waiting_.empty() && (events_.empty() || events_.back().time() <= event.time())) {
        events_.push_back(std::move(event));
    } else {
        waiting_.push_back(std::move(event));
        current_.store(false, std::memory_order_relaxed); // a writer has the events to itself
    }
}

void TrackEvents::erase(std::size_t position) {
    toTree();
    if (const auto found = treeAt(position); found != tree_.end()) {
        const Place place = found->first;
        tree_.erase(place);
    }
}

std::vector<MusicEvent> TrackEvents::take(double begin, double end) {
    std::vector<MusicEvent> taken;
    if (!inTree_) {
        catchUp();
        const auto first = firstFrom(events_, begin), last = firstFrom(events_, end);
        if (first == last) return taken;
        if (first == events_.begin() && last == events_.end()) { // all of them: no tree for none left
            taken = std::exchange(events_, {});
            lastEnd_ = 0.0;
            lastEndKnown_.store(true, std::memory_order_relaxed);
            return taken;
        }
    }
    toTree();
    for (auto it = tree_.lower_bound({begin, 0}); it != tree_.end() && it->first.time < end;) {
        taken.push_back(std::move(it->second.event));
        it = tree_.erase(it);
    }
    return taken;
}

std::vector<MusicEvent> TrackEvents::cut(double begin, double end) {
    std::vector<MusicEvent> taken = take(begin, end);
    // Never before `begin`, where a rounding would put them among the events kept.
    if (const double span = end - begin; span > 0.0)
        retime(end, [&](double time) { return std::max(begin, time - span); });
    return taken;
}

void TrackEvents::open(double from, double span) {
    if (span > 0.0) retime(from, [&](double time) { return time + span; });
}

void TrackEvents::clear() {
    events_ = {};
    waiting_ = {};
    tree_.clear();
    inTree_ = false;
    lastEnd_ = 0.0;
    lastEndKnown_.store(true, std::memory_order_relaxed);
    current_.store(true, std::memory_order_relaxed);
}

void TrackEvents::reserve(std::size_t more) {
    if (!inTree_) reserveMore(events_, more);
}

// --- The two forms -------------------------------------------------------------

TrackEvents::Tree::const_iterator TrackEvents::treeAt(std::size_t position) const {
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

void TrackEvents::retime(double from, const std::function<double(double)>& retimed) {
    if (!inTree_ && (catchUp(), events_.empty() || events_.back().time() < from)) return;
    toTree();
    retimeFrom(tree_.node_begin(), from, retimed);
}

// Visits only the subtrees that hold events at or after `from`, in order, so
// that the events moved keep their order and take fresh arrivals in it.
void TrackEvents::retimeFrom(Tree::node_iterator node, double from, const std::function<double(double)>& retimed) {
    if (node == tree_.node_end()) return;
    auto& [place, held] = **node;
    if (place.time >= from) {
        retimeFrom(node.get_l_child(), from, retimed);
        place.time = retimed(place.time);
        place.arrival = arrivals_++;
        held.event.setTime(place.time);
        held.end = held.event.end();
        countEventsTouched(1);
    }
    retimeFrom(node.get_r_child(), from, retimed);
    const auto before = node.get_l_child(), after = node.get_r_child();
    const_cast<Summary&>(node.get_metadata()) =
        summarise(held.end, before == tree_.node_end() ? nullptr : &before.get_metadata(),
                  after == tree_.node_end() ? nullptr : &after.get_metadata());
}

void TrackEvents::catchUp() const {
    if (current_.load(std::memory_order_acquire)) return;
    const std::lock_guard lock(catchingUp_);
    if (current_.load(std::memory_order_relaxed)) return; // another reader did meanwhile
    if (inTree_) {
        events_.reserve(tree_.size());
        for (const auto& [place, held] : tree_) events_.push_back(held.event);
        countEventsTouched(tree_.size());
    } else {
        // Stable both: the waiting keep the order they came in, and go after those of their time already there.
        if (!std::is_sorted(waiting_.begin(), waiting_.end(), earlier))
            std::stable_sort(waiting_.begin(), waiting_.end(), earlier);
        const auto settled = std::ptrdiff_t(events_.size());
        countEventsTouched(events_.size() + waiting_.size());
        reserveMore(events_, waiting_.size());
        events_.insert(events_.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
        waiting_ = {}; // a track is filled out of order seldom, read often
        std::inplace_merge(events_.begin(), events_.begin() + settled, events_.end(), earlier);
    }
    current_.store(true, std::memory_order_release);
}

void TrackEvents::dropCopy() {
    if (!current_.load(std::memory_order_relaxed)) return;
    countEventsTouched(events_.size());
    events_ = {};
    current_.store(false, std::memory_order_relaxed);
}

void TrackEvents::toVector() {
    if (!inTree_) return catchUp();
    lastEnd_ = lastEnd();
    lastEndKnown_.store(true, std::memory_order_relaxed);
    if (!current_.load(std::memory_order_relaxed)) {
        events_.reserve(tree_.size());
        for (auto it = tree_.begin(); it != tree_.end(); ++it) events_.push_back(std::move(it->second.event));
        countEventsTouched(tree_.size());
    }
    tree_.clear();
    inTree_ = false;
    current_.store(true, std::memory_order_relaxed);
}

void TrackEvents::toTree() {
    if (inTree_) return dropCopy();
    catchUp();
    countEventsTouched(events_.size());
    for (MusicEvent& event : events_) insertInTree(std::move(event));
    events_ = {};
    inTree_ = true;
    current_.store(false, std::memory_order_relaxed);
}

void TrackEvents::insertInTree(MusicEvent event) {
    const Place place{event.time(), arrivals_++};
    const double end = event.end();
    tree_.insert({place, {std::move(event), end}});
}
