#include "platform/audio/ScheduledEventStore.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/NamedLongMessages.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

// gcc says a sanitizer is on through a macro, clang through __has_feature.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SCHEDULED_EVENT_THREADS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SCHEDULED_EVENT_THREADS_SANITIZED 1
#endif
#endif

namespace scheduled_event_threads {

using Store = platform::ScheduledEventStore;
using Step = Store::Step;

constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;

// Producer threads that the test steps through the store's named points: each
// stops before its work and at every point it reaches until the test lets it
// on. A render call's point runs what the test gave for it, once, on the
// render thread.
class SteppedProducers {
public:
    explicit SteppedProducers(Store& store, std::size_t count = 1)
        : store_(store), count_(count), producers_(new Producer[count]) {
        store_.setStepHook(&SteppedProducers::reached, this);
    }
    ~SteppedProducers() {
        for (std::size_t p = 0; p < count_; ++p)
            finish(p);
        store_.setStepHook(nullptr, nullptr);
    }
    SteppedProducers(const SteppedProducers&) = delete;
    SteppedProducers& operator=(const SteppedProducers&) = delete;

    void start(std::function<void(Store&)> work, std::size_t p = 0) {
        Producer& producer = producers_[p];
        producer.thread = std::thread([this, &producer, work = std::move(work)] {
            producer.id.store(std::this_thread::get_id());
            producer.stop(-1);
            work(store_);
            producer.done.store(true);
        });
    }
    // Lets producer `p` on until it stops at `step`; false when it ends first.
    bool runUntil(Step step, std::size_t p = 0) {
        Producer& producer = producers_[p];
        for (;;) {
            const std::uint64_t arrived = producer.arrived.load();
            producer.released.store(arrived);
            EXPECT_TRUE(
                test_support::waitForState([&] { return producer.arrived.load() > arrived || producer.done.load(); }));
            if (producer.arrived.load() == arrived)
                return false;  // done without stopping again
            if (producer.at.load() == int(step))
                return true;
        }
    }
    // Lets producer `p` run to its end, stopping nowhere.
    void finish(std::size_t p = 0) {
        producers_[p].free.store(true);
        if (producers_[p].thread.joinable())
            producers_[p].thread.join();
    }
    // Run on the render thread when a render call reaches Step::renderFound.
    std::function<void()> atRenderFound;

private:
    struct Producer {
        std::thread thread;
        std::atomic<std::thread::id> id{};
        std::atomic<int> at{-1};  // the point it stops at; -1 before its work
        std::atomic<std::uint64_t> arrived{0}, released{0};
        std::atomic<bool> done{false}, free{false};

        void stop(int step) {
            at.store(step);
            const std::uint64_t ticket = arrived.fetch_add(1) + 1;
            while (released.load() < ticket && !free.load())
                std::this_thread::yield();
        }
    };

    static void reached(void* context, Step step) {
        auto* self = static_cast<SteppedProducers*>(context);
        for (std::size_t p = 0; p < self->count_; ++p)
            if (std::this_thread::get_id() == self->producers_[p].id.load()) {
                self->producers_[p].stop(int(step));
                return;
            }
        if (step == Step::renderFound && self->atRenderFound)
            std::exchange(self->atRenderFound, nullptr)();
    }

    Store& store_;
    std::size_t count_;
    std::unique_ptr<Producer[]> producers_;
};
using SteppedProducer = SteppedProducers;

// An event as the tests name it: a parameter change (address and value) or,
// at address 0, a note-on of key 60.
struct Event {
    AUEventSampleTime time;
    AUParameterAddress address;
    float value;
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Event& event) {
    if (event.address == 0)
        return out << "note at " << event.time;
    return out << "parameter " << event.address << " = " << event.value << " at " << event.time;
}

bool schedule(Store& store, const Event& event) {
    const std::uint8_t note[] = {0x90, 60, 100};
    if (event.address == 0)
        return store.scheduleMIDI(event.time, 0, 3, note);
    return store.scheduleParameter(event.time, 0, event.address, event.value);
}

// One render call of `frames` from `start`: what lands in it.
std::vector<Event> call(Store& store, AUEventSampleTime start, AUAudioFrameCount frames = 64) {
    std::vector<Event> landed;
    for (const AURenderEvent* e = store.take(start, frames); e; e = e->head.next) {
        if (e->head.eventType == AURenderEventMIDI)
            landed.push_back({e->head.eventSampleTime, 0, 0.0f});
        else
            landed.push_back({e->head.eventSampleTime, e->parameter.parameterAddress, e->parameter.value});
    }
    store.release(true);
    return landed;
}

// What lands in render calls of 64 frames from 0 until `end`.
std::vector<Event> callsUntil(Store& store, AUEventSampleTime end) {
    std::vector<Event> landed;
    for (AUEventSampleTime start = 0; start < end; start += 64)
        for (const Event& event : call(store, start))
            landed.push_back(event);
    return landed;
}

} // namespace scheduled_event_threads

