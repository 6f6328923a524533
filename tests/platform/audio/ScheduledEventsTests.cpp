#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScheduledRefusals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <map>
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
    const std::vector<Seen>& renderAt(double sampleTime, AUAudioFrameCount frames = 64) {
        time.mSampleTime = sampleTime;
        AudioUnitRenderActionFlags flags = 0;
        EXPECT_EQ(render(&flags, &time, frames, 0, nullptr, nullptr), *unit->status_);
        return unit->calls_->back();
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
    platform::ScopedConsoleCapture console;
    auto parameter = unit->scheduleParameterBlock();
    const std::size_t extra = 3;
    for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity + extra; ++i)
        parameter(AUEventSampleTime(i), 0, 7, 0.1f);
    EXPECT_EQ(unit->scheduledEventsRefused(), extra);
    platform::RenderMessageQueue::shared().drain();
    // The first refusal is said at once, the rest of the burst with the next render call.
    ASSERT_EQ(console.errorLines().size(), 1u);

    // Nothing kept is lost: the events come out buffer by buffer.
    std::size_t delivered = 0;
    for (int call = 0; call < 9; ++call)
        delivered += renderAt(64.0 * call).size();
    EXPECT_EQ(delivered, platform::ScheduledEventStore::kCapacity);
    parameter(0, 0, 7, 0.2f);  // room again
    EXPECT_EQ(renderAt(1000).size(), 1u);
    EXPECT_EQ(unit->scheduledEventsRefused(), extra);
    EXPECT_EQ(refusalsSaid(console), extra);
    EXPECT_EQ(console.errorLines().size(), 2u) << "one line a burst and render call, not one an event";
}

// Events waiting for a later time, as many as the store keeps, do not hold up
// one due now: the latest of them gives up its place, and says so.
TEST_F(Scheduling, AnEventDueNowIsDeliveredWhateverWaitsForLater) {
    const AUEventSampleTime laterTimes[] = {100000, std::numeric_limits<AUEventSampleTime>::max()};
    for (const AUEventSampleTime later : laterTimes) {
        SCOPED_TRACE(later);
        auto fresh = RecordingUnit::create(true);
        ASSERT_TRUE(fresh->allocateRenderResources());
        unit = fresh;
        render = unit->renderBlock();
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
        EXPECT_EQ(refusalsSaid(console), 2u);
        if (later == 100000) {
            EXPECT_EQ(renderAt(99990, 64).size(), platform::ScheduledEventStore::kCapacity - 2);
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

// Bursts of one controller's changes larger than the store: the last value of
// the controller arrives in the buffer it was scheduled for, and the changes
// left out are counted as replaced.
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
        const auto& seen = renderAt(start);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().bytes, (std::vector<std::uint8_t>{0xB2, 7, burst.last}));
        EXPECT_TRUE(renderAt(start + 64).empty());
        start += 128;
    }
    EXPECT_EQ(refusalsSaid(console), unit->scheduledEventsRefused());
    EXPECT_GT(unit->scheduledEventsReplaced(), 0u);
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
    EXPECT_EQ(delivered + unit->scheduledEventsRefused(), std::size_t(2 * kEach));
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
        // 512 wait in the store, 512 more in its intake: nothing more fits.
        for (std::size_t i = 0; i < 2 * platform::ScheduledEventStore::kCapacity; ++i) {
            parameter(AUEventSampleTime(1) << 40, 0, 7, 0.1f);
            if (i + 1 == platform::ScheduledEventStore::kCapacity) {
                EXPECT_TRUE(renderAt(0).empty());
            }
        }
        const auto refusedBefore = unit->scheduledEventsRefused();
        parameter(70, 0, 7, 0.9f);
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

// However full the store, of each cable, channel and controller the value
// scheduled last is the one that lands last: a change with no place waits as
// its controller's newest value, and the one it replaces is not refused.
TEST_F(Scheduling, TheNewestValueOfEachControllerLandsLast) {
    constexpr AUEventSampleTime kLater = 100000;
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    const std::uint8_t note[] = {0x90, 60, 100};
    const struct {
        const char* name;
        std::function<void(Scheduling&, const AUScheduleMIDIEventBlock&)> schedule;
        std::map<ControllerKey, int> last;
        std::uint64_t replaced;
    } cases[] = {
        {"a value that waited for a place, then a newer one after a render call",
         [&](Scheduling& s, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i < kFull; ++i)
                 midi(kLater, 0, 3, note);
             const std::uint8_t older[] = {0xB0, 24, 10}, newer[] = {0xB0, 24, 99};
             midi(kLater, 0, 3, older);
             s.renderAt(0);
             midi(kLater, 0, 3, newer);
             s.renderAt(64);
         },
         {{{0, 0xB0, 24}, 99}},
         1},
        {"a burst on cable 1 due after everything that waits",
         [&](Scheduling& s, const AUScheduleMIDIEventBlock& midi) {
             for (std::size_t i = 0; i < kFull; ++i)
                 midi(kLater, 0, 3, note);
             s.renderAt(0);
             for (int i = 0; i < 200; ++i) {
                 const std::uint8_t control[] = {0xB1, 7, std::uint8_t(i + 1 == 200 ? 55 : i % 128)};
                 midi(kLater + 1 + i, 1, 3, control);
             }
         },
         {{{1, 0xB1, 7}, 55}},
         199},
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
         2 * 1000 - kFull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit = RecordingUnit::create(true);
        ASSERT_TRUE(unit->allocateRenderResources());
        render = unit->renderBlock();
        platform::ScopedConsoleCapture console;
        c.schedule(*this, unit->scheduleMIDIEventBlock());
        renderAt(0);
        for (int call = 0; call < 6; ++call)
            renderAt(double(kLater + 64 * call));
        EXPECT_EQ(lastControllerValues(*unit->calls_), c.last);
        EXPECT_EQ(unit->scheduledEventsReplaced(), c.replaced);
        EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
        EXPECT_EQ(refusalsSaid(console), 0u);
    }
}

// Events due now, scheduled after as many events due later as the store holds
// and before any render call, still land at their frame: the latest of those
// waiting give up their places, and that is said.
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
    EXPECT_EQ(refusalsSaid(console), 2u);
    EXPECT_EQ(renderAt(99990).size(), platform::ScheduledEventStore::kCapacity - 2);
}

// The first refusal of every burst is said at once, not only the first burst's;
// the rest of a burst with the next render call.
TEST_F(Scheduling, EveryBurstOfRefusalsIsSaidAtOnce) {
    platform::RenderMessageQueue::shared().drain();  // what earlier tests left to say
    platform::ScopedConsoleCapture console;
    auto parameter = unit->scheduleParameterBlock();
    for (int burst = 1; burst <= 2; ++burst) {
        SCOPED_TRACE(burst);
        const std::size_t linesBefore = console.errorLines().size();
        for (std::size_t i = 0; i <= platform::ScheduledEventStore::kCapacity; ++i)
            parameter(AUEventSampleTime(1) << 40, 0, 7, 0.1f);
        platform::RenderMessageQueue::shared().drain();
        EXPECT_EQ(console.errorLines().size(), linesBefore + 1);
        renderAt(0);
        renderAt(64);
    }
    EXPECT_EQ(refusalsSaid(console), unit->scheduledEventsRefused());
}
