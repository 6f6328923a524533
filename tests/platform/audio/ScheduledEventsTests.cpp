#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/NamedLongMessages.h"
#include "tests/support/ScheduledRefusals.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// One event as the internal render block saw it.
struct Seen {
    AUEventSampleTime time;
    AURenderEventType type;
    std::vector<std::uint8_t> bytes;  // MIDI: every byte, read through the event
    AUParameterAddress address;
    AUValue value;
    AUAudioFrameCount ramp;
    std::uint8_t cable;  // MIDI
};

// A music effect with one parameter whose render block records the event list
// it is handed (into storage reserved beforehand, so recording allocates nothing
// while the counter looks).
class RecordingUnit final : public AUAudioUnit {
public:
    static std::shared_ptr<RecordingUnit> create(bool music) {
        std::shared_ptr<RecordingUnit> unit(new RecordingUnit(music));
        if (!unit->init({music ? kAudioUnitType_MusicEffect : kAudioUnitType_Generator, fourCC("rcrd"),
                         fourCC("Test"), 0, 0},
                        0))
            return nullptr;
        unit->tree_ = AUParameterTree::createTree({AUParameterTree::createParameter(
            "gain", "Gain", 7, 0.0f, 1.0f, kAudioUnitParameterUnit_Generic, std::nullopt,
            kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable)});
        return unit;
    }
    std::shared_ptr<AUParameterTree> parameterTree() override { return music_ ? tree_ : nullptr; }

    AUInternalRenderBlock internalRenderBlock() override {
        return [calls = calls_, counted = counted_, status = status_](
                   AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount, NSInteger, AudioBufferList*,
                   const AURenderEvent* events, const AURenderPullInputBlock*) {
            if (*counted >= 0) {  // counting only: nothing allocated here
                for (; events; events = events->head.next)
                    ++*counted;
                return *status;
            }
            auto& call = calls->emplace_back();
            call.reserve(64);
            for (; events; events = events->head.next) {
                Seen seen{events->head.eventSampleTime, events->head.eventType, {}, 0, 0.0f, 0, 0};
                if (seen.type == AURenderEventMIDI || seen.type == AURenderEventMIDISysEx) {
                    // A system-exclusive message runs on past the three bytes the struct names.
                    const std::uint8_t* data = events->MIDI.data;
                    seen.bytes.assign(data, data + events->MIDI.length);
                    seen.cable = events->MIDI.cable;
                } else {
                    seen.address = events->parameter.parameterAddress;
                    seen.value = events->parameter.value;
                    seen.ramp = events->parameter.rampDurationSampleFrames;
                }
                call.push_back(std::move(seen));
            }
            return *status;
        };
    }

    std::shared_ptr<std::vector<std::vector<Seen>>> calls_ = std::make_shared<std::vector<std::vector<Seen>>>();
    // Set to 0 or more, the render block only counts the events it is handed.
    std::shared_ptr<long> counted_ = std::make_shared<long>(-1);
    // What the render block returns.
    std::shared_ptr<OSStatus> status_ = std::make_shared<OSStatus>(noErr);

private:
    explicit RecordingUnit(bool music) : music_(music) {}
    bool music_;
    std::shared_ptr<AUParameterTree> tree_;
};

struct Scheduling : ::testing::Test {
    std::shared_ptr<RecordingUnit> unit = RecordingUnit::create(true);
    AURenderBlock render;
    AudioTimeStamp time{};

    void SetUp() override {
        ASSERT_TRUE(unit->allocateRenderResources());
        render = unit->renderBlock();
    }
    // A new unit in the fixture's place, allocated, for one case of a table.
    void renewUnit() {
        unit = RecordingUnit::create(true);
        SetUp();
    }
    const std::vector<Seen>& renderAt(double sampleTime, AUAudioFrameCount frames = 64) {
        time.mSampleTime = sampleTime;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(render(&flags, &time, frames, 0, nullptr, nullptr), *unit->status_);
        return unit->calls_->back();
    }
    // Render calls from `start` with nothing new for long enough that a burst
    // the store says is over.
    void renderUntilBurstsEnd(double& start, AUAudioFrameCount frames = 64) {
        for (std::uint64_t quiet = 0; quiet <= platform::ScheduledEventStore::kBurstQuietFrames + frames;
             quiet += frames, start += frames) {
            unit->calls_->clear();
            renderAt(start, frames);
        }
    }
};

// The refusals the console lines have said so far, added up.
std::uint64_t refusalsSaid(const platform::ScopedConsoleCapture& console) {
    platform::RenderMessageQueue::shared().drain();
    return test_support::scheduledRefusalsSaid(console.errorLines());
}

} // namespace

TEST_F(Scheduling, EventsArriveSortedInTheBufferThatHoldsTheirTime) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    ASSERT_TRUE(midi && parameter);
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    const std::uint8_t control[] = {0xB0, 7, 64};
    midi(1030, 0, 3, noteOn);
    parameter(1010, 32, 7, 0.25f);            // a ramp
    midi(1010, 1, 3, control);                // same time: after the ramp, in scheduling order
    parameter(900, 0, 7, 0.5f);               // before the buffer: at its start
    parameter(1064, 0, 7, 0.75f);             // the next buffer's first frame
    midi(AUEventSampleTimeImmediate + 5, 0, 3, noteOn);  // 5 frames into the next buffer rendered

    const auto& first = renderAt(1000);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0].time, 1000);
    EXPECT_EQ(first[0].type, AURenderEventParameter);
    EXPECT_EQ(first[0].value, 0.5f);
    EXPECT_EQ(first[1].time, 1005);
    EXPECT_EQ(first[1].bytes, std::vector<std::uint8_t>(noteOn, noteOn + 3));
    EXPECT_EQ(first[2].time, 1010);
    EXPECT_EQ(first[2].type, AURenderEventParameterRamp);
    EXPECT_EQ(first[2].ramp, 32u);
    EXPECT_EQ(first[3].time, 1010);
    EXPECT_EQ(first[3].bytes, std::vector<std::uint8_t>(control, control + 3));
    EXPECT_EQ(first[4].time, 1030);

    const auto& second = renderAt(1064);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].time, 1064);
    EXPECT_EQ(second[0].value, 0.75f);
    EXPECT_TRUE(renderAt(1128).empty());
}

TEST_F(Scheduling, ALongSystemExclusiveMessageKeepsEveryByte) {
    std::vector<std::uint8_t> sysex(200);
    for (std::size_t i = 0; i < sysex.size(); ++i)
        sysex[i] = std::uint8_t(i & 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    auto midi = unit->scheduleMIDIEventBlock();
    midi(10, 0, NSInteger(sysex.size()), sysex.data());
    // Longer than the store keeps: refused rather than cut.
    std::vector<std::uint8_t> tooLong(platform::ScheduledEventStore::kMaximumMIDIBytes + 1, 0x01);
    tooLong.front() = 0xF0;
    midi(10, 0, NSInteger(tooLong.size()), tooLong.data());

    const auto& seen = renderAt(0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, AURenderEventMIDISysEx);
    EXPECT_EQ(seen[0].bytes, sysex);
    EXPECT_EQ(unit->scheduledEventsRefused(), 1u);
    platform::RenderMessageQueue::shared().drain();
}

TEST_F(Scheduling, AFullStoreRefusesCountsAndSaysEveryRefusal) {
    platform::RenderMessageQueue::shared().drain();  // what earlier tests left to say
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::size_t extra = 3;
    for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity + extra; ++i)
        midi(AUEventSampleTime(i), 0, 3, note);
    EXPECT_EQ(unit->scheduledEventsRefused(), extra);
    platform::RenderMessageQueue::shared().drain();
    // Said once a render call finds the burst over, not while it may go on.
    ASSERT_EQ(console.errorLines().size(), 0u);

    // Nothing kept is lost: the events come out buffer by buffer.
    std::size_t delivered = 0;
    for (std::size_t call = 0; call <= platform::ScheduledEventStore::kCapacity / 64; ++call) {
        unit->calls_->clear();
        delivered += renderAt(64.0 * double(call)).size();
    }
    EXPECT_EQ(delivered, platform::ScheduledEventStore::kCapacity);
    midi(0, 0, 3, note);  // room again
    EXPECT_EQ(renderAt(1000).size(), 1u);
    EXPECT_EQ(unit->scheduledEventsRefused(), extra);
    EXPECT_EQ(refusalsSaid(console), extra);
    EXPECT_EQ(console.errorLines().size(), 1u) << "one line a burst, not one an event or a render call";
}

// Events waiting for a later time, as many as the store keeps, do not hold up
// one due now: for a note and for a parameter change the latest of them gives
// up its place, and that is said.
TEST_F(Scheduling, AnEventDueNowIsDeliveredWhateverWaitsForLater) {
    const AUEventSampleTime laterTimes[] = {100000, std::numeric_limits<AUEventSampleTime>::max()};
    for (const AUEventSampleTime later : laterTimes) {
        SCOPED_TRACE(later);
        renewUnit();
        platform::ScopedConsoleCapture console;
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        const std::uint8_t noteOn[] = {0x90, 60, 100};
        for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity; ++i)
            midi(later, 0, 3, noteOn);
        EXPECT_TRUE(renderAt(0).empty());

        midi(AUEventSampleTimeImmediate + 5, 0, 3, noteOn);
        parameter(AUEventSampleTimeImmediate + 5, 0, 7, 0.25f);
        const auto& now = renderAt(64);
        ASSERT_EQ(now.size(), 2u);
        EXPECT_EQ(now[0].time, 69);
        EXPECT_EQ(now[0].type, AURenderEventMIDI);
        EXPECT_EQ(now[1].time, 69);
        EXPECT_EQ(now[1].value, 0.25f);
        EXPECT_EQ(unit->scheduledEventsRefused(), 2u);
        for (int call = 0; call <= int(platform::ScheduledEventStore::kBurstQuietFrames / 64); ++call)
            renderAt(128 + 64 * call);  // find the burst of refusals over
        EXPECT_EQ(refusalsSaid(console), 2u);
        if (later == 100000) {
            std::size_t landed = 0;
            for (double start = 99990; !renderAt(start).empty(); start += 64)
                landed += unit->calls_->back().size();
            EXPECT_EQ(landed, platform::ScheduledEventStore::kCapacity - 2);
        }
    }
}

// A call that renders nothing, or fails, hands its events on to the next call.
TEST_F(Scheduling, ACallThatRendersNothingKeepsItsEvents) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    const struct {
        const char* name;
        AUAudioFrameCount frames;
        OSStatus status;
    } calls[] = {{"no frames", 0, noErr}, {"a failing call", 64, kAudioUnitErr_NoConnection}};
    for (const auto& call : calls) {
        SCOPED_TRACE(call.name);
        midi(AUEventSampleTimeImmediate + 5, 0, 3, noteOn);
        parameter(1010, 0, 7, 0.25f);
        *unit->status_ = call.status;
        unit->calls_->clear();
        AudioUnitRenderActionFlags flags = 0;
        time.mSampleTime = 1000;
        EXPECT_EQ(render(&flags, &time, call.frames, 0, nullptr, nullptr), call.status);
        EXPECT_EQ(render(&flags, &time, call.frames, 0, nullptr, nullptr), call.status);
        *unit->status_ = noErr;
        const auto& next = renderAt(1000);
        ASSERT_EQ(next.size(), 2u);
        EXPECT_EQ(next[0].time, 1005);
        EXPECT_EQ(next[0].bytes, std::vector<std::uint8_t>(noteOn, noteOn + 3));
        EXPECT_EQ(next[1].time, 1010);
        EXPECT_EQ(next[1].value, 0.25f);
        EXPECT_TRUE(renderAt(1064).empty()) << "handed on once";
    }
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
}

// Bursts of one controller's changes larger than the store's places: every
// change is kept and lands, earliest first, the last value last.
TEST_F(Scheduling, AControllerBurstEndsAtItsLastValue) {
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    const struct {
        int changes;
        std::uint8_t last;
    } bursts[] = {{4000, 31}, {1000, 77}};
    double start = 0;
    for (const auto& burst : bursts) {
        SCOPED_TRACE(burst.changes);
        for (int i = 0; i < burst.changes; ++i) {
            const std::uint8_t value = i + 1 == burst.changes ? burst.last : std::uint8_t((i * 37) % 128);
            const std::uint8_t control[] = {0xB2, 7, value};
            midi(AUEventSampleTime(start) + i * 64 / burst.changes, 0, 3, control);  // in time order
        }
        unit->calls_->clear();
        std::size_t landed = 0;
        std::vector<std::uint8_t> last;
        for (;; start += 64) {
            const auto& seen = renderAt(start);
            if (seen.empty())
                break;
            landed += seen.size();
            last = seen.back().bytes;
        }
        EXPECT_EQ(landed, std::size_t(burst.changes));
        EXPECT_EQ(last, (std::vector<std::uint8_t>{0xB2, 7, burst.last}));
        start += 64;
    }
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);
}

TEST_F(Scheduling, DeliveringEventsAllocatesNothing) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    std::vector<std::uint8_t> sysex(100, 0x11);
    sysex.front() = 0xF0;
    *unit->counted_ = 0;
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        for (int call = 0; call < 8; ++call) {
            midi(64 * call + 3, 0, 3, noteOn);
            midi(64 * call + 9, 0, NSInteger(sysex.size()), sysex.data());
            parameter(64 * call + 1, 16, 7, 0.3f);
            AudioUnitRenderActionFlags flags = 0;
            time.mSampleTime = 64.0 * call;
            ASSERT_EQ(render(&flags, &time, 64, 0, nullptr, nullptr), noErr);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(*unit->counted_, 24);
}

