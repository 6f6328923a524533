#include "platform/audio/ControllerChangeOverflow.h"

#include <algorithm>
#include <bit>

namespace platform {

namespace {

// A place's state word: bit 0 while a writer holds it, bit 1 while a change
// waits there, that change's value and controller (of its cable and channel)
// above them, a bit while the change is moving in, and a generation in the high
// half that every change of the place advances, so that equal words mean an
// unchanged place.
constexpr std::uint64_t kPlaceWriting = 1;
constexpr std::uint64_t kPlaceWaiting = 2;
constexpr unsigned kValueShift = 2;  // 7 bits
constexpr unsigned kIndexShift = 9;  // 19 bits: cable, channel and controller
constexpr std::uint64_t kPlaceMoving = std::uint64_t(1) << 28;
constexpr std::uint64_t kGeneration = std::uint64_t(1) << 32;

static_assert(std::has_single_bit(ControllerChangeOverflow::kPlaces));

// Tries after which a writer that keeps losing places to others gives up.
constexpr int kWriteAttempts = 4;

constexpr std::uint32_t indexOf(std::uint64_t state) noexcept { return std::uint32_t(state >> kIndexShift) & 0x7FFFF; }
constexpr std::uint8_t valueOf(std::uint64_t state) noexcept { return std::uint8_t((state >> kValueShift) & 0x7F); }

// The next generation of a place, holding `contents`.
constexpr std::uint64_t nextState(std::uint64_t state, std::uint64_t contents) noexcept {
    return ((state | (kGeneration - 1)) + 1) | contents;
}

} // namespace

struct ControllerChangeOverflow::Place {
    std::atomic<std::uint64_t> state{0};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};

    // What waits here, seen in `seen` (a sequence-lock read); false when nothing
    // waits or a writer is changing it (and marks it when done).
    bool read(std::uint64_t& seen, AUEventSampleTime& seenTime, std::uint64_t& seenOrder) const noexcept {
        seen = state.load(std::memory_order_acquire);
        if ((seen & (kPlaceWriting | kPlaceWaiting)) != kPlaceWaiting)
            return false;
        seenTime = time.load(std::memory_order_acquire);
        seenOrder = order.load(std::memory_order_acquire);
        return state.load(std::memory_order_relaxed) == seen;
    }
    bool moveTo(std::uint64_t seen, std::uint64_t next) noexcept {
        return state.compare_exchange_strong(seen, next, std::memory_order_acquire, std::memory_order_relaxed);
    }
};

ControllerChangeOverflow::ControllerChangeOverflow()
    : places_(new Place[kPlaces]), candidates_(new Candidate[kCandidates]) {}

ControllerChangeOverflow::~ControllerChangeOverflow() = default;

bool ControllerChangeOverflow::holds(std::size_t length, const std::uint8_t* bytes) noexcept {
    return length == 3 && bytes && (bytes[0] & 0xF0) == 0xB0 && bytes[1] < 0x80 && bytes[2] < 0x80;
}

std::size_t ControllerChangeOverflow::homeOf(std::uint32_t index) noexcept {
    // Fibonacci hashing: neighbouring controllers and cables land far apart.
    constexpr int kBits = std::countr_zero(kPlaces);
    return std::size_t((index * 0x9E3779B1u) >> (32 - kBits));
}

std::uint64_t ControllerChangeOverflow::fill(Place& place, std::uint64_t state, const Change& change,
                                             std::uint32_t index, bool moving) noexcept {
    if (!place.moveTo(state, state | kPlaceWriting))
        return 0;
    // Releasing stores: a reader that sees one of them sees the place held.
    place.time.store(change.time, std::memory_order_release);
    place.order.store(change.order, std::memory_order_release);
    if ((state & kPlaceWaiting) == 0)
        waiting_.fetch_add(1, std::memory_order_acq_rel);
    const std::uint64_t contents = std::uint64_t(index) << kIndexShift |
                                   std::uint64_t(change.value & 0x7F) << kValueShift | kPlaceWaiting |
                                   (moving ? kPlaceMoving : 0);
    const std::uint64_t written = nextState(state, contents);
    place.state.store(written, std::memory_order_release);
    due_.mark(std::size_t(&place - places_.get()));
    return written;
}

ControllerChangeOverflow::Move ControllerChangeOverflow::place(const Change& change, std::uint64_t clearedBelow,
                                                               bool onlyOverItsController, bool moving) noexcept {
    const std::uint32_t index = keyOf(change.cable, change.status, change.controller) - 1;
    const std::size_t home = homeOf(index);
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        Place* own = nullptr;
        Place* vacant = nullptr;
        std::uint64_t ownState = 0, ownOrder = 0, vacantState = 0;
        for (std::size_t i = 0; i < kWindow && !own; ++i) {
            Place& place = places_[(home + i) & (kPlaces - 1)];
            std::uint64_t state;
            AUEventSampleTime time;
            std::uint64_t order;
            const bool waits = place.read(state, time, order);
            // Free, or what waits there was cleared; a place being written is passed over.
            const bool free = waits ? order < clearedBelow : (state & (kPlaceWriting | kPlaceWaiting)) == 0;
            if (waits && !free && indexOf(state) == index) {
                own = &place;
                ownState = state;
                ownOrder = order;
            } else if (free && !vacant) {
                vacant = &place;
                vacantState = state;
            }
        }
        Place* const target = own ? own : vacant;
        const std::uint64_t targetState = own ? ownState : vacantState;
        if (own && ownOrder >= change.order)
            return {ownOrder > change.order ? Written::superseded : Written::moving};
        if (!own && (onlyOverItsController || !vacant))
            return {Written::refused};
        if (const std::uint64_t written = fill(*target, targetState, change, index, moving))
            return {own ? Written::replaced : Written::stored, target, written};
    }
    return {Written::refused};
}