// A producer that the scheduler stops in the middle of its step holds back
// nothing that waits: stopped while it holds the place it writes (before a
// render call or while the call takes what it found due) or after it has
// published, with places free or none, every change lands at its frame in the
// call that holds it, on its own key and every other; its own event lands once
// it goes on. With no place free, a producer held before its event waits
// counts it only once it goes on: after the first call emptied a place,
// nothing gives way. Calls of 64 frames from frame 64; the model gives each
// call's landings.
TEST(ScheduledEventThreads, AProducerStoppedMidStepHoldsBackNothingDue) {
    using scheduled_event_threads::Event, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducer, scheduled_event_threads::kFar, scheduled_event_threads::call;
    const auto schedule = scheduled_event_threads::schedule;
    constexpr std::size_t kFull = Store::kCapacity;
    const struct {
        const char* name;
        std::size_t farNotes;        // scheduled first, due far later
        std::vector<Event> waiting;  // then these
        Event produced;              // the stepped producer's
        Step heldAt;
        bool duringCall;    // it reaches heldAt only once the first call found what is due
        std::size_t held;   // the calls it stays there for
        std::vector<std::vector<Event>> calls;
        std::uint64_t refused, replaced;
    } cases[] = {
        {"a later value of a parameter, held while a call takes what is due", 512,
         {{100, 7, 1}, {110, 9, 2}}, {300, 7, 3}, Step::producerHolds, true, 1,
         {{{100, 7, 1}, {110, 9, 2}}, {}, {}, {{300, 7, 3}}}, 0, 0},
        {"a later value of a parameter, held across calls", 512,
         {{100, 7, 1}, {110, 9, 2}}, {300, 7, 3}, Step::producerHolds, false, 2,
         {{{100, 7, 1}, {110, 9, 2}}, {}, {}, {{300, 7, 3}}}, 0, 0},
        {"an earlier value of a parameter, held across calls", 512,
         {{100, 7, 1}, {150, 7, 2}, {110, 9, 2}}, {140, 7, 3}, Step::producerHolds, false, 1,
         {{{100, 7, 1}, {110, 9, 2}}, {{140, 7, 3}, {150, 7, 2}}}, 0, 0},
        {"a later value of a parameter, held once published", 512,
         {{100, 7, 1}, {110, 9, 2}}, {300, 7, 3}, Step::producerPublished, false, 4,
         {{{100, 7, 1}, {110, 9, 2}}, {}, {}, {{300, 7, 3}}}, 0, 0},
        {"a note due now with no place free, held in a spare place", kFull - 2,
         {{100, 9, 1}, {kFar + 1, 11, 2}}, {120, 0, 0}, Step::producerHolds, false, 1,
         {{{100, 9, 1}}, {{128, 0, 0}}}, 0, 0},
        {"a note due now with no place free, held in a spare place while a call takes what is due", kFull - 2,
         {{100, 9, 1}, {kFar + 1, 11, 2}}, {120, 0, 0}, Step::producerHolds, true, 1,
         {{{100, 9, 1}}, {{128, 0, 0}}}, 0, 0},
        {"a note due now with no place free but a value that a later one of its parameter follows, held in a spare "
         "place", kFull - 3, {{100, 9, 1}, {kFar + 1, 11, 2}, {kFar + 2, 11, 3}}, {120, 0, 0}, Step::producerHolds,
         false, 1, {{{100, 9, 1}}, {{128, 0, 0}}}, 0, 0},
        {"a parameter's value due last with no place free, held in a spare place", kFull - 2,
         {{100, 9, 1}, {kFar + 1, 9, 2}}, {kFar + 2, 9, 3}, Step::producerHolds, false, 1,
         {{{100, 9, 1}}, {}}, 0, 0},
    };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Store store;
        for (std::size_t i = 0; i < c.farNotes; ++i)
            ASSERT_TRUE(schedule(store, {kFar, 0, 0.0f}));
        for (const Event& event : c.waiting)
            ASSERT_TRUE(schedule(store, event));
        EXPECT_TRUE(call(store, 0).empty());
        {
            SteppedProducer producer(store);
            producer.start([&](Store& s) { schedule(s, c.produced); });
            bool reached = false;
            if (c.duringCall)
                producer.atRenderFound = [&] { reached = producer.runUntil(c.heldAt); };
            else
                reached = producer.runUntil(c.heldAt);
            for (std::size_t i = 0; i < c.calls.size(); ++i) {
                SCOPED_TRACE("the call at " + std::to_string(64 * (i + 1)));
                if (i == c.held)
                    producer.finish();
                EXPECT_EQ(call(store, AUEventSampleTime(64 * (i + 1))), c.calls[i]);
            }
            EXPECT_TRUE(reached);
        }
        EXPECT_EQ(store.lateCount(), 0u);
        EXPECT_EQ(store.refusedCount(), c.refused);
        EXPECT_EQ(store.replacedCount(), c.replaced);
        platform::RenderMessageQueue::shared().drain();
    }
}

namespace scheduled_event_threads {

// Producers scheduling parameter and controller changes against a render thread,
// each on keys of its own, chunk by chunk of calls in random order within a
// chunk, running ahead of the render thread by up to `lead` chunks. The promise:
// a producer says a chunk is in the store only once its schedule calls
// returned, and the render thread begins no call of a chunk before every
// producer said so. No call holds more than `duePerCall` due changes, far fewer
// than a call takes: so every change must land in the call that holds its time.
struct StressShape {
    int producers;
    std::size_t keys = 1000;           // even: a parameter's (address 1000 + key); odd: a controller's
    AUAudioFrameCount frames = 128;    // a call's
    std::size_t callsPerChunk = 4;
    std::size_t chunks = 50;
    std::size_t duePerCall = 80;
    std::size_t lead = 6;
};

struct StressOutcome {
    std::uint64_t changes = 0;
    std::uint64_t late = 0;          // landed in a later call than their time's
    std::uint64_t lateUncounted = 0; // of them, beyond what the store counted as late
    std::uint64_t lateSaid = 0;      // what the store counted as late (none should be)
    std::uint64_t misordered = 0;    // keys whose changes did not land in due order, every one once
    std::uint64_t refused = 0, replaced = 0;
    std::uint64_t allocations = 0;   // on the render thread
    AUEventSampleTime worstLate = 0;  // frames
};

StressOutcome stressRun(const StressShape& shape, std::uint32_t seed) {
    Store store;
    const std::size_t calls = shape.callsPerChunk * shape.chunks;
    const std::size_t each = shape.duePerCall / std::size_t(shape.producers);  // a producer's changes a call
    std::vector<std::atomic<std::size_t>> promised(std::size_t(shape.producers));  // chunks said whole
    std::atomic<std::size_t> rendering{0};  // the chunk the render thread is at
    // Each key's changes as given: (time, value), in the order scheduled (one producer a key).
    std::vector<std::vector<std::pair<AUEventSampleTime, int>>> given(shape.keys);
    const auto producer = [&](int p) {
        std::mt19937 random(seed * 131u + std::uint32_t(p));
        std::vector<int> counted(shape.keys, 0);
        std::vector<std::pair<AUEventSampleTime, std::size_t>> chunk;  // time, key
        for (std::size_t c = 0; c < shape.chunks; ++c) {
            while (rendering.load() + shape.lead < c)
                std::this_thread::yield();
            chunk.clear();
            for (std::size_t n = c * shape.callsPerChunk; n < (c + 1) * shape.callsPerChunk; ++n)
                for (std::size_t j = 0; j < each; ++j)
                    chunk.emplace_back(AUEventSampleTime(n * shape.frames + random() % shape.frames),
                                       std::size_t(p) + std::size_t(shape.producers) *
                                                            (random() % (shape.keys / std::size_t(shape.producers))));
            std::shuffle(chunk.begin(), chunk.end(), random);
            for (const auto& [time, key] : chunk) {
                const int value = counted[key]++;
                given[key].emplace_back(time, value);
                if (key % 2 == 0) {
                    store.scheduleParameter(time, 0, AUParameterAddress(1000 + key), float(value));
                } else {
                    const std::uint8_t control[] = {std::uint8_t(0xB0 | (key / 128) % 16), std::uint8_t(key % 128),
                                                    std::uint8_t(value % 128)};
                    store.scheduleMIDI(time, 0, 3, control);
                }
            }
            promised[std::size_t(p)].store(c + 1);
        }
    };
    struct Landing {
        AUEventSampleTime time;
        std::size_t call, key;
        int value;
    };
    std::vector<Landing> landed;
    landed.reserve(calls * shape.duePerCall + 4096);
    std::uint64_t allocations = 0;
    const auto render = [&] {
        pthread_setname_np(pthread_self(), "render");  // for tools that watch the render thread
        test_support::AllocationCounter counter;
        for (std::size_t n = 0; n < calls + 8; ++n) {
            const std::size_t c = n / shape.callsPerChunk;
            rendering.store(c);
            for (auto& said : promised)
                while (said.load() < std::min(c + 1, shape.chunks))
                    std::this_thread::yield();
            for (const AURenderEvent* e = store.take(AUEventSampleTime(n * shape.frames), shape.frames); e;
                 e = e->head.next) {
                if (landed.size() == landed.capacity())
                    continue;
                if (e->head.eventType == AURenderEventMIDI)
                    landed.push_back({e->head.eventSampleTime, n,
                                      std::size_t(e->MIDI.data[0] & 0x0F) * 128 + e->MIDI.data[1], e->MIDI.data[2]});
                else
                    landed.push_back({e->head.eventSampleTime, n, std::size_t(e->parameter.parameterAddress - 1000),
                                      int(e->parameter.value)});
            }
            store.release(true);
        }
        allocations = counter.count();
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < shape.producers; ++p)
        producers.emplace_back(producer, p);
    std::thread renderThread(render);
    for (auto& thread : producers)
        thread.join();
    renderThread.join();

    StressOutcome outcome;
    outcome.allocations = allocations;
    outcome.lateSaid = store.lateCount();
    outcome.refused = store.refusedCount();
    outcome.replaced = store.replacedCount();
    std::vector<std::vector<Landing>> byKey(shape.keys);
    for (const Landing& landing : landed)
        if (landing.key < shape.keys)
            byKey[landing.key].push_back(landing);
    for (std::size_t key = 0; key < shape.keys; ++key) {
        auto due = given[key];
        std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        outcome.changes += due.size();
        const auto& seen = byKey[key];
        bool inOrder = seen.size() == due.size();
        for (std::size_t i = 0; i < std::min(seen.size(), due.size()); ++i) {
            const int value = key % 2 == 0 ? due[i].second : due[i].second % 128;
            inOrder = inOrder && seen[i].value == value;
            const std::size_t dueCall = std::size_t(due[i].first) / shape.frames;
            if (seen[i].call > dueCall) {
                ++outcome.late;
                outcome.worstLate = std::max(outcome.worstLate, seen[i].time - due[i].first);
            }
        }
        outcome.misordered += !inOrder;
    }
    outcome.lateUncounted = outcome.late > outcome.lateSaid ? outcome.late - outcome.lateSaid : 0;
    return outcome;
}

} // namespace scheduled_event_threads

