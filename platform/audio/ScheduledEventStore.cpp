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

struct Refusal {
    std::uint8_t unused;
};

void reportRefusal(void*, const Refusal&) {
    Console::writeLine("AUAudioUnit::schedule : ERROR: Scheduled events are refused: the store is full or a MIDI "
                       "message is longer than " + std::to_string(ScheduledEventStore::kMaximumMIDIBytes) + " bytes.",
                       Console::Stream::Error);
}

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
};

// A render event followed by room for the bytes of a long MIDI message, which
// continue after the three inline data bytes, as readers of the list expect.
struct ScheduledEventStore::Slot {
    alignas(AURenderEvent) std::byte storage[offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes <= sizeof(AURenderEvent)
                                                 ? sizeof(AURenderEvent)
                                                 : offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes];
    AUEventSampleTime time;
    std::uint64_t order;
    std::size_t position;  // in the ring: what a clear() drops lies below its mark

    AURenderEvent* event() noexcept { return std::launder(reinterpret_cast<AURenderEvent*>(storage)); }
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
    return push(record);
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
    return push(record);
}

void ScheduledEventStore::refuse() noexcept {
    refused_.fetch_add(1, std::memory_order_relaxed);
    if (!refusalReported_.exchange(true, std::memory_order_relaxed))
        RenderMessageQueue::shared().tryPost(&reportRefusal, nullptr, Refusal{});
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
            refuse();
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

bool ScheduledEventStore::pop(Record& record, std::size_t& position) noexcept {
    position = dequeuePosition_.load(std::memory_order_relaxed);
    const std::size_t sequence = sequences_[position & kMask].load(std::memory_order_acquire);
    if (sequence != position + 1)
        return false;
    const Record& cell = ring_[position & kMask];
    std::memcpy(static_cast<void*>(&record), &cell, offsetof(Record, bytes) + cell.length);
    dequeuePosition_.store(position + 1, std::memory_order_relaxed);
    sequences_[position & kMask].store(position + kCapacity, std::memory_order_release);
    return true;
}

void ScheduledEventStore::clear() noexcept {
    std::size_t upTo = enqueuePosition_.load(std::memory_order_relaxed);
    std::size_t marked = clearedUpTo_.load(std::memory_order_relaxed);
    while (marked < upTo && !clearedUpTo_.compare_exchange_weak(marked, upTo, std::memory_order_relaxed)) {
    }
    clearRequested_.store(true, std::memory_order_release);
    if (consuming_.exchange(true, std::memory_order_acquire))
        return;  // a render call holds the store: it drops them when it next takes
    dropCleared();
    consuming_.store(false, std::memory_order_release);
}

void ScheduledEventStore::dropCleared() noexcept {
    if (!clearRequested_.exchange(false, std::memory_order_acquire))
        return;
    const std::size_t upTo = clearedUpTo_.load(std::memory_order_relaxed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waitingCount_; ++i) {
        const std::uint16_t index = waiting_[i];
        if (slots_[index].position < upTo)
            freeSlots_[freeCount_++] = index;
        else
            waiting_[kept++] = index;
    }
    waitingCount_ = kept;
    // What a producer had claimed but not finished at the clear stays: it was
    // scheduled as the clear ran.
    Record record;
    std::size_t position;
    while (dequeuePosition_.load(std::memory_order_relaxed) < upTo && pop(record, position)) {
    }
}

const AURenderEvent* ScheduledEventStore::take(AUEventSampleTime bufferStart, AUAudioFrameCount frameCount) noexcept {
    // A clear() running now holds the store: the events wait for the next buffer.
    if (consuming_.exchange(true, std::memory_order_acquire))
        return nullptr;
    holding_ = true;
    dropCleared();

    Record record;
    std::size_t position;
    while (freeCount_ > 0 && pop(record, position)) {
        const std::uint16_t index = freeSlots_[--freeCount_];
        Slot& slot = slots_[index];
        AUEventSampleTime time = record.time;
        if (time >= AUEventSampleTimeImmediate && time < AUEventSampleTimeImmediate + kImmediateWindow)
            time = saturatingAdd(bufferStart, time - AUEventSampleTimeImmediate);
        slot.time = time;
        slot.order = record.order;
        slot.position = position;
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
        waiting_[waitingCount_++] = index;
    }

    const AUEventSampleTime end = saturatingAdd(bufferStart, AUEventSampleTime(frameCount));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < waitingCount_; ++i) {
        const std::uint16_t index = waiting_[i];
        if (slots_[index].time < end)
            delivered_[deliveredCount_++] = index;
        else
            waiting_[kept++] = index;
    }
    waitingCount_ = kept;
    if (deliveredCount_ == 0)
        return nullptr;  // held until release()

    std::sort(delivered_.get(), delivered_.get() + deliveredCount_, [this](std::uint16_t a, std::uint16_t b) {
        const Slot& left = slots_[a];
        const Slot& right = slots_[b];
        return left.time != right.time ? left.time < right.time : left.order < right.order;
    });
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

void ScheduledEventStore::release() noexcept {
    if (!std::exchange(holding_, false))
        return;
    for (std::size_t i = 0; i < deliveredCount_; ++i)
        freeSlots_[freeCount_++] = delivered_[i];
    deliveredCount_ = 0;
    consuming_.store(false, std::memory_order_release);
}

} // namespace platform
