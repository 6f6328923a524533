#include "platform/audio/ScheduledEventStore.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace platform {

namespace {

constexpr std::size_t kMask = ScheduledEventStore::kCapacity - 1;
static_assert((ScheduledEventStore::kCapacity & kMask) == 0, "capacity must be a power of two");
static_assert(ScheduledEventStore::kCapacity <= std::numeric_limits<std::uint16_t>::max());

AUEventSampleTime saturatingAdd(AUEventSampleTime a, AUEventSampleTime b) noexcept {
    AUEventSampleTime sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<AUEventSampleTime>::max() : std::numeric_limits<AUEventSampleTime>::min();
    return sum;
}

struct Refusals {
    std::uint64_t count;
};

void sayRefusals(void*, const Refusals& refusals) {
    Console::writeLine("AUAudioUnit::schedule : ERROR: Scheduled events are refused: the store is full or a MIDI "
                       "message is empty or longer than " + std::to_string(ScheduledEventStore::kMaximumMIDIBytes) +
                           " bytes: " + std::to_string(refusals.count) + (refusals.count == 1 ? " event." : " events."),
                       Console::Stream::Error);
}

constexpr std::int16_t kNoController = -1;

} // namespace

struct ScheduledEventStore::Record {
    AUEventSampleTime time;
    std::uint64_t order;
    AUParameterAddress address;
    AUValue value;
    AUAudioFrameCount rampDuration;
    std::uint16_t length;
    AURenderEventType type;
    std::uint8_t cable;
    std::uint8_t bytes[kMaximumMIDIBytes];

    // The overflow's place of a control change; kNoController for other events.
    std::int16_t controller() const noexcept {
        if (type != AURenderEventMIDI || !ControllerChangeOverflow::holds(length, bytes))
            return kNoController;
        return std::int16_t((bytes[0] & 0x0F) * 128 + bytes[1]);
    }
};

// A render event followed by room for the bytes of a long MIDI message, which
// continue after the three inline data bytes, as readers of the list expect.
struct ScheduledEventStore::Slot {
    alignas(AURenderEvent) std::byte storage[offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes <= sizeof(AURenderEvent)
                                                 ? sizeof(AURenderEvent)
                                                 : offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes];
    AUEventSampleTime time;
    std::uint64_t order;
    std::int16_t controller;

    AURenderEvent* event() noexcept { return std::launder(reinterpret_cast<AURenderEvent*>(storage)); }
    bool before(AUEventSampleTime otherTime, std::uint64_t otherOrder) const noexcept {
        return time != otherTime ? time < otherTime : order < otherOrder;
    }
};

ScheduledEventStore::ScheduledEventStore()
    : ring_(new Record[kCapacity]),
      sequences_(new std::atomic<std::size_t>[kCapacity]),
      slots_(new Slot[kCapacity]),
      freeSlots_(new std::uint16_t[kCapacity]),
      waiting_(new std::uint16_t[kCapacity]),
      delivered_(new std::uint16_t[kCapacity]) {
    for (std::size_t i = 0; i < kCapacity; ++i) {
        sequences_[i].store(i, std::memory_order_relaxed);
        freeSlots_[i] = std::uint16_t(kCapacity - 1 - i);
    }
    freeCount_ = kCapacity;
}

ScheduledEventStore::~ScheduledEventStore() = default;

bool ScheduledEventStore::scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                       const std::uint8_t* bytes) noexcept {
    if (length == 0 || length > kMaximumMIDIBytes || bytes == nullptr) {
        refuse();
        return false;
    }
    Record record;
    record.time = time;
    record.type = bytes[0] == 0xF0 ? AURenderEventMIDISysEx : AURenderEventMIDI;
    record.cable = cable;
    record.length = std::uint16_t(length);
    record.address = 0;
    record.value = 0.0f;
    record.rampDuration = 0;
    record.order = 0;
    std::memcpy(record.bytes, bytes, length);
    if (push(record))
        return true;
    // A burst of one controller's changes larger than the store ends at its last value.
    bool superseded = false;
    if (record.controller() != kNoController &&
        overflow_.write({time, order_.fetch_add(1, std::memory_order_relaxed), bytes[0], bytes[1], bytes[2], cable},
                        superseded)) {
        if (superseded)
            refuse();
        return true;
    }
    refuse();
    return false;
}

bool ScheduledEventStore::scheduleParameter(AUEventSampleTime time, AUAudioFrameCount rampDuration,
                                            AUParameterAddress address, AUValue value) noexcept {
    Record record;
    record.time = time;
    record.type = rampDuration > 0 ? AURenderEventParameterRamp : AURenderEventParameter;
    record.cable = 0;
    record.length = 0;
    record.address = address;
    record.value = value;
    record.rampDuration = rampDuration;
    record.order = 0;
    if (push(record))
        return true;
    refuse();
    return false;
}

