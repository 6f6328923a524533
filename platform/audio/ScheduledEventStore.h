#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/ChangeOverflow.h"
#include "platform/audio/DueEvents.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace platform {

// What hosts schedule for an audio unit (MIDI and parameter changes at sample
// times), held until the render call whose buffer reaches their time.
//
// One pool of kCapacity places holds what waits: producers (any threads, the
// render thread included) write into it without locking or allocating. When
// every place is taken, an event due before the latest waiting one takes its
// place (of those due last, the one scheduled last; a control or parameter
// change only from one due strictly later), and the latest goes on as below if
// it is a change, else is refused. Control changes and parameter changes that
// find no place wait beside the pool (ChangeOverflow), every one of them while
// there is room; beyond it, of a change and a value of its controller or
// parameter that waits, the one due first gives way (of one time, the one
// scheduled first). So changes land in the order they are due, and every
// controller (of its cable and channel) and every parameter ends on the value
// due last. Refusals are counted and said on the main thread, a burst with its
// count in one line (at once for the first of a burst, the rest with the next
// render call); changes that gave way are counted and said in one line a burst,
// when a render call finds no new one (or with clear()).
//
// One render thread at a time takes the events due in its buffer as a
// render-event list sorted by sample time (equal times in the order they were
// scheduled); events for a time before the buffer arrive at its start, later
// ones wait. A call looks only where something is due or was written since the
// last (DueGroups), so what waits for later costs it next to nothing. It takes
// at most kTakenAtOnce events, the earliest due; when more are due, the rest
// land at later calls' starts, earliest first. Events that land late so are
// counted and said on the main thread, a burst in one line (when a call has
// none late again, when a burst goes on past kLateSaidEvery frames, or with
// clear()). A call leaves events scheduled while it takes its own to the next
// call. A render call that used none of them (it rendered nothing or failed)
// gives them back for the next. Everything is allocated and written when the
// store is built, so that no render call takes a page fault.
//
// A time of AUEventSampleTimeImmediate plus an offset below kImmediateWindow
// means that many frames into the next buffer rendered; any other time before a
// buffer (a host's pre-roll runs at negative times) is a past event.
//
// clear() drops everything scheduled before it (neither refused nor replaced); a
// host's reset and release of render resources call it, so events that wait for
// a time never reached do not keep the store full.
class ScheduledEventStore {
public:
    static constexpr std::size_t kCapacity = 512;        // places for waiting events; power of two
    static constexpr std::size_t kMaximumMIDIBytes = 256; // the longest MIDI message kept
    static constexpr AUEventSampleTime kImmediateWindow = RenderWindow::kImmediateWindow;  // frames
    // The most events a render call takes: the earliest due of the places' and
    // the overflow's (after a call that used none, the changes it took from the
    // overflow come again beside the places' events).
    static constexpr std::size_t kTakenAtOnce = ChangeOverflow::kTakenAtOnce;
    // Render frames after which a burst of late events that goes on is said.
    static constexpr std::uint64_t kLateSaidEvery = 65536;

    ScheduledEventStore();
    ~ScheduledEventStore();
    ScheduledEventStore(const ScheduledEventStore&) = delete;
    ScheduledEventStore& operator=(const ScheduledEventStore&) = delete;

    // False when refused now: no place, or the message is empty or longer than
    // kMaximumMIDIBytes. Messages starting with 0xF0 travel as system exclusive.
    bool scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                      const std::uint8_t* bytes) noexcept;
    // A ramp duration above 0 makes a parameter-ramp event.
    bool scheduleParameter(AUEventSampleTime time, AUAudioFrameCount rampDuration, AUParameterAddress address,
                           AUValue value) noexcept;

    // Render thread: the events due before bufferStart + frameCount, linked in
    // time order (null when none). The list stays valid until release().
    const AURenderEvent* take(AUEventSampleTime bufferStart, AUAudioFrameCount frameCount) noexcept;
    // Render thread: ends what take() began. The events handed out are done with
    // when `used`; otherwise they wait again, for the next call.
    void release(bool used = true) noexcept;

    // Any thread: drops what was scheduled before the call (what a render call
    // holds, when it ends).
    void clear() noexcept;

    std::uint64_t refusedCount() const noexcept { return refused_.load(std::memory_order_relaxed); }
    // Changes that gave way, for want of room, to a value of their controller or parameter due no earlier.
    std::uint64_t replacedCount() const noexcept { return replaced_.load(std::memory_order_relaxed); }
    // Events that landed in a later call than their time's, for want of room in its.
    std::uint64_t lateCount() const noexcept { return late_.load(std::memory_order_relaxed); }

