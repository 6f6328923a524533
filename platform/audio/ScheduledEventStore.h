#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/ControllerChangeOverflow.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// What hosts schedule for an audio unit (MIDI and parameter changes at sample
// times), held until the render call whose buffer reaches their time.
//
// Producers (any threads, the render thread included) add events without locking
// or allocating. Up to kCapacity events wait for their time; an event that comes
// when all places are taken gets the place of the latest waiting event, if that
// one is due later (which is then refused), and is refused otherwise, so an event
// due now never waits behind events due later. Of a control change the store
// cannot take, the last value of its controller waits on in place of the earlier
// ones. Every refusal is counted and said on the main thread, a burst with its
// count in one line (at once for the first of a burst, then at most once per
// render call).
//
// One render thread at a time takes the events due in its buffer as a
// render-event list sorted by sample time (equal times in the order they were
// scheduled); events for a time before the buffer arrive at its start, later ones
// wait. A render call that used none of them (it rendered nothing or failed)
// gives them back for the next. Everything is allocated when the store is built.
//
// A time of AUEventSampleTimeImmediate plus an offset below kImmediateWindow
// means that many frames into the next buffer rendered; any other time before a
// buffer (a host's pre-roll runs at negative times) is a past event.
//
// clear() drops everything scheduled before it; a host's reset and release of
// render resources call it, so events that wait for a time never reached do not
// keep the store full.
class ScheduledEventStore {
public:
    static constexpr std::size_t kCapacity = 512;        // events waiting, and events scheduled between two takes; power of two
    static constexpr std::size_t kMaximumMIDIBytes = 256; // the longest MIDI message kept
    static constexpr AUEventSampleTime kImmediateWindow = 65536;  // frames

    ScheduledEventStore();
    ~ScheduledEventStore();
    ScheduledEventStore(const ScheduledEventStore&) = delete;
    ScheduledEventStore& operator=(const ScheduledEventStore&) = delete;

    // False when refused now: the intake is full (a control change then waits
    // as its controller's last value), or the message is empty or longer than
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

    // Any thread: drops what was scheduled before the call, at once when no render
    // call holds the store, else when the render thread next takes its events.
    void clear() noexcept;

    std::uint64_t refusedCount() const noexcept { return refused_.load(std::memory_order_relaxed); }

private:
    struct Record;
    struct Slot;

    bool push(const Record& record) noexcept;
    bool pop(Record& record) noexcept;
    // Not pop(): whether the next record in the ring was scheduled before the last clear().
    bool nextIsCleared() const noexcept;
    void refuse(std::uint64_t count = 1) noexcept;
    // Says the refusals not said yet, in one line.
    void reportRefusals() noexcept;
    bool cleared(std::uint64_t order) const noexcept {
        return order < clearedBelow_.load(std::memory_order_acquire);
    }

    // By the holder of the consumer side:
    void dropCleared() noexcept;
    // Finds the event a place (a free one, or one given up) for the record;
    // false when the record is refused (or, from the overflow, has to wait).
    bool admit(const Record& record, AUEventSampleTime bufferStart) noexcept;
    void insertWaiting(std::uint16_t index) noexcept;
    void removeWaiting(std::size_t position) noexcept;

    std::unique_ptr<Record[]> ring_;
    std::unique_ptr<std::atomic<std::size_t>[]> sequences_;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::atomic<std::size_t> dequeuePosition_{0};
    alignas(64) std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> reported_{0};      // refusals said so far
    std::atomic<bool> reportAtOnce_{true};        // no refusal since a take found none to say
    std::atomic<std::uint64_t> order_{0};
    std::atomic<std::uint64_t> clearedBelow_{0};  // events of a lower order are dropped
    ControllerChangeOverflow overflow_;

    // The consumer side below belongs to whoever holds `consuming_`: the render
    // thread from take() to release(), or clear() while no render call does.
    alignas(64) std::atomic<bool> consuming_{false};
    std::atomic<bool> clearRequested_{false};
    bool holding_ = false;  // the render thread holds `consuming_`

    // Events taken from the ring, waiting for their buffer, sorted by time and order.
    std::unique_ptr<Slot[]> slots_;
    std::unique_ptr<std::uint16_t[]> freeSlots_;
    std::size_t freeCount_ = 0;
    std::unique_ptr<std::uint16_t[]> waiting_;
    std::size_t waitingCount_ = 0;
    std::unique_ptr<std::uint16_t[]> delivered_;
    std::size_t deliveredCount_ = 0;
};

} // namespace platform
