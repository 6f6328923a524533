#pragma once

#include "platform/audio/AudioTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Where control changes wait that a full event store cannot take: one place per
// channel and controller, holding the last change scheduled for it, so a burst
// larger than the store still ends at its final value. A change written over one
// that waited supersedes it (the earlier value is dropped).
//
// Producers (any threads) write without locking or allocating; two writing the
// same controller at the same moment have no order, and the one that finds the
// place taken gives up. One consumer at a time takes what waits.
class ControllerChangeOverflow {
public:
    struct Change {
        AUEventSampleTime time;
        std::uint64_t order;  // the store's scheduling order
        std::uint8_t status;  // 0xB0 and the channel
        std::uint8_t controller;
        std::uint8_t value;
        std::uint8_t cable;
    };

    static constexpr std::size_t kPlaces = 16 * 128;

    ControllerChangeOverflow();
    ~ControllerChangeOverflow();
    ControllerChangeOverflow(const ControllerChangeOverflow&) = delete;
    ControllerChangeOverflow& operator=(const ControllerChangeOverflow&) = delete;

    // Whether the three bytes are a control change this table can hold.
    static bool holds(std::size_t length, const std::uint8_t* bytes) noexcept;

    // False when another producer writes the same place right now. `superseded`
    // tells whether an earlier change waited there.
    bool write(const Change& change, bool& superseded) noexcept;

    // Consumer: hands every waiting change to `take`, which returns whether it
    // took it; a change not taken waits on (unless a newer one came meanwhile,
    // which `dropped` counts).
    template <class Take>
    void takeWaiting(Take&& take, std::uint64_t& dropped) noexcept {
        if (!waiting_.exchange(false, std::memory_order_acquire))
            return;
        for (std::size_t place = 0; place < kPlaces; ++place) {
            Change change;
            if (!claim(place, change))
                continue;
            if (!take(change) && !restore(place, change))
                ++dropped;
        }
    }

private:
    struct Place;

    // Takes the change waiting at the place, if any; leaves the table marked as
    // still waiting when a producer is writing there.
    bool claim(std::size_t place, Change& change) noexcept;
    // Puts a claimed change back, unless a newer one has come since.
    bool restore(std::size_t place, const Change& change) noexcept;
    // Writes the place, whose state `state` the caller has locked.
    void fill(std::size_t place, std::uint64_t state, const Change& change) noexcept;

    std::unique_ptr<Place[]> places_;
    std::atomic<bool> waiting_{false};  // some place may hold a change
};

} // namespace platform