// The same with every place taken: changes that give way to a later value of
// their controller or take its place, events due now that take the places of
// values waiting behind later ones, a failed call and the calls that take what
// waited, producers' side and render side alike.
TEST_F(Scheduling, DeliveringWhatWaitsInAFullStoreAllocatesNothing) {
    platform::ScopedConsoleCapture quiet;
    auto midi = unit->scheduleMIDIEventBlock();
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    const std::uint8_t note[] = {0x90, 60, 100};
    // Controller `key` (of cables 0 to 15, then from 16 on for new ones).
    const auto control = [&](std::size_t key, std::uint8_t value, AUEventSampleTime at) {
        const std::uint8_t bytes[] = {std::uint8_t(0xB0 | (key / 128) % 16), std::uint8_t(key % 128), value};
        midi(at, std::uint8_t(key / 2048), 3, bytes);
    };
    *unit->counted_ = 0;
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        for (std::size_t key = 0; key + 600 < kFull; ++key)
            control(key, 1, AUEventSampleTime(1000 + key % 1024));
        for (std::size_t key = 0; key < 600; ++key)  // the last places
            control(key, 2, key % 2 ? AUEventSampleTimeImmediate + AUEventSampleTime(key % 64) : 2000);
        for (std::size_t key = 600; key < 1200; ++key)  // give way, or their values due before them do
            control(key, 3, 1500);
        for (int i = 0; i < 40; ++i)
            midi(AUEventSampleTimeImmediate + i, 0, 3, note);
        for (std::size_t key = 0; key < 40; ++key)
            control(16 * 2048 + key, 4, AUEventSampleTimeImmediate);
        for (int call = 0; call < 80; ++call) {
            AudioUnitRenderActionFlags flags = 0;
            time.mSampleTime = 64.0 * call;
            *unit->status_ = call == 1 ? kAudioUnitErr_NoConnection : noErr;
            const long before = *unit->counted_;
            render(&flags, &time, 64, 0, nullptr, nullptr);
            if (call == 1)
                *unit->counted_ = before;  // they come again
        }
        allocations = counter.count();
    }
    *unit->status_ = noErr;
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(std::uint64_t(*unit->counted_) + unit->scheduledEventsReplaced() + unit->scheduledEventsRefused(),
              kFull + 600 + 40 + 40);
    EXPECT_EQ(unit->scheduledEventsReplaced(), 600u + 40 + 40);
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    platform::RenderMessageQueue::shared().drain();
}

// A store's first render call, drawing on a burst of more changes due at once
// than a call takes, takes no page
// fault: every buffer a call uses is in memory from the store's construction.
// A store before it runs the same path, so that its code and stack are in
// memory as well. Under the thread sanitizer its runtime maps memory of its own
// as a thread runs (the shadow of what the call touches, the thread's trace),
// which no store can have in memory before: there the count says nothing.
TEST_F(Scheduling, TheFirstCallOfABurstTakesNoPageFault) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime takes page faults of its own";
#endif
    const auto burst = [](platform::ScheduledEventStore& store) {
        for (std::size_t i = 0; i < 4 * 16 * 128; ++i) {
            const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 1};
            ASSERT_TRUE(store.scheduleMIDI(AUEventSampleTimeImmediate, std::uint8_t(i / 2048), 3, control));
        }
        ASSERT_TRUE(store.scheduleParameter(AUEventSampleTimeImmediate, 0, 7, 0.5f));
        ASSERT_TRUE(store.scheduleParameter(AUEventSampleTimeImmediate, 64, 7, 0.25f));
    };
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    const auto call = [](platform::ScheduledEventStore& store, AUEventSampleTime start) {
        std::size_t taken = 0;
        for (const AURenderEvent* e = store.take(start, 64); e; e = e->head.next)
            ++taken;
        store.release(start % 128 == 0);  // every other call used none: they come again
        return taken;
    };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    {
        platform::ScheduledEventStore before;
        burst(before);
        for (AUEventSampleTime start = 0; call(before, start) > 0; start += 64) {
        }
    }
    platform::ScheduledEventStore store;
    burst(store);
    const auto faultsBefore = faults();
    const std::size_t taken = call(store, 0);
    EXPECT_EQ(faults() - faultsBefore, 0);
    EXPECT_EQ(taken, platform::ScheduledEventStore::kTakenAtOnce);
    platform::RenderMessageQueue::shared().drain();
}

TEST_F(Scheduling, UnitsWithoutMIDIOrParametersOfferNoBlocks) {
    auto plain = RecordingUnit::create(false);
    EXPECT_FALSE(plain->scheduleMIDIEventBlock());
    EXPECT_FALSE(plain->scheduleParameterBlock());
}

TEST_F(Scheduling, ProducersOnOtherThreadsAgainstTheRenderLoop) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    constexpr int kEach = 3000;
    std::atomic<int> finished{0};
    std::atomic<AUEventSampleTime> now{0};
    auto producer = [&](bool sendMIDI) {
        const std::uint8_t noteOn[] = {0x90, 60, 100};
        for (int i = 0; i < kEach; ++i) {
            const AUEventSampleTime at = now.load() + i % 200;
            if (sendMIDI)
                midi(at, 0, 3, noteOn);
            else
                parameter(at, 0, 7, 0.5f);
        }
        ++finished;
    };
    std::thread a(producer, true), b(producer, false);
    std::size_t delivered = 0;
    bool sorted = true;
    // Once both producers are done, render past the furthest time they could
    // have scheduled (199 frames ahead), so every stored event comes due.
    int callsAfterProducers = 0;
    for (int call = 0; callsAfterProducers < 8; ++call) {
        if (finished.load() == 2)
            ++callsAfterProducers;
        unit->calls_->clear();
        const auto& seen = renderAt(64.0 * call);
        for (std::size_t i = 1; i < seen.size(); ++i)
            sorted = sorted && seen[i - 1].time <= seen[i].time;
        delivered += seen.size();
        now.store(64 * (call + 1));
    }
    a.join();
    b.join();
    EXPECT_TRUE(sorted);
    EXPECT_EQ(delivered + unit->scheduledEventsRefused() + unit->scheduledEventsReplaced(), std::size_t(2 * kEach));
    platform::RenderMessageQueue::shared().drain();
}

// A host's pre-roll: the buffer starts before zero and events are scheduled there.
TEST_F(Scheduling, EventsBeforeZeroArriveInTheBufferThatHoldsThem) {
    auto parameter = unit->scheduleParameterBlock();
    auto midi = unit->scheduleMIDIEventBlock();
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    parameter(-1000, 0, 7, 0.25f);
    midi(-2000, 0, 3, noteOn);  // before the buffer: at its start
    const auto& preRoll = renderAt(-1024, 64);
    ASSERT_EQ(preRoll.size(), 2u);
    EXPECT_EQ(preRoll[0].time, -1024);
    EXPECT_EQ(preRoll[0].type, AURenderEventMIDI);
    EXPECT_EQ(preRoll[1].time, -1000);
    EXPECT_EQ(preRoll[1].value, 0.25f);

    // Long before the immediate window: a past event, applied at once.
    parameter(AUEventSampleTimeImmediate - 5, 0, 7, 0.125f);
    parameter(AUEventSampleTimeImmediate + (AUEventSampleTime(1) << 31), 0, 7, 0.375f);
    const auto& past = renderAt(-960, 64);
    ASSERT_EQ(past.size(), 2u);
    EXPECT_EQ(past[0].time, -960);
    EXPECT_EQ(past[1].time, -960);

    parameter(5, 0, 7, 0.5f);
    const auto& ordinary = renderAt(0, 64);
    ASSERT_EQ(ordinary.size(), 1u);
    EXPECT_EQ(ordinary[0].time, 5);
    EXPECT_EQ(ordinary[0].value, 0.5f);
}

// A full store of events that wait (far ahead of the host's time) blocks no one
// after the host resets or releases the unit: what waited is dropped.
TEST_F(Scheduling, ResetAndDeallocationDropWhatWaits) {
    platform::ScopedConsoleCapture console;
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t control[] = {0xB0, 7, 64};
    auto midi = unit->scheduleMIDIEventBlock();
    for (int drop = 0; drop < 2; ++drop) {
        SCOPED_TRACE(drop == 0 ? "reset" : "deallocation");
        // Notes and one parameter's changes in every place: no place for another note.
        const std::uint8_t note[] = {0x90, 60, 100};
        for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity; ++i) {
            midi(AUEventSampleTime(1) << 40, 0, 3, note);
            parameter(AUEventSampleTime(1) << 40, 0, 7, 0.1f);
        }
        EXPECT_TRUE(renderAt(0).empty());
        const auto refusedBefore = unit->scheduledEventsRefused();
        midi((AUEventSampleTime(1) << 40) + 1, 0, 3, note);
        EXPECT_EQ(unit->scheduledEventsRefused(), refusedBefore + 1);

        if (drop == 0) {
            unit->reset();
        } else {
            unit->deallocateRenderResources();
            ASSERT_TRUE(unit->allocateRenderResources());
        }
        parameter(70, 0, 7, 0.9f);
        midi(AUEventSampleTimeImmediate + 3, 0, 3, control);
        EXPECT_EQ(unit->scheduledEventsRefused(), refusedBefore + 1);
        const auto& seen = renderAt(64);
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].time, 67);
        EXPECT_EQ(seen[0].type, AURenderEventMIDI);
        EXPECT_EQ(seen[1].time, 70);
        EXPECT_EQ(seen[1].value, 0.9f);
        EXPECT_TRUE(renderAt(AUEventSampleTime(1) << 41).empty());
    }
    platform::RenderMessageQueue::shared().drain();
}

// reset() on another thread while the render loop takes its events: each event
// is delivered once at most, and the store is usable afterwards.
TEST_F(Scheduling, ResetRacingTheRenderLoop) {
    auto parameter = unit->scheduleParameterBlock();
    std::atomic<bool> done{false};
    std::thread resetter([&] {
        for (int i = 0; i < 2000; ++i) {
            parameter(AUEventSampleTime(i % 300), 0, 7, float(i));
            unit->reset();
        }
        done = true;
    });
    std::size_t delivered = 0;
    int call = 0;
    const auto renderOnce = [&] {
        unit->calls_->clear();
        delivered += renderAt(64.0 * (call++ % 8)).size();
    };
    while (!done.load())
        renderOnce();
    resetter.join();
    // What the last resets left to the render thread, and what came after them.
    for (int more = 0; more < 10; ++more)
        renderOnce();
    platform::RenderMessageQueue::shared().drain();  // a refusal's report, if any
    EXPECT_LE(delivered + unit->scheduledEventsRefused(), 2000u);
    parameter(3, 0, 7, 0.5f);
    unit->calls_->clear();
    const auto& seen = renderAt(0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].value, 0.5f);
}

namespace {

using ControllerKey = std::tuple<int, int, int>;  // cable, status byte, controller

// The value of each cable's channel and controller that landed last, over all calls.
std::map<ControllerKey, int> lastControllerValues(const std::vector<std::vector<Seen>>& calls) {
    std::map<ControllerKey, int> last;
    for (const auto& call : calls)
        for (const Seen& seen : call)
            if (seen.type == AURenderEventMIDI && seen.bytes.size() == 3 && (seen.bytes[0] & 0xF0) == 0xB0)
                last[{seen.cable, seen.bytes[0], seen.bytes[1]}] = seen.bytes[2];
    return last;
}

} // namespace

// However full the store, of each cable, channel and controller the value due
// last (of one time, the one scheduled last) is the one that lands last: one
// scheduled after a value due later lands before it; while there is room
// neither gives way, and with none the one due first does.
TEST_F(Scheduling, TheLastDueValueOfEachControllerLandsLast) {
    constexpr AUEventSampleTime kLater = 100000;
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    const std::uint8_t note[] = {0x90, 60, 100};
    const struct {
        const char* name;
        std::function<void(Scheduling&, const AUScheduleMIDIEventBlock&)> schedule;
        std::map<ControllerKey, int> last;
        std::uint64_t replaced;
    } cases[] = {
        {"a value in the last place, then a newer one of its time after a render call",
         [&](Scheduling& s, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 midi(kLater, 0, 3, note);
             const std::uint8_t older[] = {0xB0, 24, 10}, newer[] = {0xB0, 24, 99};
             midi(kLater, 0, 3, older);
             s.renderAt(0);
             midi(kLater, 0, 3, newer);  // no place free: the older gives way
             s.renderAt(64);
         },
         {{{0, 0xB0, 24}, 99}},
         1},
        {"a newer value, due before the one in the last place, with places free again",
         [&](Scheduling& s, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 midi(10, 0, 3, note);
             const std::uint8_t older[] = {0xB0, 24, 10}, newer[] = {0xB0, 24, 99};
             midi(kLater + 10, 0, 3, older);
             s.renderAt(0);              // notes land: places free
             midi(kLater, 0, 3, newer);  // lands first, in a free place
         },
         {{{0, 0xB0, 24}, 10}},
         0},
        {"a newer value, due before the one in the last place, with none free",
         [&](Scheduling&, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 midi(kLater, 0, 3, note);
             const std::uint8_t older[] = {0xB0, 24, 10}, newer[] = {0xB0, 24, 99};
             midi(kLater + 10, 0, 3, older);
             midi(kLater + 5, 0, 3, newer);  // gives way to the older, due later
         },
         {{{0, 0xB0, 24}, 10}},
         1},
        {"a burst on cable 1 due after everything that waits, into the last 100 places",
         [&](Scheduling& s, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i + 100 < kFull; ++i)
                 midi(kLater, 0, 3, note);
             s.renderAt(0);
             for (int i = 0; i < 200; ++i) {
                 const std::uint8_t control[] = {0xB1, 7, std::uint8_t(i + 1 == 200 ? 55 : i % 128)};
                 midi(kLater + 1 + i, 1, 3, control);
             }
         },
         {{{1, 0xB1, 7}, 55}},
         100},
        {"one controller's bursts on two cables",
         [&](Scheduling&, const AUScheduleMIDIEventBlock& midi) {
             constexpr int kChanges = 1000;
             for (int i = 0; i < kChanges; ++i) {
                 const bool last = i + 1 == kChanges;
                 const std::uint8_t first[] = {0xB2, 7, std::uint8_t(last ? 31 : (i * 37) % 128)};
                 const std::uint8_t second[] = {0xB2, 7, std::uint8_t(last ? 77 : (i * 53) % 128)};
                 midi(i * 64 / kChanges, 0, 3, first);
                 midi(i * 64 / kChanges, 1, 3, second);
             }
         },
         {{{0, 0xB2, 7}, 31}, {{1, 0xB2, 7}, 77}},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        platform::ScopedConsoleCapture console;
        c.schedule(*this, unit->scheduleMIDIEventBlock());
        renderAt(0);
        for (std::size_t call = 0; call <= kFull / platform::ScheduledEventStore::kTakenAtOnce + 1; ++call)
            renderAt(double(kLater + 64 * AUEventSampleTime(call)));
        EXPECT_EQ(lastControllerValues(*unit->calls_), c.last);
        EXPECT_EQ(unit->scheduledEventsReplaced(), c.replaced);
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        EXPECT_EQ(refusalsSaid(console), 0u);
    }
}

