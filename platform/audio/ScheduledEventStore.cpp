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

static_assert((ScheduledEventStore::kCapacity & (ScheduledEventStore::kCapacity - 1)) == 0,
              "capacity must be a power of two");
static_assert(ScheduledEventStore::kCapacity <= std::numeric_limits<std::uint16_t>::max());

// How many events a line speaks of.
struct EventCount {
    std::uint64_t count;
};

void sayRefusals(void*, const EventCount& refusals) {
    Console::writeLine("AUAudioUnit::schedule : ERROR: Scheduled events are refused: the store is full or a MIDI "
                       "message is empty or longer than " + std::to_string(ScheduledEventStore::kMaximumMIDIBytes) +
                           " bytes: " + std::to_string(refusals.count) + (refusals.count == 1 ? " event." : " events."),
                       Console::Stream::Error);
}

struct LateLandings {
    std::uint64_t count;
    std::uint64_t frames;  // the most one was late by
};

void sayLate(void*, const LateLandings& late) {
    Console::writeLine("AUAudioUnit::schedule : WARNING: Scheduled events landed late, more being due at once than a "
                       "render call takes (they land earliest first): " + std::to_string(late.count) + (late.count == 1 ? " event" : " events") + ", up to " +
                           std::to_string(late.frames) + (late.frames == 1 ? " frame" : " frames") + " late.",
                       Console::Stream::Error);
}

void sayReplaced(void*, const EventCount& replaced) {
    Console::writeLine("AUAudioUnit::schedule : WARNING: Scheduled changes gave way, for want of room, to values "
                       "of their controller or parameter due no earlier: " +
                           std::to_string(replaced.count) + (replaced.count == 1 ? " change." : " changes."),
                       Console::Stream::Error);
}

// A place's state word: its status in the low three bits, a generation above
// them that every change of status advances, so that equal words mean an
// unchanged place.
constexpr std::uint64_t kSlotFree = 0;
constexpr std::uint64_t kSlotWriting = 1;  // held by one thread, which fills it
constexpr std::uint64_t kSlotReady = 2;    // waits for its time
constexpr std::uint64_t kSlotTaken = 3;    // handed to a render call
constexpr std::uint64_t kSlotMoving = 4;   // held by a producer, which moves its change into the overflow
constexpr std::uint64_t kSlotStatus = 7;

constexpr std::uint64_t advancedState(std::uint64_t state, std::uint64_t status) noexcept {
    return ((state & ~kSlotStatus) + 8) | status;
}

// What a place's change changes: nothing (an event of another kind), a controller or a parameter.
constexpr std::uint8_t kKeyNone = 0;
constexpr std::uint8_t kKeyController = 1;
constexpr std::uint8_t kKeyParameter = 2;

// Tries after which a producer that keeps losing its place to others gives up.
constexpr int kPlaceAttempts = 4;

} // namespace

// An event on its way into a place.
struct ScheduledEventStore::Pending {
    AUEventSampleTime time = 0;
    std::uint64_t order = 0;
    std::uint8_t keyKind = kKeyNone;
    ChangeOverflow::Key key;
    AURenderEventType type = AURenderEventParameter;
    std::uint8_t cable = 0;
    std::uint16_t length = 0;
    const std::uint8_t* bytes = nullptr;
    AUParameterAddress address = 0;
    AUValue value = 0.0f;
    AUAudioFrameCount rampDuration = 0;

    ChangeOverflow::Change change() const noexcept {
        if (keyKind == kKeyController)
            return {time, order, key, AUValue(bytes[2]), 0};
        return {time, order, key, value, rampDuration};
    }
};

// A render event followed by room for the bytes of a long MIDI message, which
// continue after the three inline data bytes, as readers of the list expect. The
// time, order and key are read by anyone looking for a place; the event itself
// only by the thread that holds the place.
struct ScheduledEventStore::Slot {
    std::atomic<std::uint64_t> state{kSlotFree};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::uint64_t> keyId{0};
    std::atomic<std::uint8_t> keyKind{kKeyNone};
    alignas(AURenderEvent) std::byte storage[offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes <= sizeof(AURenderEvent)
                                                 ? sizeof(AURenderEvent)
                                                 : offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes];

    AURenderEvent* event() noexcept { return std::launder(reinterpret_cast<AURenderEvent*>(storage)); }

