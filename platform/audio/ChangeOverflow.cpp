#include "platform/audio/ChangeOverflow.h"

#include <algorithm>
#include <bit>

namespace platform {

namespace {

// A place's state word: bit 0 while a writer holds it, bit 1 while a change
// waits there, bit 2 when its key is a parameter's, and a generation above them
// that every change of the place advances, so that equal words mean an unchanged place.
constexpr std::uint64_t kPlaceWriting = 1;
constexpr std::uint64_t kPlaceWaiting = 2;
constexpr std::uint64_t kPlaceParameter = 4;
constexpr std::uint64_t kPlaceContents = 7;

static_assert(std::has_single_bit(ChangeOverflow::kHeads) && std::has_single_bit(ChangeOverflow::kEarlier));

// Tries after which a writer that keeps losing places to others gives up.
constexpr int kWriteAttempts = 4;

// The next generation of a place, holding `contents`.
constexpr std::uint64_t nextState(std::uint64_t state, std::uint64_t contents) noexcept {
    return ((state | kPlaceContents) + 1) | contents;
}

bool before(AUEventSampleTime time, std::uint64_t order, AUEventSampleTime otherTime,
            std::uint64_t otherOrder) noexcept {
    return time != otherTime ? time < otherTime : order < otherOrder;
}

} // namespace

struct ChangeOverflow::Place {
    std::atomic<std::uint64_t> state{0};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::uint64_t> id{0};
    std::atomic<AUValue> value{0.0f};
    std::atomic<AUAudioFrameCount> ramp{0};

    bool hold(std::uint64_t seen) noexcept {
        return state.compare_exchange_strong(seen, seen | kPlaceWriting, std::memory_order_acquire,
                                             std::memory_order_relaxed);
    }
    bool moveTo(std::uint64_t seen, std::uint64_t next) noexcept {
        return state.compare_exchange_strong(seen, next, std::memory_order_acquire, std::memory_order_relaxed);
    }
};

// A place as seen at one moment (a sequence-lock read: its state, what it holds, its state again).
struct ChangeOverflow::Seen {
    std::uint64_t state = 0;
    Change change;

    // False when nothing waits there or a writer is changing it (and marks it
    // when done). Without `whole`, only the key and order are read.
    bool read(const Place& place, bool whole = true) noexcept {
        state = place.state.load(std::memory_order_acquire);
        if ((state & (kPlaceWriting | kPlaceWaiting)) != kPlaceWaiting)
            return false;
        // Acquiring loads: a value a writer stored after holding the place shows
        // its new state in the second look.
        change.order = place.order.load(std::memory_order_acquire);
        change.key = {place.id.load(std::memory_order_acquire), (state & kPlaceParameter) != 0};
        if (whole) {
            change.time = place.time.load(std::memory_order_acquire);
            change.value = place.value.load(std::memory_order_acquire);
            change.ramp = place.ramp.load(std::memory_order_acquire);
        }
        return place.state.load(std::memory_order_relaxed) == state;
    }
    bool free(const Place& place, std::uint64_t clearedBelow) noexcept {
        if (read(place, false))
            return RenderWindow::clearedBy(change.order, clearedBelow);
        return (state & (kPlaceWriting | kPlaceWaiting)) == 0;
    }
};

// Every place and candidate is written here, so that a render call takes no page fault.
ChangeOverflow::ChangeOverflow()
    : heads_(new Place[kHeads]), earlier_(new Place[kEarlier]), candidates_(new Candidate[kCandidates]()) {}

ChangeOverflow::~ChangeOverflow() = default;

std::size_t ChangeOverflow::homeOf(const Key& key) noexcept {
    // Fibonacci hashing: neighbouring controllers, cables and addresses land far apart.
    constexpr int kBits = std::countr_zero(kHeads);
    const std::uint64_t mixed = (key.id ^ (key.parameter ? 0x5555555555555555u : 0)) * 0x9E3779B97F4A7C15u;
    return std::size_t(mixed >> (64 - kBits));
}

void ChangeOverflow::settle(Place& place, std::uint64_t held, const Change* change) noexcept {
    std::uint64_t contents = 0;
    if (change) {
        // Releasing stores: a reader that sees one of them sees the place held.
        place.time.store(change->time, std::memory_order_release);
        place.order.store(change->order, std::memory_order_release);
        place.id.store(change->key.id, std::memory_order_release);
        place.value.store(change->value, std::memory_order_release);
        place.ramp.store(change->ramp, std::memory_order_release);
        contents = kPlaceWaiting | (change->key.parameter ? kPlaceParameter : 0);
    }
    const bool isHead = &place >= heads_.get() && &place < heads_.get() + kHeads;
    const bool waited = (held & kPlaceWaiting) != 0;
    if (waited != (change != nullptr)) {
        std::atomic<std::size_t>& count = isHead ? headsWaiting_ : earlierTaken_;
        if (change)
            count.fetch_add(1, std::memory_order_acq_rel);
        else
            count.fetch_sub(1, std::memory_order_acq_rel);
    }
    place.state.store(nextState(held, contents), std::memory_order_release);
    if (change) {
        if (isHead)
            headsDue_.mark(std::size_t(&place - heads_.get()));
        else
            earlierDue_.mark(std::size_t(&place - earlier_.get()));
    }
}

ChangeOverflow::Place* ChangeOverflow::claimEarlier(std::uint64_t clearedBelow, std::uint64_t& held) noexcept {
    if (earlierTaken_.load(std::memory_order_acquire) >= kEarlier)
        return nullptr;
    const std::size_t start = earlierCursor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kEarlier; ++i) {
        const std::size_t index = (start + i) & (kEarlier - 1);
        Place& place = earlier_[index];
        Seen seen;
        if (seen.free(place, clearedBelow) && place.hold(seen.state)) {
            held = seen.state | kPlaceWriting;
            earlierCursor_.store(index + 1, std::memory_order_relaxed);
            return &place;
        }
    }
    return nullptr;
}

