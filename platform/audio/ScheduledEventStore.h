#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/DueEvents.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace platform {

// What hosts schedule for an audio unit (MIDI and parameter changes at sample
// times), held until the render call whose buffer reaches their time.
//
// Two rooms, each with the same rule: parameter changes and ramps and MIDI
// messages of one to three bytes wait in kCapacity places; MIDI messages of
// four bytes up to kMaximumMIDIBytes wait in kLongMessages places of their
// own, each with a buffer for its bytes. What one room refuses takes nothing of
// the other's. A message that is empty, longer than kMaximumMIDIBytes or has no
// bytes is refused, for itself.
//
// What holds, of each room, over every input and every interleaving of
// producers (any number of threads, the render thread included, each stopped
// by the scheduler anywhere in its call): once no schedule call is under way,
// the room holds the events scheduled into it that no render call took, no
// clear() dropped, that were not refused and did not give way (below), never
// more than its capacity: for each event counted beyond it, one leaves, a
// value that gives way, else the latest event waiting in the room then (by
// time; of one time, the last scheduled), which is refused. So while none
// leaves it otherwise (taken, dropped or given way), it keeps the earliest of
// what came. A refusal is final: room made after it serves what comes next,
// never what was refused; once a value gives way after a refusal, the room may
// hold an event due after one it refused. A control or parameter change (of
// one cable, channel and controller, or of one parameter: its key) waiting
// behind a later value of its key gives way, for want of room, in place of a
// refusal (a call counted over capacity refuses nothing while it finds such a
// value), so that a key ends on its value due last, which is lost only as any
// event is: as the latest waiting. Events a render call holds keep their
// places until it ends.
//
// An event waits in its place from the moment a producer publishes it until a
// render call takes it: it is never moved. A producer claims a free place,
// fills it and publishes it, and only then counts it; so one that the scheduler
// stops in the middle of its call hides and delays nothing that waits, and its
// own event is counted as though it came once it goes on. No thread waits on
// another. Only a call that counts its event over its room's capacity costs an
// event its place, and it empties one place itself: a change's key's earlier
// value (a change, once it waits, meets its key's head, its value due last,
// found through a table of place indices that producers publish by
// compare-and-swap: of the two, the one due first waits behind the other, of
// one time the one scheduled first; a head a clear dropped is none), else a
// value that waits behind a later one of its key (of the first few found, the
// one due last), else the latest waiting event, which is refused (of those due
// last, the one scheduled last; it may be the call's own). Every call counted
// after another sees the other's event wherever it looks for the latest. That
// costs a few places, not the room: the latest is found through a time and
// order that each group of 64 places, and each band of 64 groups, keeps of the
// latest it holds, raised by whoever makes a place wait and settled by a call
// that finds one holding nothing so late (from the moment a settle lowers one
// until it has raised back in what came to wait meanwhile, calls take it for
// the latest there can be, and look at what it sums up). An event due after
// every event that ever waited in its full room, with nothing there to give
// way first, is refused at once, at the cost of a few loads. Each room has
// kSpares places beyond its capacity, one for each call between claiming its
// place and returning: should more calls than that be there at once, a call
// that finds no place is refused, whatever its time (the one bound of the rule).
//
// A schedule call answers false exactly when its event is refused before it
// returns: the message is wrong, or its room refuses it (at once, for want of a
// place, or as the latest waiting, by its own call or another counted over
// meanwhile). True: it waited; since then it may have landed, been dropped by
// clear(), given way to its key's later value, or been refused as the latest
// by a call that came after it returned.
//
// Refusals (each with the room that ran out, or the message), late landings
// (below) and changes that gave way are counted and said on the main thread by
// one rule: a burst of each in one line with its count once it is over (render
// calls went kBurstQuietFrames frames, in two calls at least, with none new),
// every kLateSaidEvery frames while it goes on, and what is left with clear().
//
// One render thread at a time takes the events due in its buffer as a
// render-event list sorted by sample time (equal times in the order they were
// scheduled); events for a time before the buffer arrive at its start, later
// ones wait. A call looks only at the groups of places that hold something due
// in its buffer (DueGroups), so what waits for later costs it next to nothing,
// however much it is. It takes at most kTakenAtOnce events, the earliest due;
// when more are due, the rest land at later calls' starts, earliest first.
// Events that land late so are counted and said as a burst (above), once each,
// by the call that renders them. A call leaves events scheduled while it takes
// its own to the next call. A render call that used none of them (it rendered
// nothing or failed) gives them back for the next. The render thread neither
// allocates, locks nor waits: everything is allocated and written when the
// store is built, so that no render call takes a page fault either.
//
// A time of AUEventSampleTimeImmediate plus an offset below kImmediateWindow
// means that many frames into the next buffer rendered; any other time before a
// buffer (a host's pre-roll runs at negative times) is a past event.
//
// clear() drops everything scheduled before it (neither refused nor replaced); a
// host's reset and release of render resources call it, so events that wait for
// a time never reached do not keep the store full. An event whose call began
// before a clear's is dropped too, though it may come to wait after; until a
// render call or a call counted over meets it, it keeps its place.
class ScheduledEventStore {
public:
    static constexpr std::size_t kCapacity = 32768;        // events of up to 3 bytes kept; power of two
    static constexpr std::size_t kLongMessages = 512;      // MIDI messages over 3 bytes kept, beside them
    static constexpr std::size_t kMaximumMIDIBytes = 256;  // the longest MIDI message kept
    static constexpr AUEventSampleTime kImmediateWindow = RenderWindow::kImmediateWindow;  // frames
    static constexpr std::size_t kTakenAtOnce = 1024;      // the most events a render call takes
    // Render frames after which a burst (of refusals, late events or changes given way) that goes on is said.
    static constexpr std::uint64_t kLateSaidEvery = 65536;
    // A burst is over once render calls have rendered this many frames, in two
    // calls at least, with none new: overload that meets only some calls (every
    // few calls, or a producer on a clock of its own) is one burst, not one a gap.
    static constexpr std::uint64_t kBurstQuietFrames = 16384;