// A measurement, not a default test (run with --gtest_also_run_disabled_tests;
// KOV_STRESS_RUNS sets the runs, 150 by default): 1, 4 and 8 producers against
// the render thread, each run checked against the model. Prints the totals.
TEST(ScheduledEventStress, DISABLED_ProducersAgainstTheRenderThread) {
    using scheduled_event_threads::StressOutcome, scheduled_event_threads::stressRun;
    const char* runsSet = std::getenv("KOV_STRESS_RUNS");
    const int runs = runsSet ? std::max(1, std::atoi(runsSet)) : 150;
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const int producers : {1, 4, 8}) {
        SCOPED_TRACE(std::to_string(producers) + " producers");
        StressOutcome total;
        int runsLate = 0, runsMisordered = 0, runsSaidLate = 0;
        for (int run = 0; run < runs; ++run) {
            const StressOutcome o = stressRun({producers}, std::uint32_t(run + 1));
            total.changes += o.changes;
            total.late += o.late;
            total.lateUncounted += o.lateUncounted;
            total.lateSaid += o.lateSaid;
            total.misordered += o.misordered;
            total.refused += o.refused;
            total.replaced += o.replaced;
            total.allocations += o.allocations;
            total.worstLate = std::max(total.worstLate, o.worstLate);
            runsLate += o.late > 0;
            runsMisordered += o.misordered > 0;
            runsSaidLate += o.lateSaid > 0;
            platform::RenderMessageQueue::shared().drain();
        }
        std::printf("%d producers, %d runs, %llu changes: late while the call had room %llu (in %d runs, up to %lld "
                    "frames), uncounted %llu; counted late %llu (in %d runs); keys not in due order %llu (in %d runs); "
                    "refused %llu, replaced %llu; allocations on the render thread %llu\n",
                    producers, runs, (unsigned long long)total.changes, (unsigned long long)total.late, runsLate,
                    (long long)total.worstLate, (unsigned long long)total.lateUncounted,
                    (unsigned long long)total.lateSaid, runsSaidLate, (unsigned long long)total.misordered,
                    runsMisordered, (unsigned long long)total.refused, (unsigned long long)total.replaced,
                    (unsigned long long)total.allocations);
        EXPECT_EQ(total.late, 0u);
        EXPECT_EQ(total.lateUncounted, 0u);
        EXPECT_EQ(total.lateSaid, 0u);
        EXPECT_EQ(total.misordered, 0u);
        EXPECT_EQ(total.refused + total.replaced, 0u);
        EXPECT_EQ(total.allocations, 0u);
    }
}

// With no place free, a producer held while its change meets its parameter's
// latest value hides that value from no one: another producer's change of the
// same parameter meets it too, and of the three the one due last is kept
// (two give way) whichever the other's time; no unrelated note waiting is
// pushed out. Calls of 64 frames from 0; the model gives the parameter's landings.
TEST(ScheduledEventThreads, AProducerHeldOverItsKeysLatestValueHidesItFromNoOne) {
    using scheduled_event_threads::Event, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducer, scheduled_event_threads::kFar, scheduled_event_threads::call;
    const auto schedule = scheduled_event_threads::schedule;
    constexpr std::size_t kFull = Store::kCapacity;
    const Event waiting{1000, 7, 1}, held{2000, 7, 2};
    const struct {
        const char* name;
        Event other;  // the other producer's, scheduled while the first is held
        std::vector<Event> landed;
    } cases[] = {
        {"the other's due after both", {3000, 7, 3}, {{3000, 7, 3}}},
        {"the other's due between them", {1500, 7, 3}, {{2000, 7, 2}}},
        {"the other's due before both", {500, 7, 3}, {{2000, 7, 2}}},
    };
    for (const Step heldAt : {Step::producerHolds, Step::producerPublished}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (heldAt == Step::producerHolds ? ", held before" : ", held after") +
                         " it publishes");
            platform::RenderMessageQueue::shared().drain();
            platform::ScopedConsoleCapture quiet;
            Store store;
            for (std::size_t i = 0; i + 1 < kFull; ++i)
                ASSERT_TRUE(schedule(store, {kFar, 0, 0.0f}));
            ASSERT_TRUE(schedule(store, waiting));
            {
                SteppedProducer producer(store);
                producer.start([&](Store& s) { schedule(s, held); });
                EXPECT_TRUE(producer.runUntil(heldAt));
                EXPECT_TRUE(schedule(store, c.other));
                producer.finish();
            }
            const std::vector<Event> landed = scheduled_event_threads::callsUntil(store, 4096);
            EXPECT_EQ(landed, c.landed);
            EXPECT_EQ(store.refusedCount(), 0u) << "an unrelated note pushed out";
            EXPECT_EQ(store.replacedCount(), 2u);
            platform::RenderMessageQueue::shared().drain();
        }
    }
}

