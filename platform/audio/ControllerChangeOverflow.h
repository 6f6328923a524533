#pragma once

#include "platform/audio/AudioTypes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Where control changes wait that the event store has no place for: one place
// per cable, channel and controller (cable 0 maps one to one; other cables share
// the places, and a change whose place holds another controller's is refused),
// holding the newest change scheduled for it.
//
// Producers (any threads) write without locking or allocating; two writing the
// same place at the same moment have no order, and the one that finds the place
// busy is refused. Consumers claim what waits, one place at a time.
class ControllerChangeOverflow {
public:
    struct Change {
        AUEventSampleTime time;
        std::uint64_t order;  // the store's scheduling order: the higher, the newer
        std::uint8_t status;  // 0xB0 and the channel
        std::uint8_t controller;
        std::uint8_t value;
        std::uint8_t cable;
    };

    enum class Written {
        stored,      // the place was free
        replaced,    // an older change of the same controller waited there; it is dropped
        superseded,  // a newer change of the same controller waits there; this one is dropped
        refused,     // the place holds another controller's change, or is being written
    };

    static constexpr std::size_t kPlaces = 16 * 128;

    ControllerChangeOverflow();
    ~ControllerChangeOverflow();
    ControllerChangeOverflow(const ControllerChangeOverflow&) = delete;
    ControllerChangeOverflow& operator=(const ControllerChangeOverflow&) = delete;

    // Whether the bytes are a control change this table can hold.
    static bool holds(std::size_t length, const std::uint8_t* bytes) noexcept;
    // The identity of a change's cable, channel and controller; never 0.
    static std::uint32_t keyOf(std::uint8_t cable, std::uint8_t status, std::uint8_t controller) noexcept {
        return 1u + (std::uint32_t(cable) << 11 | std::uint32_t(status & 0x0F) << 7 | (controller & 0x7Fu));
    }

    // A change that waits with an order below `clearedBelow` counts as gone. With
    // `onlyOverItsController`, the change is written only over one of its
    // controller's (refused when the place is free).
    Written write(const Change& change, std::uint64_t clearedBelow, bool onlyOverItsController = false) noexcept;

    // Claims every waiting change and hands it to `visit`, which then owns it.
    template <class Visit>
    void takeWaiting(Visit&& visit) noexcept {
        if (!waiting_.exchange(false, std::memory_order_acquire))
            return;
        for (std::size_t place = 0; place < kPlaces; ++place) {
            Change change;
            if (claim(place, change))
                visit(change);
        }
    }

private:
    struct Place;

    static std::size_t placeOf(std::uint32_t key) noexcept;
    // Takes the change waiting at the place, if any; leaves the table marked as
    // still waiting when a producer is writing there.
    bool claim(std::size_t place, Change& change) noexcept;

    std::unique_ptr<Place[]> places_;
    std::atomic<bool> waiting_{false};  // some place may hold a change
};

} // namespace platform