    ScheduledEventStore();
    ~ScheduledEventStore();
    ScheduledEventStore(const ScheduledEventStore&) = delete;
    ScheduledEventStore& operator=(const ScheduledEventStore&) = delete;

    // False exactly when the event is refused before the call returns (see the
    // class comment). Messages starting with 0xF0 travel as system exclusive.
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

    // Events refused, whatever the reason.
    std::uint64_t refusedCount() const noexcept;
    // Changes that gave way, for want of room, to a value of their controller or parameter due no earlier.
    std::uint64_t replacedCount() const noexcept { return replaced_.load(std::memory_order_relaxed); }
    // Events that landed in a later call than their time's, for want of room in its.
    std::uint64_t lateCount() const noexcept { return late_.load(std::memory_order_relaxed); }
    // Places that schedule calls looked at (read or held) beyond the one they
    // claim, since the store was built: what overload costs a call.
    std::uint64_t placesTouched() const noexcept { return placesTouched_.load(std::memory_order_relaxed); }

    // Named points of a schedule call and of a render call, where a test's hook
    // may hold the thread that reaches them (tests step threads through these).
    enum class Step : std::uint8_t {
        producerHolds,      // a producer holds the place it writes; nothing of its step is published yet
        producerPublished,  // its event waits in its place; its key's head follows
        renderFound,        // a render call has found what is due; it takes it next
        producerCounts,     // its event waits, as its key's head if it is; it counts it next
        raisingBand,        // a waiting place's group summary is raised to it; its band's is raised next
        settling,           // a call has looked at a group's places; it lowers the group's summary next
        settlingBand,       // a call has read a band's group summaries; it lowers the band's summary next
        clearing,           // a clear has dropped what was scheduled before it; it empties their places next
    };
    using StepHook = void (*)(void* context, Step step);
    // Any thread: `hook` is called at each named point from now on (null: none).
    void setStepHook(StepHook hook, void* context) noexcept {
        stepContext_.store(context, std::memory_order_relaxed);
        stepHook_.store(hook, std::memory_order_release);
    }

private:
    struct Key;
    struct Pending;
    struct Place;
    struct View;
    struct LongMessage;
    struct Candidate;
    enum class Outcome : std::uint8_t { done, retry, no };
    // Why an event was refused: the room that ran out, or the message itself.
    enum Refusal : std::uint8_t { kPlacesFull, kBuffersFull, kMessageWrong, kRefusals };