// Producers that each find the last place free at once take it once: with
// every place but one taken by earlier notes, 4 or 8 producers each bring a
// change due after all of them and each is held where it found room before
// any claims a place. The store keeps as many events as it holds: the change
// scheduled first, the rest refused.
TEST(ScheduledEventThreads, ProducersThatFindTheLastPlaceFreeAtOnceTakeItOnce) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducers;
    constexpr std::size_t kFull = Store::kCapacity;
    constexpr AUEventSampleTime kLater = 1 << 20;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const std::size_t count : {4u, 8u}) {
        SCOPED_TRACE(std::to_string(count) + " producers");
        Store store;
        for (std::size_t i = 0; i + 1 < kFull; ++i)
            ASSERT_TRUE(store.scheduleMIDI(AUEventSampleTime(i), 0, 3, note));
        {
            SteppedProducers producers(store, count);
            for (std::size_t p = 0; p < count; ++p) {
                producers.start(
                    [p](Store& s) { s.scheduleParameter(kLater + AUEventSampleTime(p), 0, 100 + p, float(p)); }, p);
                producers.runUntil(Step::producerCounts, p);  // each held once its change waits, before it counts it
            }
        }
        std::vector<AUParameterAddress> kept;
        std::size_t held = 0;
        for (int call = 0; call < 64; ++call) {
            for (const AURenderEvent* e = store.take(kLater + 64, 64); e; e = e->head.next) {
                ++held;
                if (e->head.eventType == AURenderEventParameter)
                    kept.push_back(e->parameter.parameterAddress);
            }
            store.release(true);
        }
        EXPECT_EQ(held, kFull) << "events the store kept";
        EXPECT_EQ(kept, std::vector<AUParameterAddress>{100});
        EXPECT_EQ(store.refusedCount(), count - 1);
        platform::RenderMessageQueue::shared().drain();
    }
}

// A summary raised while another call lowers it keeps the raise, a group's and
// a band's (of 64 groups) alike: a clear() held once it looked at the places of
// the group, or the groups of the band, it settles; a change scheduled then in
// the first group (which the clear emptied and settled before), and the store
// filled after with earlier notes; a note due before all then takes the place
// of the latest, that change, and not of an earlier note.
TEST(ScheduledEventThreads, ASummaryRaisedWhileAnotherCallLowersItKeepsTheRaise) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducer;
    constexpr std::size_t kFull = Store::kCapacity;
    constexpr AUEventSampleTime kLatest = 1 << 20;
    const std::uint8_t note[] = {0x90, 60, 100};
    for (const Step heldAt : {Step::settling, Step::settlingBand}) {
        SCOPED_TRACE(heldAt == Step::settling ? "a group's summary" : "a band's summary");
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture quiet;
        Store store;
        ASSERT_TRUE(store.scheduleMIDI(2 * kLatest, 0, 3, note));  // what the clear drops, in the first place
        {
            SteppedProducer clearing(store);
            clearing.start([](Store& s) { s.clear(); });
            ASSERT_TRUE(clearing.runUntil(heldAt));
            ASSERT_TRUE(store.scheduleParameter(kLatest, 0, 7, 1.0f));  // in the place the clear emptied
            clearing.finish();
        }
        for (std::size_t i = 0; i + 1 < kFull; ++i)
            ASSERT_TRUE(store.scheduleMIDI(1000 + AUEventSampleTime(i), 0, 3, note));
        EXPECT_TRUE(store.scheduleMIDI(0, 0, 3, note));
        EXPECT_EQ(store.refusedCount(), 1u);
        std::size_t held = 0, changes = 0;
        for (int call = 0; call < 64; ++call) {
            for (const AURenderEvent* e = store.take(2 * kLatest, 64); e; e = e->head.next) {
                ++held;
                changes += e->head.eventType == AURenderEventParameter;
            }
            store.release(true);
        }
        EXPECT_EQ(held, kFull);
        EXPECT_EQ(changes, 0u) << "the latest kept while an earlier note was refused";
        platform::RenderMessageQueue::shared().drain();
    }
}

namespace scheduled_event_threads {

// The note times a store holds, from render calls over [0, end) that each
// take no more than a call takes.
std::vector<AUEventSampleTime> heldTimes(Store& store, AUEventSampleTime end) {
    std::vector<AUEventSampleTime> times;
    for (AUEventSampleTime start = 0; start < end; start += AUEventSampleTime(Store::kTakenAtOnce)) {
        for (const AURenderEvent* e = store.take(start, AUAudioFrameCount(Store::kTakenAtOnce)); e; e = e->head.next)
            times.push_back(e->head.eventSampleTime);
        store.release(true);
    }
    return times;
}

// What a store filled with 65 536 notes of distinct times (0 to 65 535) must
// keep: the earliest it holds, whatever the interleaving.
void expectTheEarliestKept(Store& store, std::size_t notes) {
    std::vector<AUEventSampleTime> earliest(Store::kCapacity);
    for (std::size_t i = 0; i < earliest.size(); ++i)
        earliest[i] = AUEventSampleTime(i);
    const std::vector<AUEventSampleTime> held = heldTimes(store, AUEventSampleTime(notes));
    std::size_t missing = 0, later = 0;
    for (const AUEventSampleTime time : held)
        later += time >= AUEventSampleTime(Store::kCapacity);
    missing = Store::kCapacity - (held.size() - later);
    EXPECT_EQ(held.size(), Store::kCapacity) << "notes the store kept";
    EXPECT_EQ(missing, 0u) << "of the earliest, missing (with " << later << " later ones kept)";
    EXPECT_EQ(store.refusedCount(), notes - Store::kCapacity);
}

} // namespace scheduled_event_threads

// Producers filling the store with notes of distinct times keep the earliest
// it holds: producers held while they hold a place for a note later than most
// (a place found free, or the latest's place when none is) hide it from no
// one, so that another producer's earlier notes push out only what is later
// than all that stays. The held ones then go on, and every producer schedules
// the rest of its notes; no render call meanwhile.
TEST(ScheduledEventThreads, ProducersFillingTheStoreKeepTheEarliestWhileOthersHoldAPlace) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducers;
    constexpr std::size_t kFull = Store::kCapacity, kNotes = 2 * kFull;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const bool roomLeft : {true, false}) {
        for (const std::size_t count : {4u, 8u}) {
            SCOPED_TRACE(std::to_string(count) + " producers, held over " +
                         (roomLeft ? "the last places free" : "the latest places"));
            const std::size_t heldCount = count - 1;
            // Filled first at even times, short of the held producers' places
            // when those are free; each held producer's note is later than
            // that fill, or (none free) just before one of its latest.
            const std::size_t fill = roomLeft ? kFull - heldCount : kFull;
            std::vector<AUEventSampleTime> filled, heldNotes, rest;
            for (std::size_t i = 0; i < fill; ++i)
                filled.push_back(AUEventSampleTime(2 * i));
            for (std::size_t p = 0; p < heldCount; ++p)
                heldNotes.push_back(roomLeft ? AUEventSampleTime(kNotes - 1 - p) : filled[fill - 1 - p] - 1);
            std::vector<bool> used(kNotes, false);
            for (const auto* times : {&filled, &heldNotes})
                for (const AUEventSampleTime t : *times)
                    used[std::size_t(t)] = true;
            for (std::size_t t = 0; t < kNotes; ++t)
                if (!used[t])
                    rest.push_back(AUEventSampleTime(t));
            // Producer 0 brings the earliest of the rest while the others are
            // held; the others bring what is left after their held note.
            const auto split = rest.begin() + std::ptrdiff_t(kFull / 2);
            std::mt19937 random{std::uint32_t(count)};
            std::shuffle(rest.begin(), split, random);
            std::shuffle(split, rest.end(), random);
            std::vector<std::vector<AUEventSampleTime>> lists(count);
            lists[0].assign(rest.begin(), split);
            for (auto at = split; at != rest.end(); ++at)
                lists[1 + std::size_t(at - split) % heldCount].push_back(*at);
            Store store;
            for (const AUEventSampleTime t : filled)
                ASSERT_TRUE(store.scheduleMIDI(t, 0, 3, note));
            {
                SteppedProducers producers(store, count);
                for (std::size_t p = 0; p < count; ++p)
                    producers.start(
                        [&, p](Store& s) {
                            if (p > 0)
                                s.scheduleMIDI(heldNotes[p - 1], 0, 3, note);
                            for (const AUEventSampleTime t : lists[p])
                                s.scheduleMIDI(t, 0, 3, note);
                        },
                        p);
                for (std::size_t p = 1; p < count; ++p)
                    EXPECT_TRUE(producers.runUntil(Step::producerHolds, p));
                producers.finish(0);  // the earliest notes, while the others hold their places
            }
            scheduled_event_threads::expectTheEarliestKept(store, kNotes);
            platform::RenderMessageQueue::shared().drain();
        }
    }
}