private:
    struct Pending;
    struct Slot;
    struct View;

    bool schedule(Pending& event) noexcept;
    // A free place, held for writing; null when there is none.
    Slot* claimFree() noexcept;
    // The latest waiting place whose view `accepts`, seen as `latestView`; null when none.
    template <typename Accepts>
    Slot* latestWaiting(View& latestView, Accepts accepts) noexcept;
    // Gives the event the place of the latest waiting one if the event is due
    // before it; false otherwise.
    bool takeLatestPlace(const Pending& event) noexcept;
    // With no room beside the places: the change takes the place of its key's
    // latest waiting value if that is due before it, else gives way to it;
    // false when no value of its key waits in a place.
    bool giveWayInPlaces(const Pending& event) noexcept;
    // Puts a change in the overflow; false when it is refused there.
    bool overflow(const ChangeOverflow::Change& change) noexcept;
    void write(Slot& slot, std::uint64_t writing, const Pending& event) noexcept;
    void vacate(Slot& slot, std::uint64_t state) noexcept;
    // Render thread: takes the pool's events due in the window.
    void takeFromPool(const RenderWindow& window) noexcept;
    // Render thread: the key of a place a producer is moving into the overflow,
    // whose changes the call must then leave all to the next.
    void noteMoving(const Slot& slot) noexcept;
    bool moving(const ChangeOverflow::Key& key) const noexcept;
    // Render thread: a place it took waits again.
    void giveBack(std::size_t index) noexcept;
    // Render thread: links the earliest of what take() holds into the
    // render-event list, and leaves the rest to the next call.
    const AURenderEvent* list(AUEventSampleTime bufferStart, std::size_t found) noexcept;

    void refuse(std::uint64_t count = 1) noexcept;
    // Says the refusals not said yet, in one line.
    void reportRefusals() noexcept;
    // Render thread, at the end of a call that rendered: counts what landed late.
    void countLate() noexcept;
    // Says the late events not said yet, in one line.
    void reportLate() noexcept;
    // Render thread, at a take: says a burst of replacements that is over or goes on long.
    void countReplaced(AUAudioFrameCount frames) noexcept;
    // Says the replacements not said yet, in one line.
    void reportReplaced() noexcept;
    bool cleared(std::uint64_t order) const noexcept {
        return RenderWindow::clearedBy(order, overflow_.clearedBelow());
    }

    std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<std::size_t> occupied_{0};  // places not free
    std::atomic<std::size_t> cursor_{0};                // where the next free place is looked for
    // No place waits for a later time than this (it may be later than any does).
    std::atomic<AUEventSampleTime> latestBound_{std::numeric_limits<AUEventSampleTime>::min()};
    alignas(64) std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> replaced_{0};
    std::atomic<std::uint64_t> replacedReported_{0};  // replacements said so far
    std::atomic<std::uint64_t> reported_{0};      // refusals said so far
    std::atomic<bool> reportAtOnce_{true};        // no refusal since a take found none to say
    std::atomic<std::uint64_t> late_{0};
    std::atomic<std::uint64_t> lateReported_{0};  // late events said so far
    std::atomic<std::uint64_t> latestLate_{0};    // frames, the most of those not said
    std::atomic<std::uint64_t> order_{0};
    ChangeOverflow overflow_;

    DueGroups<kCapacity> due_;

    // The render thread's, from take() to release(): the places handed out, the
    // overflow's changes (kept on through a call that used none) and the list.
    struct Listed;
    std::unique_ptr<std::uint16_t[]> delivered_;
    std::size_t deliveredCount_ = 0;
    static constexpr std::size_t kMovingKept = 32;
    std::array<ChangeOverflow::Key, kMovingKept> moving_{};
    std::size_t movingCount_ = 0;  // above kMovingKept: more than kept, so every key counts as moving
    // Changes taken from the overflow for a call that used none: they come again.
    std::unique_ptr<ChangeOverflow::Change[]> held_;
    std::size_t heldCount_ = 0;
    std::unique_ptr<bool[]> heldWaits_;  // of them, those the call left to the next
    std::unique_ptr<ChangeOverflow::Change[]> takenFromOverflow_;  // by the call
    std::size_t takenCount_ = 0;
    std::unique_ptr<AURenderEvent[]> overflowEvents_;
    std::unique_ptr<Listed[]> listed_;
    struct Linked {
        AUEventSampleTime time;
        std::uint64_t order;
        AURenderEvent* event;
    };
    std::unique_ptr<Linked[]> linked_;  // the call's list, in order
    bool holding_ = false;
    RenderWindow window_;        // the call's
    RenderWindow lastRendered_;  // of the last call that used its events
    struct Cut {
        AUEventSampleTime time;
        std::uint64_t order;
    };
    std::optional<Cut> lastCut_;  // the earliest due event that call left for want of room
    std::optional<Cut> callCut_;  // the same of this call
    struct {
        std::uint64_t count, frames;
    } callLate_{0, 0};             // in the call's list
    std::uint64_t lateFrames_ = 0;  // rendered since a burst of late events was said or began
    std::uint64_t replacedSeen_ = 0;    // the count at the last take
    std::uint64_t replacedFrames_ = 0;  // rendered since a burst of replacements was said or began
};

} // namespace platform