    // The change a held place holds (its key a controller's or a parameter's).
    ChangeOverflow::Change change() noexcept {
        const AURenderEvent& e = *event();
        const AUEventSampleTime at = time.load(std::memory_order_relaxed);
        const std::uint64_t scheduled = order.load(std::memory_order_relaxed);
        const ChangeOverflow::Key key{keyId.load(std::memory_order_relaxed),
                                      keyKind.load(std::memory_order_relaxed) == kKeyParameter};
        if (!key.parameter)
            return {at, scheduled, key, AUValue(e.MIDI.data[2]), 0};
        return {at, scheduled, key, e.parameter.value, e.parameter.rampDurationSampleFrames};
    }
};

// A waiting place as seen at one moment (a sequence-lock read: its state, what
// it holds, its state again).
struct ScheduledEventStore::View {
    std::uint64_t state = 0;
    AUEventSampleTime time = 0;
    std::uint64_t order = 0;
    std::uint8_t keyKind = kKeyNone;
    ChangeOverflow::Key key;

    bool read(const Slot& slot) noexcept {
        state = slot.state.load(std::memory_order_acquire);
        if ((state & kSlotStatus) != kSlotReady)
            return false;
        // Acquiring loads: a value a writer stored after taking the place shows
        // its new state in the second look.
        time = slot.time.load(std::memory_order_acquire);
        order = slot.order.load(std::memory_order_acquire);
        keyKind = slot.keyKind.load(std::memory_order_acquire);
        key = {slot.keyId.load(std::memory_order_acquire), keyKind == kKeyParameter};
        return slot.state.load(std::memory_order_relaxed) == state;
    }
    bool keyed() const noexcept { return keyKind != kKeyNone; }
    bool before(AUEventSampleTime otherTime, std::uint64_t otherOrder) const noexcept {
        return time != otherTime ? time < otherTime : order < otherOrder;
    }
};

namespace {

// Takes a place from `state` to `status`; false when someone changed it first.
bool moveSlot(std::atomic<std::uint64_t>& place, std::uint64_t state, std::uint64_t status) noexcept {
    return place.compare_exchange_strong(state, advancedState(state, status), std::memory_order_acquire,
                                         std::memory_order_relaxed);
}

} // namespace

// An event of the list a render call is handed, with what it is sorted by.
struct ScheduledEventStore::Listed {
    enum class Source : std::uint8_t { pool, held, found };
    AUEventSampleTime time;
    std::uint64_t order;
    Source source;
    std::uint16_t index;  // its place in the pool, among the held changes or among those the overflow found
};

// Every buffer is written here (value-initialised), so that its pages are in
// memory before a render call first uses them: a call takes no page fault.
ScheduledEventStore::ScheduledEventStore()
    : slots_(new Slot[kCapacity]),
      delivered_(new std::uint16_t[kCapacity]()),
      held_(new ChangeOverflow::Change[kTakenAtOnce]),
      heldWaits_(new bool[kTakenAtOnce]()),
      takenFromOverflow_(new ChangeOverflow::Change[kTakenAtOnce]),
      overflowEvents_(new AURenderEvent[kTakenAtOnce]()),
      listed_(new Listed[kCapacity + 2 * kTakenAtOnce]()),
      linked_(new Linked[kTakenAtOnce]()) {}

ScheduledEventStore::~ScheduledEventStore() = default;

bool ScheduledEventStore::scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                       const std::uint8_t* bytes) noexcept {
    if (length == 0 || length > kMaximumMIDIBytes || bytes == nullptr) {
        refuse();
        return false;
    }
    Pending event;
    event.time = time;
    event.type = bytes[0] == 0xF0 ? AURenderEventMIDISysEx : AURenderEventMIDI;
    event.cable = cable;
    event.length = std::uint16_t(length);
    event.bytes = bytes;
    if (event.type == AURenderEventMIDI && length == 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[1] < 0x80 &&
        bytes[2] < 0x80) {
        event.keyKind = kKeyController;
        event.key = ChangeOverflow::controllerKey(cable, bytes[0], bytes[1]);
    }
    return schedule(event);
}