// The same rule with nothing held: producers each schedule their share of
// 65 536 notes of distinct times in random order, all at once, over many
// rounds; whatever the interleaving, the store keeps the earliest it holds.
TEST(ScheduledEventThreads, ProducersFillingTheStoreAtOnceKeepTheEarliest) {
    using scheduled_event_threads::Store;
    constexpr std::size_t kNotes = 2 * Store::kCapacity;
#if defined(SCHEDULED_EVENT_THREADS_SANITIZED)
    // A sanitizer checks the accesses of one round; a round takes it some ten seconds.
    constexpr int kRounds = 1;
#else
    constexpr int kRounds = 8;
#endif
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const std::size_t count : {4u, 8u}) {
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(std::to_string(count) + " producers, round " + std::to_string(round));
            std::vector<AUEventSampleTime> times(kNotes);
            for (std::size_t i = 0; i < kNotes; ++i)
                times[i] = AUEventSampleTime(i);
            std::mt19937 random{std::uint32_t(100 * count + std::size_t(round))};
            std::shuffle(times.begin(), times.end(), random);
            Store store;
            std::atomic<std::size_t> ready{0};
            std::vector<std::thread> producers;
            for (std::size_t p = 0; p < count; ++p)
                producers.emplace_back([&, p] {
                    ++ready;
                    while (ready.load() < count)
                        std::this_thread::yield();
                    for (std::size_t i = p; i < kNotes; i += count)
                        store.scheduleMIDI(times[i], 0, 3, note);
                });
            for (auto& thread : producers)
                thread.join();
            scheduled_event_threads::expectTheEarliestKept(store, kNotes);
            platform::RenderMessageQueue::shared().drain();
        }
    }
}

namespace scheduled_event_threads {

// Long messages as the tests below name them: message `id` is due at frame
// `id`, and its length walks every length over three bytes the store keeps.
std::vector<std::uint8_t> longMessage(std::size_t id) {
    return test_support::namedLongMessage(id, test_support::walkedLength(id, Store::kMaximumMIDIBytes));
}

bool scheduleLong(Store& store, std::size_t id) {
    const std::vector<std::uint8_t> bytes = longMessage(id);
    return store.scheduleMIDI(AUEventSampleTime(id), 0, bytes.size(), bytes.data());
}

// The ids of the long messages a store holds, from render calls over [0, end)
// that each take no more than a call takes; each must come whole, at its time.
std::vector<std::size_t> heldLongMessages(Store& store, AUEventSampleTime end) {
    std::vector<std::size_t> ids;
    for (AUEventSampleTime start = 0; start < end; start += AUEventSampleTime(Store::kTakenAtOnce)) {
        for (const AURenderEvent* e = store.take(start, AUAudioFrameCount(Store::kTakenAtOnce)); e; e = e->head.next) {
            if (e->head.eventType != AURenderEventMIDISysEx)
                continue;
            const auto id = test_support::namedLongMessageId(e->MIDI.data, e->MIDI.length);
            EXPECT_TRUE(id.has_value()) << "a message not whole at " << e->head.eventSampleTime;
            if (!id)
                continue;
            EXPECT_EQ(e->head.eventSampleTime, AUEventSampleTime(*id));
            ids.push_back(*id);
        }
        store.release(true);
    }
    return ids;
}

// What a store given long messages 0 to `messages` - 1 must keep of them: the
// earliest its buffers hold, whatever the interleaving.
void expectTheEarliestLongMessagesKept(Store& store, std::size_t messages) {
    const std::vector<std::size_t> held = heldLongMessages(store, AUEventSampleTime(messages));
    std::size_t later = 0;
    for (const std::size_t id : held)
        later += id >= Store::kLongMessages;
    EXPECT_EQ(held.size(), Store::kLongMessages) << "long messages the store kept";
    EXPECT_EQ(Store::kLongMessages - (held.size() - later), 0u)
        << "of the earliest, missing (with " << later << " later ones kept)";
}

} // namespace scheduled_event_threads

// The buffers of messages over three bytes keep the earliest messages whatever
// the interleaving, as the places keep the earliest events: 1024 long messages
// of distinct times, every length from 4 bytes to the longest kept, twice as
// many as there are buffers. One producer gives them shuffled; with 4 or 8,
// the buffers are first filled at even times (short of the held producers'
// buffers, or full), the others are held mid-call (before their message waits,
// once it waits, before they count it: each at another point), each over a
// message later than most, while producer 0 gives the earliest of the rest;
// then every producer goes on with the rest of its messages. No render call
// meanwhile.
TEST(ScheduledEventThreads, LongMessagesKeepTheEarliestWhateverTheInterleaving) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducers;
    using scheduled_event_threads::scheduleLong;
    constexpr std::size_t kBuffers = Store::kLongMessages, kMessages = 2 * kBuffers;
    const Step heldAt[] = {Step::producerHolds, Step::producerPublished, Step::producerCounts};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const std::size_t count : {1u, 4u, 8u}) {
        for (const bool roomLeft : {true, false}) {
            if (count == 1 && !roomLeft)
                continue;  // nothing held
            SCOPED_TRACE(std::to_string(count) + " producers" +
                         (count == 1 ? "" : roomLeft ? ", held over the last buffers free" : ", held over the latest"));
            const std::size_t heldCount = count - 1;
            std::vector<std::size_t> filled, heldIds, rest;
            if (count > 1) {
                const std::size_t fill = roomLeft ? kBuffers - heldCount : kBuffers;
                for (std::size_t i = 0; i < fill; ++i)
                    filled.push_back(2 * i);
                for (std::size_t p = 0; p < heldCount; ++p)
                    heldIds.push_back(roomLeft ? kMessages - 1 - p : filled[fill - 1 - p] - 1);
            }
            std::vector<bool> used(kMessages, false);
            for (const auto* ids : {&filled, &heldIds})
                for (const std::size_t id : *ids)
                    used[id] = true;
            for (std::size_t id = 0; id < kMessages; ++id)
                if (!used[id])
                    rest.push_back(id);
            std::mt19937 random{std::uint32_t(count * 2 + roomLeft)};
            std::vector<std::vector<std::size_t>> lists(count);
            if (count == 1) {
                std::shuffle(rest.begin(), rest.end(), random);
                lists[0] = rest;
            } else {
                const auto split = rest.begin() + std::ptrdiff_t(kBuffers / 2);
                std::shuffle(rest.begin(), split, random);
                std::shuffle(split, rest.end(), random);
                lists[0].assign(rest.begin(), split);
                for (auto at = split; at != rest.end(); ++at)
                    lists[1 + std::size_t(at - split) % heldCount].push_back(*at);
            }
            auto store = std::make_unique<Store>();
            for (const std::size_t id : filled)
                ASSERT_TRUE(scheduleLong(*store, id));
            {
                SteppedProducers producers(*store, count);
                for (std::size_t p = 0; p < count; ++p)
                    producers.start(
                        [&, p](Store& s) {
                            if (p > 0)
                                scheduleLong(s, heldIds[p - 1]);
                            for (const std::size_t id : lists[p])
                                scheduleLong(s, id);
                        },
                        p);
                for (std::size_t p = 1; p < count; ++p)
                    EXPECT_TRUE(producers.runUntil(heldAt[(p - 1) % std::size(heldAt)], p));
                producers.finish(0);  // the earliest messages, while the others are held
            }
            EXPECT_EQ(store->refusedCount(), kMessages - kBuffers);
            scheduled_event_threads::expectTheEarliestLongMessagesKept(*store, kMessages);
            platform::RenderMessageQueue::shared().drain();
        }
    }
}

