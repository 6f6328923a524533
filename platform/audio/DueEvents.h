#pragma once

#include "platform/audio/AudioTypes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace platform {

// One render call's view of what was scheduled: the buffer it renders and the
// events it may take.
struct RenderWindow {
    // AUEventSampleTimeImmediate plus an offset below this: that many frames into
    // the next buffer rendered.
    static constexpr AUEventSampleTime kImmediateWindow = 65536;

    AUEventSampleTime start = 0;
    AUEventSampleTime end = 0;        // the frame after the buffer
    std::uint64_t orderLimit = 0;     // events of this order or above came during the call
    std::uint64_t clearedBelow = 0;   // events of a lower order are dropped

    static bool isImmediate(AUEventSampleTime time) noexcept {
        return time >= AUEventSampleTimeImmediate && time < AUEventSampleTimeImmediate + kImmediateWindow;
    }
    static AUEventSampleTime saturatingAdd(AUEventSampleTime a, AUEventSampleTime b) noexcept {
        AUEventSampleTime sum;
        if (__builtin_add_overflow(a, b, &sum))
            return b > 0 ? std::numeric_limits<AUEventSampleTime>::max()
                         : std::numeric_limits<AUEventSampleTime>::min();
        return sum;
    }
    // An immediate time as the frame of this buffer it names; any other as it is.
    AUEventSampleTime placed(AUEventSampleTime time) const noexcept {
        return isImmediate(time) ? saturatingAdd(start, time - AUEventSampleTimeImmediate) : time;
    }
    // What clear() drops: the events scheduled before it, of an order below its mark.
    static bool clearedBy(std::uint64_t order, std::uint64_t mark) noexcept { return order < mark; }
    bool cleared(std::uint64_t order) const noexcept { return clearedBy(order, clearedBelow); }
    // Scheduled while the call took its events: it waits for the next call, so
    // that whatever a producer scheduled before it is seen first.
    bool cameDuring(std::uint64_t order) const noexcept { return order >= orderLimit; }
};

// Where a render call looks for what is due among a fixed number of places, in
// groups of 64: the earliest time the render thread last saw in each group, and
// a mark any thread sets after changing one of the group's places. A call
// visits only the groups marked since the last call or holding a time before
// its end, so what waits for later buffers costs it next to nothing.
template <std::size_t Places>
class DueGroups {
public:
    static constexpr std::size_t kGroupSize = 64;
    static constexpr AUEventSampleTime kNothing = std::numeric_limits<AUEventSampleTime>::max();
    static constexpr AUEventSampleTime kVisitAgain = std::numeric_limits<AUEventSampleTime>::min();

    DueGroups() noexcept { earliest_.fill(kNothing); }

    // Any thread, after changing a place (releasing: a visit that sees the mark sees the change).
    void mark(std::size_t place) noexcept {
        const std::size_t group = place / kGroupSize;
        marks_[group / 64].fetch_or(std::uint64_t(1) << (group % 64), std::memory_order_release);
    }
    // Render thread: a place it holds waits again, at `time`.
    void add(std::size_t place, AUEventSampleTime time) noexcept {
        AUEventSampleTime& earliest = earliest_[place / kGroupSize];
        earliest = std::min(earliest, time);
    }
    // Render thread: visit(first place of the group) for each group marked or
    // holding a time before `end`; it returns the earliest time it leaves there
    // (kVisitAgain for a look with the next call whatever its end).
    template <class Visit>
    void visit(AUEventSampleTime end, Visit&& visit) noexcept {
        for (std::size_t word = 0; word < kWords; ++word) {
            const std::uint64_t marked = marks_[word].load(std::memory_order_relaxed) != 0
                                             ? marks_[word].exchange(0, std::memory_order_acquire)
                                             : 0;
            for (std::size_t group = word * 64; group < std::min(kGroups, word * 64 + 64); ++group)
                if ((marked >> (group % 64) & 1) != 0 || earliest_[group] < end)
                    earliest_[group] = visit(group * kGroupSize);
        }
    }

private:
    static_assert(Places % kGroupSize == 0);
    static constexpr std::size_t kGroups = Places / kGroupSize;
    static constexpr std::size_t kWords = (kGroups + 63) / 64;

    std::array<std::atomic<std::uint64_t>, kWords> marks_{};
    std::array<AUEventSampleTime, kGroups> earliest_;  // the render thread's
};

} // namespace platform