bool ScheduledEventStore::scheduleParameter(AUEventSampleTime time, AUAudioFrameCount rampDuration,
                                            AUParameterAddress address, AUValue value) noexcept {
    Pending event;
    event.time = time;
    event.type = rampDuration > 0 ? AURenderEventParameterRamp : AURenderEventParameter;
    event.address = address;
    event.value = value;
    event.rampDuration = rampDuration;
    event.keyKind = kKeyParameter;
    event.key = ChangeOverflow::parameterKey(address);
    return schedule(event);
}

bool ScheduledEventStore::schedule(Pending& event) noexcept {
    event.order = order_.fetch_add(1, std::memory_order_relaxed);
    const bool keyed = event.keyKind != kKeyNone;
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        if (Slot* slot = claimFree()) {
            write(*slot, slot->state.load(std::memory_order_relaxed), event);
            return true;
        }
        // A change waits beside the places, where it lands at its time as well,
        // rather than cost a waiting event its place.
        if (keyed && overflow(event.change()))
            return true;
        const AUEventSampleTime bound = latestBound_.load(std::memory_order_acquire);
        if ((keyed ? event.time < bound : event.time <= bound) && takeLatestPlace(event))
            return true;
        if (!keyed)
            break;
        if (giveWayInPlaces(event))
            return true;
    }
    refuse();
    return false;
}

ScheduledEventStore::Slot* ScheduledEventStore::claimFree() noexcept {
    if (occupied_.load(std::memory_order_acquire) >= kCapacity)
        return nullptr;
    const std::size_t start = cursor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kCapacity; ++i) {
        const std::size_t index = (start + i) & (kCapacity - 1);
        Slot& slot = slots_[index];
        const std::uint64_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & kSlotStatus) == kSlotFree && moveSlot(slot.state, state, kSlotWriting)) {
            occupied_.fetch_add(1, std::memory_order_acq_rel);
            cursor_.store(index + 1, std::memory_order_relaxed);
            return &slot;
        }
    }
    return nullptr;
}

void ScheduledEventStore::write(Slot& slot, std::uint64_t writing, const Pending& event) noexcept {
    // Releasing stores: a reader that sees one of them sees the place taken.
    slot.time.store(event.time, std::memory_order_release);
    slot.order.store(event.order, std::memory_order_release);
    slot.keyId.store(event.key.id, std::memory_order_release);
    slot.keyKind.store(event.keyKind, std::memory_order_release);
    AUEventSampleTime bound = latestBound_.load(std::memory_order_relaxed);
    while (bound < event.time &&
           !latestBound_.compare_exchange_weak(bound, event.time, std::memory_order_acq_rel)) {
    }
    AURenderEvent* e = ::new (static_cast<void*>(slot.storage)) AURenderEvent{};
    e->head.eventType = event.type;
    if (event.type == AURenderEventMIDI || event.type == AURenderEventMIDISysEx) {
        e->MIDI.length = event.length;
        e->MIDI.cable = event.cable;
        std::memcpy(slot.storage + offsetof(AUMIDIEvent, data), event.bytes, event.length);
    } else {
        e->parameter.rampDurationSampleFrames = event.rampDuration;
        e->parameter.parameterAddress = event.address;
        e->parameter.value = event.value;
    }
    slot.state.store(advancedState(writing, kSlotReady), std::memory_order_release);
    due_.mark(std::size_t(&slot - slots_.get()));
}

void ScheduledEventStore::vacate(Slot& slot, std::uint64_t state) noexcept {
    slot.state.store(advancedState(state, kSlotFree), std::memory_order_release);
    occupied_.fetch_sub(1, std::memory_order_acq_rel);
}

template <typename Accepts>
ScheduledEventStore::Slot* ScheduledEventStore::latestWaiting(View& latestView, Accepts accepts) noexcept {
    Slot* latest = nullptr;
    for (std::size_t i = 0; i < kCapacity; ++i) {
        View view;
        if (view.read(slots_[i]) && accepts(view) && (!latest || latestView.before(view.time, view.order))) {
            latest = &slots_[i];
            latestView = view;
        }
    }
    return latest;
}