// The same with nothing held: 4 or 8 producers each give their share of 1024
// long messages in random order, all at once, over many rounds, into a store
// whose places are empty or every one taken by notes due later; whatever the
// interleaving, the buffers keep the earliest messages, and the places the
// notes (what is refused of one room takes nothing of the other's).
TEST(ScheduledEventThreads, LongMessagesFromProducersAtOnceKeepTheEarliest) {
    using scheduled_event_threads::Store, scheduled_event_threads::scheduleLong;
    constexpr std::size_t kMessages = 2 * Store::kLongMessages;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
#if defined(SCHEDULED_EVENT_THREADS_SANITIZED)
    constexpr int kRounds = 2;  // a sanitizer checks the accesses of a few
#else
    constexpr int kRounds = 32;
#endif
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const bool placesFull : {false, true}) {
        for (const std::size_t count : {4u, 8u}) {
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(std::to_string(count) + " producers, round " + std::to_string(round) +
                             (placesFull ? ", every place taken" : ""));
                std::vector<std::size_t> ids(kMessages);
                for (std::size_t i = 0; i < kMessages; ++i)
                    ids[i] = i;
                std::mt19937 random{std::uint32_t(100 * count + std::size_t(round))};
                std::shuffle(ids.begin(), ids.end(), random);
                auto store = std::make_unique<Store>();
                const std::size_t notes = placesFull ? Store::kCapacity : 0;
                for (std::size_t i = 0; i < notes; ++i)
                    ASSERT_TRUE(store->scheduleMIDI(kFar, 0, 3, note));
                std::atomic<std::size_t> ready{0};
                std::vector<std::thread> producers;
                for (std::size_t p = 0; p < count; ++p)
                    producers.emplace_back([&, p] {
                        ++ready;
                        while (ready.load() < count)
                            std::this_thread::yield();
                        for (std::size_t i = p; i < kMessages; i += count)
                            scheduleLong(*store, ids[i]);
                    });
                for (auto& thread : producers)
                    thread.join();
                EXPECT_EQ(store->refusedCount(), kMessages - Store::kLongMessages);
                scheduled_event_threads::expectTheEarliestLongMessagesKept(*store, kMessages);
                std::size_t notesHeld = 0;
                for (std::size_t call = 0; call <= notes / Store::kTakenAtOnce; ++call) {
                    for (const AURenderEvent* e = store->take(kFar, 64); e; e = e->head.next)
                        ++notesHeld;
                    store->release(true);
                }
                EXPECT_EQ(notesHeld, notes);
                platform::RenderMessageQueue::shared().drain();
            }
        }
    }
}

namespace scheduled_event_threads {

// A stepped producer's schedule call and what it answered (-1 before it does).
struct Answered {
    std::atomic<int> answer{-1};
    void schedule(Store& store, const std::function<bool(Store&)>& call) { answer.store(call(store) ? 1 : 0); }
};

} // namespace scheduled_event_threads

// A settle that lowers a group's summary hides from no call counted meanwhile
// a message that came to wait in the group after the settle looked at it. The
// buffers are filled with messages 2 to 512 after message 1024 (so that no
// message below 1024 is due after all that ever waited), and message 1 refuses
// 1024 and waits in the ninth group. A producer's message 514, counted over, is
// refused as the latest, and its call is held once it has looked at the places
// of the ninth group to settle its summary. Two producers' messages, 0 and then
// 513, come to wait in that group meanwhile, each held before it counts; the
// settle lowers the summary and is held once it has raised 0 in, before
// 513. The producer of 513 then counts over and refuses 513 (not 512, the
// latest of another group), the producer of 0 counts over and refuses 512; the
// settle ends. The buffers keep 0 to 511.
TEST(ScheduledEventThreads, ASettleLoweringASummaryHidesNoMessageCountedMeanwhile) {
    using scheduled_event_threads::Answered, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducers, scheduled_event_threads::scheduleLong;
    constexpr std::size_t kBuffers = Store::kLongMessages;
    constexpr std::size_t kEarliest = 0, kHidden = kBuffers + 1, kLatest = kBuffers + 2;
    enum : std::size_t { kSettling, kEarliestProducer, kHiddenProducer, kProducers };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<Store>();
    ASSERT_TRUE(scheduleLong(*store, 2 * kBuffers));
    for (std::size_t id = 2; id <= kBuffers; ++id)
        ASSERT_TRUE(scheduleLong(*store, id));
    ASSERT_TRUE(scheduleLong(*store, 1));
    Answered answered[kProducers];
    {
        SteppedProducers producers(*store, kProducers);
        const std::pair<std::size_t, std::size_t> messages[] = {
            {kSettling, kLatest}, {kEarliestProducer, kEarliest}, {kHiddenProducer, kHidden}};
        for (const auto& [producer, message] : messages)
            producers.start(
                [&answered, p = producer, id = message](Store& s) {
                    answered[p].schedule(s, [id](Store& t) { return scheduleLong(t, id); });
                },
                producer);
        ASSERT_TRUE(producers.runUntil(Step::settling, kSettling));
        ASSERT_TRUE(producers.runUntil(Step::producerCounts, kEarliestProducer));
        ASSERT_TRUE(producers.runUntil(Step::producerCounts, kHiddenProducer));
        ASSERT_TRUE(producers.runUntil(Step::raisingBand, kSettling));
        producers.finish(kHiddenProducer);
        producers.finish(kEarliestProducer);
        producers.finish(kSettling);
    }
    EXPECT_EQ(answered[kSettling].answer.load(), 0);
    EXPECT_EQ(answered[kHiddenProducer].answer.load(), 0) << "the latest kept while an earlier message was refused";
    EXPECT_EQ(answered[kEarliestProducer].answer.load(), 1);
    EXPECT_EQ(store->refusedCount(), 4u);
    scheduled_event_threads::expectTheEarliestLongMessagesKept(*store, kLatest + 1);
    platform::RenderMessageQueue::shared().drain();
}