ChangeOverflow::Written ChangeOverflow::write(const Change& change) noexcept {
    const std::uint64_t clearedBelow = this->clearedBelow();
    const std::size_t home = homeOf(change.key);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        Place* own = nullptr;
        Place* vacant = nullptr;
        Seen ownSeen;
        std::uint64_t vacantState = 0;
        for (std::size_t i = 0; i < kWindow && !own; ++i) {
            Place& place = heads_[(home + i) & (kHeads - 1)];
            Seen seen;
            if (seen.free(place, clearedBelow)) {
                if (!vacant) {
                    vacant = &place;
                    vacantState = seen.state;
                }
            } else if (seen.change.key == change.key && seen.read(place) && seen.change.key == change.key) {
                own = &place;
                ownSeen = seen;
            }
        }
        if (!own) {
            if (!vacant)
                return Written::refused;
            if (vacant->hold(vacantState)) {
                settle(*vacant, vacantState | kPlaceWriting, &change);
                return Written::stored;
            }
            continue;
        }
        // The head is the key's change due last (of one time, the one scheduled
        // last): the one the key ends on. The other of the two waits on among
        // the earlier changes if a place is free; else it gives way.
        const Change& head = ownSeen.change;
        std::uint64_t held = 0;
        Place* const earlier = claimEarlier(clearedBelow, held);
        if (!before(head.time, head.order, change.time, change.order)) {
            if (!earlier)
                return Written::superseded;
            settle(*earlier, held, &change);
            return Written::stored;
        }
        if (!own->hold(ownSeen.state)) {
            if (earlier)
                settle(*earlier, held, nullptr);
            continue;  // taken or rewritten meanwhile: look again
        }
        if (earlier)
            settle(*earlier, held, &head);
        settle(*own, ownSeen.state | kPlaceWriting, &change);
        return earlier ? Written::stored : Written::replaced;
    }
    return Written::refused;
}