// Events due now, scheduled after as many events due later as the store holds
// and before any render call, still land at their frame: a note and a
// parameter change each take the place of the latest of those waiting, and
// that is said.
TEST_F(Scheduling, EventsDueNowTakeThePlacesOfTheLatestBeforeAnyRenderCall) {
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t later[] = {0x90, 40, 20}, now[] = {0x90, 64, 80};
    for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity; ++i)
        midi(100000, 0, 3, later);
    midi(AUEventSampleTimeImmediate + 5, 0, 3, now);
    parameter(AUEventSampleTimeImmediate + 5, 0, 7, 0.25f);
    const auto& seen = renderAt(64);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].time, 69);
    EXPECT_EQ(seen[0].bytes, std::vector<std::uint8_t>(now, now + 3));
    EXPECT_EQ(seen[1].time, 69);
    EXPECT_EQ(seen[1].value, 0.25f);
    EXPECT_EQ(unit->scheduledEventsRefused(), 2u);
    for (int call = 0; call <= int(platform::ScheduledEventStore::kBurstQuietFrames / 64); ++call)
        renderAt(128 + 64 * call);  // find the burst of refusals over
    EXPECT_EQ(refusalsSaid(console), 2u);
    std::size_t landed = 0;
    for (double start = 99990; !renderAt(start).empty(); start += 64)
        landed += unit->calls_->back().size();
    EXPECT_EQ(landed, platform::ScheduledEventStore::kCapacity - 2);
}

// Every burst of refusals is said, not only the first: in one line with its
// count, once render calls have gone kBurstQuietFrames frames with none new,
// and not before.
TEST_F(Scheduling, EveryBurstOfRefusalsIsSaidOnceOver) {
    platform::RenderMessageQueue::shared().drain();  // what earlier tests left to say
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    const std::uint8_t note[] = {0x90, 60, 100};
    for (int burst = 1; burst <= 2; ++burst) {
        SCOPED_TRACE(burst);
        const std::size_t linesBefore = console.errorLines().size();
        for (std::size_t i = 0; i <= platform::ScheduledEventStore::kCapacity; ++i)
            midi(AUEventSampleTime(1) << 40, 0, 3, note);
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(console.errorLines().size(), linesBefore);
        constexpr auto kQuiet = AUEventSampleTime(platform::ScheduledEventStore::kBurstQuietFrames);
        for (AUEventSampleTime start = 0; start <= kQuiet; start += 64) {  // the first finds them new
            unit->calls_->clear();
            renderAt(double(start));
            platform::RenderMessageQueue::shared().drain();
            EXPECT_EQ(console.errorLines().size(), linesBefore + (start == kQuiet ? 1 : 0)) << start;
        }
    }
    EXPECT_EQ(refusalsSaid(console), unit->scheduledEventsRefused());
}

// Each cable's controllers are their own: with every place taken by later
// notes and the changes, an earlier value of each controller gives way to its
// own later value, never to another cable's, whichever channel and controller
// each names.
TEST_F(Scheduling, EachCableKeepsTheNewestValueOfItsControllers) {
    platform::ScopedConsoleCapture quiet;
    const std::uint8_t note[] = {0x90, 60, 100};
    const struct {
        const char* name;
        std::vector<std::tuple<int, std::uint8_t, std::uint8_t>> changes;  // cable, status, controller
    } cases[] = {
        {"cable 0 then cable 1", {{0, 0xB6, 65}, {1, 0xB1, 0}}},
        {"cable 1 then cable 0", {{1, 0xB1, 0}, {0, 0xB6, 65}}},
        {"cables 0, 2 and 255", {{0, 0xBB, 2}, {2, 0xB0, 0}, {255, 0xB3, 9}, {255, 0xB3, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        auto midi = unit->scheduleMIDIEventBlock();
        for (std::size_t i = 0; i + c.changes.size() < platform::ScheduledEventStore::kCapacity; ++i)
            midi(100000, 0, 3, note);
        std::map<ControllerKey, int> expected;
        int value = 10;
        for (const auto& [cable, status, controller] : c.changes) {
            const std::uint8_t control[] = {status, controller, std::uint8_t(value)};
            midi(100000, std::uint8_t(cable), 3, control);
            expected[{cable, status, controller}] = value++;
        }
        for (const auto& [cable, status, controller] : c.changes) {
            const std::uint8_t earlier[] = {status, controller, 1};
            midi(99000, std::uint8_t(cable), 3, earlier);
        }
        renderAt(0);
        for (std::size_t call = 0; call <= platform::ScheduledEventStore::kCapacity / 1024; ++call)
            renderAt(100000.0 + 64 * double(call));
        EXPECT_EQ(lastControllerValues(*unit->calls_), expected);
        EXPECT_EQ(unit->scheduledEventsReplaced(), c.changes.size());
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        platform::RenderMessageQueue::shared().drain();
    }
}

// The changes of as many controllers as four cables have take the last places
// later notes leave, whichever cables they are on: each lands, none is refused.
TEST_F(Scheduling, ChangesOfFourCablesWorthOfControllersTakeTheLastPlaces) {
    platform::ScopedConsoleCapture quiet;
    constexpr std::size_t kControllers = 4 * 16 * 128;
    const auto spread = [](std::vector<int> cables) {
        std::vector<ControllerKey> keys;
        for (int cable : cables)
            for (int channel = 0; channel < 16; ++channel)
                for (int controller = 0; controller < 128; ++controller)
                    keys.emplace_back(cable, 0xB0 | channel, controller);
        return keys;
    };
    std::vector<ControllerKey> anyCables;  // a fixed draw over all 256 cables
    std::mt19937 random(89);
    std::set<ControllerKey> drawn;
    while (drawn.size() < kControllers)
        drawn.insert({int(random() % 256), int(0xB0 | random() % 16), int(random() % 128)});
    anyCables.assign(drawn.begin(), drawn.end());
    const struct {
        const char* name;
        std::vector<ControllerKey> keys;
    } cases[] = {
        {"cables 0 to 3", spread({0, 1, 2, 3})},
        {"cables 0, 8, 16 and 255", spread({0, 8, 16, 255})},
        {"any cables", anyCables},
    };
    const std::uint8_t note[] = {0x90, 60, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        auto midi = unit->scheduleMIDIEventBlock();
        for (std::size_t i = 0; i + kControllers < platform::ScheduledEventStore::kCapacity; ++i)
            midi(100000, 0, 3, note);
        std::map<ControllerKey, int> expected;
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            const auto& [cable, status, controller] = c.keys[i];
            const std::uint8_t control[] = {std::uint8_t(status), std::uint8_t(controller), std::uint8_t(i % 128)};
            midi(100000, std::uint8_t(cable), 3, control);
            expected[c.keys[i]] = int(i % 128);
        }
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        std::size_t delivered = 0;
        for (std::size_t call = 0; call <= platform::ScheduledEventStore::kCapacity / 1024; ++call)
            delivered += renderAt(100000.0 + 64 * double(call)).size();
        EXPECT_EQ(delivered, platform::ScheduledEventStore::kCapacity);
        EXPECT_EQ(lastControllerValues(*unit->calls_), expected);
        platform::RenderMessageQueue::shared().drain();
    }
}

// Producers on other threads, each with its own controllers on two of eight
// cables, scheduling ahead of a render loop that now and then fails a call:
// every controller ends on the value its producer scheduled last (the model),
// and every event is delivered, replaced or refused exactly once.
TEST_F(Scheduling, EveryControllerOfEveryCableEndsOnItsNewestValue) {
    platform::ScopedConsoleCapture quiet;
    constexpr int kProducers = 4;
    constexpr int kEach = 12000;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    auto midi = unit->scheduleMIDIEventBlock();
    // Far-off notes fill the store first: the changes find it full.
    const std::uint8_t note[] = {0x90, 60, 100};
    for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity; ++i)
        midi(kFar, 0, 3, note);

    std::atomic<AUEventSampleTime> now{0}, latest{0};
    std::atomic<int> finished{0};
    std::vector<std::map<ControllerKey, int>> newest(kProducers);
    const auto producer = [&](int p) {
        std::mt19937 random(std::uint32_t(p + 1));
        std::map<ControllerKey, AUEventSampleTime> lastTime;
        for (int i = 0; i < kEach; ++i) {
            const int cable = p + 4 * int(random() % 2);
            const auto status = std::uint8_t(0xB0 | random() % 16), controller = std::uint8_t(random() % 64);
            const auto value = std::uint8_t(random() % 128);
            const ControllerKey key{cable, status, controller};
            // Each controller's changes in time order, some due at once, some far ahead.
            AUEventSampleTime at = now.load() + AUEventSampleTime(random() % 8 == 0 ? random() % 64 : random() % 6000);
            at = std::max(at, lastTime[key]);
            lastTime[key] = at;
            const std::uint8_t control[] = {status, controller, value};
            midi(at, std::uint8_t(cable), 3, control);
            newest[std::size_t(p)][key] = value;
            AUEventSampleTime seen = latest.load();
            while (seen < at && !latest.compare_exchange_weak(seen, at)) {
            }
        }
        ++finished;
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(producer, p);

    std::size_t delivered = 0;
    const auto renderOnce = [&](double start, bool fail) {
        *unit->status_ = fail ? kAudioUnitErr_NoConnection : noErr;
        const std::size_t seen = renderAt(start).size();
        if (fail)
            unit->calls_->pop_back();  // its events come again
        else
            delivered += seen;
    };
    int call = 0;
    for (int attempt = 0; finished.load() < kProducers || AUEventSampleTime(64 * call) <= latest.load(); ++attempt) {
        const bool fail = attempt % 7 == 3;
        renderOnce(64.0 * call, fail);
        if (!fail)
            now.store(64 * ++call);
    }
    for (auto& thread : producers)
        thread.join();
    *unit->status_ = noErr;
    for (int more = 0; more < 40; ++more)  // the notes, and what waited behind them
        renderOnce(double(kFar + 64 * more), false);

    std::map<ControllerKey, int> expected;
    std::size_t scheduled = platform::ScheduledEventStore::kCapacity;
    for (const auto& model : newest)
        expected.insert(model.begin(), model.end());
    scheduled += std::size_t(kProducers) * kEach;
    const auto last = lastControllerValues(*unit->calls_);
    EXPECT_EQ(last.size(), expected.size());
    std::size_t stale = 0;
    for (const auto& [key, value] : expected) {
        const auto found = last.find(key);
        stale += found == last.end() || found->second != value;
    }
    EXPECT_EQ(stale, 0u) << "of " << expected.size() << " controllers";
    EXPECT_EQ(delivered + unit->scheduledEventsReplaced() + unit->scheduledEventsRefused(), scheduled);
    platform::RenderMessageQueue::shared().drain();
}

// With every place taken, and no value waiting behind a later one of its
// parameter, an event due before those that wait takes the place of the one
// due last (of those due last, the one scheduled last), which is refused;
// everything else arrives at its time.
TEST_F(Scheduling, AnEventDueFirstTakesThePlaceOfTheOneDueLast) {
    platform::ScopedConsoleCapture quiet;
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    constexpr int kDisplaced = int(kFull) - 1, kNow = int(kFull) + 100;
    constexpr AUEventSampleTime kLast = 40000;
    for (const bool parameters : {false, true}) {
        SCOPED_TRACE(parameters ? "parameter changes" : "notes");
        renewUnit();
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        // Each event named by its parameter's value (each its own parameter),
        // or its note's cable, key and velocity.
        const auto schedule = [&](AUEventSampleTime at, int name) {
            const std::uint8_t note[] = {0x90, std::uint8_t(name % 128), std::uint8_t(name / 128 % 128)};
            if (parameters)
                parameter(at, 0, AUParameterAddress(100 + name), float(name));
            else
                midi(at, std::uint8_t(name / 16384), 3, note);
        };
        const auto nameOf = [](const Seen& seen) {
            return seen.type == AURenderEventMIDI ? seen.cable * 16384 + seen.bytes[1] + 128 * seen.bytes[2]
                                                  : int(seen.value);
        };
        // i at 1000 + i, and the last two both at kLast.
        for (std::size_t i = 0; i + 2 < kFull; ++i)
            schedule(AUEventSampleTime(1000 + i), int(i));
        schedule(kLast, kDisplaced - 1);
        schedule(kLast, kDisplaced);  // due last and scheduled last: the one to go
        schedule(AUEventSampleTimeImmediate + 3, kNow);
        EXPECT_EQ(unit->scheduledEventsRefused(), 1u);
        EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);

        const auto& now = renderAt(0);
        ASSERT_EQ(now.size(), 1u);
        EXPECT_EQ(now[0].time, 3);
        EXPECT_EQ(nameOf(now[0]), kNow);
        std::vector<std::pair<AUEventSampleTime, int>> later;
        for (double start = 960; start < double(kLast + 100); start += 64) {
            unit->calls_->clear();
            for (const Seen& seen : renderAt(start))
                later.emplace_back(seen.time, nameOf(seen));
        }
        std::vector<std::pair<AUEventSampleTime, int>> expected;
        for (std::size_t i = 0; i + 2 < kFull; ++i)
            expected.emplace_back(AUEventSampleTime(1000 + i), int(i));
        expected.emplace_back(kLast, kDisplaced - 1);
        EXPECT_EQ(later, expected);
        platform::RenderMessageQueue::shared().drain();
    }
}

// With every place taken, a control change that waits behind a later value of
// its controller gives its place to an event due now (counted and said as
// given way), and the controller still ends on its later value.
TEST_F(Scheduling, AControlChangeBehindALaterValueGivesItsPlaceToAnEventDueNow) {
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    const std::uint8_t note[] = {0x90, 60, 100}, now[] = {0x90, 64, 80}, control[] = {0xB3, 11, 42},
                       later[] = {0xB3, 11, 43};
    for (std::size_t i = 0; i + 2 < platform::ScheduledEventStore::kCapacity; ++i)
        midi(100100, 0, 3, note);
    midi(100010, 2, 3, control);  // waits behind the next: the one to give up its place
    midi(100020, 2, 3, later);
    midi(AUEventSampleTimeImmediate + 5, 0, 3, now);
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    EXPECT_EQ(unit->scheduledEventsReplaced(), 1u);

    const auto& first = renderAt(0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].time, 5);
    EXPECT_EQ(first[0].bytes, std::vector<std::uint8_t>(now, now + 3));
    std::vector<Seen> controls;
    std::size_t notes = 0;
    for (double start = 99990; !renderAt(start).empty(); start += 64)
        for (const Seen& seen : unit->calls_->back())
            if (seen.cable == 2)
                controls.push_back(seen);
            else
                ++notes;
    EXPECT_EQ(notes, platform::ScheduledEventStore::kCapacity - 2);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].time, 100020);
    EXPECT_EQ(controls[0].bytes, std::vector<std::uint8_t>(later, later + 3));
    double quiet = 200000;
    renderUntilBurstsEnd(quiet);
    platform::RenderMessageQueue::shared().drain();
    EXPECT_EQ(test_support::scheduledReplacedSaid(console.errorLines()), std::vector<std::uint64_t>{1});
    EXPECT_EQ(refusalsSaid(console), 0u);
}