    static constexpr std::size_t kNoPlace = std::numeric_limits<std::size_t>::max();
    static constexpr AUEventSampleTime kNoTime = std::numeric_limits<AUEventSampleTime>::min();
    // Places of each room beyond what it keeps: one for each call between
    // claiming its place and returning (see the class comment).
    static constexpr std::size_t kSpares = 64;
    static constexpr std::size_t kShortPlaces = kCapacity + kSpares;     // places [0, kShortPlaces)
    static constexpr std::size_t kLongPlaces = kLongMessages + kSpares;  // the rest, each with its buffer
    static constexpr std::size_t kPlaces = kShortPlaces + kLongPlaces;
    static constexpr std::size_t kGroups = kPlaces / 64;
    static constexpr std::size_t kHeads = 2 * kCapacity;  // entries of the heads' table
    static constexpr std::size_t kHeadWindow = 64;        // where a key's head may be, from its home
    static_assert(kShortPlaces % 64 == 0 && kLongPlaces % 64 == 0);
    static_assert(kPlaces <= std::size_t(std::numeric_limits<std::uint16_t>::max()) + 1);  // indices in 16 bits

    // One room of places with its own rule of the earliest: the places of
    // events of up to three bytes, or those of longer MIDI messages.
    struct Room {
        Room(std::size_t firstPlace, std::size_t placeCount, std::size_t keeps, Refusal refusedFor);
        const std::size_t first, places;  // its places, in whole groups of 64
        const std::size_t capacity;       // events it keeps; the rest of its places are spares
        const Refusal refusal;            // why an event it has no room for is refused
        const std::size_t bands;          // of 64 groups (the last may hold fewer)
        // Of each band, a time and order no group's summary is after: raised
        // after the group's, lowered by settleBand().
        std::unique_ptr<std::atomic<AUEventSampleTime>[]> bandTime;
        std::unique_ptr<std::atomic<std::uint64_t>[]> bandOrder;
        std::unique_ptr<std::atomic<std::uint64_t>[]> bandLowering;  // of each band, as lowering_ of a group
        // Events counted: a producer counts its own once its event waits, and it
        // is uncounted once emptied (a render call may empty one not counted yet,
        // so the count may be below what waits, and below zero, for a moment).
        alignas(64) std::atomic<std::ptrdiff_t> taken{0};
        std::atomic<std::size_t> cursor{0};  // the word of its places where the next free one is looked for
        // No event of the room ever waited for a later time: raised before an
        // event waits (or is placed), never lowered.
        std::atomic<AUEventSampleTime> bound{kNoTime};
    };
    // What a change that met its key's head leaves behind it: the one of the
    // two due first (kNoPlace: nothing), which gives way should its call count
    // over, while the other (its head) still waits.
    struct Behind {
        std::size_t place = kNoPlace;
        std::uint64_t order = 0;
        std::size_t head = kNoPlace;
        std::uint64_t headOrder = 0;
    };