void ScheduledEventStore::refuse(std::uint64_t count) noexcept {
    refused_.fetch_add(count, std::memory_order_acq_rel);
    // The first of a burst is said at once; the rest with the next take or clear.
    if (reportAtOnce_.exchange(false, std::memory_order_acq_rel))
        reportRefusals();
}

void ScheduledEventStore::reportRefusals() noexcept {
    const std::uint64_t total = refused_.load(std::memory_order_acquire);
    std::uint64_t said = reported_.load(std::memory_order_acquire);
    while (said < total) {
        if (reported_.compare_exchange_weak(said, total, std::memory_order_acq_rel)) {
            if (!RenderMessageQueue::shared().tryPost(&sayRefusals, nullptr, Refusals{total - said}))
                reported_.fetch_sub(total - said, std::memory_order_acq_rel);  // said with the next report
            return;
        }
    }
}

// A bounded multi-producer ring (sequence-numbered cells after D. Vyukov).
bool ScheduledEventStore::push(const Record& record) noexcept {
    std::size_t position = enqueuePosition_.load(std::memory_order_relaxed);
    for (;;) {
        const std::size_t sequence = sequences_[position & kMask].load(std::memory_order_acquire);
        const auto difference = static_cast<std::intptr_t>(sequence) - static_cast<std::intptr_t>(position);
        if (difference == 0) {
            if (enqueuePosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (difference < 0) {
            return false;
        } else {
            position = enqueuePosition_.load(std::memory_order_relaxed);
        }
    }
    Record& cell = ring_[position & kMask];
    const std::size_t header = offsetof(Record, bytes);
    std::memcpy(static_cast<void*>(&cell), &record, header + record.length);
    cell.order = order_.fetch_add(1, std::memory_order_relaxed);
    sequences_[position & kMask].store(position + 1, std::memory_order_release);
    return true;
}

bool ScheduledEventStore::pop(Record& record) noexcept {
    const std::size_t position = dequeuePosition_.load(std::memory_order_relaxed);
    const std::size_t sequence = sequences_[position & kMask].load(std::memory_order_acquire);
    if (sequence != position + 1)
        return false;
    const Record& cell = ring_[position & kMask];
    std::memcpy(static_cast<void*>(&record), &cell, offsetof(Record, bytes) + cell.length);
    dequeuePosition_.store(position + 1, std::memory_order_relaxed);
    sequences_[position & kMask].store(position + kCapacity, std::memory_order_release);
    return true;
}

bool ScheduledEventStore::nextIsCleared() const noexcept {
    const std::size_t position = dequeuePosition_.load(std::memory_order_relaxed);
    if (sequences_[position & kMask].load(std::memory_order_acquire) != position + 1)
        return false;
    return cleared(ring_[position & kMask].order);
}

void ScheduledEventStore::clear() noexcept {
    const std::uint64_t mark = order_.load(std::memory_order_acquire);
    std::uint64_t below = clearedBelow_.load(std::memory_order_relaxed);
    while (below < mark && !clearedBelow_.compare_exchange_weak(below, mark, std::memory_order_acq_rel)) {
    }
    clearRequested_.store(true, std::memory_order_release);
    if (refused_.load(std::memory_order_acquire) != reported_.load(std::memory_order_acquire))
        reportRefusals();
    if (consuming_.exchange(true, std::memory_order_acquire))
        return;  // a render call holds the store: it drops them when it next takes
    dropCleared();
    consuming_.store(false, std::memory_order_release);
}

void ScheduledEventStore::dropCleared() noexcept {
    if (!clearRequested_.exchange(false, std::memory_order_acquire))
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waitingCount_; ++i) {
        const std::uint16_t index = waiting_[i];
        if (cleared(slots_[index].order))
            freeSlots_[freeCount_++] = index;
        else
            waiting_[kept++] = index;
    }
    waitingCount_ = kept;
    // Room in the ring for what comes next. What a producer had claimed but not
    // finished at the clear stays for now; a take drops it if it was cleared.
    Record record;
    while (nextIsCleared() && pop(record)) {
    }
    std::uint64_t dropped = 0;
    overflow_.takeWaiting([this](const ControllerChangeOverflow::Change& change) { return cleared(change.order); },
                          dropped);
    if (dropped > 0)
        refuse(dropped);
}

void ScheduledEventStore::insertWaiting(std::uint16_t index) noexcept {
    const Slot& slot = slots_[index];
    std::size_t position = waitingCount_;
    while (position > 0 && slot.before(slots_[waiting_[position - 1]].time, slots_[waiting_[position - 1]].order))
        --position;
    std::memmove(&waiting_[position + 1], &waiting_[position], (waitingCount_ - position) * sizeof waiting_[0]);
    waiting_[position] = index;
    ++waitingCount_;
}

void ScheduledEventStore::removeWaiting(std::size_t position) noexcept {
    std::memmove(&waiting_[position], &waiting_[position + 1], (waitingCount_ - position - 1) * sizeof waiting_[0]);
    --waitingCount_;
}

bool ScheduledEventStore::admit(const Record& record, AUEventSampleTime bufferStart) noexcept {
    AUEventSampleTime time = record.time;
    if (time >= AUEventSampleTimeImmediate && time < AUEventSampleTimeImmediate + kImmediateWindow)
        time = saturatingAdd(bufferStart, time - AUEventSampleTimeImmediate);
    const std::int16_t controller = record.controller();

    std::uint16_t index;
    if (freeCount_ > 0) {
        index = freeSlots_[--freeCount_];
    } else {
        // Full: a control change takes the place of an earlier value of its
        // controller; else the latest event gives up its place, if it is due later.
        std::size_t given = waitingCount_;
        if (controller != kNoController)
            for (std::size_t i = waitingCount_; i-- > 0;) {
                const Slot& slot = slots_[waiting_[i]];
                if (slot.controller == controller && slot.time <= time) {
                    given = i;
                    break;
                }
            }
        if (given == waitingCount_) {
            if (waitingCount_ == 0 || !(time < slots_[waiting_[waitingCount_ - 1]].time ||
                                        (time == slots_[waiting_[waitingCount_ - 1]].time &&
                                         record.order < slots_[waiting_[waitingCount_ - 1]].order)))
                return false;
            given = waitingCount_ - 1;
        }
        index = waiting_[given];
        removeWaiting(given);
        refuse();
    }

    Slot& slot = slots_[index];
    slot.time = time;
    slot.order = record.order;
    slot.controller = controller;
    AURenderEvent* event = ::new (static_cast<void*>(slot.storage)) AURenderEvent{};
    event->head.eventType = record.type;
    if (record.type == AURenderEventMIDI || record.type == AURenderEventMIDISysEx) {
        event->MIDI.length = record.length;
        event->MIDI.cable = record.cable;
        std::memcpy(slot.storage + offsetof(AUMIDIEvent, data), record.bytes, record.length);
    } else {
        event->parameter.rampDurationSampleFrames = record.rampDuration;
        event->parameter.parameterAddress = record.address;
        event->parameter.value = record.value;
    }
    insertWaiting(index);
    return true;
}

const AURenderEvent* ScheduledEventStore::take(AUEventSampleTime bufferStart, AUAudioFrameCount frameCount) noexcept {
    // A clear() running now holds the store: the events wait for the next buffer.
    if (consuming_.exchange(true, std::memory_order_acquire))
        return nullptr;
    holding_ = true;
    dropCleared();

    Record record;
    while (pop(record))
        if (!cleared(record.order) && !admit(record, bufferStart))
            refuse();
    std::uint64_t dropped = 0;
    overflow_.takeWaiting(
        [&](const ControllerChangeOverflow::Change& change) {
            if (cleared(change.order))
                return true;
            Record from{};
            from.time = change.time;
            from.order = change.order;
            from.type = AURenderEventMIDI;
            from.cable = change.cable;
            from.length = 3;
            from.bytes[0] = change.status;
            from.bytes[1] = change.controller;
            from.bytes[2] = change.value;
            return admit(from, bufferStart);  // when not, it waits in the overflow
        },
        dropped);
    if (dropped > 0)
        refuse(dropped);
    if (refused_.load(std::memory_order_acquire) != reported_.load(std::memory_order_acquire))
        reportRefusals();
    else
        reportAtOnce_.store(true, std::memory_order_release);

    // The waiting events are sorted: those due in this buffer come first.
    const AUEventSampleTime end = saturatingAdd(bufferStart, AUEventSampleTime(frameCount));
    std::size_t due = 0;
    while (due < waitingCount_ && slots_[waiting_[due]].time < end)
        ++due;
    if (due == 0)
        return nullptr;  // held until release()
    std::memcpy(delivered_.get(), waiting_.get(), due * sizeof waiting_[0]);
    deliveredCount_ = due;
    std::memmove(&waiting_[0], &waiting_[due], (waitingCount_ - due) * sizeof waiting_[0]);
    waitingCount_ -= due;

    AURenderEvent* next = nullptr;
    for (std::size_t i = deliveredCount_; i-- > 0;) {
        Slot& slot = slots_[delivered_[i]];
        AURenderEvent* event = slot.event();
        event->head.eventSampleTime = std::max(slot.time, bufferStart);
        event->head.next = next;
        next = event;
    }
    return next;
}

void ScheduledEventStore::release(bool used) noexcept {
    if (!std::exchange(holding_, false))
        return;
    if (used) {
        for (std::size_t i = 0; i < deliveredCount_; ++i)
            freeSlots_[freeCount_++] = delivered_[i];
    } else {
        // Back to the front: all of them are due before any event that waits.
        std::memmove(&waiting_[deliveredCount_], &waiting_[0], waitingCount_ * sizeof waiting_[0]);
        std::memcpy(waiting_.get(), delivered_.get(), deliveredCount_ * sizeof waiting_[0]);
        waitingCount_ += deliveredCount_;
    }
    deliveredCount_ = 0;
    consuming_.store(false, std::memory_order_release);
}

} // namespace platform