// A change due before everything else that waits lands at its time: what waits
// for later does not hold it up, and the value of its controller due later
// still lands after it.
TEST_F(Scheduling, AChangeDueBeforeAllThatWaitsLandsAtItsTime) {
    auto midi = unit->scheduleMIDIEventBlock();
    constexpr std::size_t kNotes = 512;
    // Notes at 5000; a controller's change at 5000, and a newer value of it due at 1000.
    const std::uint8_t note[] = {0x90, 60, 100}, older[] = {0xB4, 0, 1}, newer[] = {0xB4, 0, 2};
    for (std::size_t i = 0; i < kNotes; ++i)
        midi(5000, 0, 3, note);
    midi(5000, 0, 3, older);
    midi(1000, 0, 3, newer);
    EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);

    const auto& due = renderAt(990);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].time, 1000);
    EXPECT_EQ(due[0].bytes, std::vector<std::uint8_t>(newer, newer + 3));
    const auto& later = renderAt(4990);
    ASSERT_EQ(later.size(), kNotes + 1);
    EXPECT_EQ(later.back().time, 5000);
    EXPECT_EQ(later.back().bytes, std::vector<std::uint8_t>(older, older + 3));
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    platform::RenderMessageQueue::shared().drain();
}

// A change with an immediate time, behind notes due at the next buffer's
// start, lands that many frames into the next buffer rendered, or, when it
// could not land there, at the start of the buffer it lands in (never late by
// its offset).
TEST_F(Scheduling, AnImmediateChangeLandsAtItsFrame) {
    constexpr std::size_t kNotes = 512, kOneCall = platform::ScheduledEventStore::kTakenAtOnce - kNotes;
    const std::uint8_t note[] = {0x90, 60, 100};
    const struct {
        const char* name;
        AUEventSampleTime offset;
        std::size_t changes;      // of as many controllers
        bool failFirstCall;
        std::vector<std::pair<std::size_t, AUEventSampleTime>> landings;  // changes a call, at which frame of it
    } cases[] = {
        {"in the next buffer", 20, 1, false, {{1, 20}}},
        {"after a failed call", 20, 1, true, {{1, 0}}},
        {"past the next buffer's end", 100, 1, false, {{0, 0}, {1, 36}}},
        {"more than a call takes", 5, kOneCall + 40, false, {{kOneCall, 5}, {40, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        auto midi = unit->scheduleMIDIEventBlock();
        for (std::size_t i = 0; i < kNotes; ++i)
            midi(AUEventSampleTimeImmediate, 0, 3, note);
        for (std::size_t i = 0; i < c.changes; ++i) {
            const std::uint8_t control[] = {std::uint8_t(0xB0 | i / 128), std::uint8_t(i % 128), 64};
            midi(AUEventSampleTimeImmediate + c.offset, 1, 3, control);
        }
        double start = 6400;
        if (c.failFirstCall) {
            *unit->status_ = kAudioUnitErr_NoConnection;
            renderAt(start);
            *unit->status_ = noErr;
            start += 64;
        }
        for (std::size_t call = 0; call < c.landings.size(); ++call, start += 64) {
            SCOPED_TRACE(call);
            const auto& seen = renderAt(start);
            std::vector<AUEventSampleTime> frames;
            for (const Seen& event : seen)
                if (event.cable == 1)
                    frames.push_back(event.time - AUEventSampleTime(start));
            EXPECT_EQ(frames, std::vector<AUEventSampleTime>(c.landings[call].first, c.landings[call].second));
        }
        EXPECT_TRUE(renderAt(start).empty());
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    }
}

// More control changes due at once than a render call takes (four cables'
// worth, due over one buffer, scheduled in an order unlike their times): they
// land earliest first, each call going on where the last left off, each exactly
// once; one line a burst says how many landed late, and by how much at most.
TEST_F(Scheduling, ChangesDueBeyondWhatACallTakesLandEarliestFirstAndTheDelayIsSaid) {
    constexpr AUAudioFrameCount kFrames = 512;
    constexpr std::size_t kChanges = 4 * 16 * 128;
    platform::RenderMessageQueue::shared().drain();  // what earlier tests left to say
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    std::vector<test_support::LateSaid> lines;
    double start = 0;
    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE(burst);
        std::map<ControllerKey, AUEventSampleTime> due;
        for (std::size_t i = 0; i < kChanges; ++i) {
            const ControllerKey key{int(i / 2048), 0xB0 | int(i / 128 % 16), int(i % 128)};
            const auto at = AUEventSampleTime(start) + AUEventSampleTime((i * 5003) % kChanges * kFrames / kChanges);
            due[key] = at;
            const std::uint8_t control[] = {std::uint8_t(std::get<1>(key)), std::uint8_t(std::get<2>(key)),
                                            std::uint8_t(i % 128)};
            midi(at, std::uint8_t(std::get<0>(key)), 3, control);
        }
        std::vector<AUEventSampleTime> landedDue;  // each change's time, in the order they land
        std::map<ControllerKey, int> landings;
        test_support::LateSaid late{0, 0};
        std::size_t misplaced = 0;
        int calls = 0;
        for (;; start += kFrames) {
            const auto& seen = renderAt(start, kFrames);
            if (seen.empty())
                break;
            ASSERT_LT(++calls, 40);
            for (const Seen& event : seen) {
                const ControllerKey key{event.cable, event.bytes[0], event.bytes[1]};
                const AUEventSampleTime at = due.at(key);
                ++landings[key];
                landedDue.push_back(at);
                misplaced += event.time != std::max(at, AUEventSampleTime(start));
                if (at < AUEventSampleTime(start)) {
                    ++late.events;
                    late.frames = std::max(late.frames, std::uint64_t(AUEventSampleTime(start) - at));
                }
            }
        }
        EXPECT_EQ(landings.size(), kChanges);
        EXPECT_TRUE(std::all_of(landings.begin(), landings.end(), [](const auto& l) { return l.second == 1; }));
        EXPECT_EQ(misplaced, 0u);
        EXPECT_TRUE(std::is_sorted(landedDue.begin(), landedDue.end())) << "not earliest first";
        EXPECT_GT(late.events, 0u);
        lines.push_back(late);
        renderUntilBurstsEnd(start, kFrames);
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(test_support::scheduledLateSaid(console.errorLines()), lines);
    }
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
}

// Changes scheduled ahead, far more than the store has places, through both
// blocks, given in time order, the later half first or shuffled. The model:
// while they fit, every change lands at its frame, those of one frame in the
// order they were given, so each parameter and controller ends on the value due
// last; what does not fit gives way to a value of its own key due no earlier,
// counted and said in one line, and the rest still land at their frames.
TEST_F(Scheduling, ChangesBeyondThePlacesLandAsTheyAreDueWhateverTheOrderGiven) {
    constexpr AUAudioFrameCount kFrames = 512;
    enum class Given { inTimeOrder, laterHalfFirst, shuffled };
    const struct {
        const char* name;
        bool parameters;
        std::size_t keys, each;
        AUEventSampleTime span;  // frames the changes are due over, evenly
        std::size_t together;    // changes due at each of those times
        Given given;
        bool allFit;
    } cases[] = {
        {"128 values on each of 64 parameters", true, 64, 128, 96000, 1, Given::inTimeOrder, true},
        {"1024 control changes on 8 controllers over 2 s, the later half first", false, 8, 128, 96000, 1,
         Given::laterHalfFirst, true},
        {"4089 parameter changes on 29 addresses, two of each at a time, shuffled", true, 29, 141, 96000, 58,
         Given::shuffled, true},
        {"65536 control changes on 8192 controllers over 8.3 s", false, 8192, 8, 398400, 1, Given::inTimeOrder,
         false},
        {"65536 control changes on 8192 controllers over 8.3 s, shuffled", false, 8192, 8, 398400, 1,
         Given::shuffled, false},
    };
    std::mt19937 random(1021);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        const std::size_t total = c.keys * c.each;
        // The i-th change due is for key i % keys, at a time that groups `together` of them.
        const auto dueAt = [&](std::size_t i) {
            return 1000 + AUEventSampleTime(i / c.together * c.together) * c.span / AUEventSampleTime(total);
        };
        std::vector<std::size_t> given(total);  // the changes in the order given
        for (std::size_t i = 0; i < total; ++i)
            given[i] = i;
        if (c.given == Given::laterHalfFirst)
            std::rotate(given.begin(), given.begin() + std::ptrdiff_t(total / 2), given.end());
        if (c.given == Given::shuffled)
            std::shuffle(given.begin(), given.end(), random);
        // What lands when: by time, those of one time as given. Each change's
        // value is its place among its key's, so a key's values land counting up.
        std::vector<std::size_t> landing(total);  // positions in `given`
        for (std::size_t i = 0; i < total; ++i)
            landing[i] = i;
        std::sort(landing.begin(), landing.end(), [&](std::size_t a, std::size_t b) {
            return std::pair(dueAt(given[a]), a) < std::pair(dueAt(given[b]), b);
        });
        using Landing = std::tuple<AUEventSampleTime, std::size_t, int>;  // time, key, value
        std::vector<Landing> model;
        std::vector<int> values(total);  // by position in `given`
        std::vector<int> counted(c.keys, 0);
        for (const std::size_t position : landing) {
            const std::size_t key = given[position] % c.keys;
            values[position] = counted[key]++;
            model.emplace_back(dueAt(given[position]), key, values[position]);
        }
        for (std::size_t position = 0; position < total; ++position) {
            const std::size_t key = given[position] % c.keys;
            const AUEventSampleTime at = dueAt(given[position]);
            if (c.parameters) {
                parameter(at, 0, AUParameterAddress(100 + key), float(values[position]));
            } else {
                const std::uint8_t control[] = {std::uint8_t(0xB0 | key / 128 % 16), std::uint8_t(key % 128),
                                                std::uint8_t(values[position])};
                midi(at, std::uint8_t(key / 2048), 3, control);
            }
        }
        std::vector<Landing> landed;
        for (double start = 0; start < double(1000 + c.span + kFrames); start += kFrames) {
            unit->calls_->clear();
            for (const Seen& seen : renderAt(start, kFrames)) {
                const bool control = seen.type == AURenderEventMIDI;
                const std::size_t key = control ? std::size_t(seen.cable) * 2048 + (seen.bytes[0] & 0x0F) * 128u +
                                                      seen.bytes[1]
                                                : std::size_t(seen.address - 100);
                landed.emplace_back(seen.time, key, control ? seen.bytes[2] : int(seen.value));
            }
        }
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        platform::RenderMessageQueue::shared().drain();
        const auto said = test_support::scheduledReplacedSaid(console.errorLines());
        if (c.allFit) {
            std::size_t differing = 0;
            for (std::size_t i = 0; i < std::min(landed.size(), model.size()); ++i)
                differing += landed[i] != model[i];
            EXPECT_EQ(landed.size(), total);
            EXPECT_EQ(differing, 0u) << "changes not landing where the model has them";
            EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);
            EXPECT_TRUE(said.empty());
            continue;
        }
        // What landed is a part of the model in its order: each change at its
        // frame, no key's values going back, and every key's last value landing.
        const std::set<Landing> modelled(model.begin(), model.end());
        std::vector<int> last(c.keys, -1);
        std::size_t strayed = 0, backwards = 0, stale = 0;
        for (const auto& [time, key, value] : landed) {
            strayed += modelled.count({time, key, value}) == 0;
            backwards += key < c.keys && value <= last[key];
            if (key < c.keys)
                last[key] = value;
        }
        for (std::size_t key = 0; key < c.keys; ++key)
            stale += last[key] != int(c.each - 1);
        EXPECT_EQ(strayed, 0u);
        EXPECT_EQ(backwards, 0u);
        EXPECT_EQ(stale, 0u) << "of " << c.keys;
        EXPECT_EQ(landed.size() + unit->scheduledEventsReplaced(), total);
        EXPECT_GT(unit->scheduledEventsReplaced(), 0u);
        EXPECT_EQ(said, std::vector<std::uint64_t>{unit->scheduledEventsReplaced()});
    }
}

