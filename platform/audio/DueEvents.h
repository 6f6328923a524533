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

// Where a render call looks for what is due among a fixed number of places:
// groups of 64 places and bands of 64 groups, each with the earliest time any
// thread published in it since the render thread last looked, beside the
// earliest the render thread left there. A call visits only the bands and
// groups holding a time before its end, so what waits for later buffers costs
// it a look at each band, however much waits. Producers lower the published
// times with compare-and-swap; the render thread only loads and exchanges them.
template <std::size_t Places>
class DueGroups {
public:
    static constexpr std::size_t kGroupSize = 64;
    static constexpr AUEventSampleTime kNothing = std::numeric_limits<AUEventSampleTime>::max();

    DueGroups() noexcept {
        for (auto& earliest : published_)
            earliest.store(kNothing, std::memory_order_relaxed);
        for (auto& earliest : bandPublished_)
            earliest.store(kNothing, std::memory_order_relaxed);
        left_.fill(kNothing);
        bandLeft_.fill(kNothing);
    }

    // Any thread, once a place waits for `time`: a visit that sees the time
    // sees the place (each lowering is a releasing read-modify-write, even of
    // no effect, so that the render thread's exchange that follows it acquires it).
    void add(std::size_t place, AUEventSampleTime time) noexcept {
        lower(published_[place / kGroupSize], time);
        lower(bandPublished_[place / kGroupSize / kBandSize], time);
    }
    // Render thread: a place it held waits again, at `time`.
    void giveBack(std::size_t place, AUEventSampleTime time) noexcept {
        AUEventSampleTime& group = left_[place / kGroupSize];
        group = std::min(group, time);
        AUEventSampleTime& band = bandLeft_[place / kGroupSize / kBandSize];
        band = std::min(band, time);
    }
    // Render thread: visit(first place of the group) for each group holding a
    // time before `end`; it returns the earliest time it leaves waiting there.
    template <class Visit>
    void visit(AUEventSampleTime end, Visit&& visit) noexcept {
        for (std::size_t band = 0; band < kBands; ++band) {
            if (std::min(bandLeft_[band], bandPublished_[band].load(std::memory_order_acquire)) >= end)
                continue;
            bandPublished_[band].exchange(kNothing, std::memory_order_acq_rel);
            AUEventSampleTime bandEarliest = kNothing;
            for (std::size_t group = band * kBandSize; group < std::min(kGroups, (band + 1) * kBandSize); ++group) {
                AUEventSampleTime earliest = std::min(left_[group], published_[group].load(std::memory_order_acquire));
                if (earliest < end) {
                    published_[group].exchange(kNothing, std::memory_order_acq_rel);
                    left_[group] = visit(group * kGroupSize);
                    // With what producers published meanwhile (they lowered the band too).
                    earliest = std::min(left_[group], published_[group].load(std::memory_order_acquire));
                }
                bandEarliest = std::min(bandEarliest, earliest);
            }
            bandLeft_[band] = bandEarliest;
        }
    }

private:
    static_assert(Places % kGroupSize == 0);
    static constexpr std::size_t kBandSize = 64;  // groups
    static constexpr std::size_t kGroups = Places / kGroupSize;
    static constexpr std::size_t kBands = (kGroups + kBandSize - 1) / kBandSize;

    static void lower(std::atomic<AUEventSampleTime>& earliest, AUEventSampleTime time) noexcept {
        AUEventSampleTime seen = earliest.load(std::memory_order_relaxed);
        while (!earliest.compare_exchange_weak(seen, std::min(seen, time), std::memory_order_release,
                                               std::memory_order_relaxed)) {
        }
    }

    std::array<std::atomic<AUEventSampleTime>, kGroups> published_;
    std::array<std::atomic<AUEventSampleTime>, kBands> bandPublished_;
    std::array<AUEventSampleTime, kGroups> left_;      // the render thread's
    std::array<AUEventSampleTime, kBands> bandLeft_;   // the render thread's
};

} // namespace platform