void ChangeOverflow::clear(std::uint64_t mark) noexcept {
    std::uint64_t clearedBelow = clearedBelow_.load(std::memory_order_relaxed);
    while (clearedBelow < mark && !clearedBelow_.compare_exchange_weak(clearedBelow, mark, std::memory_order_acq_rel)) {
    }
    clearedBelow = std::max(clearedBelow, mark);
    const auto sweep = [&](Place* places, std::size_t count, const std::atomic<std::size_t>& waiting) {
        for (std::size_t i = 0; i < count && waiting.load(std::memory_order_acquire) > 0; ++i) {
            Seen seen;
            if (seen.read(places[i], false) && RenderWindow::clearedBy(seen.change.order, clearedBelow) &&
                places[i].hold(seen.state))
                settle(places[i], seen.state | kPlaceWriting, nullptr);
        }
    };
    sweep(heads_.get(), kHeads, headsWaiting_);
    sweep(earlier_.get(), kEarlier, earlierTaken_);
}

template <class Visit>
void ChangeOverflow::visitDue(AUEventSampleTime end, Visit&& visit) noexcept {
    headsDue_.visit(end, [&](std::size_t first) { return visit(heads_.get() + first); });
    earlierDue_.visit(end, [&](std::size_t first) { return visit(earlier_.get() + first); });
}

std::size_t ChangeOverflow::findDue(const RenderWindow& window) noexcept {
    using Due = DueGroups<kHeads>;
    static_assert(DueGroups<kEarlier>::kGroupSize == Due::kGroupSize);
    const auto earlierThan = [](const Candidate& a, const Candidate& b) {
        return before(a.change.time, a.change.order, b.change.time, b.change.order);
    };
    constexpr std::size_t room = kTakenAtOnce;
    std::size_t candidates = 0;
    bool bounded = false;  // every due change after candidates_[room - 1] is left
    anyLeft_ = false;
    const auto leave = [&](const Candidate& left) {
        if (anyLeft_ && !before(left.change.time, left.change.order, firstLeft_.time, firstLeft_.order))
            return;
        firstLeft_ = left.change;
        anyLeft_ = true;
    };
    // Keeps the earliest `room` (a selection now and then: linear on the whole).
    const auto keepEarliest = [&] {
        if (candidates <= room)
            return;
        Candidate* const all = candidates_.get();
        std::nth_element(all, all + room - 1, all + candidates, earlierThan);
        for (std::size_t i = room; i < candidates; ++i)
            leave(all[i]);
        candidates = room;
        bounded = true;
    };
    visitDue(window.end, [&](Place* group) {
        AUEventSampleTime earliest = Due::kNothing;
        for (Place* place = group; place < group + Due::kGroupSize; ++place) {
            Seen seen;
            if (!seen.read(*place))
                continue;
            if (window.cleared(seen.change.order)) {
                if (place->hold(seen.state))
                    settle(*place, seen.state | kPlaceWriting, nullptr);
                continue;  // else rewritten meanwhile, and marked
            }
            if (window.cameDuring(seen.change.order)) {
                earliest = Due::kVisitAgain;
                continue;
            }
            const AUEventSampleTime time = window.placed(seen.change.time);
            if (RenderWindow::isImmediate(seen.change.time)) {
                // Its frame of this buffer from now on: a later call finds it past.
                if (!place->hold(seen.state))
                    continue;
                place->time.store(time, std::memory_order_release);
                seen.state = nextState(seen.state, seen.state & kPlaceContents);
                place->state.store(seen.state, std::memory_order_release);
            }
            // Due or not, the group is looked at again while it holds this time:
            // a change taken below leaves it looked at once more, for nothing.
            earliest = std::min(earliest, time);
            if (time >= window.end)
                continue;
            Candidate candidate{seen.change, seen.state, place};
            candidate.change.time = time;
            if (bounded && !earlierThan(candidate, candidates_[room - 1])) {
                leave(candidate);
                continue;
            }
            candidates_[candidates++] = candidate;
            if (candidates == kCandidates)
                keepEarliest();
        }
        return earliest;
    });
    keepEarliest();
    return candidates;
}

bool ChangeOverflow::take(std::size_t i) noexcept {
    const Candidate& candidate = candidates_[i];
    Seen seen;
    if (!seen.read(*candidate.place) || seen.state != candidate.state || !candidate.place->hold(seen.state))
        return false;
    settle(*candidate.place, seen.state | kPlaceWriting, nullptr);
    return true;
}

} // namespace platform