// A controller's or parameter's changes behind notes, due around a call's last
// frame: the call hands out only those due before its end, the next call the
// rest, each at its frame.
TEST_F(Scheduling, ChangesWaitForTheCallThatHoldsTheirTime) {
    const std::uint8_t note[] = {0x90, 60, 100};
    for (const bool parameters : {false, true}) {
        SCOPED_TRACE(parameters ? "parameter changes" : "control changes");
        renewUnit();
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        for (std::size_t i = 0; i < 512; ++i)  // due with the first change
            midi(1062, 1, 3, note);
        const AUEventSampleTime times[] = {1062, 1063, 1064, 1100, 1127, 1128};
        // One controller's or parameter's: they wait side by side, looked at together.
        for (std::size_t i = 0; i < std::size(times); ++i) {
            const std::uint8_t control[] = {0xB0, 7, std::uint8_t(i)};
            if (parameters)
                parameter(times[i], 0, 7, float(i));
            else
                midi(times[i], 0, 3, control);
        }
        const std::vector<std::vector<AUEventSampleTime>> calls = {{}, {1062, 1063}, {1064, 1100, 1127}, {1128}, {}};
        for (std::size_t call = 0; call < calls.size(); ++call) {
            SCOPED_TRACE(call);
            std::vector<AUEventSampleTime> seen;
            for (const Seen& event : renderAt(1000.0 + 64 * (double(call) - 1), 64))
                if (event.type != AURenderEventMIDI || event.cable == 0)
                    seen.push_back(event.time);
            EXPECT_EQ(seen, calls[call]);
        }
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    }
}

// A burst of late landings is said once, when it is over, however many calls it
// spans and however many calls follow; one that goes on is said now and then,
// not at every call.
TEST_F(Scheduling, LateLandingsAreSaidOnceABurst) {
    constexpr AUAudioFrameCount kFrames = 4096;
    constexpr std::size_t kControllers = 4 * 16 * 128;
    unit->deallocateRenderResources();
    unit->setMaximumFramesToRender(kFrames);
    ASSERT_TRUE(unit->allocateRenderResources());
    render = unit->renderBlock();
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    const auto dueAt = [&](AUEventSampleTime at, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 1};
            midi(at, std::uint8_t(i / 2048 % 4), 3, control);
        }
    };
    const auto lines = [&] {
        platform::RenderMessageQueue::shared().drain();
        return test_support::scheduledLateSaid(console.errorLines()).size();
    };
    // Eight calls' worth due at once, then calls with a few changes each, on time.
    dueAt(0, kControllers);
    double start = 0;
    for (int call = 0; call < 40; ++call, start += kFrames) {
        if (call >= 8)
            dueAt(AUEventSampleTime(start) + 10, 3);
        unit->calls_->clear();
        renderAt(start, kFrames);
    }
    EXPECT_EQ(lines(), 1u);
    // A backlog kept up for 48 calls (196608 frames): said every 65536 frames or so.
    for (int call = 0; call < 48; ++call, start += kFrames) {
        dueAt(AUEventSampleTime(start), call == 0 ? kControllers : platform::ScheduledEventStore::kTakenAtOnce);
        unit->calls_->clear();
        renderAt(start, kFrames);
    }
    for (int call = 0; call < 40; ++call, start += kFrames) {
        unit->calls_->clear();
        renderAt(start, kFrames);
    }
    // 55 calls late: one line for each 65536 frames (16 calls) or so and one at the end.
    const std::size_t said = lines();
    EXPECT_GE(said, 1u + 3u);
    EXPECT_LE(said, 1u + 6u);
    std::uint64_t events = 0;
    for (const auto& line : test_support::scheduledLateSaid(console.errorLines()))
        events += line.events;
    EXPECT_EQ(events, unit->scheduledEventsLate());
}

// clear() while a render call holds what it took and every other place is
// taken: the changes scheduled after it take places the clear freed, the first
// of them too, and land; what waited from before the clear does not.
TEST_F(Scheduling, ChangesScheduledAfterAClearDuringACallAllLand) {
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    platform::ScheduledEventStore store;
    const std::uint8_t note[] = {0x90, 60, 100};
    for (std::size_t i = 0; i + 2 < platform::ScheduledEventStore::kCapacity; ++i)
        ASSERT_TRUE(store.scheduleMIDI(0, 0, 3, note));
    ASSERT_TRUE(store.scheduleParameter(40, 0, 7, 0.125f));  // the last places, then cleared
    ASSERT_TRUE(store.scheduleParameter(50, 0, 9, 0.125f));
    std::size_t held = 0;
    for (const AURenderEvent* e = store.take(0, 16); e; e = e->head.next)
        ++held;
    EXPECT_EQ(held, platform::ScheduledEventStore::kTakenAtOnce);
    store.clear();
    // The first two orders after the clear, of one parameter.
    ASSERT_TRUE(store.scheduleParameter(20, 0, 7, 0.25f));
    ASSERT_TRUE(store.scheduleParameter(30, 0, 7, 0.75f));
    store.release(true);
    std::vector<std::pair<AUEventSampleTime, AUValue>> landed;
    for (const AURenderEvent* e = store.take(16, 64); e; e = e->head.next)
        landed.emplace_back(e->head.eventSampleTime, e->parameter.value);
    store.release(true);
    EXPECT_EQ(landed, (std::vector<std::pair<AUEventSampleTime, AUValue>>{{20, 0.25f}, {30, 0.75f}}));
    EXPECT_EQ(store.refusedCount() + store.replacedCount(), 0u);
    platform::RenderMessageQueue::shared().drain();
}

// Beside later notes in some places, one parameter's changes in time order, as
// many as there are places left: all of them land. One more, and exactly one
// gives way: the value due before it.
TEST_F(Scheduling, EveryPlaceLeftServesOneParametersChanges) {
    constexpr std::size_t kNotes = 512;
    constexpr std::size_t kBeside = platform::ScheduledEventStore::kCapacity - kNotes;
    constexpr AUEventSampleTime kFrom = 1000;
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t note[] = {0x90, 60, 100};
    for (std::size_t i = 0; i < kNotes; ++i)
        midi(kFrom + AUEventSampleTime(kBeside) + 10, 0, 3, note);
    for (std::size_t i = 0; i < kBeside; ++i)
        parameter(kFrom + AUEventSampleTime(i), 0, 7, float(i));
    EXPECT_EQ(unit->scheduledEventsReplaced(), 0u) << "at the bound";
    parameter(kFrom + AUEventSampleTime(kBeside), 0, 7, float(kBeside));
    EXPECT_EQ(unit->scheduledEventsReplaced(), 1u) << "one over";
    std::vector<int> values;
    std::size_t notes = 0;
    for (AUEventSampleTime start = 0; start < kFrom + AUEventSampleTime(kBeside) + 64; start += 512) {
        unit->calls_->clear();
        for (const Seen& seen : renderAt(double(start), 512)) {
            if (seen.type == AURenderEventMIDI)
                ++notes;
            else if (seen.time == AUEventSampleTime(kFrom) + AUEventSampleTime(seen.value))
                values.push_back(int(seen.value));
        }
    }
    std::vector<int> expected(kBeside + 1);
    for (std::size_t i = 0; i <= kBeside; ++i)
        expected[i] = int(i);
    expected.erase(expected.end() - 2);
    EXPECT_EQ(values, expected);
    EXPECT_EQ(notes, kNotes);
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
    platform::RenderMessageQueue::shared().drain();
}

// One parameter's changes fill every place later notes leave, given in
// reversed or shuffled order; then places are freed, by render calls that take
// the earliest or by a clear, and as many new changes as were freed fill them
// again, given in the same order. Against the model: with room for all, every
// change lands at its frame, nothing gives way, and the changes a clear
// dropped do not land.
TEST_F(Scheduling, PlacesFreedServeTheNextChangesWhateverTheOrderGiven) {
    constexpr std::size_t kNotes = 512;
    constexpr std::size_t kBeside = platform::ScheduledEventStore::kCapacity - kNotes;
    constexpr AUAudioFrameCount kFrames = 512;
    constexpr std::size_t kFreed = 4 * kFrames;  // four calls' worth, one change a frame
    constexpr AUEventSampleTime kFrom = 1024;
    enum class Given { reversed, shuffled };
    enum class Freed { byRenderCalls, byClear };
    const struct {
        const char* name;
        Given given;
        Freed freed;
    } cases[] = {
        {"reversed, freed by render calls", Given::reversed, Freed::byRenderCalls},
        {"shuffled, freed by render calls", Given::shuffled, Freed::byRenderCalls},
        {"reversed, freed by a clear", Given::reversed, Freed::byClear},
        {"shuffled, freed by a clear", Given::shuffled, Freed::byClear},
    };
    std::mt19937 random(2029);
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScheduledEventStore store;
        const std::size_t total = kBeside + (c.freed == Freed::byClear ? kBeside : kFreed);
        const AUEventSampleTime notesAt = kFrom + AUEventSampleTime(total) + 10;
        const std::uint8_t note[] = {0x90, 60, 100};
        for (std::size_t i = 0; i < kNotes; ++i)
            ASSERT_TRUE(store.scheduleMIDI(notesAt, 0, 3, note));
        // Changes [from, to) of the parameter, one a frame, each valued its frame from kFrom.
        const auto give = [&](std::size_t from, std::size_t to) {
            std::vector<std::size_t> given;
            for (std::size_t i = to; i-- > from;)
                given.push_back(i);
            if (c.given == Given::shuffled)
                std::shuffle(given.begin(), given.end(), random);
            for (const std::size_t i : given)
                ASSERT_TRUE(store.scheduleParameter(kFrom + AUEventSampleTime(i), 0, 7, float(i)));
        };
        using Landing = std::pair<AUEventSampleTime, AUValue>;
        std::vector<Landing> landed;
        AUEventSampleTime start = 0;
        const auto renderUntil = [&](AUEventSampleTime end) {
            for (; start < end; start += kFrames) {
                for (const AURenderEvent* e = store.take(start, kFrames); e; e = e->head.next)
                    if (e->head.eventType == AURenderEventParameter)
                        landed.emplace_back(e->head.eventSampleTime, e->parameter.value);
                store.release(true);
            }
        };
        give(0, kBeside);
        ASSERT_EQ(store.replacedCount(), 0u);
        std::size_t dropped = 0;  // the first changes of the model, which a clear drops
        if (c.freed == Freed::byRenderCalls) {
            renderUntil(kFrom + AUEventSampleTime(kFreed));
            ASSERT_EQ(landed.size(), kFreed);
        } else {
            store.clear();
            dropped = kBeside;
        }
        give(kBeside, total);
        renderUntil(notesAt);
        std::vector<Landing> model;
        for (std::size_t i = dropped; i < total; ++i)
            model.emplace_back(kFrom + AUEventSampleTime(i), float(i));
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(landed.size(), model.size()); ++i)
            differing += landed[i] != model[i];
        EXPECT_EQ(landed.size(), model.size());
        EXPECT_EQ(differing, 0u) << "changes not landing where the model has them";
        EXPECT_EQ(store.replacedCount(), 0u);
        EXPECT_EQ(store.refusedCount(), 0u);
    }
    platform::RenderMessageQueue::shared().drain();
}