    Room& roomOf(std::size_t index) noexcept { return index < kShortPlaces ? shortRoom_ : longRoom_; }
    AURenderEvent* eventOf(std::size_t index) noexcept;
    bool schedule(Pending& event) noexcept;
    // A producer's event due after all that ever waited in its full room, with
    // nothing there that gives way first: the latest, refused at once.
    bool isLatestOfAFullRoom(const Room& room, const Pending& event) const noexcept;
    std::size_t claimPlace(Room& room) noexcept;
    // Fills a place the producer holds (in state `held`) and publishes it.
    void publish(std::size_t index, std::uint64_t held, const Pending& event) noexcept;
    // For an event counted over its room's capacity: one event of the room leaves (see the class comment).
    void makeRoom(Room& room, const Behind& behind) noexcept;
    // Whether the place still holds the event of `order`, waiting and not cleared.
    bool stillWaits(std::size_t index, std::uint64_t order) noexcept;
    // Empties the place if it still holds the event of `order`, as that event gives way.
    bool retire(std::size_t index, std::uint64_t order) noexcept;
    // Empties the place of a value that waits behind a later one of its key.
    Outcome removeSuperseded() noexcept;
    // Empties the place of the room's latest waiting event, which is refused.
    Outcome removeLatest(Room& room) noexcept;
    // A waiting place of the key's, its latest due as far as producers kept it,
    // seen as `view`, and its entry; kNoPlace when none. `vacancy`: the first
    // free entry of its window, as seen (kNoPlace when none).
    std::size_t headOf(const Key& key, View& view, std::size_t* entry = nullptr, std::size_t* vacancy = nullptr,
                       std::uint32_t* vacancySeen = nullptr) noexcept;
    // After a change was published at `index`: it becomes its key's head if due
    // after the head (or the head was cleared); the one of the two that is not
    // waits behind it.
    Behind raiseHead(const Pending& event, std::size_t index) noexcept;
    void markSuperseded(std::size_t index) noexcept;
    void unmarkSuperseded(std::size_t index) noexcept;
    // Empties a place its holder (in state `held`) is done with.
    void vacate(std::size_t index, std::uint64_t held) noexcept;
    // Empties a held place whose event is refused, and counts it.
    void vacateRefused(std::size_t index, std::uint64_t held, std::uint64_t order) noexcept;
    // Ends a schedule call's claim on its place: true when its event was
    // refused meanwhile, by its own call or another.
    bool refusedMeanwhile(std::size_t index, std::uint64_t owner) noexcept;
    static void raiseBound(Room& room, AUEventSampleTime time) noexcept;
    // A waiting place's group (and band) may wait for a later time than its summary says: raise it.
    void raiseLatest(std::size_t index, AUEventSampleTime time, std::uint64_t order) noexcept;
    // Lowers a group's summary to what its places hold, unless one changed
    // meanwhile; the places it looked at.
    std::size_t settleLatest(std::size_t group) noexcept;
    // Lowers a band's summary to its groups' latest, unless one rose meanwhile.
    void settleBand(Room& room, std::size_t band) noexcept;

    // Render thread: notes a candidate found due (keeping the earliest kTakenAtOnce).
    void consider(const Candidate& candidate) noexcept;
    // Render thread: a due event the call leaves for want of room lands late.
    void leave(const Candidate& candidate) noexcept;
    // Render thread: takes the candidates kept and links them into the call's list.
    const AURenderEvent* list(AUEventSampleTime bufferStart) noexcept;

    void refuse(Refusal why) noexcept { refused_[why].fetch_add(1, std::memory_order_acq_rel); }
    std::uint64_t refusalsSaid() const noexcept;
    // Says the refusals not said yet, in one line, each reason with its count.
    void reportRefusals() noexcept;
    // Render thread, at the end of a call that rendered: counts what landed late.
    void countLate() noexcept;
    // Render thread: a burst of events of one kind (refused, late or given way)
    // is said in one line with its count once it is over (kBurstQuietFrames),
    // or every kLateSaidEvery frames while it goes on.
    struct Burst {
        std::uint64_t seen = 0;         // the count at the last call
        std::uint64_t frames = 0;       // rendered since the burst began or was last said
        std::uint64_t quietFrames = 0;  // rendered since the count last rose
        std::uint64_t quietCalls = 0;   // calls since the count last rose
    };
    static bool burstSays(Burst& burst, std::uint64_t total, std::uint64_t said, std::uint64_t frames) noexcept;
    // Says the late events not said yet, in one line.
    void reportLate() noexcept;
    // Says the replacements not said yet, in one line.
    void reportReplaced() noexcept;
    bool cleared(std::uint64_t order) const noexcept {
        return RenderWindow::clearedBy(order, clearedBelow_.load(std::memory_order_acquire));
    }
    void touched(std::size_t places) noexcept { placesTouched_.fetch_add(places, std::memory_order_relaxed); }
    void step(Step at) noexcept {
        if (const StepHook hook = stepHook_.load(std::memory_order_acquire))
            hook(stepContext_.load(std::memory_order_relaxed), at);
    }