// A schedule call answers false exactly when its own event was refused before
// it returned, whoever refused it: in a full store, an event due after all
// that waits is refused by its own call (at once, or once it waits when a
// clear dropped one due later still), or, held mid-call, by another's earlier
// event that counts first; an event that a render call took while its
// producer was held answers true though a later event has taken its place
// (and is refused by the held call's count). Of places and of the buffers of
// long messages alike.
TEST(ScheduledEventThreads, AScheduleCallAnswersFalseExactlyWhenItsEventIsRefused) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducer,
        scheduled_event_threads::Answered, scheduled_event_threads::kFar;
    constexpr std::size_t kFull = Store::kCapacity, kBuffers = Store::kLongMessages;
    constexpr AUEventSampleTime kDropped = kFar + 5000;  // what a clear drops before the store is filled
    const std::uint8_t note[] = {0x90, 60, 100};
    const auto noteAt = [&](AUEventSampleTime t) { return [&, t](Store& s) { return s.scheduleMIDI(t, 0, 3, note); }; };
    const auto longAt = [](AUEventSampleTime t, std::size_t length) {
        return [t, length](Store& s) {
            const auto bytes = test_support::namedLongMessage(std::size_t(t) & 0x3FFF, length);
            return s.scheduleMIDI(t, 0, bytes.size(), bytes.data());
        };
    };
    struct Case {
        std::string name;
        std::function<void(Store&)> fill;
        std::function<bool(Store&)> held;  // the stepped producer's call
        Step heldAt;
        bool rendered;                      // a render call takes what is due while it is held
        std::function<bool(Store&)> other;  // then another call on the test's thread
        bool heldAnswer, otherAnswer;
        std::uint64_t refused;
    };
    std::vector<Case> cases;
    const auto fillPlaces = [&](bool droppedLater) {
        return [&, droppedLater](Store& s) {
            if (droppedLater) {
                s.scheduleMIDI(kDropped, 0, 3, note);
                s.clear();
            }
            for (std::size_t i = 0; i < kFull; ++i)
                s.scheduleMIDI(kFar, 0, 3, note);
        };
    };
    cases.push_back({"a note due after all, alone", fillPlaces(false), noteAt(kFar + 1), Step::producerHolds, false,
                     nullptr, false, false, 1});
    cases.push_back({"a note due after all, alone, once it waits", fillPlaces(true), noteAt(kFar + 1),
                     Step::producerHolds, false, nullptr, false, false, 1});
    cases.push_back({"a note due before all, alone", fillPlaces(false), noteAt(10), Step::producerHolds, false,
                     nullptr, true, false, 1});
    for (const Step step : {Step::producerPublished, Step::producerCounts})
        cases.push_back({std::string("a note due after all, held ") +
                             (step == Step::producerPublished ? "once it waits" : "before it counts") +
                             ", refused by another's earlier note",
                         fillPlaces(true), noteAt(kFar + 1), step, false, noteAt(10), false, true, 2});
    cases.push_back({"a note due now, held before it counts, taken by a render call, its place taken by a note "
                     "due after all",
                     fillPlaces(false), noteAt(10), Step::producerCounts, true, noteAt(kFar + 1), true, true, 1});
    for (const std::size_t length : {std::size_t(4), std::size_t(100), Store::kMaximumMIDIBytes}) {
        const auto fillBuffers = [length, &longAt](bool droppedLater) {
            return [length, droppedLater, &longAt](Store& s) {
                if (droppedLater) {
                    longAt(kDropped, length)(s);
                    s.clear();
                }
                for (std::size_t i = 0; i < kBuffers; ++i)
                    longAt(kFar + AUEventSampleTime(i), length)(s);
            };
        };
        const std::string bytes = ", " + std::to_string(length) + " bytes";
        cases.push_back({"a long message due after all, alone" + bytes, fillBuffers(false),
                         longAt(kFar + 1000, length), Step::producerHolds, false, nullptr, false, false, 1});
        cases.push_back({"a long message due after all, alone, once it waits" + bytes, fillBuffers(true),
                         longAt(kFar + 1000, length), Step::producerHolds, false, nullptr, false, false, 1});
        cases.push_back({"a long message due before all, alone" + bytes, fillBuffers(false), longAt(10, length),
                         Step::producerHolds, false, nullptr, true, false, 1});
        cases.push_back({"a long message due after all, held before it counts, refused by another's earlier one" +
                             bytes,
                         fillBuffers(true), longAt(kFar + 1000, length), Step::producerCounts, false,
                         longAt(10, length), false, true, 2});
        cases.push_back({"a long message due now, held before it counts, taken by a render call, its place taken "
                         "by one due after all" + bytes,
                         fillBuffers(false), longAt(10, length), Step::producerCounts, true,
                         longAt(kFar + 1000, length), true, true, 1});
    }
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_unique<Store>();
        c.fill(*store);
        Answered held;
        {
            SteppedProducer producer(*store);
            producer.start([&](Store& s) { held.schedule(s, c.held); });
            if (c.other) {
                EXPECT_TRUE(producer.runUntil(c.heldAt));
                if (c.rendered) {
                    std::size_t taken = 0;
                    for (const AURenderEvent* e = store->take(0, 64); e; e = e->head.next)
                        ++taken;
                    store->release(true);
                    EXPECT_EQ(taken, 1u);
                }
                EXPECT_EQ(c.other(*store), c.otherAnswer);
            }
            producer.finish();
        }
        EXPECT_EQ(held.answer.load(), int(c.heldAnswer));
        EXPECT_EQ(store->refusedCount(), c.refused);
        platform::RenderMessageQueue::shared().drain();
    }
}

// A change scheduled after a clear gives way to no value the clear dropped:
// with every place taken, a parameter's value due at 2000 waits, and a clear
// begins; a change of the parameter due at 1000 scheduled once the clear has
// dropped what waits (before it empties the places), or after a clear that
// the value's producer was held across (it published the value after the
// clear swept its place, and the store was filled again), meets the dropped
// value as its parameter's latest. It lands, and nothing gave way or was refused.
TEST(ScheduledEventThreads, AChangeAfterAClearGivesWayToNoValueTheClearDropped) {
    using scheduled_event_threads::Event, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducer, scheduled_event_threads::kFar, scheduled_event_threads::call;
    const auto schedule = scheduled_event_threads::schedule;
    constexpr std::size_t kFull = Store::kCapacity;
    const Event dropped{2000, 7, 1}, after{1000, 7, 2};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const bool clearHeld : {true, false}) {
        SCOPED_TRACE(clearHeld ? "the clear held before it empties the places"
                               : "the value published after the clear swept its place");
        auto store = std::make_unique<Store>();
        if (clearHeld) {
            for (std::size_t i = 0; i + 1 < kFull; ++i)
                ASSERT_TRUE(schedule(*store, {kFar, 0, 0.0f}));
            ASSERT_TRUE(schedule(*store, dropped));
            SteppedProducer clearing(*store);
            clearing.start([](Store& s) { s.clear(); });
            ASSERT_TRUE(clearing.runUntil(Step::clearing));
            EXPECT_TRUE(schedule(*store, after));
            clearing.finish();
        } else {
            {
                SteppedProducer producer(*store);
                producer.start([&](Store& s) { schedule(s, dropped); });
                ASSERT_TRUE(producer.runUntil(Step::producerHolds));
                store->clear();
                producer.finish();
            }
            for (std::size_t i = 0; i + 1 < kFull; ++i)
                ASSERT_TRUE(schedule(*store, {kFar, 0, 0.0f}));
            EXPECT_TRUE(schedule(*store, after));
        }
        const std::vector<Event> landed = scheduled_event_threads::callsUntil(*store, 4096);
        EXPECT_EQ(landed, std::vector<Event>{after});
        EXPECT_EQ(store->replacedCount(), 0u);
        EXPECT_EQ(store->refusedCount(), 0u);
        platform::RenderMessageQueue::shared().drain();
    }
}