bool ScheduledEventStore::takeLatestPlace(const Pending& event) noexcept {
    const bool keyed = event.keyKind != kKeyNone;
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        View latestView;
        Slot* const latest = latestWaiting(latestView, [](const View&) { return true; });
        // A change takes a place only from one due strictly after it: of equal
        // times, the overflow's are handed out in their order too.
        const bool dueBefore = keyed || event.time != latestView.time ? event.time < latestView.time
                                                                      : event.order < latestView.order;
        if (!latest || !dueBefore)
            return false;
        const bool change = latestView.keyed() && !cleared(latestView.order);
        // A change that gives up its place waits on in the overflow. The place is
        // held as moving meanwhile, so that a render call that finds it takes
        // nothing of its key until it is settled.
        if (!moveSlot(latest->state, latestView.state, change ? kSlotMoving : kSlotWriting))
            continue;  // taken or changed meanwhile: look again
        std::uint64_t held = advancedState(latestView.state, change ? kSlotMoving : kSlotWriting);
        if (change) {
            if (!overflow(latest->change()))
                refuse();
            held = advancedState(held, kSlotWriting);
            latest->state.store(held, std::memory_order_release);
        } else if (!cleared(latestView.order)) {
            refuse();
        }
        write(*latest, held, event);
        return true;
    }
    return false;
}

bool ScheduledEventStore::giveWayInPlaces(const Pending& event) noexcept {
    for (int attempt = 0; attempt < kPlaceAttempts; ++attempt) {
        View latestView;
        Slot* const latest = latestWaiting(latestView, [&event](const View& view) {
            return view.keyed() && view.key == event.key;
        });
        if (!latest)
            return false;
        if (!latestView.before(event.time, event.order)) {
            replaced_.fetch_add(1, std::memory_order_relaxed);  // its key ends on the later value
            return true;
        }
        if (!moveSlot(latest->state, latestView.state, kSlotWriting))
            continue;
        write(*latest, advancedState(latestView.state, kSlotWriting), event);
        replaced_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

bool ScheduledEventStore::overflow(const ChangeOverflow::Change& change) noexcept {
    switch (overflow_.write(change)) {
    case ChangeOverflow::Written::stored:
        return true;
    case ChangeOverflow::Written::replaced:
    case ChangeOverflow::Written::superseded:
        replaced_.fetch_add(1, std::memory_order_relaxed);
        return true;
    case ChangeOverflow::Written::refused:
        break;
    }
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
            if (!RenderMessageQueue::shared().tryPost(&sayRefusals, nullptr, EventCount{total - said}))
                reported_.fetch_sub(total - said, std::memory_order_acq_rel);  // said with the next report
            return;
        }
    }
}

void ScheduledEventStore::clear() noexcept {
    // What was scheduled before the call (of an order below the next one) is
    // gone, beside the places and in them alike; places a render call holds are
    // freed when it ends.
    overflow_.clear(order_.load(std::memory_order_acquire));
    for (std::size_t i = 0; i < kCapacity && occupied_.load(std::memory_order_acquire) > 0; ++i) {
        View view;
        if (view.read(slots_[i]) && cleared(view.order) && moveSlot(slots_[i].state, view.state, kSlotWriting))
            vacate(slots_[i], advancedState(view.state, kSlotWriting));
    }
    if (refused_.load(std::memory_order_acquire) != reported_.load(std::memory_order_acquire))
        reportRefusals();
    if (late_.load(std::memory_order_acquire) != lateReported_.load(std::memory_order_acquire))
        reportLate();
    if (replaced_.load(std::memory_order_acquire) != replacedReported_.load(std::memory_order_acquire))
        reportReplaced();
}

void ScheduledEventStore::takeFromPool(const RenderWindow& window) noexcept {
    due_.visit(window.end, [&](std::size_t first) {
        using Due = DueGroups<kCapacity>;
        AUEventSampleTime earliest = Due::kNothing;
        for (std::size_t i = first; i < first + Due::kGroupSize; ++i) {
            Slot& slot = slots_[i];
            View view;
            if (!view.read(slot)) {
                noteMoving(slot);
                continue;  // free, or being written (and marked when done)
            }
            if (window.cleared(view.order)) {
                if (moveSlot(slot.state, view.state, kSlotWriting))
                    vacate(slot, advancedState(view.state, kSlotWriting));
                continue;
            }
            if (window.cameDuring(view.order)) {
                earliest = Due::kVisitAgain;
                continue;
            }
            const AUEventSampleTime time = window.placed(view.time);
            if (RenderWindow::isImmediate(view.time)) {
                // Its frame of this buffer: from now on a time like any other.
                if (!moveSlot(slot.state, view.state, kSlotWriting))
                    continue;
                slot.time.store(time, std::memory_order_release);
                view.state = advancedState(advancedState(view.state, kSlotWriting), kSlotReady);
                slot.state.store(view.state, std::memory_order_release);
            }
            if (time < window.end && moveSlot(slot.state, view.state, kSlotTaken)) {
                delivered_[deliveredCount_++] = std::uint16_t(i);
                continue;
            }
            if (time < window.end)
                noteMoving(slot);  // a producer may have moved it on meanwhile
            earliest = std::min(earliest, time);
        }
        return earliest;
    });
}