namespace {

// An event as a test gives it: a parameter change (its address and value) or,
// at address 0, a note-on (its key the value).
struct Given {
    AUEventSampleTime time;
    AUParameterAddress address;
    int value;
    bool operator==(const Given&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Given& given) {
    if (given.address == 0)
        return out << "note " << given.value << " at " << given.time;
    return out << "parameter " << given.address << " = " << given.value << " at " << given.time;
}

std::vector<Given> operator+(std::vector<Given> first, const std::vector<Given>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// `changes` parameter changes over `parameters` addresses (from 100) in turn,
// `together` at a time, every `every` frames from frame 0, each valued by its
// place among them.
std::vector<Given> automation(std::size_t changes, std::size_t parameters, std::size_t together,
                              AUEventSampleTime every) {
    std::vector<Given> given;
    for (std::size_t i = 0; i < changes; ++i)
        given.push_back({AUEventSampleTime(i / together) * every, AUParameterAddress(100 + i % parameters), int(i)});
    return given;
}

// `count` note-ons (keys from 40) due evenly from `from` to `to`.
std::vector<Given> notesDue(std::size_t count, AUEventSampleTime from, AUEventSampleTime to) {
    std::vector<Given> given;
    for (std::size_t i = 0; i < count; ++i)
        given.push_back({from + (to - from) * AUEventSampleTime(i) / AUEventSampleTime(count), 0, int(40 + i)});
    return given;
}

} // namespace

// Every event waits, in due order, while there is room anywhere: notes
// scheduled after automation that takes many places, and the changes of more
// parameters than a host has. Against the model, every event lands at its
// frame (those of one frame in the order given), and nothing is refused,
// replaced or late.
TEST_F(Scheduling, EveryEventWaitsWhileThereIsRoomAnywhere) {
    constexpr AUAudioFrameCount kFrames = 512;
    const struct {
        const char* name;
        std::vector<Given> given;
    } cases[] = {
        {"511 changes due within 0.1 s, then 10 notes due 0.1 to 1 s later",
         automation(511, 29, 29, 4800 / (511 / 29 + 1)) + notesDue(10, 4800, 48000)},
        {"512 changes due within 0.1 s, then 10 notes",
         automation(512, 29, 29, 4800 / (512 / 29 + 1)) + notesDue(10, 4800, 48000)},
        {"600 changes due within 0.1 s, then 10 notes",
         automation(600, 29, 29, 4800 / (600 / 29 + 1)) + notesDue(10, 4800, 48000)},
        {"one second of automation, 29 parameters every 64 frames, then 10 notes",
         automation(29 * 750, 29, 29, 64) + notesDue(10, 4800, 48000)},
        {"20000 parameters, one change each, one every other frame", automation(20000, 20000, 1, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        AUEventSampleTime last = 0;
        for (const Given& given : c.given) {
            if (given.address == 0) {
                const std::uint8_t note[] = {0x90, std::uint8_t(given.value), 100};
                midi(given.time, 0, 3, note);
            } else {
                parameter(given.time, 0, given.address, float(given.value));
            }
            last = std::max(last, given.time);
        }
        std::vector<Given> model = c.given;
        std::stable_sort(model.begin(), model.end(), [](const Given& a, const Given& b) { return a.time < b.time; });
        std::vector<Given> landed;
        for (AUEventSampleTime start = 0; start <= last; start += kFrames) {
            unit->calls_->clear();
            for (const Seen& seen : renderAt(double(start), kFrames))
                landed.push_back(seen.type == AURenderEventMIDI ? Given{seen.time, 0, seen.bytes[1]}
                                                                : Given{seen.time, seen.address, int(seen.value)});
        }
        std::size_t differing = 0;
        for (std::size_t i = 0; i < std::min(landed.size(), model.size()); ++i)
            differing += landed[i] != model[i];
        EXPECT_EQ(landed.size(), model.size());
        EXPECT_EQ(differing, 0u) << "events not landing where the model has them";
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);
        EXPECT_EQ(unit->scheduledEventsLate(), 0u);
        EXPECT_EQ(refusalsSaid(console), 0u);
    }
}

// With no place free anywhere, of a change and the latest waiting value of its
// parameter or controller, the one due first gives way (of one time, the one
// scheduled first): the key ends on its value due last, the rest lands at its
// frames, and each change that gave way is counted and said in one line.
TEST_F(Scheduling, WithNoPlaceFreeTheChangeDueFirstGivesWay) {
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    // Parameter 7 at 1000 and 2000, parameter 9 at 1500, controller 7 of
    // channel 1 (address 0 here, its value the controller's) at 1200 and 2200;
    // the rest of the places hold notes due far later.
    const std::vector<Given> waiting = {{1000, 7, 0}, {2000, 7, 1}, {1500, 9, 0}, {1200, 0, 0}, {2200, 0, 1}};
    const struct {
        const char* name;
        std::vector<Given> then;
        std::vector<Given> landed;
        std::uint64_t gaveWay;
    } cases[] = {
        {"due after its latest value: that one gives way", {{3000, 7, 2}},
         {{1000, 7, 0}, {1200, 0, 0}, {1500, 9, 0}, {2200, 0, 1}, {3000, 7, 2}}, 1},
        {"due before its latest value: it gives way", {{1800, 7, 2}},
         {{1000, 7, 0}, {1200, 0, 0}, {1500, 9, 0}, {2000, 7, 1}, {2200, 0, 1}}, 1},
        {"due with its latest value, scheduled after it: that one gives way", {{2000, 7, 2}},
         {{1000, 7, 0}, {1200, 0, 0}, {1500, 9, 0}, {2000, 7, 2}, {2200, 0, 1}}, 1},
        {"one after, one before, one after again", {{3000, 7, 2}, {2500, 7, 3}, {4000, 7, 4}},
         {{1000, 7, 0}, {1200, 0, 0}, {1500, 9, 0}, {2200, 0, 1}, {4000, 7, 4}}, 3},
        {"a controller's, due after and before its latest value", {{2300, 0, 2}, {2250, 0, 3}},
         {{1000, 7, 0}, {1200, 0, 0}, {1500, 9, 0}, {2000, 7, 1}, {2300, 0, 2}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        renewUnit();
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        auto midi = unit->scheduleMIDIEventBlock();
        auto parameter = unit->scheduleParameterBlock();
        const auto schedule = [&](const Given& given) {
            const std::uint8_t control[] = {0xB1, 7, std::uint8_t(given.value)};
            if (given.address == 0)
                midi(given.time, 0, 3, control);
            else
                parameter(given.time, 0, given.address, float(given.value));
        };
        const std::uint8_t note[] = {0x90, 60, 100};
        for (std::size_t i = 0; i + waiting.size() < platform::ScheduledEventStore::kCapacity; ++i)
            midi(kFar, 0, 3, note);
        for (const Given& given : waiting)
            schedule(given);
        ASSERT_EQ(unit->scheduledEventsRefused() + unit->scheduledEventsReplaced(), 0u) << "every place taken";
        for (const Given& given : c.then)
            schedule(given);
        std::vector<Given> landed;
        for (AUEventSampleTime start = 0; start < 5000; start += 512) {
            unit->calls_->clear();
            for (const Seen& seen : renderAt(double(start), 512))
                landed.push_back(seen.type == AURenderEventMIDI ? Given{seen.time, 0, seen.bytes[2]}
                                                                : Given{seen.time, seen.address, int(seen.value)});
        }
        EXPECT_EQ(landed, c.landed);
        EXPECT_EQ(unit->scheduledEventsReplaced(), c.gaveWay);
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        EXPECT_EQ(unit->scheduledEventsLate(), 0u);
        double quiet = 5000;
        renderUntilBurstsEnd(quiet, 512);
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(test_support::scheduledReplacedSaid(console.errorLines()), std::vector<std::uint64_t>{c.gaveWay});
    }
}

// With no place free, a schedule call looks at a few places, not at the store:
// every place holds a note due later (given in time order, as a host
// scheduling in order fills the store, reversed or shuffled) and one
// parameter's changes; then notes and changes of other parameters due before
// all of them (each takes the latest's place), changes of that parameter after
// and before its latest value (one gives way), and notes due after all (each
// refused). Each call's places are counted.
TEST_F(Scheduling, AScheduleCallWithNoPlaceFreeLooksAtAFewPlaces) {
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    constexpr std::size_t kChanges = 64;  // of parameter 7, among the notes
    // A few groups of 64 places: the latest's, and what it takes to keep that known.
    constexpr std::uint64_t kFewPlaces = 6 * 64;
    enum class Given { inTimeOrder, reversed, shuffled };
    const struct {
        const char* name;
        Given given;
    } cases[] = {{"in time order", Given::inTimeOrder}, {"reversed", Given::reversed}, {"shuffled", Given::shuffled}};
    std::mt19937 random(4099);
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    const std::uint8_t note[] = {0x90, 60, 100};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScheduledEventStore store;
        std::vector<std::size_t> given(kFull);
        for (std::size_t i = 0; i < kFull; ++i)
            given[i] = i;
        if (c.given == Given::reversed)
            std::reverse(given.begin(), given.end());
        if (c.given == Given::shuffled)
            std::shuffle(given.begin(), given.end(), random);
        constexpr AUEventSampleTime kFrom = 1000000;
        for (const std::size_t i : given) {
            const AUEventSampleTime at = kFrom + AUEventSampleTime(i);
            if (i % (kFull / kChanges) == 1)
                ASSERT_TRUE(store.scheduleParameter(at, 0, 7, float(i)));
            else
                ASSERT_TRUE(store.scheduleMIDI(at, 0, 3, note));
        }
        ASSERT_EQ(store.refusedCount() + store.replacedCount(), 0u) << "every place taken";
        const struct {
            const char* name;
            std::function<void(platform::ScheduledEventStore&, int)> call;
        } calls[] = {
            {"a note due before all", [&](auto& s, int n) { s.scheduleMIDI(AUEventSampleTime(n), 0, 3, note); }},
            {"a change of another parameter due before all",
             [&](auto& s, int n) { s.scheduleParameter(AUEventSampleTime(n), 0, AUParameterAddress(100 + n), 1.0f); }},
            {"a change after its parameter's latest value",
             [&](auto& s, int n) { s.scheduleParameter(kFrom + AUEventSampleTime(kFull + n), 0, 7, 2.0f); }},
            {"a change before its parameter's latest value",
             [&](auto& s, int n) { s.scheduleParameter(kFrom + AUEventSampleTime(n), 0, 7, 3.0f); }},
            {"a note due after all",
             [&](auto& s, int n) { s.scheduleMIDI(kFrom + AUEventSampleTime(2 * kFull + n), 0, 3, note); }},
        };
        for (const auto& kind : calls) {
            SCOPED_TRACE(kind.name);
            std::uint64_t most = 0;
            for (int n = 0; n < 200; ++n) {
                const auto gaveWay = store.refusedCount() + store.replacedCount();
                const auto before = store.placesTouched();
                kind.call(store, n);
                most = std::max(most, store.placesTouched() - before);
                ASSERT_EQ(store.refusedCount() + store.replacedCount(), gaveWay + 1) << "one event gives way";
            }
            EXPECT_LE(most, kFewPlaces) << "places a call looked at, of " << kFull;
        }
    }
    platform::RenderMessageQueue::shared().drain();
}

namespace {

// One kind of overload the store says: how a store is filled for it, what a
// render call of the overload meets (scheduled before it; n: the overload's
// count so far), what the store counts of it and what its console lines said.
struct OverloadKind {
    const char* name;
    std::function<void(platform::ScheduledEventStore&)> fill;
    std::function<void(platform::ScheduledEventStore&, AUEventSampleTime start, int n)> overload;
    std::function<std::uint64_t(const platform::ScheduledEventStore&)> counted;
    std::function<std::vector<std::uint64_t>(const std::vector<std::string>&)> said;
};

std::vector<OverloadKind> overloadKinds() {
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    static const std::uint8_t note[] = {0x90, 60, 100};
    const auto refusalLines = [](const std::vector<std::string>& lines) {
        std::vector<std::uint64_t> counts;
        for (const auto& line : lines)
            if (line.find("Scheduled events are refused") != std::string::npos)
                counts.push_back(std::stoull(line.substr(line.rfind(": ") + 2)));
        return counts;
    };
    const auto lateLines = [](const std::vector<std::string>& lines) {
        std::vector<std::uint64_t> counts;
        for (const auto& said : test_support::scheduledLateSaid(lines))
            counts.push_back(said.events);
        return counts;
    };
    return {
        {"refused: notes due after all that waits",
         [](auto& s) {
             for (std::size_t i = 0; i < kFull; ++i)
                 s.scheduleMIDI(kFar, 0, 3, note);
         },
         [](auto& s, AUEventSampleTime, int) {
             for (int i = 0; i < 3; ++i)
                 s.scheduleMIDI(kFar + 1, 0, 3, note);
         },
         [](const auto& s) { return s.refusedCount(); }, refusalLines},
        {"late: more due at once than a call takes", [](auto&) {},
         [](auto& s, AUEventSampleTime start, int) {
             for (std::size_t i = 0; i < platform::ScheduledEventStore::kTakenAtOnce + 4; ++i)
                 s.scheduleMIDI(start, 0, 3, note);
         },
         [](const auto& s) { return s.lateCount(); }, lateLines},
        {"given way: a parameter's later values",
         [](auto& s) {
             for (std::size_t i = 0; i + 1 < kFull; ++i)
                 s.scheduleMIDI(kFar, 0, 3, note);
             s.scheduleParameter(kFar, 0, 7, 0.0f);
         },
         [](auto& s, AUEventSampleTime, int n) { s.scheduleParameter(kFar + 1 + n, 0, 7, float(n)); },
         [](const auto& s) { return s.replacedCount(); },
         [](const auto& lines) { return test_support::scheduledReplacedSaid(lines); }},
    };
}

// Render calls of 64 frames that quiet overload long enough to end a burst.
constexpr int kQuietCalls = int(platform::ScheduledEventStore::kBurstQuietFrames / 64) + 2;

} // namespace

// Sustained overload is said as every burst is: one line a burst, with its
// count, whether the events were refused, landed late or gave way. Two bursts
// of 100 render calls of 64 frames (6400 frames each), every call meeting the
// overload, each followed by calls without it long enough to end it.
TEST_F(Scheduling, SustainedOverloadIsSaidInOneLineABurst) {
    constexpr int kBurstCalls = 100;
    for (const auto& c : overloadKinds()) {
        SCOPED_TRACE(c.name);
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        platform::ScheduledEventStore store;
        c.fill(store);
        AUEventSampleTime start = 0;
        int n = 0;
        const auto render = [&](bool overloaded) {
            if (overloaded)
                c.overload(store, start, n++);
            for (const AURenderEvent* e = store.take(start, 64); e; e = e->head.next) {
            }
            store.release(true);
            start += 64;
        };
        std::vector<std::uint64_t> bursts;  // each burst's count
        for (int burst = 0; burst < 2; ++burst) {
            const std::uint64_t before = c.counted(store);
            for (int call = 0; call < kBurstCalls; ++call)
                render(true);
            for (int call = 0; call < kQuietCalls; ++call)
                render(false);
            bursts.push_back(c.counted(store) - before);
            ASSERT_GT(bursts.back(), 0u);
        }
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(c.said(console.errorLines()), bursts);
    }
    platform::RenderMessageQueue::shared().drain();
}

// Overload that meets only some render calls is one burst all the same: at
// every k-th call of 64 frames, or from a producer on a clock of its own
// (every 5 ms of audio at 48 kHz, 240 frames, against calls of 64 frames),
// for four audio seconds, a kind is said at most once every kLateSaidEvery
// frames while it lasts, and the rest once it is over; the lines add up to
// what the store counted. Counted in audio, not timed.
TEST_F(Scheduling, OverloadAtSomeCallsIsSaidOnceABurst) {
    constexpr AUEventSampleTime kRate = 48000, kSeconds = 4, kOverloadFrames = kSeconds * kRate;
    const struct {
        const char* name;
        std::function<bool(AUEventSampleTime start)> meets;  // a call from `start` meets the overload
    } patterns[] = {
        {"every call", [](AUEventSampleTime) { return true; }},
        {"every 2nd call", [](AUEventSampleTime start) { return start / 64 % 2 == 0; }},
        {"every 3rd call", [](AUEventSampleTime start) { return start / 64 % 3 == 0; }},
        {"every 8th call", [](AUEventSampleTime start) { return start / 64 % 8 == 0; }},
        {"a producer every 240 frames", [](AUEventSampleTime start) { return (240 - start % 240) % 240 < 64; }},
    };
    // Lines a kind may take while the overload lasts, and the one at its end.
    constexpr std::size_t kMostLines = std::size_t(kOverloadFrames / platform::ScheduledEventStore::kLateSaidEvery) + 1;
    for (const auto& c : overloadKinds()) {
        for (const auto& pattern : patterns) {
            SCOPED_TRACE(std::string(c.name) + ", " + pattern.name);
            platform::RenderMessageQueue::shared().drain();
            platform::ScopedConsoleCapture console;
            auto store = std::make_unique<platform::ScheduledEventStore>();
            c.fill(*store);
            AUEventSampleTime start = 0;
            int n = 0;
            const auto render = [&](bool overloaded) {
                if (overloaded)
                    c.overload(*store, start, n++);
                for (const AURenderEvent* e = store->take(start, 64); e; e = e->head.next) {
                }
                store->release(true);
                start += 64;
            };
            while (start < kOverloadFrames)
                render(pattern.meets(start));
            platform::RenderMessageQueue::shared().drain();
            const std::size_t whileItLasts = c.said(console.errorLines()).size();
            EXPECT_LE(whileItLasts, kMostLines)
                << double(whileItLasts) / double(kSeconds) << " lines an audio second while it lasts";
            for (int call = 0; call < kQuietCalls; ++call)
                render(false);
            platform::RenderMessageQueue::shared().drain();
            const auto said = c.said(console.errorLines());
            EXPECT_EQ(said.size(), whileItLasts + 1) << "the rest said once it is over";
            std::uint64_t total = 0;
            for (const std::uint64_t count : said)
                total += count;
            EXPECT_GT(c.counted(*store), 0u);
            EXPECT_EQ(total, c.counted(*store));
        }
    }
    platform::RenderMessageQueue::shared().drain();
}

namespace {

// The parameter changes that land in render calls of 64 frames from `start`
// until the store is empty (events before a call arrive at its start).
std::vector<AUParameterAddress> changesLanding(platform::ScheduledEventStore& store, AUEventSampleTime start) {
    std::vector<AUParameterAddress> changes;
    for (bool any = true; any; start += 64) {
        any = false;
        for (const AURenderEvent* e = store.take(start, 64); e; e = e->head.next) {
            any = true;
            if (e->head.eventType == AURenderEventParameter)
                changes.push_back(e->parameter.parameterAddress);
        }
        store.release(true);
    }
    return changes;
}

} // namespace

// Of the events due last, the one scheduled last is refused whichever group of
// places holds it: with every place taken, two changes of parameters of their
// own share the latest time, one in the first group of places and one in the
// last, the one scheduled first in either; a note due before all comes.
TEST_F(Scheduling, OfTheEventsDueLastTheOneScheduledLastIsRefusedWhicheverItsGroup) {
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    constexpr AUEventSampleTime kLatest = 100000;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const bool firstInTheFirstGroup : {true, false}) {
        SCOPED_TRACE(firstInTheFirstGroup ? "the one scheduled first in the first group"
                                          : "the one scheduled first in the last group");
        auto store = std::make_unique<platform::ScheduledEventStore>();
        if (firstInTheFirstGroup) {
            ASSERT_TRUE(store->scheduleParameter(kLatest, 0, 1, 1.0f));  // the first place
            for (std::size_t i = 0; i + 2 < kFull; ++i)
                ASSERT_TRUE(store->scheduleMIDI(1000, 0, 3, note));
            ASSERT_TRUE(store->scheduleParameter(kLatest, 0, 2, 2.0f));  // the last place
        } else {
            // The first 65 places are emptied by a call, the last place holds
            // the first change; the places beyond are taken, so the second
            // change takes the first place.
            for (std::size_t i = 0; i < 65; ++i)
                ASSERT_TRUE(store->scheduleMIDI(0, 0, 3, note));
            for (std::size_t i = 0; i + 66 < kFull; ++i)
                ASSERT_TRUE(store->scheduleMIDI(1000, 0, 3, note));
            ASSERT_TRUE(store->scheduleParameter(kLatest, 0, 1, 1.0f));
            std::size_t taken = 0;
            for (const AURenderEvent* e = store->take(0, 64); e; e = e->head.next)
                ++taken;
            store->release(true);
            ASSERT_EQ(taken, 65u);
            for (std::size_t i = 0; i < 64; ++i)
                ASSERT_TRUE(store->scheduleMIDI(1000, 0, 3, note));
            ASSERT_TRUE(store->scheduleParameter(kLatest, 0, 2, 2.0f));
        }
        ASSERT_EQ(store->refusedCount(), 0u);
        EXPECT_TRUE(store->scheduleMIDI(500, 0, 3, note));
        EXPECT_EQ(store->refusedCount(), 1u);
        EXPECT_EQ(changesLanding(*store, kLatest), std::vector<AUParameterAddress>{1});
    }
    platform::RenderMessageQueue::shared().drain();
}

// A place handed to a render call that renders nothing waits again as the
// latest of its group: while the call holds the latest change, the store fills
// with earlier notes and one more, due before all, takes a note's place (its
// group settled meanwhile); once the call gives the change back, a note due
// before all takes the change's place, the latest, and not a note's.
TEST_F(Scheduling, APlaceGivenBackWaitsAsTheLatestOfItsGroup) {
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<platform::ScheduledEventStore>();
    ASSERT_TRUE(store->scheduleParameter(10, 0, 7, 1.0f));
    const AURenderEvent* held = store->take(0, 64);
    ASSERT_NE(held, nullptr);
    for (std::size_t i = 0; i + 1 < kFull; ++i)
        ASSERT_TRUE(store->scheduleMIDI(5, 0, 3, note));
    EXPECT_TRUE(store->scheduleMIDI(1, 0, 3, note));  // a note's place: the change is handed out
    store->release(false);
    EXPECT_TRUE(store->scheduleMIDI(2, 0, 3, note));
    EXPECT_EQ(store->refusedCount(), 2u);
    EXPECT_TRUE(changesLanding(*store, 0).empty()) << "the latest kept while an earlier note was refused";
    platform::RenderMessageQueue::shared().drain();
}

// The buffers of messages over three bytes keep the earliest, as the places
// do: 600 system-exclusive messages due far later (at 2^40 + i), then one due
// at 100, with nearly every place free. The one due at 100 takes the buffer of
// the latest waiting, which is refused as the 88 beyond the buffers are; it
// lands whole in the call that holds its time, the earliest 511 of the 600
// land at theirs, and the line (said by the host's reset that follows) names
// the buffers. Every length from 4 bytes to the longest kept, each after a
// reset of the one unit, each due later than the last.
TEST_F(Scheduling, ALongMessageDueFirstTakesTheBufferOfTheLatestWaiting) {
    using Store = platform::ScheduledEventStore;
    constexpr std::size_t kFarOnes = 600, kKept = Store::kLongMessages - 1;
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture console;
    auto midi = unit->scheduleMIDIEventBlock();
    for (std::size_t length = 4; length <= Store::kMaximumMIDIBytes; ++length) {
        SCOPED_TRACE(std::to_string(length) + " bytes");
        const AUEventSampleTime far = (AUEventSampleTime(1) << 40) + AUEventSampleTime(length) * 1024;
        const std::uint64_t refusedBefore = unit->scheduledEventsRefused();
        for (std::size_t i = 0; i < kFarOnes; ++i)
            midi(far + AUEventSampleTime(i), 0, NSInteger(length), test_support::namedLongMessage(i, length).data());
        const std::vector<std::uint8_t> first = test_support::namedLongMessage(kFarOnes, length);
        midi(100, 0, NSInteger(length), first.data());
        EXPECT_EQ(unit->scheduledEventsRefused() - refusedBefore, kFarOnes - kKept);
        EXPECT_TRUE(renderAt(0).empty());
        const std::vector<Seen> due = renderAt(64);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].time, 100);
        EXPECT_EQ(due[0].type, AURenderEventMIDISysEx);
        EXPECT_EQ(due[0].bytes, first);
        std::vector<std::size_t> landed;
        for (AUEventSampleTime start = far; start < far + 1024; start += 512)
            for (const Seen& seen : renderAt(double(start), 512)) {
                const auto id = test_support::namedLongMessageId(seen.bytes.data(), seen.bytes.size());
                ASSERT_TRUE(id.has_value()) << "a message not whole";
                EXPECT_EQ(seen.time, far + AUEventSampleTime(*id));
                landed.push_back(*id);
            }
        std::vector<std::size_t> earliest(kKept);
        for (std::size_t i = 0; i < kKept; ++i)
            earliest[i] = i;
        EXPECT_EQ(landed, earliest);
        unit->calls_->clear();
        console.sink().clear();
        unit->reset();
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(test_support::scheduledRefusalReasonsSaid(console.errorLines()),
                  (test_support::RefusalsSaid{0, kFarOnes - kKept, 0, kFarOnes - kKept, 1}));
    }
    platform::RenderMessageQueue::shared().drain();
}

namespace {

// Render calls of 64 frames from `start` until every burst the store says is over.
void renderUntilSaid(platform::ScheduledEventStore& store, AUEventSampleTime& start) {
    for (std::uint64_t quiet = 0; quiet <= platform::ScheduledEventStore::kBurstQuietFrames + 128; quiet += 64) {
        for (const AURenderEvent* e = store.take(start, 64); e; e = e->head.next) {
        }
        store.release(true);
        start += 64;
    }
    platform::RenderMessageQueue::shared().drain();
}

} // namespace

// A refusal's line names what ran out (the store's places, or the buffers of
// messages over three bytes) or says the message was wrong, each with its
// count; refusals of several reasons in one burst are one line.
TEST_F(Scheduling, ARefusalsLineNamesTheRoomThatRanOut) {
    using Store = platform::ScheduledEventStore;
    using test_support::RefusalsSaid;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    const std::uint8_t note[] = {0x90, 60, 100};
    const std::vector<std::uint8_t> tooLong(Store::kMaximumMIDIBytes + 1, 0x01);
    const auto fillPlaces = [&](Store& store) {
        for (std::size_t i = 0; i < Store::kCapacity; ++i)
            store.scheduleMIDI(kFar, 0, 3, note);
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(store.scheduleMIDI(kFar + 1, 0, 3, note));
    };
    const auto fillBuffers = [&](Store& store) {
        for (std::size_t i = 0; i < Store::kLongMessages + 2; ++i) {
            const auto message = test_support::namedLongMessage(i, 6);
            EXPECT_EQ(store.scheduleMIDI(kFar + AUEventSampleTime(i), 0, 6, message.data()), i < Store::kLongMessages);
        }
    };
    const auto malformed = [&](Store& store) {
        EXPECT_FALSE(store.scheduleMIDI(0, 0, 0, note));
        EXPECT_FALSE(store.scheduleMIDI(0, 0, tooLong.size(), tooLong.data()));
        EXPECT_FALSE(store.scheduleMIDI(0, 0, 3, nullptr));
    };
    const struct {
        const char* name;
        std::function<void(Store&)> refuse;
        RefusalsSaid said;
    } cases[] = {
        {"the places", fillPlaces, {3, 0, 0, 3, 1}},
        {"the buffers", fillBuffers, {0, 2, 0, 2, 1}},
        {"wrong messages", malformed, {0, 0, 3, 3, 1}},
        {"all three", [&](Store& s) { fillBuffers(s); malformed(s); fillPlaces(s); }, {3, 2, 3, 8, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        auto store = std::make_unique<Store>();
        c.refuse(*store);
        EXPECT_EQ(store->refusedCount(), c.said.total);
        AUEventSampleTime start = 0;
        renderUntilSaid(*store, start);
        EXPECT_EQ(test_support::scheduledRefusalReasonsSaid(console.errorLines()), c.said);
    }
    platform::RenderMessageQueue::shared().drain();
}

// clear() says what is left to say, of every kind: overload met by a few render
// calls, then a clear with no call after it (a host that stops); the lines
// add up to what the store counted.
TEST_F(Scheduling, AClearSaysWhatNoCallSaidYet) {
    for (const auto& c : overloadKinds()) {
        SCOPED_TRACE(c.name);
        platform::RenderMessageQueue::shared().drain();
        platform::ScopedConsoleCapture console;
        auto store = std::make_unique<platform::ScheduledEventStore>();
        c.fill(*store);
        AUEventSampleTime start = 0;
        for (int n = 0; n < 3; ++n, start += 64) {
            c.overload(*store, start, n);
            for (const AURenderEvent* e = store->take(start, 64); e; e = e->head.next) {
            }
            store->release(true);
        }
        platform::RenderMessageQueue::shared().drain();
        ASSERT_TRUE(c.said(console.errorLines()).empty()) << "said before the burst was over";
        store->clear();
        platform::RenderMessageQueue::shared().drain();
        const auto said = c.said(console.errorLines());
        EXPECT_EQ(said.size(), 1u);
        std::uint64_t total = 0;
        for (const std::uint64_t count : said)
            total += count;
        EXPECT_GT(c.counted(*store), 0u);
        EXPECT_EQ(total, c.counted(*store));
    }
    platform::RenderMessageQueue::shared().drain();
}

// A burst is over only after a quiet span of two render calls at least,
// however long one call is: overload, the calls in which its count comes to
// its last (the late ones land a call after), then one quiet call of
// kBurstQuietFrames frames or more says nothing; the next call says the burst.
TEST_F(Scheduling, OneLongQuietCallEndsNoBurst) {
    const std::vector<OverloadKind> kinds = overloadKinds();
    const int callsToItsLast[] = {1, 2, 1};  // refused, late, given way
    ASSERT_EQ(kinds.size(), std::size(callsToItsLast));
    // Quiet calls shorter than kLateSaidEvery: a burst that lasts that long is said as going on.
    for (const AUAudioFrameCount longCall : {AUAudioFrameCount(platform::ScheduledEventStore::kBurstQuietFrames),
                                             AUAudioFrameCount(2 * platform::ScheduledEventStore::kBurstQuietFrames)}) {
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const OverloadKind& c = kinds[k];
            SCOPED_TRACE(std::string(c.name) + ", a quiet call of " + std::to_string(longCall) + " frames");
            platform::RenderMessageQueue::shared().drain();
            platform::ScopedConsoleCapture console;
            auto store = std::make_unique<platform::ScheduledEventStore>();
            c.fill(*store);
            c.overload(*store, 0, 0);
            AUEventSampleTime start = 0;
            const auto render = [&](AUAudioFrameCount frames) {
                for (const AURenderEvent* e = store->take(start, frames); e; e = e->head.next) {
                }
                store->release(true);
                start += frames;
                platform::RenderMessageQueue::shared().drain();
                return c.said(console.errorLines());
            };
            for (int call = 0; call < callsToItsLast[k]; ++call)
                render(64);
            const std::uint64_t counted = c.counted(*store);
            ASSERT_GT(counted, 0u);
            EXPECT_TRUE(render(longCall).empty()) << "over after one quiet call";
            EXPECT_EQ(render(64), std::vector<std::uint64_t>{counted});
            EXPECT_EQ(c.counted(*store), counted);
        }
    }
    platform::RenderMessageQueue::shared().drain();
}

// Events left for want of room are late once, in the call that renders them:
// a call that renders nothing after one that left some hands them out again
// and counts none of them; the call that renders them counts each once.
TEST_F(Scheduling, ACallThatRendersNothingCountsNoneLate) {
    using Store = platform::ScheduledEventStore;
    constexpr std::size_t kLeft = 4;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture console;
    Store store;
    for (std::size_t i = 0; i < Store::kTakenAtOnce + kLeft; ++i)
        ASSERT_TRUE(store.scheduleMIDI(0, 0, 3, note));
    const auto call = [&](AUEventSampleTime start, bool rendered) {
        std::size_t taken = 0;
        for (const AURenderEvent* e = store.take(start, 64); e; e = e->head.next)
            ++taken;
        store.release(rendered);
        return taken;
    };
    EXPECT_EQ(call(0, true), Store::kTakenAtOnce);
    EXPECT_EQ(call(64, false), kLeft) << "handed out, not rendered";
    EXPECT_EQ(call(64, false), kLeft) << "handed out, not rendered";
    EXPECT_EQ(call(64, true), kLeft);
    EXPECT_EQ(store.lateCount(), kLeft);
    AUEventSampleTime start = 128;
    renderUntilSaid(store, start);
    EXPECT_EQ(test_support::scheduledLateSaid(console.errorLines()),
              (std::vector<test_support::LateSaid>{{kLeft, 64}}));
}

// Of values that wait behind later ones of their key, the one due last gives
// way first: with every place taken, a parameter's values at 100, 300 and 500
// (scheduled in every order: the two earlier wait behind 500), then a note due
// now. The value at 300 gives way; 100 and 500 land.
TEST_F(Scheduling, OfTheValuesBehindLaterOnesTheOneDueLastGivesWay) {
    using Store = platform::ScheduledEventStore;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    std::array<AUEventSampleTime, 3> times{100, 300, 500};
    do {
        SCOPED_TRACE("given at " + std::to_string(times[0]) + ", " + std::to_string(times[1]) + ", " +
                     std::to_string(times[2]));
        auto store = std::make_unique<Store>();
        for (std::size_t i = 0; i + 3 < Store::kCapacity; ++i)
            ASSERT_TRUE(store->scheduleMIDI(kFar, 0, 3, note));
        for (const AUEventSampleTime t : times)
            ASSERT_TRUE(store->scheduleParameter(t, 0, 7, float(t)));
        EXPECT_TRUE(store->scheduleMIDI(10, 0, 3, note));
        EXPECT_EQ(store->replacedCount(), 1u);
        EXPECT_EQ(store->refusedCount(), 0u);
        std::vector<AUEventSampleTime> landed;
        for (AUEventSampleTime start = 0; start < 1024; start += 64) {
            for (const AURenderEvent* e = store->take(start, 64); e; e = e->head.next)
                if (e->head.eventType == AURenderEventParameter)
                    landed.push_back(e->head.eventSampleTime);
            store->release(true);
        }
        EXPECT_EQ(landed, (std::vector<AUEventSampleTime>{100, 500}));
    } while (std::next_permutation(times.begin(), times.end()));
    platform::RenderMessageQueue::shared().drain();
}

// An event due after all that ever waited in a full store is refused at once
// only when nothing waits that gives way first: with a value waiting behind a
// later one of its parameter, a note due after all takes that value's place
// (given way), and a change due after all of a parameter with a value
// waiting takes its own key's place; with neither, a note due after all is
// refused.
TEST_F(Scheduling, AnEventDueAfterAllGivesWayToNothingThatGivesWayFirst) {
    using Store = platform::ScheduledEventStore;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    const std::uint8_t note[] = {0x90, 60, 100};
    const struct {
        const char* name;
        std::vector<std::pair<AUEventSampleTime, AUParameterAddress>> changes;  // before the notes fill the rest
        bool noteLast;  // the last call schedules a note (else a change of parameter 7)
        bool kept;
        std::uint64_t refused, replaced;
    } cases[] = {
        {"a value behind a later one of its key, a note after all", {{100, 7}, {200, 7}}, true, true, 0, 1},
        {"a value of its own key, a change after all", {{100, 7}}, false, true, 0, 1},
        {"nothing that gives way, a note after all", {{100, 7}, {100, 9}}, true, false, 1, 0},
    };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_unique<Store>();
        for (const auto& [time, address] : c.changes)
            ASSERT_TRUE(store->scheduleParameter(time, 0, address, 1.0f));
        for (std::size_t i = c.changes.size(); i < Store::kCapacity; ++i)
            ASSERT_TRUE(store->scheduleMIDI(kFar, 0, 3, note));
        const bool answer = c.noteLast ? store->scheduleMIDI(kFar + 1, 0, 3, note)
                                       : store->scheduleParameter(kFar + 1, 0, 7, 2.0f);
        EXPECT_EQ(answer, c.kept);
        EXPECT_EQ(store->refusedCount(), c.refused);
        EXPECT_EQ(store->replacedCount(), c.replaced);
    }
    platform::RenderMessageQueue::shared().drain();
}

// What the buffers of long messages refuse takes nothing of the places: with
// a parameter's value at 100 waiting behind its value at 200 (the one that
// would give way first, were the places full), the buffers filled with
// messages due from 1000, one more comes, due first or after all. The latest
// message is refused; both values land.
TEST_F(Scheduling, AnOverflowOfLongMessagesTakesNoChangeWaitingBehindALaterValue) {
    using Store = platform::ScheduledEventStore;
    constexpr AUEventSampleTime kFar = AUEventSampleTime(1) << 40;
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const AUEventSampleTime overflowing : {AUEventSampleTime(10), kFar}) {
        SCOPED_TRACE("the message beyond the buffers due at " + std::to_string(overflowing));
        auto store = std::make_unique<Store>();
        ASSERT_TRUE(store->scheduleParameter(100, 0, 7, 1.0f));
        ASSERT_TRUE(store->scheduleParameter(200, 0, 7, 2.0f));
        for (std::size_t i = 0; i < Store::kLongMessages; ++i) {
            const auto message = test_support::namedLongMessage(i, 6);
            ASSERT_TRUE(store->scheduleMIDI(1000 + AUEventSampleTime(i), 0, 6, message.data()));
        }
        const auto last = test_support::namedLongMessage(Store::kLongMessages, 6);
        EXPECT_EQ(store->scheduleMIDI(overflowing, 0, 6, last.data()), overflowing < kFar);
        EXPECT_EQ(store->refusedCount(), 1u);
        EXPECT_EQ(store->replacedCount(), 0u);
        std::vector<AUEventSampleTime> changes;
        for (AUEventSampleTime start = 0; start < 1024; start += 64) {
            for (const AURenderEvent* e = store->take(start, 64); e; e = e->head.next)
                if (e->head.eventType == AURenderEventParameter)
                    changes.push_back(e->head.eventSampleTime);
            store->release(true);
        }
        EXPECT_EQ(changes, (std::vector<AUEventSampleTime>{100, 200}));
    }
    platform::RenderMessageQueue::shared().drain();
}