    std::unique_ptr<Place[]> places_;
    std::unique_ptr<LongMessage[]> longMessages_;  // the buffer of each long message's place
    // Which places are claimed, a bit each.
    std::unique_ptr<std::atomic<std::uint64_t>[]> placeBits_;
    Room shortRoom_{0, kShortPlaces, kCapacity, kPlacesFull};
    Room longRoom_{kShortPlaces, kLongPlaces, kLongMessages, kBuffersFull};
    // Each an index of a place plus 1 (0: never used): the heads' table.
    std::unique_ptr<std::atomic<std::uint32_t>[]> heads_;
    // Places whose value may wait behind a later one of its key (looked at
    // before use), and how many are marked (so that none costs no look).
    std::unique_ptr<std::atomic<std::uint64_t>[]> supersededBits_;
    alignas(64) std::atomic<std::ptrdiff_t> supersededMarked_{0};
    std::atomic<std::size_t> supersededCursor_{0};
    // Of each group of 64 places, no place waits (or is handed out) for a later
    // time than its latest time, nor for that time in a later order than its
    // latest order: raised by whoever makes a place wait, lowered by settleLatest().
    std::unique_ptr<std::atomic<AUEventSampleTime>[]> latestTime_;
    std::unique_ptr<std::atomic<std::uint64_t>[]> latestOrder_;
    // Of each group, the settles that lowered its summary and have not yet
    // raised back in what came to wait meanwhile (the low half), and those that
    // have (above): while one is under way, the summary may hide an event
    // counted meanwhile (readSummary()).
    std::unique_ptr<std::atomic<std::uint64_t>[]> lowering_;
    alignas(64) std::atomic<std::uint64_t> order_{0};
    std::atomic<std::uint64_t> clearedBelow_{0};  // events of a lower order are gone
    alignas(64) std::array<std::atomic<std::uint64_t>, kRefusals> refused_{};
    std::array<std::atomic<std::uint64_t>, kRefusals> refusedReported_{};  // said so far
    std::atomic<std::uint64_t> replaced_{0};
    std::atomic<std::uint64_t> replacedReported_{0};  // replacements said so far
    std::atomic<std::uint64_t> late_{0};
    std::atomic<std::uint64_t> lateReported_{0};  // late events said so far
    std::atomic<std::uint64_t> latestLate_{0};    // frames, the most of those not said
    std::atomic<std::uint64_t> placesTouched_{0};
    std::atomic<StepHook> stepHook_{nullptr};
    std::atomic<void*> stepContext_{nullptr};

    DueGroups<kPlaces> due_;

    // The render thread's, from take() to release().
    bool holding_ = false;
    RenderWindow window_;
    std::unique_ptr<Candidate[]> candidates_;  // due events found, of which the call keeps the earliest
    std::size_t candidateCount_ = 0;
    bool bounded_ = false;                          // every due event after candidates_[kTakenAtOnce - 1] is left
    std::unique_ptr<std::uint16_t[]> delivered_;    // the places handed out
    std::size_t deliveredCount_ = 0;
    // Of each place, the order + 1 of the event a call that rendered left there
    // for want of room (0: none), and those a call marked: unmarked when it rendered nothing.
    std::unique_ptr<std::uint64_t[]> leftOrder_;
    std::unique_ptr<std::uint16_t[]> marked_;
    std::size_t markedCount_ = 0;
    struct {
        std::uint64_t count, frames;
    } callLate_{0, 0};                  // in the call's list
    Burst refusedBurst_, lateBurst_, replacedBurst_;
};

} // namespace platform
