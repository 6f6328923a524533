#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/DueEvents.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Where control changes wait that the event store has no place for: the newest
// change of each cable, channel and controller. A change lies in the first free
// place of the kWindow places from a home hashed from all three, so the table
// holds the changes of kPlaces / 2 controllers at once (every controller of
// four cables, or as many spread over any cables); a change whose controller
// finds neither its own place nor a free one there is refused.
//
// Producers (any threads) write without locking or allocating; two writing the
// same controller at the same moment have no order, and may each keep a place.
// A change moving in from the store's places holds its controller's place from
// before it leaves its own: a newer change replaces it as any other, and the
// render thread takes nothing of that controller until it has settled
// (beginMove, endMove). The render thread takes the earliest changes due in its
// buffer, and looks only where something was written or is due (DueGroups).
class ControllerChangeOverflow {
    struct Place;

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
        stored,      // in a free place
        replaced,    // over an older change of the same controller, which is dropped
        superseded,  // a newer change of the same controller waits: this one is dropped
        refused,     // no place of its own nor a free one
        moving,      // the same change is moving in already, by another producer
    };

    static constexpr std::size_t kPlaces = 16384;
    static constexpr std::size_t kWindow = 64;
    static constexpr std::size_t kTakenAtOnce = 1024;  // the most one takeDue() moves out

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
    // controller's (refused when none waits).
    Written write(const Change& change, std::uint64_t clearedBelow, bool onlyOverItsController = false) noexcept;

    // A change on its way in from a place that it still holds: written as
    // moving (`place` null unless stored or replaced), then settled by endMove().
    struct Move {
        Written written = Written::refused;
        Place* place = nullptr;
        std::uint64_t state = 0;
    };
    Move beginMove(const Change& change, std::uint64_t clearedBelow) noexcept;
    // Ends a move: `moved` when the change left its old place, which makes it
    // wait here as any other; otherwise it is taken back. False when a newer
    // change of its controller replaced it meanwhile (nothing to settle).
    bool endMove(const Move& move, bool moved) noexcept;

    // Render thread: moves the earliest changes due in the window's buffer (by
    // time, then order) into `into`, at most `room` of them and kTakenAtOnce,
    // each with the time it lands at (an immediate time placed in the buffer);
    // returns how many. A due change left for want of room waits on at its place
    // in this buffer, and so lands at a later call's start; leftDue() names the
    // earliest of them.
    std::size_t takeDue(const RenderWindow& window, Change* into, std::size_t room) noexcept;
    // Render thread, after takeDue(): the earliest due change it left, if any.
    const Change* leftDue() const noexcept { return anyLeft_ ? &firstLeft_ : nullptr; }
    // Render thread, after takeDue(): whether a change of the controller (keyOf)
    // was moving in, so that the call must take none of that controller's.
    bool moving(std::uint32_t key) const noexcept;

    static Change changeOf(std::uint32_t key, AUEventSampleTime time, std::uint64_t order,
                           std::uint8_t value) noexcept {
        const std::uint32_t index = key - 1;
        return {time, order, std::uint8_t(0xB0 | ((index >> 7) & 0x0F)), std::uint8_t(index & 0x7F), value,
                std::uint8_t(index >> 11)};
    }

private:
    static constexpr std::size_t kMovingKept = 32;
    static constexpr std::size_t kCandidates = 4 * kTakenAtOnce;

    // A due change takeDue() may take: where, as seen then.
    struct Candidate {
        AUEventSampleTime time;
        std::uint64_t order;
        std::uint64_t state;
        std::uint32_t place;
    };

    static std::size_t homeOf(std::uint32_t index) noexcept;
    // Finds the controller's place in its window (`own`) or a free one, and
    // writes the change there unless a newer change of the controller waits.
    Move place(const Change& change, std::uint64_t clearedBelow, bool onlyOverItsController, bool moving) noexcept;
    // Writes the change into the place, seen in `state`; the place's new state,
    // or 0 when someone changed it first.
    std::uint64_t fill(Place& place, std::uint64_t state, const Change& change, std::uint32_t index,
                       bool moving) noexcept;

    std::unique_ptr<Place[]> places_;
    DueGroups<kPlaces> due_;
    std::atomic<std::size_t> waiting_{0};  // places holding a change

    // The render thread's: the controllers takeDue() found moving.
    std::array<std::uint32_t, kMovingKept> moving_{};
    std::size_t movingCount_ = 0;  // above kMovingKept: more than kept, so every controller counts as moving
    // The render thread's: due changes takeDue() found, of which it keeps the earliest.
    std::unique_ptr<Candidate[]> candidates_;
    Change firstLeft_{};
    bool anyLeft_ = false;
};

} // namespace platform