// An immediate event placed in a full room is due at its frame like any other
// event there, its room's latest: with a room full of events due at frame 80,
// the last of them immediate at 100 frames, a render call of frames [0, 64)
// places it at 100; an event due at 90 then takes its place (it is refused)
// rather than be refused at once as due after all. Of the places (notes) and
// of the buffers of long messages alike.
TEST_F(Scheduling, AnImmediateEventPlacedInAFullRoomGivesWayToAnEarlierOne) {
    using Store = platform::ScheduledEventStore;
    const std::uint8_t note[] = {0x90, 60, 100};
    const auto longMessage = test_support::namedLongMessage(1, 6);
    const struct {
        const char* name;
        std::size_t capacity;
        std::size_t length;
        const std::uint8_t* bytes;
    } cases[] = {
        {"the places", Store::kCapacity, 3, note},
        {"the buffers of long messages", Store::kLongMessages, longMessage.size(), longMessage.data()},
    };
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = std::make_unique<Store>();
        for (std::size_t i = 0; i + 1 < c.capacity; ++i)
            ASSERT_TRUE(store->scheduleMIDI(80, 0, c.length, c.bytes));
        ASSERT_TRUE(store->scheduleMIDI(AUEventSampleTimeImmediate + 100, 0, c.length, c.bytes));
        EXPECT_EQ(store->take(0, 64), nullptr);
        store->release(true);
        EXPECT_TRUE(store->scheduleMIDI(90, 0, c.length, c.bytes));
        EXPECT_EQ(store->refusedCount(), 1u);
        std::vector<AUEventSampleTime> notAt80;
        for (bool any = true; any;) {
            any = false;
            for (const AURenderEvent* e = store->take(64, 64); e; e = e->head.next) {
                any = true;
                if (e->head.eventSampleTime != 80)
                    notAt80.push_back(e->head.eventSampleTime);
            }
            store->release(true);
        }
        EXPECT_EQ(notAt80, std::vector<AUEventSampleTime>{90});
    }
    platform::RenderMessageQueue::shared().drain();
}

