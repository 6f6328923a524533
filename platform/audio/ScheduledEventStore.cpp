#include "platform/audio/ScheduledEventStore.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

namespace platform {

namespace {

static_assert(std::has_single_bit(ScheduledEventStore::kCapacity) && ScheduledEventStore::kCapacity % 64 == 0);
static_assert(ScheduledEventStore::kLongMessages % 64 == 0);

// How many events a line speaks of.
struct EventCount {
    std::uint64_t count;
};

// Refused events by reason: no place, no buffer for a long message, the message wrong.
struct RefusalCounts {
    std::array<std::uint64_t, 3> counts;
};

void sayRefusals(void*, const RefusalCounts& refusals) {
    using Store = ScheduledEventStore;
    const std::string reasons[] = {
        "the store's " + std::to_string(Store::kCapacity) + " places were full",
        "its " + std::to_string(Store::kLongMessages) + " buffers for MIDI messages over 3 bytes were full",
        "a MIDI message was empty or longer than " + std::to_string(Store::kMaximumMIDIBytes) + " bytes",
    };
    std::string said;
    std::uint64_t total = 0;
    for (std::size_t why = 0; why < refusals.counts.size(); ++why) {
        if (refusals.counts[why] == 0)
            continue;
        said += (said.empty() ? "" : "; ") + reasons[why] + ": " + std::to_string(refusals.counts[why]);
        total += refusals.counts[why];
    }
    Console::writeLine("AUAudioUnit::schedule : ERROR: Scheduled events are refused (" + said + "): " +
                           std::to_string(total) + (total == 1 ? " event." : " events."),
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

// A place's state word: its status in the low two bits, a generation above
// them that every change of status advances, so that equal words mean an
// unchanged place.
constexpr std::uint64_t kPlaceFree = 0;
constexpr std::uint64_t kPlaceHeld = 1;     // held by one thread, which fills or empties it
constexpr std::uint64_t kPlaceWaiting = 2;  // waits for its time
constexpr std::uint64_t kPlaceTaken = 3;    // handed to a render call
constexpr std::uint64_t kPlaceStatus = 3;

constexpr std::uint64_t advancedState(std::uint64_t state, std::uint64_t status) noexcept {
    return ((state & ~kPlaceStatus) + kPlaceStatus + 1) | status;
}

// A place's owner word: the tag of the event whose schedule call is under way
// (0: none), with kOwnerRefused set by a call that refused that event meanwhile.
constexpr std::uint64_t kOwnerRefused = 1;

constexpr std::uint64_t ownerTag(std::uint64_t order) noexcept { return (order + 1) << 1; }

// What a change changes: nothing (an event of another kind), a controller or a parameter.
constexpr std::uint8_t kKeyNone = 0;
constexpr std::uint8_t kKeyController = 1;
constexpr std::uint8_t kKeyParameter = 2;

// Tries after which a producer that keeps losing its key's head entry to others gives up.
constexpr int kHeadAttempts = 4;

bool dueBefore(AUEventSampleTime time, std::uint64_t order, AUEventSampleTime otherTime,
               std::uint64_t otherOrder) noexcept {
    return time != otherTime ? time < otherTime : order < otherOrder;
}

// Raises a summary (a time and an order, the latest of what it sums up) to an
// event's; the order matters only where the time is the event's.
void raiseSummary(std::atomic<AUEventSampleTime>& latestTime, std::atomic<std::uint64_t>& latestOrder,
                  AUEventSampleTime time, std::uint64_t order) noexcept {
    AUEventSampleTime seen = latestTime.load(std::memory_order_seq_cst);
    while (seen < time && !latestTime.compare_exchange_weak(seen, time, std::memory_order_seq_cst)) {
    }
    if (seen > time)
        return;  // it sums up something later: its order does not matter
    std::uint64_t orderSeen = latestOrder.load(std::memory_order_seq_cst);
    while (orderSeen < order && !latestOrder.compare_exchange_weak(orderSeen, order, std::memory_order_seq_cst)) {
    }
}

// A settle's marks on a summary it lowered (lowering_): one under way from the
// lowering until it has raised back in what came to wait after it looked, then
// one ended. Ended marks only add up, so that a reader sees a settle that
// began and ended between two of its looks.
constexpr std::uint64_t kLoweringUnderWay = 1;
constexpr std::uint64_t kLoweringEnded = std::uint64_t(1) << 32;

// What a summary that may hide an event is taken for: the latest there can be.
constexpr AUEventSampleTime kAnyTime = std::numeric_limits<AUEventSampleTime>::max();
constexpr std::uint64_t kAnyOrder = std::numeric_limits<std::uint64_t>::max();

// A summary as a call that decides by it must take it: as it is, or, while a
// settle that lowered it may not have raised back in an event counted
// meanwhile (one under way at the first look, or begun by the last), as the
// latest there can be, so that the call looks at what it sums up instead.
std::pair<AUEventSampleTime, std::uint64_t> readSummary(const std::atomic<std::uint64_t>& lowering,
                                                        const std::atomic<AUEventSampleTime>& latestTime,
                                                        const std::atomic<std::uint64_t>& latestOrder) noexcept {
    const std::uint64_t marks = lowering.load(std::memory_order_seq_cst);
    const AUEventSampleTime time = latestTime.load(std::memory_order_seq_cst);
    const std::uint64_t order = latestOrder.load(std::memory_order_seq_cst);
    if (marks % kLoweringEnded != 0 || lowering.load(std::memory_order_seq_cst) != marks)
        return {kAnyTime, kAnyOrder};
    return {time, order};
}

// A settle's mark on the summary it lowers, under way for as long as it lives.
class LoweringMark {
public:
    explicit LoweringMark(std::atomic<std::uint64_t>& lowering) noexcept : lowering_(lowering) {
        lowering_.fetch_add(kLoweringUnderWay, std::memory_order_seq_cst);
    }
    ~LoweringMark() { lowering_.fetch_add(kLoweringEnded - kLoweringUnderWay, std::memory_order_seq_cst); }
    LoweringMark(const LoweringMark&) = delete;
    LoweringMark& operator=(const LoweringMark&) = delete;

private:
    std::atomic<std::uint64_t>& lowering_;
};

// Sets a clear bit of `words` words, looking from the word at `cursor`; the
// bit's index, or `none` when every bit is set.
std::size_t claimBit(std::atomic<std::uint64_t>* bits, std::size_t words, std::atomic<std::size_t>& cursor,
                     std::size_t none) noexcept {
    const std::size_t start = cursor.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < words; ++i) {
        const std::size_t word = (start + i) % words;
        std::uint64_t seen = bits[word].load(std::memory_order_relaxed);
        while (seen != ~std::uint64_t(0)) {
            const int bit = std::countr_one(seen);
            if (bits[word].compare_exchange_weak(seen, seen | std::uint64_t(1) << bit, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
                cursor.store(word, std::memory_order_relaxed);
                return word * 64 + std::size_t(bit);
            }
        }
    }
    return none;
}

void clearBit(std::atomic<std::uint64_t>* bits, std::size_t index) noexcept {
    bits[index / 64].fetch_and(~(std::uint64_t(1) << (index % 64)), std::memory_order_release);
}

} // namespace

// What a change changes: a controller (of its cable and channel) or a parameter.
struct ScheduledEventStore::Key {
    std::uint64_t id = 0;  // a controller's cable, channel and controller, or a parameter's address
    std::uint8_t kind = kKeyNone;
    bool operator==(const Key&) const = default;

    static Key controller(std::uint8_t cable, std::uint8_t status, std::uint8_t controller) noexcept {
        return {std::uint64_t(cable) << 11 | std::uint64_t(status & 0x0F) << 7 | (controller & 0x7Fu), kKeyController};
    }
    // Where its head is looked for first (Fibonacci hashing: neighbouring
    // controllers, cables and addresses land far apart).
    std::size_t home(std::size_t entries) const noexcept {
        const std::uint64_t mixed = (id ^ (kind == kKeyParameter ? 0x5555555555555555u : 0)) * 0x9E3779B97F4A7C15u;
        return std::size_t(mixed >> (64 - std::countr_zero(entries)));
    }
};

// An event on its way into a place.
struct ScheduledEventStore::Pending {
    AUEventSampleTime time = 0;
    std::uint64_t order = 0;
    Key key;
    AURenderEventType type = AURenderEventParameter;
    std::uint8_t cable = 0;
    std::uint16_t length = 0;
    const std::uint8_t* bytes = nullptr;
    AUParameterAddress address = 0;
    AUValue value = 0.0f;
    AUAudioFrameCount rampDuration = 0;
};

// A place for one waiting event. Its time, order and key are read by any
// thread (a sequence-lock read: View); its event only by the thread that holds
// the place (a producer that fills it, the render call it was handed to). A
// long message's place keeps its event in its buffer instead.
struct ScheduledEventStore::Place {
    std::atomic<std::uint64_t> state{kPlaceFree};
    std::atomic<AUEventSampleTime> time{0};
    std::atomic<std::uint64_t> order{0};
    std::atomic<std::uint64_t> keyId{0};
    std::atomic<std::uint8_t> keyKind{kKeyNone};
    std::atomic<std::uint64_t> owner{0};
    AURenderEvent event{};
};

// A render event followed by room for the bytes of a long MIDI message, which
// continue after the three inline data bytes, as readers of the list expect.
struct ScheduledEventStore::LongMessage {
    alignas(AURenderEvent) std::byte storage[offsetof(AUMIDIEvent, data) + kMaximumMIDIBytes];

    AURenderEvent* event() noexcept { return std::launder(reinterpret_cast<AURenderEvent*>(storage)); }
};
static_assert(offsetof(AUMIDIEvent, data) + ScheduledEventStore::kMaximumMIDIBytes >= sizeof(AURenderEvent));

// A waiting place as seen at one moment (a sequence-lock read: its state, what
// it holds, its state again).
struct ScheduledEventStore::View {
    std::uint64_t state = 0;
    AUEventSampleTime time = 0;
    std::uint64_t order = 0;
    Key key;

    // False when the place does not wait, or changed while read.
    bool read(const Place& place) noexcept {
        state = place.state.load(std::memory_order_acquire);
        if ((state & kPlaceStatus) != kPlaceWaiting)
            return false;
        // Acquiring loads: a value a writer stored after holding the place shows
        // its new state in the second look.
        time = place.time.load(std::memory_order_acquire);
        order = place.order.load(std::memory_order_acquire);
        key = {place.keyId.load(std::memory_order_acquire), place.keyKind.load(std::memory_order_acquire)};
        return place.state.load(std::memory_order_relaxed) == state;
    }
    bool before(AUEventSampleTime otherTime, std::uint64_t otherOrder) const noexcept {
        return dueBefore(time, order, otherTime, otherOrder);
    }
    // Holds the place as seen; false when it changed since.
    bool hold(Place& place) const noexcept {
        std::uint64_t seen = state;
        return place.state.compare_exchange_strong(seen, advancedState(state, kPlaceHeld), std::memory_order_acquire,
                                                   std::memory_order_relaxed);
    }
    std::uint64_t held() const noexcept { return advancedState(state, kPlaceHeld); }
};

// A due event a render call found: where, and as seen then.
struct ScheduledEventStore::Candidate {
    AUEventSampleTime time;  // where it lands (an immediate time placed in the buffer)
    std::uint64_t order;
    std::uint64_t state;
    std::size_t index;
};

namespace {

bool earlierCandidate(const auto& a, const auto& b) noexcept { return dueBefore(a.time, a.order, b.time, b.order); }

} // namespace

// Every buffer is written here (value-initialised), so that its pages are in
// memory before a render call first uses them: a call takes no page fault.
ScheduledEventStore::ScheduledEventStore()
    : places_(new Place[kPlaces]),
      longMessages_(new LongMessage[kLongPlaces]()),
      placeBits_(new std::atomic<std::uint64_t>[kPlaces / 64]()),
      heads_(new std::atomic<std::uint32_t>[kHeads]()),
      supersededBits_(new std::atomic<std::uint64_t>[kShortPlaces / 64]()),
      latestTime_(new std::atomic<AUEventSampleTime>[kGroups]()),
      latestOrder_(new std::atomic<std::uint64_t>[kGroups]()),
      lowering_(new std::atomic<std::uint64_t>[kGroups]()),
      candidates_(new Candidate[2 * kTakenAtOnce]()),
      delivered_(new std::uint16_t[kTakenAtOnce]()),
      leftOrder_(new std::uint64_t[kPlaces]()),
      marked_(new std::uint16_t[kPlaces]()) {
    static_assert(kPlaces % 64 == 0);
    for (std::size_t group = 0; group < kGroups; ++group)
        latestTime_[group].store(kNoTime, std::memory_order_relaxed);
}

ScheduledEventStore::~ScheduledEventStore() = default;

ScheduledEventStore::Room::Room(std::size_t firstPlace, std::size_t placeCount, std::size_t keeps,
                                Refusal refusedFor)
    : first(firstPlace),
      places(placeCount),
      capacity(keeps),
      refusal(refusedFor),
      bands((placeCount / 64 + 63) / 64),
      bandTime(new std::atomic<AUEventSampleTime>[bands]),
      bandOrder(new std::atomic<std::uint64_t>[bands]()),
      bandLowering(new std::atomic<std::uint64_t>[bands]()) {
    for (std::size_t band = 0; band < bands; ++band)
        bandTime[band].store(kNoTime, std::memory_order_relaxed);
}

bool ScheduledEventStore::scheduleMIDI(AUEventSampleTime time, std::uint8_t cable, std::size_t length,
                                       const std::uint8_t* bytes) noexcept {
    if (length == 0 || length > kMaximumMIDIBytes || bytes == nullptr) {
        refuse(kMessageWrong);
        return false;
    }
    Pending event;
    event.time = time;
    event.type = bytes[0] == 0xF0 ? AURenderEventMIDISysEx : AURenderEventMIDI;
    event.cable = cable;
    event.length = std::uint16_t(length);
    event.bytes = bytes;
    if (event.type == AURenderEventMIDI && length == 3 && (bytes[0] & 0xF0) == 0xB0 && bytes[1] < 0x80 &&
        bytes[2] < 0x80)
        event.key = Key::controller(cable, bytes[0], bytes[1]);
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
    event.key = {address, kKeyParameter};
    return schedule(event);
}

std::uint64_t ScheduledEventStore::refusedCount() const noexcept {
    std::uint64_t total = 0;
    for (const auto& count : refused_)
        total += count.load(std::memory_order_relaxed);
    return total;
}

AURenderEvent* ScheduledEventStore::eventOf(std::size_t index) noexcept {
    if (index < kShortPlaces)
        return &places_[index].event;
    return longMessages_[index - kShortPlaces].event();
}

bool ScheduledEventStore::schedule(Pending& event) noexcept {
    // Releasing: a render call that sees a later order sees every event this
    // thread published before (RenderWindow::cameDuring).
    event.order = order_.fetch_add(1, std::memory_order_acq_rel);
    Room& room = event.length > 3 ? longRoom_ : shortRoom_;
    // The event waits before it is counted, so that a call counted after this
    // one meets it among the latest; a place is free for each call at this step
    // while there are no more of them at once than spare places.
    const std::size_t index = isLatestOfAFullRoom(room, event) ? kNoPlace : claimPlace(room);
    if (index == kNoPlace) {
        refuse(room.refusal);
        return false;
    }
    Place& place = places_[index];
    const std::uint64_t owner = ownerTag(event.order);
    place.owner.store(owner, std::memory_order_relaxed);  // published with the event
    step(Step::producerHolds);
    publish(index, place.state.load(std::memory_order_relaxed), event);
    step(Step::producerPublished);
    Behind behind;
    if (event.key.kind != kKeyNone)
        behind = raiseHead(event, index);
    step(Step::producerCounts);
    // Sequentially consistent, as the summaries' raises: a call counted after
    // this one sees its event wherever it looks for the latest.
    if (room.taken.fetch_add(1, std::memory_order_seq_cst) >= std::ptrdiff_t(room.capacity))
        makeRoom(room, behind);
    return !refusedMeanwhile(index, owner);
}

// Read in the order a call counted over capacity would look: the count, what
// may give way, the latest.
bool ScheduledEventStore::isLatestOfAFullRoom(const Room& room, const Pending& event) const noexcept {
    if (event.key.kind != kKeyNone)
        return false;  // its key's earlier value may give way to it
    if (room.taken.load(std::memory_order_seq_cst) < std::ptrdiff_t(room.capacity))
        return false;
    if (&room == &shortRoom_ && supersededMarked_.load(std::memory_order_seq_cst) > 0)
        return false;
    return event.time > room.bound.load(std::memory_order_seq_cst);
}

std::size_t ScheduledEventStore::claimPlace(Room& room) noexcept {
    const std::size_t bit = claimBit(placeBits_.get() + room.first / 64, room.places / 64, room.cursor, kNoPlace);
    return bit == kNoPlace ? kNoPlace : room.first + bit;
}

bool ScheduledEventStore::refusedMeanwhile(std::size_t index, std::uint64_t owner) noexcept {
    Place& place = places_[index];
    std::uint64_t seen = owner;
    if (place.owner.compare_exchange_strong(seen, 0, std::memory_order_acq_rel, std::memory_order_acquire))
        return false;
    if (seen != (owner | kOwnerRefused))
        return false;  // taken or cleared; the place is another call's now
    // The call that refused it left the place claimed for this answer.
    place.owner.store(0, std::memory_order_relaxed);
    clearBit(placeBits_.get(), index);
    return true;
}

// One event of the room leaves for the one counted over capacity: its key's
// earlier value (while the later one waits), else a value that waits behind a
// later one of its key, else the latest waiting (refused). A retry follows
// only a place that another call changed first.
void ScheduledEventStore::makeRoom(Room& room, const Behind& behind) noexcept {
    if (behind.place != kNoPlace && stillWaits(behind.head, behind.headOrder) &&
        retire(behind.place, behind.order)) {
        if (!cleared(behind.order))
            replaced_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    for (;;) {
        Outcome outcome = &room == &shortRoom_ ? removeSuperseded() : Outcome::no;
        if (outcome == Outcome::no)
            outcome = removeLatest(room);
        if (outcome != Outcome::retry)
            return;  // done, or nothing waits: a render call holds all
    }
}

void ScheduledEventStore::raiseBound(Room& room, AUEventSampleTime time) noexcept {
    AUEventSampleTime bound = room.bound.load(std::memory_order_relaxed);
    while (bound < time && !room.bound.compare_exchange_weak(bound, time, std::memory_order_seq_cst)) {
    }
}

void ScheduledEventStore::publish(std::size_t index, std::uint64_t held, const Pending& event) noexcept {
    Place& place = places_[index];
    if (index < kShortPlaces)
        unmarkSuperseded(index);
    // Releasing stores: a reader that sees one of them sees the place held.
    place.time.store(event.time, std::memory_order_release);
    place.order.store(event.order, std::memory_order_release);
    place.keyId.store(event.key.id, std::memory_order_release);
    place.keyKind.store(event.key.kind, std::memory_order_release);
    AURenderEvent* e = &place.event;
    if (index >= kShortPlaces)
        e = ::new (static_cast<void*>(longMessages_[index - kShortPlaces].storage)) AURenderEvent{};
    else
        *e = AURenderEvent{};
    e->head.eventType = event.type;
    if (event.type == AURenderEventMIDI || event.type == AURenderEventMIDISysEx) {
        e->MIDI.length = event.length;
        e->MIDI.cable = event.cable;
        std::memcpy(reinterpret_cast<std::byte*>(e) + offsetof(AUMIDIEvent, data), event.bytes, event.length);
    } else {
        e->parameter.rampDurationSampleFrames = event.rampDuration;
        e->parameter.parameterAddress = event.address;
        e->parameter.value = event.value;
    }
    raiseBound(roomOf(index), event.time);
    // Sequentially consistent, as the latest's raise that follows: a settle
    // that lowers the group's summary meanwhile sees the place change (settleLatest).
    place.state.store(advancedState(held, kPlaceWaiting), std::memory_order_seq_cst);
    raiseLatest(index, event.time, event.order);
    due_.add(index, event.time);
}

void ScheduledEventStore::raiseLatest(std::size_t index, AUEventSampleTime time, std::uint64_t order) noexcept {
    const std::size_t group = index / 64;
    raiseSummary(latestTime_[group], latestOrder_[group], time, order);
    step(Step::raisingBand);
    Room& room = roomOf(index);
    const std::size_t band = (group - room.first / 64) / 64;
    raiseSummary(room.bandTime[band], room.bandOrder[band], time, order);  // after the group's: settleBand()
}

// Lowering a band's summary that a producer raises meanwhile must not lose the
// raise, as for a group's (settleLatest()): a producer raises the group's
// summary before the band's, and the settle lowers the band's before it reads
// the groups' again, its mark under way until then. A group's summary that a
// settle of its own may hold below what waits is never lowered to: the band's
// stays as it was.
void ScheduledEventStore::settleBand(Room& room, std::size_t band) noexcept {
    std::atomic<AUEventSampleTime>& bandTime = room.bandTime[band];
    std::atomic<std::uint64_t>& bandOrder = room.bandOrder[band];
    const std::size_t first = room.first / 64 + band * 64;
    const std::size_t end = std::min(first + 64, (room.first + room.places) / 64);
    const auto latestOfGroups = [&] {
        AUEventSampleTime time = kNoTime;
        std::uint64_t order = 0;
        for (std::size_t g = first; g < end; ++g) {
            const auto [t, o] = readSummary(lowering_[g], latestTime_[g], latestOrder_[g]);
            if (t == kNoTime || t < time)
                continue;
            if (time == kNoTime || dueBefore(time, order, t, o)) {
                time = t;
                order = o;
            }
        }
        return std::pair{time, order};
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        const AUEventSampleTime summaryTime = bandTime.load(std::memory_order_seq_cst);
        const std::uint64_t summaryOrder = bandOrder.load(std::memory_order_seq_cst);
        const auto [time, order] = latestOfGroups();
        if (time == summaryTime ? order >= summaryOrder : time > summaryTime)
            return;  // nothing to lower
        step(Step::settlingBand);
        const LoweringMark mark(room.bandLowering[band]);
        AUEventSampleTime expected = summaryTime;
        if (!bandTime.compare_exchange_strong(expected, time, std::memory_order_seq_cst))
            continue;  // raised meanwhile: once more
        std::uint64_t expectedOrder = summaryOrder;
        if (!bandOrder.compare_exchange_strong(expectedOrder, order, std::memory_order_seq_cst))
            raiseSummary(bandTime, bandOrder, time, order);
        // What rose meanwhile, raised in (a group being settled: as it was).
        const auto [now, nowOrder] = latestOfGroups();
        if (now == kAnyTime)
            raiseSummary(bandTime, bandOrder, summaryTime, summaryOrder);
        else if (now != kNoTime)
            raiseSummary(bandTime, bandOrder, now, nowOrder);
        return;
    }
}

// Lowering a summary that a producer raises meanwhile must not lose the raise:
// a producer makes its place wait before it raises (both sequentially
// consistent), and the settle lowers before it looks at the places again, so
// either the producer's raise follows the lowering or the settle sees the
// place changed and raises the summary to it. Until it has, the summary may
// be below an event its producer has counted since: the settle's mark is
// under way meanwhile, and a call that decides by the summary looks at the
// places instead (readSummary()). A place held or free is passed over:
// whoever makes it wait raises after.
std::size_t ScheduledEventStore::settleLatest(std::size_t group) noexcept {
    std::atomic<AUEventSampleTime>& latestTime = latestTime_[group];
    std::atomic<std::uint64_t>& latestOrder = latestOrder_[group];
    const std::size_t first = group * 64;
    constexpr std::uint64_t kUnread = ~std::uint64_t(0);  // a state no place has while read
    // A place's time and order when it waits or is handed out (a render call may give it back), read whole.
    const auto readHeld = [&](std::size_t i, std::uint64_t& state, AUEventSampleTime& t, std::uint64_t& o) {
        const Place& place = places_[first + i];
        for (int attempt = 0; attempt < 2; ++attempt) {
            state = place.state.load(std::memory_order_seq_cst);
            const std::uint64_t status = state & kPlaceStatus;
            if (status == kPlaceFree || status == kPlaceHeld)
                return false;
            t = place.time.load(std::memory_order_acquire);
            o = place.order.load(std::memory_order_acquire);
            if (place.state.load(std::memory_order_seq_cst) == state)
                return true;
        }
        state = kUnread;
        return false;
    };
    const auto raise = [&](AUEventSampleTime t, std::uint64_t o) { raiseLatest(first, t, o); };
    std::size_t looked = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const AUEventSampleTime summaryTime = latestTime.load(std::memory_order_seq_cst);
        const std::uint64_t summaryOrder = latestOrder.load(std::memory_order_seq_cst);
        std::array<std::uint64_t, 64> states;
        AUEventSampleTime time = kNoTime;
        std::uint64_t order = 0;
        for (std::size_t i = 0; i < 64; ++i) {
            AUEventSampleTime t;
            std::uint64_t o;
            if (readHeld(i, states[i], t, o) && (time == kNoTime || dueBefore(time, order, t, o))) {
                time = t;
                order = o;
            }
        }
        looked += 64;
        if (time == summaryTime ? order >= summaryOrder : time > summaryTime)
            return looked;  // nothing to lower
        step(Step::settling);
        const LoweringMark mark(lowering_[group]);
        AUEventSampleTime expected = summaryTime;
        if (!latestTime.compare_exchange_strong(expected, time, std::memory_order_seq_cst))
            continue;  // raised meanwhile: once more
        std::uint64_t expectedOrder = summaryOrder;
        if (!latestOrder.compare_exchange_strong(expectedOrder, order, std::memory_order_seq_cst))
            raise(time, order);
        // What came to wait meanwhile, raised in: a producer that made a place
        // wait after this look raises after the lowering.
        looked += 64;
        for (std::size_t i = 0; i < 64; ++i) {
            if (places_[first + i].state.load(std::memory_order_seq_cst) == states[i])
                continue;
            std::uint64_t state;
            AUEventSampleTime t;
            std::uint64_t o;
            if (readHeld(i, state, t, o)) {
                raise(t, o);
            } else if (state == kUnread) {  // changing still: as it was
                raise(summaryTime, summaryOrder);
                break;
            }
        }
        return looked;
    }
    return looked;
}

void ScheduledEventStore::vacate(std::size_t index, std::uint64_t held) noexcept {
    places_[index].state.store(advancedState(held, kPlaceFree), std::memory_order_release);
    clearBit(placeBits_.get(), index);
    roomOf(index).taken.fetch_sub(1, std::memory_order_seq_cst);
}

// Should the event's schedule call be under way still, the place stays
// claimed until that call has learnt of the refusal (refusedMeanwhile()), so
// that its answer is its own; it learns only once the place is free, so that
// no call claims a place still held.
void ScheduledEventStore::vacateRefused(std::size_t index, std::uint64_t held, std::uint64_t order) noexcept {
    Place& place = places_[index];
    refuse(roomOf(index).refusal);
    place.state.store(advancedState(held, kPlaceFree), std::memory_order_release);
    roomOf(index).taken.fetch_sub(1, std::memory_order_seq_cst);
    std::uint64_t tag = ownerTag(order);
    if (!place.owner.compare_exchange_strong(tag, tag | kOwnerRefused, std::memory_order_acq_rel,
                                             std::memory_order_relaxed))
        clearBit(placeBits_.get(), index);  // its call has returned
}

// A key's head is a place index in the first free entry of kHeadWindow from its
// home; an entry is free when never used, or when its place is free or holds
// an event of no key. Entries are never emptied, so no key's head lies beyond
// one never used.
std::size_t ScheduledEventStore::headOf(const Key& key, View& view, std::size_t* entryOf, std::size_t* vacancy,
                                        std::uint32_t* vacancySeen) noexcept {
    std::size_t found = kNoPlace;
    if (vacancy)
        *vacancy = kNoPlace;
    const std::size_t home = key.home(kHeads);
    for (std::size_t i = 0; i < kHeadWindow; ++i) {
        const std::size_t entry = (home + i) & (kHeads - 1);
        const std::uint32_t seen = heads_[entry].load(std::memory_order_acquire);
        bool free = seen == 0;
        if (!free) {
            touched(1);
            const Place& place = places_[seen - 1];
            View at;
            if (at.read(place)) {
                free = at.key.kind == kKeyNone;
                // Of two entries of one key (two producers gave it its first head at once), the later due.
                if (at.key == key && (found == kNoPlace || view.before(at.time, at.order))) {
                    found = seen - 1;
                    view = at;
                    if (entryOf)
                        *entryOf = entry;
                }
            } else {
                // Held or handed to a render call, it may wait again with its key.
                free = (place.state.load(std::memory_order_acquire) & kPlaceStatus) == kPlaceFree;
            }
        }
        if (free && vacancy && *vacancy == kNoPlace) {
            *vacancy = entry;
            *vacancySeen = seen;
        }
        if (seen == 0)
            break;
    }
    return found;
}

ScheduledEventStore::Behind ScheduledEventStore::raiseHead(const Pending& event, std::size_t index) noexcept {
    const auto entryValue = [](std::size_t place) { return std::uint32_t(place + 1); };
    for (int attempt = 0; attempt < kHeadAttempts; ++attempt) {
        View head;
        std::size_t entry = 0, vacancy = kNoPlace;
        std::uint32_t vacancySeen = 0;
        const std::size_t current = headOf(event.key, head, &entry, &vacancy, &vacancySeen);
        if (current == index)
            return {};
        if (current != kNoPlace) {
            // A head a clear dropped is no value to wait behind: the change takes its entry.
            const bool headCleared = cleared(head.order);
            if (!headCleared && !head.before(event.time, event.order)) {
                markSuperseded(index);  // its head is due no earlier
                return {index, event.order, current, head.order};
            }
            std::uint32_t seen = entryValue(current);
            if (heads_[entry].compare_exchange_strong(seen, entryValue(index), std::memory_order_acq_rel)) {
                if (!headCleared)
                    markSuperseded(current);
                return {current, head.order, index, event.order};
            }
            continue;
        }
        if (vacancy == kNoPlace)
            return {};  // no entry free: should every place be taken, its changes cannot give way
        if (heads_[vacancy].compare_exchange_strong(vacancySeen, entryValue(index), std::memory_order_acq_rel))
            return {};
    }
    return {};
}

bool ScheduledEventStore::stillWaits(std::size_t index, std::uint64_t order) noexcept {
    touched(1);
    View view;
    return view.read(places_[index]) && view.order == order && !cleared(order);
}

bool ScheduledEventStore::retire(std::size_t index, std::uint64_t order) noexcept {
    touched(1);
    View view;
    if (!view.read(places_[index]) || view.order != order || !view.hold(places_[index]))
        return false;  // taken, or given way to another meanwhile
    vacate(index, view.held());
    if (view.time >= latestTime_[index / 64].load(std::memory_order_acquire))
        touched(settleLatest(index / 64));
    return true;
}

void ScheduledEventStore::markSuperseded(std::size_t index) noexcept {
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if ((supersededBits_[index / 64].fetch_or(bit, std::memory_order_release) & bit) == 0)
        supersededMarked_.fetch_add(1, std::memory_order_seq_cst);
}

void ScheduledEventStore::unmarkSuperseded(std::size_t index) noexcept {
    const std::uint64_t bit = std::uint64_t(1) << (index % 64);
    if ((supersededBits_[index / 64].fetch_and(~bit, std::memory_order_release) & bit) != 0)
        supersededMarked_.fetch_sub(1, std::memory_order_seq_cst);
}

ScheduledEventStore::Outcome ScheduledEventStore::removeSuperseded() noexcept {
    // Of the first few values found that wait behind a later one of their key,
    // the one due last: what gives way then matters least soon. (Producers that
    // look at once then try the others in turn.)
    constexpr std::size_t kLooks = 16;
    constexpr std::size_t kWords = kShortPlaces / 64;
    if (supersededMarked_.load(std::memory_order_seq_cst) <= 0)
        return Outcome::no;
    std::array<std::pair<std::size_t, View>, kLooks> found;
    std::size_t looks = 0;
    const std::size_t start = supersededCursor_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < kWords && looks < kLooks; ++i) {
        const std::size_t word = (start + i) % kWords;
        for (std::uint64_t bits = supersededBits_[word].load(std::memory_order_acquire); bits != 0 && looks < kLooks;
             bits &= bits - 1) {
            const std::size_t index = word * 64 + std::size_t(std::countr_zero(bits));
            touched(1);
            View view, head;
            const bool behind = view.read(places_[index]) && view.key.kind != kKeyNone && !cleared(view.order) &&
                                headOf(view.key, head) != index && head.key == view.key &&
                                !cleared(head.order) && view.before(head.time, head.order);
            if (behind)
                found[looks++] = {index, view};
            else
                unmarkSuperseded(index);  // no longer (marked again should it be)
        }
    }
    std::sort(found.begin(), found.begin() + std::ptrdiff_t(looks),
              [](const auto& a, const auto& b) { return b.second.before(a.second.time, a.second.order); });
    for (std::size_t k = 0; k < looks; ++k) {
        const auto& [index, view] = found[k];
        if (!view.hold(places_[index]))
            continue;  // taken or rewritten meanwhile
        supersededCursor_.store(index / 64, std::memory_order_relaxed);
        vacate(index, view.held());
        replaced_.fetch_add(1, std::memory_order_relaxed);  // it gave way to its key's later value
        if (view.time >= latestTime_[index / 64].load(std::memory_order_acquire))
            touched(settleLatest(index / 64));  // its group may no longer wait so late
        return Outcome::done;
    }
    return looks == 0 ? Outcome::no : Outcome::retry;
}

ScheduledEventStore::Outcome ScheduledEventStore::removeLatest(Room& room) noexcept {
    // The group whose summary names the latest time is looked at, then (should
    // it hold nothing so late: a place there gave way or was taken, and its
    // summary is settled) the next so named of those not looked at, until what
    // was found is due no earlier than any other group's summary. The group is
    // found through the bands' summaries: only the band that names the latest
    // has its groups' summaries read. Of the places looked at, the latest few
    // are kept, latest first: producers that look at once then take different
    // places rather than all try the one.
    constexpr std::size_t kKept = 8;
    std::array<std::pair<std::size_t, View>, kKept> latest;
    std::size_t kept = 0;
    std::array<std::uint64_t, (kGroups + 63) / 64> looked{};
    // Of each band: the latest that its groups not looked at may hold (its
    // summary until they are read; then theirs, its group and the next).
    struct BandLook {
        AUEventSampleTime time = kNoTime, nextTime = kNoTime, summaryTime = kNoTime;
        std::uint64_t order = 0, nextOrder = 0, summaryOrder = 0;
        std::size_t group = kNoPlace;
        bool read = false, settled = false;
    };
    std::array<BandLook, (kShortPlaces / 64 + 63) / 64> bands;
    for (std::size_t b = 0; b < room.bands; ++b) {
        const auto [time, order] = readSummary(room.bandLowering[b], room.bandTime[b], room.bandOrder[b]);
        bands[b].time = bands[b].summaryTime = time;
        bands[b].order = bands[b].summaryOrder = order;
    }
    const auto readBand = [&](std::size_t b) {
        BandLook& band = bands[b];
        const std::size_t first = room.first / 64 + b * 64;
        const std::size_t end = std::min(first + 64, (room.first + room.places) / 64);
        AUEventSampleTime allTime = kNoTime;  // of every group, looked at or not
        std::uint64_t allOrder = 0;
        band.time = band.nextTime = kNoTime;
        band.group = kNoPlace;
        for (std::size_t g = first; g < end; ++g) {
            const auto [t, o] = readSummary(lowering_[g], latestTime_[g], latestOrder_[g]);
            if (t == kNoTime)
                continue;
            if (allTime == kNoTime || dueBefore(allTime, allOrder, t, o)) {
                allTime = t;
                allOrder = o;
            }
            if ((looked[g / 64] >> (g % 64) & 1) != 0)
                continue;
            if (band.group == kNoPlace || dueBefore(band.time, band.order, t, o)) {
                band.nextTime = band.time;
                band.nextOrder = band.order;
                band.group = g;
                band.time = t;
                band.order = o;
            } else if (band.nextTime == kNoTime || dueBefore(band.nextTime, band.nextOrder, t, o)) {
                band.nextTime = t;
                band.nextOrder = o;
            }
        }
        band.read = true;
        const bool stale = allTime == kNoTime ? band.summaryTime != kNoTime
                                              : dueBefore(allTime, allOrder, band.summaryTime, band.summaryOrder);
        if (stale && !std::exchange(band.settled, true))
            settleBand(room, b);  // it names a time no group holds: lowered, for the calls that follow
    };
    // The latest any group not looked at may hold: a place kept after the
    // first is taken only when due after it.
    AUEventSampleTime boundTime = kNoTime;
    std::uint64_t boundOrder = 0;
    for (;;) {
        std::size_t best = kNoPlace;
        for (;;) {
            best = kNoPlace;
            for (std::size_t b = 0; b < room.bands; ++b)
                if (bands[b].time != kNoTime &&
                    (best == kNoPlace || dueBefore(bands[best].time, bands[best].order, bands[b].time, bands[b].order)))
                    best = b;
            if (best == kNoPlace || bands[best].read)
                break;
            readBand(best);
        }
        std::size_t group = kNoPlace;
        AUEventSampleTime time = kNoTime, nextTime = kNoTime;
        std::uint64_t order = 0, nextOrder = 0;
        if (best != kNoPlace) {
            group = bands[best].group;
            time = bands[best].time;
            order = bands[best].order;
            nextTime = bands[best].nextTime;
            nextOrder = bands[best].nextOrder;
            for (std::size_t b = 0; b < room.bands; ++b)
                if (b != best && bands[b].time != kNoTime &&
                    (nextTime == kNoTime || dueBefore(nextTime, nextOrder, bands[b].time, bands[b].order))) {
                    nextTime = bands[b].time;
                    nextOrder = bands[b].order;
                }
        }
        boundTime = time;
        boundOrder = order;
        if (group == kNoPlace || (kept > 0 && !latest[0].second.before(time, order)))
            break;  // no group waits for later than the place found
        looked[group / 64] |= std::uint64_t(1) << (group % 64);
        touched(64);
        bool asGoodAsFree = false;
        for (std::size_t i = group * 64; i < group * 64 + 64; ++i) {
            View view;
            if (!view.read(places_[i]))
                continue;
            if (cleared(view.order)) {
                latest[0] = {i, view};
                kept = 1;
                asGoodAsFree = true;
                break;
            }
            if (kept == kKept && !latest[kKept - 1].second.before(view.time, view.order))
                continue;
            std::size_t at = std::min(kept, kKept - 1);
            for (; at > 0 && latest[at - 1].second.before(view.time, view.order); --at)
                latest[at] = latest[at - 1];
            latest[at] = {i, view};
            kept = std::min(kept + 1, kKept);
        }
        if (asGoodAsFree)
            break;
        if (kept > 0 && latest[0].second.time == time && latest[0].second.order == order) {
            boundTime = nextTime;  // the latest of all
            boundOrder = nextOrder;
            break;
        }
        touched(settleLatest(group));
        // Its band's groups not looked at hold no later than the next it named.
        bands[best].time = bands[best].nextTime;
        bands[best].order = bands[best].nextOrder;
        bands[best].read = false;
    }
    for (std::size_t k = 0; k < kept; ++k) {
        const auto& [index, view] = latest[k];
        const bool wasCleared = cleared(view.order);
        if (k > 0 && !wasCleared && boundTime != kNoTime && view.before(boundTime, boundOrder))
            break;  // another group may wait for later
        if (!view.hold(places_[index]))
            continue;  // taken or rewritten meanwhile
        if (wasCleared)
            vacate(index, view.held());
        else
            vacateRefused(index, view.held(), view.order);  // it has nowhere else to wait
        touched(settleLatest(index / 64));  // its group no longer waits so late
        return Outcome::done;
    }
    return kept == 0 ? Outcome::no : Outcome::retry;
}

std::uint64_t ScheduledEventStore::refusalsSaid() const noexcept {
    std::uint64_t said = 0;
    for (const auto& count : refusedReported_)
        said += count.load(std::memory_order_acquire);
    return said;
}

void ScheduledEventStore::reportRefusals() noexcept {
    RefusalCounts unsaid{};
    bool any = false;
    for (std::size_t why = 0; why < kRefusals; ++why) {
        const std::uint64_t total = refused_[why].load(std::memory_order_acquire);
        std::uint64_t said = refusedReported_[why].load(std::memory_order_acquire);
        while (said < total && !refusedReported_[why].compare_exchange_weak(said, total, std::memory_order_acq_rel)) {
        }
        if (said < total) {
            unsaid.counts[why] = total - said;
            any = true;
        }
    }
    if (any && !RenderMessageQueue::shared().tryPost(&sayRefusals, nullptr, unsaid))
        for (std::size_t why = 0; why < kRefusals; ++why)  // said with the next report
            refusedReported_[why].fetch_sub(unsaid.counts[why], std::memory_order_acq_rel);
}

void ScheduledEventStore::clear() noexcept {
    // What was scheduled before the call (of an order below the next one) is
    // gone; places a render call holds are freed when it ends, and a producer
    // still writing one finds it gone when it publishes (a render call drops it).
    const std::uint64_t mark = order_.load(std::memory_order_acquire);
    std::uint64_t below = clearedBelow_.load(std::memory_order_relaxed);
    while (below < mark && !clearedBelow_.compare_exchange_weak(below, mark, std::memory_order_acq_rel)) {
    }
    step(Step::clearing);
    for (std::size_t word = 0; word < kPlaces / 64; ++word)
        for (std::uint64_t bits = placeBits_[word].load(std::memory_order_acquire); bits != 0; bits &= bits - 1) {
            const std::size_t index = word * 64 + std::size_t(std::countr_zero(bits));
            View view;
            if (view.read(places_[index]) && cleared(view.order) && view.hold(places_[index]))
                vacate(index, view.held());
        }
    for (std::size_t group = 0; group < kGroups; ++group)
        if (latestTime_[group].load(std::memory_order_acquire) != kNoTime)
            settleLatest(group);
    for (Room* room : {&shortRoom_, &longRoom_})
        for (std::size_t band = 0; band < room->bands; ++band)
            if (room->bandTime[band].load(std::memory_order_acquire) != kNoTime)
                settleBand(*room, band);
    reportRefusals();
    if (late_.load(std::memory_order_acquire) != lateReported_.load(std::memory_order_acquire))
        reportLate();
    if (replaced_.load(std::memory_order_acquire) != replacedReported_.load(std::memory_order_acquire))
        reportReplaced();
}

const AURenderEvent* ScheduledEventStore::take(AUEventSampleTime bufferStart, AUAudioFrameCount frameCount) noexcept {
    release(false);  // a take without its release before: those events come again
    holding_ = true;
    const std::uint64_t refusalsSaidSoFar = refusalsSaid();  // before the count: never above it
    if (burstSays(refusedBurst_, refusedCount(), refusalsSaidSoFar, frameCount))
        reportRefusals();
    if (burstSays(replacedBurst_, replaced_.load(std::memory_order_acquire),
                  replacedReported_.load(std::memory_order_acquire), frameCount))
        reportReplaced();

    RenderWindow window;
    window.start = bufferStart;
    window.end = RenderWindow::saturatingAdd(bufferStart, AUEventSampleTime(frameCount));
    window.orderLimit = order_.load(std::memory_order_acquire);
    window.clearedBelow = clearedBelow_.load(std::memory_order_acquire);
    window_ = window;
    candidateCount_ = 0;
    bounded_ = false;
    markedCount_ = 0;
    using Due = DueGroups<kCapacity>;
    due_.visit(window.end, [&](std::size_t first) {
        AUEventSampleTime earliest = Due::kNothing;
        for (std::size_t i = first; i < first + Due::kGroupSize; ++i) {
            Place& place = places_[i];
            View view;
            if (!view.read(place))
                continue;  // free, held (its holder adds it again once it waits) or handed out
            if (window.cleared(view.order)) {
                if (view.hold(place))
                    vacate(i, view.held());
                continue;
            }
            const bool now = !window.cameDuring(view.order);
            if (now && RenderWindow::isImmediate(view.time)) {
                // Its frame of this buffer: from now on a time like any other.
                if (!view.hold(place))
                    continue;
                view.time = window.placed(view.time);
                raiseBound(roomOf(i), view.time);  // before the time: a full room's latest is never missed
                place.time.store(view.time, std::memory_order_release);
                view.state = advancedState(view.held(), kPlaceWaiting);
                place.state.store(view.state, std::memory_order_seq_cst);
                raiseLatest(i, view.time, view.order);
            }
            // Due or not, the group is looked at again while it holds this
            // time: an event taken leaves it looked at once more, for nothing.
            earliest = std::min(earliest, view.time);
            if (now && view.time < window.end)
                consider({view.time, view.order, view.state, i});
        }
        return earliest;
    });
    step(Step::renderFound);
    return list(bufferStart);
}

void ScheduledEventStore::consider(const Candidate& candidate) noexcept {
    if (bounded_ && !earlierCandidate(candidate, candidates_[kTakenAtOnce - 1])) {
        leave(candidate);
        return;
    }
    candidates_[candidateCount_++] = candidate;
    if (candidateCount_ < 2 * kTakenAtOnce)
        return;
    // Keeps the earliest kTakenAtOnce (a selection now and then: linear on the whole).
    Candidate* const all = candidates_.get();
    std::nth_element(all, all + kTakenAtOnce - 1, all + candidateCount_, earlierCandidate<Candidate, Candidate>);
    for (std::size_t i = kTakenAtOnce; i < candidateCount_; ++i)
        leave(all[i]);
    candidateCount_ = kTakenAtOnce;
    bounded_ = true;
}

void ScheduledEventStore::leave(const Candidate& candidate) noexcept {
    std::uint64_t& left = leftOrder_[candidate.index];
    if (left == candidate.order + 1)
        return;  // left by an earlier call that rendered
    left = candidate.order + 1;
    marked_[markedCount_++] = std::uint16_t(candidate.index);
}

const AURenderEvent* ScheduledEventStore::list(AUEventSampleTime bufferStart) noexcept {
    Candidate* const all = candidates_.get();
    if (candidateCount_ > kTakenAtOnce) {
        std::nth_element(all, all + kTakenAtOnce - 1, all + candidateCount_, earlierCandidate<Candidate, Candidate>);
        for (std::size_t i = kTakenAtOnce; i < candidateCount_; ++i)
            leave(all[i]);
        candidateCount_ = kTakenAtOnce;
    }
    std::sort(all, all + candidateCount_, earlierCandidate<Candidate, Candidate>);
    callLate_ = {0, 0};
    deliveredCount_ = 0;
    AURenderEvent* first = nullptr;
    AURenderEvent** link = &first;
    for (std::size_t i = 0; i < candidateCount_; ++i) {
        const Candidate& candidate = all[i];
        Place& place = places_[candidate.index];
        std::uint64_t seen = candidate.state;
        if (!place.state.compare_exchange_strong(seen, advancedState(seen, kPlaceTaken), std::memory_order_acquire,
                                                 std::memory_order_relaxed))
            continue;  // it gave way meanwhile, with no place free, or was cleared
        delivered_[deliveredCount_++] = std::uint16_t(candidate.index);
        AURenderEvent* event = eventOf(candidate.index);
        event->head.eventSampleTime = std::max(candidate.time, bufferStart);
        *link = event;
        link = &event->head.next;
        // Late: due in an earlier call that rendered, which left it for want of room.
        if (candidate.time < bufferStart && leftOrder_[candidate.index] == candidate.order + 1) {
            ++callLate_.count;
            callLate_.frames = std::max(callLate_.frames, std::uint64_t(bufferStart - candidate.time));
        }
    }
    *link = nullptr;
    return first;
}

void ScheduledEventStore::release(bool used) noexcept {
    if (!std::exchange(holding_, false))
        return;
    for (std::size_t i = 0; i < deliveredCount_; ++i) {
        const std::size_t index = delivered_[i];
        Place& place = places_[index];
        const std::uint64_t state = place.state.load(std::memory_order_relaxed);
        if (used || cleared(place.order.load(std::memory_order_relaxed))) {
            vacate(index, state);
        } else {
            place.state.store(advancedState(state, kPlaceWaiting), std::memory_order_release);  // waits again
            due_.giveBack(index, place.time.load(std::memory_order_relaxed));
        }
    }
    deliveredCount_ = 0;
    // A call that rendered nothing left nothing late.
    for (std::size_t i = 0; !used && i < markedCount_; ++i)
        leftOrder_[marked_[i]] = 0;
    markedCount_ = 0;
    if (used)
        countLate();
}

bool ScheduledEventStore::burstSays(Burst& burst, std::uint64_t total, std::uint64_t said,
                                    std::uint64_t frames) noexcept {
    if (total == said) {
        burst = {total, 0, 0, 0};
        return false;
    }
    if (total != burst.seen) {
        burst.seen = total;
        burst.quietFrames = 0;
        burst.quietCalls = 0;
    } else {
        burst.quietFrames += frames;
        ++burst.quietCalls;
    }
    burst.frames += frames;
    const bool over = burst.quietFrames >= kBurstQuietFrames && burst.quietCalls >= 2;
    if (!over && burst.frames < kLateSaidEvery)
        return false;
    burst.frames = 0;
    return true;
}

void ScheduledEventStore::countLate() noexcept {
    if (callLate_.count > 0) {
        late_.fetch_add(callLate_.count, std::memory_order_acq_rel);
        std::uint64_t latest = latestLate_.load(std::memory_order_relaxed);
        while (latest < callLate_.frames &&
               !latestLate_.compare_exchange_weak(latest, callLate_.frames, std::memory_order_acq_rel)) {
        }
    }
    if (burstSays(lateBurst_, late_.load(std::memory_order_acquire), lateReported_.load(std::memory_order_acquire),
                  std::uint64_t(window_.end - window_.start)))
        reportLate();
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