// A change waits behind its key's later value only while that value waits:
// with every place taken (notes due far later, and a parameter's value at
// 2000), a producer's change of the parameter due at 1000 meets that value as
// its head; a render call of frames from 2000, begun before the producer's
// call, takes the value (not the change, which came during it), and the
// producer counts its change while the call holds the value. The change does
// not give way to a value already handed out: the latest note is refused, and
// the change lands in the next call.
TEST(ScheduledEventThreads, AChangeGivesWayToNoValueARenderCallTook) {
    using scheduled_event_threads::Event, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducer, scheduled_event_threads::Answered, scheduled_event_threads::kFar,
        scheduled_event_threads::call;
    const auto schedule = scheduled_event_threads::schedule;
    const Event head{2000, 7, 1}, behind{1000, 7, 2};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<Store>();
    for (std::size_t i = 0; i + 1 < Store::kCapacity; ++i)
        ASSERT_TRUE(schedule(*store, {kFar, 0, 0.0f}));
    ASSERT_TRUE(schedule(*store, head));
    Answered answered;
    {
        SteppedProducer producer(*store);
        producer.start([&](Store& s) { answered.schedule(s, [&](Store& t) { return schedule(t, behind); }); });
        bool reached = false;
        producer.atRenderFound = [&] { reached = producer.runUntil(Step::producerCounts); };
        std::vector<Event> taken;
        for (const AURenderEvent* e = store->take(2000, 64); e; e = e->head.next)
            taken.push_back({e->head.eventSampleTime, e->parameter.parameterAddress, e->parameter.value});
        EXPECT_TRUE(reached);
        producer.finish();  // it counts its change while the call holds the value
        store->release(true);
        EXPECT_EQ(taken, std::vector<Event>{head});
    }
    EXPECT_EQ(answered.answer.load(), 1);
    EXPECT_EQ(store->replacedCount(), 0u);
    EXPECT_EQ(store->refusedCount(), 1u);
    EXPECT_EQ(call(*store, 2064), (std::vector<Event>{{2064, 7, 2}}));
    platform::RenderMessageQueue::shared().drain();
}

// A place that a clear dropped is emptied before anything still scheduled is
// refused or gives way for want of room, whatever the interleaving:
// - a clear held once it dropped the notes of a full store (due at 1000),
//   before it empties their places; a note due far later, then one due at 10;
// - a producer held before it publishes a parameter's value due after all,
//   across a clear; then a change of the parameter due at 1000 and notes due
//   far later fill the store; the held value then waits, the head of its
//   parameter over the change at 1000 (which waits behind a dropped value).
// Nothing is refused and nothing gives way; the model gives what lands in
// calls of 64 frames up to 4096.
TEST(ScheduledEventThreads, APlaceAClearDroppedIsEmptiedBeforeAnyEventIsRefusedOrGivesWay) {
    using scheduled_event_threads::Event, scheduled_event_threads::Step, scheduled_event_threads::Store,
        scheduled_event_threads::SteppedProducer, scheduled_event_threads::kFar, scheduled_event_threads::call;
    const auto schedule = scheduled_event_threads::schedule;
    constexpr std::size_t kFull = Store::kCapacity;
    const struct {
        const char* name;
        std::function<void(Store&)> run;
        std::vector<Event> landed;
    } cases[] = {
        {"the clear held before it empties the places",
         [&](Store& store) {
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 ASSERT_TRUE(schedule(store, {1000, 0, 0.0f}));
             SteppedProducer clearing(store);
             clearing.start([](Store& s) { s.clear(); });
             ASSERT_TRUE(clearing.runUntil(Step::clearing));
             EXPECT_TRUE(schedule(store, {kFar, 0, 0.0f}));
             EXPECT_TRUE(schedule(store, {10, 0, 0.0f}));
             clearing.finish();
         },
         {{10, 0, 0.0f}}},
        {"a value dropped as it was published, the head over a change scheduled after the clear",
         [&](Store& store) {
             SteppedProducer producer(store);
             producer.start([&](Store& s) { schedule(s, {kFar + 1, 7, 1}); });
             ASSERT_TRUE(producer.runUntil(Step::producerHolds));
             store.clear();
             EXPECT_TRUE(schedule(store, {1000, 7, 2}));
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 ASSERT_TRUE(schedule(store, {kFar, 0, 0.0f}));
             producer.finish();
         },
         {{1000, 7, 2}}},
    };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_unique<Store>();
        c.run(*store);
        const std::vector<Event> landed = scheduled_event_threads::callsUntil(*store, 4096);
        EXPECT_EQ(landed, c.landed);
        EXPECT_EQ(store->refusedCount(), 0u);
        EXPECT_EQ(store->replacedCount(), 0u);
        platform::RenderMessageQueue::shared().drain();
    }
}

// A band's summary is raised after its group's, so that a call that settles
// the band meanwhile loses no raise: a producer's change due after all, in the
// first place, held once its group's summary is raised (before its band's);
// the store filled with notes due from 1000, and two more due at 0 and 1 (the
// second counted over: a call that reads the bands' summaries, settling any
// that names a time none of its groups holds). Once the producer goes on and
// counts its change over, the change is the latest and refused, not a note.
TEST(ScheduledEventThreads, ABandSettledWhileAProducerRaisesItsGroupKeepsTheRaise) {
    using scheduled_event_threads::Step, scheduled_event_threads::Store, scheduled_event_threads::SteppedProducer,
        scheduled_event_threads::Answered;
    constexpr std::size_t kFull = Store::kCapacity;
    constexpr AUEventSampleTime kLatest = 1 << 20;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<Store>();
    Answered answered;
    {
        SteppedProducer producer(*store);
        producer.start([&](Store& s) {
            answered.schedule(s, [](Store& t) { return t.scheduleParameter(kLatest, 0, 7, 1.0f); });
        });
        ASSERT_TRUE(producer.runUntil(Step::raisingBand));
        for (std::size_t i = 0; i + 1 < kFull; ++i)
            ASSERT_TRUE(store->scheduleMIDI(1000 + AUEventSampleTime(i), 0, 3, note));
        EXPECT_TRUE(store->scheduleMIDI(0, 0, 3, note));
        EXPECT_TRUE(store->scheduleMIDI(1, 0, 3, note));
        producer.finish();
    }
    EXPECT_EQ(answered.answer.load(), 0) << "the change kept while an earlier note was refused";
    EXPECT_EQ(store->refusedCount(), 2u);
    platform::RenderMessageQueue::shared().drain();
}