// A refusal is final: room that a value giving way makes after it serves what
// comes next. With every place taken by notes due at 1000 to 33767, a change of
// a parameter due at 5 waits and the note at 33767 is refused, the latest; a
// change of that parameter due at 10^9 then waits, and the one at 5 gives way
// to it. The notes at 1000 to 33766 and the change at 10^9 land; the note at
// 33767 does not come back.
TEST_F(Scheduling, ARefusedEventStaysLostWhenAnEarlierValueGivesWayAfter) {
    using Store = platform::ScheduledEventStore;
    constexpr AUEventSampleTime kFirstNote = 1000, kLastNote = kFirstNote + AUEventSampleTime(Store::kCapacity) - 1;
    constexpr AUEventSampleTime kLastValue = 1000000000;
    const std::uint8_t note[] = {0x90, 60, 100};
    platform::RenderMessageQueue::shared().drain();
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<Store>();
    for (AUEventSampleTime t = kFirstNote; t <= kLastNote; ++t)
        ASSERT_TRUE(store->scheduleMIDI(t, 0, 3, note));
    EXPECT_TRUE(store->scheduleParameter(5, 0, 7, 1.0f));
    EXPECT_EQ(store->refusedCount(), 1u);
    EXPECT_TRUE(store->scheduleParameter(kLastValue, 0, 7, 2.0f));
    EXPECT_EQ(store->refusedCount(), 1u);
    EXPECT_EQ(store->replacedCount(), 1u);
    std::vector<AUEventSampleTime> notes, changes;
    for (const AUEventSampleTime start : {AUEventSampleTime(0), AUEventSampleTime(kLastValue)})
        for (AUEventSampleTime at = start; at < start + 2 * kLastNote; at += AUEventSampleTime(Store::kTakenAtOnce)) {
            for (const AURenderEvent* e = store->take(at, AUAudioFrameCount(Store::kTakenAtOnce)); e; e = e->head.next)
                (e->head.eventType == AURenderEventParameter ? changes : notes).push_back(e->head.eventSampleTime);
            store->release(true);
        }
    EXPECT_EQ(changes, std::vector<AUEventSampleTime>{kLastValue});
    std::vector<AUEventSampleTime> kept;
    for (AUEventSampleTime t = kFirstNote; t < kLastNote; ++t)
        kept.push_back(t);
    EXPECT_EQ(notes, kept);
    platform::RenderMessageQueue::shared().drain();
}
