#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/DueEvents.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Where changes wait that the event store has no place for: control changes (of
// a cable, channel and controller) and parameter changes (of an address), each
// keyed by what it changes. The change of each key due last (of one time, the
// one scheduled last) waits among the heads, in the first free place of the
// kWindow places from a home hashed from its key (so the heads of kHeads / 2
// keys fit at once); the key's other changes wait in the kEarlier places,
// wherever one is free. So every change waits while there is room, and they land
// as they are due. With no earlier place free, of a change and its key's head the
// one due first gives way: every key ends on the value due last. A change whose
// key has no head and finds no free place for one is refused.
//
// Producers (any threads) write without locking or allocating; two writing the
// same key at the same moment have no order. The render thread takes the
// earliest changes due in its buffer, and looks only where something was written
// or is due (DueGroups).
class ChangeOverflow {
public:
    // What a change changes.
    struct Key {
        std::uint64_t id = 0;  // a controller's cable, channel and controller, or a parameter's address
        bool parameter = false;
        bool operator==(const Key&) const = default;
    };
    static Key controllerKey(std::uint8_t cable, std::uint8_t status, std::uint8_t controller) noexcept {
        return {std::uint64_t(cable) << 11 | std::uint64_t(status & 0x0F) << 7 | (controller & 0x7Fu), false};
    }
    static Key parameterKey(AUParameterAddress address) noexcept { return {address, true}; }

    struct Change {
        AUEventSampleTime time = 0;
        std::uint64_t order = 0;  // the store's scheduling order: the higher, the newer
        Key key;
        AUValue value = 0.0f;          // a controller's 0 to 127, or the parameter's value
        AUAudioFrameCount ramp = 0;    // a parameter's ramp duration

        // The control change's status byte, controller and cable.
        std::uint8_t status() const noexcept { return std::uint8_t(0xB0 | ((key.id >> 7) & 0x0F)); }
        std::uint8_t controller() const noexcept { return std::uint8_t(key.id & 0x7F); }
        std::uint8_t cable() const noexcept { return std::uint8_t(key.id >> 11); }
    };

    enum class Written {
        stored,      // kept, beside whatever of its key waits
        replaced,    // over its key's head, due before it, which gives way
        superseded,  // its key's head is due after it, and no place is free: this one gives way
        refused,     // no head of its key nor a place for one
    };

    static constexpr std::size_t kHeads = 16384;
    static constexpr std::size_t kWindow = 64;
    static constexpr std::size_t kEarlier = 16384;
    static constexpr std::size_t kTakenAtOnce = 1024;  // the most one findDue() finds

    ChangeOverflow();
    ~ChangeOverflow();
    ChangeOverflow(const ChangeOverflow&) = delete;
    ChangeOverflow& operator=(const ChangeOverflow&) = delete;

    Written write(const Change& change) noexcept;
    // Any thread: every change of an order below `mark` is gone from now on
    // (RenderWindow::clearedBy), and their places are freed. The one bound of
    // what is cleared: the store asks it of the places as well.
    void clear(std::uint64_t mark) noexcept;
    std::uint64_t clearedBelow() const noexcept { return clearedBelow_.load(std::memory_order_acquire); }

    // Render thread: finds the earliest changes due in the window's buffer (by
    // time, then order), at most kTakenAtOnce, each with the time it lands at
    // (an immediate time placed in the buffer); returns how many, in no order.
    // They stay in their places until taken. leftDue() names the earliest due
    // change beyond them.
    std::size_t findDue(const RenderWindow& window) noexcept;
    const Change& found(std::size_t i) const noexcept { return candidates_[i].change; }
    // Render thread: takes a found change out of its place; false when it was
    // rewritten since (a later change of its key, or itself moved, found again later).
    bool take(std::size_t i) noexcept;
    // Render thread, after findDue(): the earliest due change it left, if any.
    const Change* leftDue() const noexcept { return anyLeft_ ? &firstLeft_ : nullptr; }

private:
    struct Place;
    struct Seen;
    static constexpr std::size_t kCandidates = 4 * kTakenAtOnce;

    // A due change findDue() found: where, as seen then.
    struct Candidate {
        Change change;  // at the time it lands
        std::uint64_t state;
        Place* place;
    };

    static std::size_t homeOf(const Key& key) noexcept;
    // Holds a free place (or one whose change was cleared) of the earlier ones; null when none.
    Place* claimEarlier(std::uint64_t clearedBelow, std::uint64_t& held) noexcept;
    // Fills a held place with the change (waiting) or empties it (`change` null).
    void settle(Place& place, std::uint64_t held, const Change* change) noexcept;
    template <class Visit>
    void visitDue(AUEventSampleTime end, Visit&& visit) noexcept;

    std::unique_ptr<Place[]> heads_;
    std::unique_ptr<Place[]> earlier_;
    DueGroups<kHeads> headsDue_;
    DueGroups<kEarlier> earlierDue_;
    std::atomic<std::size_t> headsWaiting_{0};
    std::atomic<std::size_t> earlierTaken_{0};  // earlier places not free
    std::atomic<std::size_t> earlierCursor_{0};
    std::atomic<std::uint64_t> clearedBelow_{0};  // changes of a lower order are gone

    // The render thread's: due changes findDue() found, of which it keeps the earliest.
    std::unique_ptr<Candidate[]> candidates_;
    Change firstLeft_{};
    bool anyLeft_ = false;
};

} // namespace platform