const AURenderEvent* ScheduledEventStore::take(AUEventSampleTime bufferStart, AUAudioFrameCount frameCount) noexcept {
    release(false);  // a take without its release before: those events come again
    holding_ = true;
    if (refused_.load(std::memory_order_acquire) != reported_.load(std::memory_order_acquire))
        reportRefusals();
    else
        reportAtOnce_.store(true, std::memory_order_release);

    RenderWindow window;
    window.start = bufferStart;
    window.end = RenderWindow::saturatingAdd(bufferStart, AUEventSampleTime(frameCount));
    window.orderLimit = order_.load(std::memory_order_acquire);
    window.clearedBelow = overflow_.clearedBelow();
    window_ = window;
    countReplaced(frameCount);
    movingCount_ = 0;
    takeFromPool(window);
    // What a call that used none took from the overflow: all past now, unless cleared since.
    heldCount_ = std::size_t(std::remove_if(held_.get(), held_.get() + heldCount_,
                                            [&](const ChangeOverflow::Change& change) {
                                                return window.cleared(change.order);
                                            }) -
                             held_.get());
    return list(bufferStart, overflow_.findDue(window));
}

void ScheduledEventStore::noteMoving(const Slot& slot) noexcept {
    // A sequence-lock read of the key, as View's.
    const std::uint64_t state = slot.state.load(std::memory_order_acquire);
    if ((state & kSlotStatus) != kSlotMoving)
        return;
    const ChangeOverflow::Key key{slot.keyId.load(std::memory_order_acquire),
                                  slot.keyKind.load(std::memory_order_acquire) == kKeyParameter};
    if (slot.state.load(std::memory_order_relaxed) != state)
        return;
    if (movingCount_ < kMovingKept)
        moving_[movingCount_] = key;
    ++movingCount_;
}

bool ScheduledEventStore::moving(const ChangeOverflow::Key& key) const noexcept {
    if (movingCount_ > kMovingKept)
        return true;
    return std::find(moving_.begin(), moving_.begin() + std::ptrdiff_t(movingCount_), key) !=
           moving_.begin() + std::ptrdiff_t(movingCount_);
}

void ScheduledEventStore::giveBack(std::size_t index) noexcept {
    Slot& slot = slots_[index];
    const std::uint64_t state = slot.state.load(std::memory_order_relaxed);
    slot.state.store(advancedState(state, kSlotReady), std::memory_order_release);  // waits again
    due_.add(index, slot.time.load(std::memory_order_relaxed));
}