ControllerChangeOverflow::Written ControllerChangeOverflow::write(const Change& change, std::uint64_t clearedBelow,
                                                                  bool onlyOverItsController) noexcept {
    if (onlyOverItsController && waiting_.load(std::memory_order_acquire) == 0)
        return Written::refused;
    return place(change, clearedBelow, onlyOverItsController, false).written;
}

ControllerChangeOverflow::Move ControllerChangeOverflow::beginMove(const Change& change,
                                                                   std::uint64_t clearedBelow) noexcept {
    return place(change, clearedBelow, false, true);
}

bool ControllerChangeOverflow::endMove(const Move& move, bool moved) noexcept {
    if (!move.place)
        return true;
    Place& place = *move.place;
    if (moved) {
        if (!place.moveTo(move.state, nextState(move.state, move.state & (kGeneration - 1) & ~kPlaceMoving)))
            return false;
        due_.mark(std::size_t(&place - places_.get()));
        return true;
    }
    if (!place.moveTo(move.state, nextState(move.state, 0)))
        return false;
    waiting_.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

std::size_t ControllerChangeOverflow::takeDue(const RenderWindow& window, Change* into, std::size_t room) noexcept {
    using Due = DueGroups<kPlaces>;
    const auto before = [](const Candidate& a, const Candidate& b) {
        return a.time != b.time ? a.time < b.time : a.order < b.order;
    };
    room = std::min(room, kTakenAtOnce);
    std::size_t candidates = 0;
    bool bounded = false;  // every due change after candidates_[room - 1] is left
    anyLeft_ = false;
    const auto leave = [&](const Candidate& left) {
        if (anyLeft_ && !before(left, {firstLeft_.time, firstLeft_.order, 0, 0}))
            return;
        firstLeft_ = changeOf(indexOf(left.state) + 1, left.time, left.order, valueOf(left.state));
        anyLeft_ = true;
    };
    // Keeps the earliest `room` (a selection now and then: linear on the whole).
    const auto keepEarliest = [&] {
        if (candidates <= room)
            return;
        Candidate* const all = candidates_.get();
        if (room > 0)
            std::nth_element(all, all + room - 1, all + candidates, before);
        for (std::size_t i = room; i < candidates; ++i)
            leave(all[i]);
        candidates = room;
        bounded = true;
    };
    movingCount_ = 0;
    due_.visit(window.end, [&](std::size_t first) {
        AUEventSampleTime earliest = Due::kNothing;
        for (std::size_t at = first; at < first + Due::kGroupSize; ++at) {
            Place& place = places_[at];
            std::uint64_t state;
            AUEventSampleTime scheduled;
            std::uint64_t order;
            if (!place.read(state, scheduled, order))
                continue;
            if (state & kPlaceMoving) {
                // Its producer settles it soon: until then, nothing of its controller.
                if (movingCount_ < kMovingKept)
                    moving_[movingCount_] = indexOf(state) + 1;
                ++movingCount_;
                earliest = Due::kVisitAgain;
                continue;
            }
            if (window.cleared(order)) {
                if (place.moveTo(state, nextState(state, 0)))
                    waiting_.fetch_sub(1, std::memory_order_acq_rel);
                continue;  // else rewritten meanwhile, and marked
            }
            if (window.cameDuring(order)) {
                earliest = Due::kVisitAgain;
                continue;
            }
            const AUEventSampleTime time = window.placed(scheduled);
            if (RenderWindow::isImmediate(scheduled)) {
                // Its frame of this buffer from now on: a later call finds it past.
                if (!place.moveTo(state, state | kPlaceWriting))
                    continue;
                place.time.store(time, std::memory_order_release);
                state = nextState(state, state & (kGeneration - 1));
                place.state.store(state, std::memory_order_release);
            }
            // Due or not, the group is looked at again while it holds this time:
            // a change taken below leaves it looked at once more, for nothing.
            earliest = std::min(earliest, time);
            if (time >= window.end)
                continue;
            const Candidate candidate{time, order, state, std::uint32_t(at)};
            if (room == 0 || (bounded && !before(candidate, candidates_[room - 1]))) {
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
    std::size_t taken = 0;
    for (std::size_t i = 0; i < candidates; ++i) {
        const Candidate& candidate = candidates_[i];
        // A change rewritten since it was seen is newer, and marked: a later call takes it.
        if (!places_[candidate.place].moveTo(candidate.state, nextState(candidate.state, 0)))
            continue;
        waiting_.fetch_sub(1, std::memory_order_acq_rel);
        into[taken++] = changeOf(indexOf(candidate.state) + 1, candidate.time, candidate.order, valueOf(candidate.state));
    }
    return taken;
}

bool ControllerChangeOverflow::moving(std::uint32_t key) const noexcept {
    if (movingCount_ > kMovingKept)
        return true;
    return std::find(moving_.begin(), moving_.begin() + std::ptrdiff_t(movingCount_), key) !=
           moving_.begin() + std::ptrdiff_t(movingCount_);
}

} // namespace platform