const AURenderEvent* ScheduledEventStore::list(AUEventSampleTime bufferStart, std::size_t found) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < deliveredCount_; ++i) {
        const Slot& slot = slots_[delivered_[i]];
        listed_[count++] = {slot.time.load(std::memory_order_relaxed), slot.order.load(std::memory_order_relaxed),
                            Listed::Source::pool, delivered_[i]};
    }
    for (std::size_t i = 0; i < heldCount_; ++i)
        listed_[count++] = {held_[i].time, held_[i].order, Listed::Source::held, std::uint16_t(i)};
    for (std::size_t i = 0; i < found; ++i) {
        const ChangeOverflow::Change& change = overflow_.found(i);
        listed_[count++] = {change.time, change.order, Listed::Source::found, std::uint16_t(i)};
    }
    std::sort(listed_.get(), listed_.get() + count, [](const Listed& a, const Listed& b) {
        return a.time != b.time ? a.time < b.time : a.order < b.order;
    });
    // The call hands out the earliest kTakenAtOnce, and nothing due after a
    // change the overflow left or of a key moving into it: those wait for the
    // next call, the overflow's in their places. Of the overflow's, it takes
    // only as many as a call that uses none can hold on to beside those held.
    const ChangeOverflow::Change* const left = overflow_.leftDue();
    callCut_.reset();
    if (left)
        callCut_ = Cut{left->time, left->order};
    const auto cutAt = [this](const Listed& entry) {
        if (!callCut_ || entry.time < callCut_->time || (entry.time == callCut_->time && entry.order < callCut_->order))
            callCut_ = Cut{entry.time, entry.order};
    };
    const auto afterCut = [this](const Listed& entry) {
        return callCut_ && (entry.time != callCut_->time ? entry.time > callCut_->time : entry.order >= callCut_->order);
    };
    std::size_t kept = 0, events = 0, taken = 0;
    deliveredCount_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Listed& entry = listed_[i];
        if (kept == kTakenAtOnce || (entry.source == Listed::Source::found && heldCount_ + taken == kTakenAtOnce))
            cutAt(entry);
        bool wait = afterCut(entry);
        ChangeOverflow::Change change;
        if (entry.source != Listed::Source::pool)
            change = entry.source == Listed::Source::held ? held_[entry.index] : overflow_.found(entry.index);
        if (!wait && movingCount_ > 0) {
            if (entry.source != Listed::Source::pool) {
                wait = moving(change.key);
            } else {
                const Slot& slot = slots_[entry.index];
                const std::uint8_t keyKind = slot.keyKind.load(std::memory_order_relaxed);
                wait = keyKind != kKeyNone &&
                       moving({slot.keyId.load(std::memory_order_relaxed), keyKind == kKeyParameter});
            }
        }
        if (entry.source == Listed::Source::held)
            heldWaits_[entry.index] = wait;
        if (wait) {
            if (entry.source == Listed::Source::pool)
                giveBack(entry.index);
            continue;
        }
        if (entry.source == Listed::Source::found && !overflow_.take(entry.index)) {
            // Rewritten since (by a later change of its key, or moved on): what
            // is due after it waits too, so that nothing passes its key's older values.
            cutAt(entry);
            continue;
        }
        if (entry.source == Listed::Source::pool) {
            delivered_[deliveredCount_++] = entry.index;
            linked_[kept++] = {entry.time, entry.order, slots_[entry.index].event()};
            continue;
        }
        if (entry.source == Listed::Source::found)
            takenFromOverflow_[taken++] = change;
        AURenderEvent& event = overflowEvents_[events++];
        event = AURenderEvent{};
        if (change.key.parameter) {
            event.head.eventType = change.ramp > 0 ? AURenderEventParameterRamp : AURenderEventParameter;
            event.parameter.rampDurationSampleFrames = change.ramp;
            event.parameter.parameterAddress = change.key.id;
            event.parameter.value = change.value;
        } else {
            event.head.eventType = AURenderEventMIDI;
            event.MIDI.length = 3;
            event.MIDI.cable = change.cable();
            event.MIDI.data[0] = change.status();
            event.MIDI.data[1] = change.controller();
            event.MIDI.data[2] = std::uint8_t(change.value);
        }
        linked_[kept++] = {entry.time, entry.order, &event};
    }
    takenCount_ = taken;
    count = kept;
    // Late: due in the last call that rendered, which had it in sight but handed
    // out only what was due before it (an event a producer was still writing
    // then is as one scheduled during that call).
    callLate_ = {0, 0};
    for (std::size_t i = 0; lastCut_ && i < count && linked_[i].time < bufferStart; ++i)
        if (linked_[i].time < lastRendered_.end && linked_[i].order < lastRendered_.orderLimit &&
            (linked_[i].time != lastCut_->time ? linked_[i].time > lastCut_->time
                                                     : linked_[i].order >= lastCut_->order)) {
            ++callLate_.count;
            callLate_.frames = std::max(callLate_.frames, std::uint64_t(bufferStart - linked_[i].time));
        }
    AURenderEvent* next = nullptr;
    for (std::size_t i = count; i-- > 0;) {
        AURenderEvent* event = linked_[i].event;
        event->head.eventSampleTime = std::max(linked_[i].time, bufferStart);
        event->head.next = next;
        next = event;
    }
    return next;
}

void ScheduledEventStore::release(bool used) noexcept {
    if (!std::exchange(holding_, false))
        return;
    for (std::size_t i = 0; i < deliveredCount_; ++i) {
        const std::size_t index = delivered_[i];
        Slot& slot = slots_[index];
        const std::uint64_t state = slot.state.load(std::memory_order_relaxed);
        if (used || cleared(slot.order.load(std::memory_order_relaxed)))
            vacate(slot, state);
        else
            giveBack(index);
    }
    deliveredCount_ = 0;
    // Empty, the places wait for nothing later: the bound is lowered again (a
    // producer that writes meanwhile may raise it after, never wrongly lower it
    // but for the change it writes, which then passes through the overflow).
    if (occupied_.load(std::memory_order_acquire) == 0)
        latestBound_.store(std::numeric_limits<AUEventSampleTime>::min(), std::memory_order_release);
    // The held changes that waited wait on; those taken from the overflow for
    // a call that used none come again (at most kTakenAtOnce: see list()).
    std::size_t held = 0;
    for (std::size_t i = 0; i < heldCount_; ++i)
        if (heldWaits_[i] || !used)
            held_[held++] = held_[i];
    for (std::size_t i = 0; !used && i < takenCount_; ++i)
        held_[held++] = takenFromOverflow_[i];
    heldCount_ = held;
    takenCount_ = 0;
    if (used)
        countLate();
}

void ScheduledEventStore::countLate() noexcept {
    lastRendered_ = window_;
    lastCut_ = callCut_;
    const bool latePending = late_.load(std::memory_order_relaxed) != lateReported_.load(std::memory_order_acquire);
    if (callLate_.count == 0) {
        if (latePending)
            reportLate();  // the burst is over
        return;
    }
    late_.fetch_add(callLate_.count, std::memory_order_acq_rel);
    std::uint64_t latest = latestLate_.load(std::memory_order_relaxed);
    while (latest < callLate_.frames &&
           !latestLate_.compare_exchange_weak(latest, callLate_.frames, std::memory_order_acq_rel)) {
    }
    // A burst that goes on is said now and then, not only at its end.
    lateFrames_ = latePending ? lateFrames_ + std::uint64_t(window_.end - window_.start) : 0;
    if (lateFrames_ >= kLateSaidEvery) {
        lateFrames_ = 0;
        reportLate();
    }
}

void ScheduledEventStore::reportLate() noexcept {
    const std::uint64_t total = late_.load(std::memory_order_acquire);
    std::uint64_t said = lateReported_.load(std::memory_order_acquire);
    while (said < total) {
        if (lateReported_.compare_exchange_weak(said, total, std::memory_order_acq_rel)) {
            const std::uint64_t frames = latestLate_.exchange(0, std::memory_order_acq_rel);
            if (!RenderMessageQueue::shared().tryPost(&sayLate, nullptr, LateLandings{total - said, frames})) {
                // Said with the next report.
                lateReported_.fetch_sub(total - said, std::memory_order_acq_rel);
                std::uint64_t latest = latestLate_.load(std::memory_order_relaxed);
                while (latest < frames &&
                       !latestLate_.compare_exchange_weak(latest, frames, std::memory_order_acq_rel)) {
                }
            }
            return;
        }
    }
}

void ScheduledEventStore::countReplaced(AUAudioFrameCount frames) noexcept {
    const std::uint64_t total = replaced_.load(std::memory_order_acquire);
    if (total == replacedReported_.load(std::memory_order_acquire)) {
        replacedSeen_ = total;
        replacedFrames_ = 0;
        return;
    }
    // Said when a call finds the burst over, or now and then while it goes on.
    replacedFrames_ += frames;
    if (total == replacedSeen_ || replacedFrames_ >= kLateSaidEvery) {
        replacedFrames_ = 0;
        reportReplaced();
    }
    replacedSeen_ = total;
}

void ScheduledEventStore::reportReplaced() noexcept {
    const std::uint64_t total = replaced_.load(std::memory_order_acquire);
    std::uint64_t said = replacedReported_.load(std::memory_order_acquire);
    while (said < total) {
        if (replacedReported_.compare_exchange_weak(said, total, std::memory_order_acq_rel)) {
            if (!RenderMessageQueue::shared().tryPost(&sayReplaced, nullptr, EventCount{total - said}))
                replacedReported_.fetch_sub(total - said, std::memory_order_acq_rel);  // said with the next report
            return;
        }
    }
}

} // namespace platform
