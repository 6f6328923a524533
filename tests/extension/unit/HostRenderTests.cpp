#include "tests/extension/unit/UnitTestSupport.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ScheduledRefusals.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using namespace unit_test;

namespace {

// A message the unit sent to its MIDI output.
struct Sent {
    AUEventSampleTime time;
    std::array<std::uint8_t, 3> bytes;
    bool operator==(const Sent&) const = default;
};

// The unit made through the registry and rendered the way a host does: through
// renderBlock(), with events scheduled through its public blocks.
struct HostRender : UnitFixture {
    StereoBuffers buffers{512};
    AURenderBlock block;
    AudioTimeStamp time{};
    std::vector<Sent> sent;

    void SetUp() override {
        UnitFixture::SetUp();
        NSError error;
        unit = std::dynamic_pointer_cast<Unit>(AUAudioUnit::instantiate(Unit::kComponentDescription, 0, &error));
        ASSERT_NE(unit, nullptr) << error.description();
        sent.reserve(4096);  // recording allocates nothing on the render thread
        unit->setMIDIOutputEventBlock([this](AUEventSampleTime at, std::uint8_t, NSInteger length,
                                             const std::uint8_t* bytes) {
            Sent message{at, {}};
            std::copy_n(bytes, std::min<NSInteger>(length, 3), message.bytes.begin());
            if (sent.size() < sent.capacity())
                sent.push_back(message);
            return noErr;
        });
        ASSERT_TRUE(unit->allocateRenderResources());
        block = unit->renderBlock();
        settle();
    }
    void TearDown() override {
        block = nullptr;
        unit->deallocateRenderResources();
        UnitFixture::TearDown();
    }
    OSStatus render(AUAudioFrameCount frames = 512) {
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = block(&flags, &time, frames, 0, buffers.out(frames), &buffers.pull);
        time.mSampleTime += frames;
        return status;
    }
    // A call with the host's own output list, at the same time as the next.
    OSStatus renderInto(AudioBufferList* output, AUAudioFrameCount frames = 512, NSInteger bus = 0) {
        AudioUnitRenderActionFlags flags = 0;
        return block(&flags, &time, frames, bus, output, &buffers.pull);
    }
    AUValue kernelValue(AUParameterAddress address) const {
        return unit->kernelAdapter()->getParameterEx(SInt32(address));
    }
    void fill(float level) {
        for (std::size_t i = 0; i < buffers.inLeft.size(); ++i)
            buffers.inLeft[i] = buffers.inRight[i] = level * std::sin(0.05f * float(i));
    }
    bool silent() const {
        for (std::size_t i = 0; i < buffers.outLeft.size(); ++i)
            if (buffers.outLeft[i] != 0.0f || buffers.outRight[i] != 0.0f)
                return false;
        return true;
    }
};

} // namespace

TEST_F(HostRender, AResetClearsWhatTheEffectHoldsAtTheNextRenderCall) {
    unit->setParameter(kChorusFeedback, 0.9f);
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset);
        fill(0.5f);
        for (int call = 0; call < 4; ++call)
            ASSERT_EQ(render(), noErr);
        if (reset)
            unit->reset();
        fill(0.0f);
        ASSERT_EQ(render(), noErr);
        // Without a reset the delay lines still ring into the silence.
        EXPECT_EQ(silent(), reset);
    }
    drainedLines();
}

TEST_F(HostRender, ARenderCallDeliveringScheduledEventsAllocatesNothing) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t control[] = {0xB0, 14, 90};
    const std::uint8_t note[] = {0x90, 64, 80};
    ASSERT_EQ(render(), noErr);  // first call: lazily built state of the libraries
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        for (int call = 1; call < 8; ++call) {
            const auto start = AUEventSampleTime(time.mSampleTime);
            midi(start + 10, 0, 3, control);
            midi(start + 200, 0, 3, note);
            parameter(start + 100, 32, kChorusDepth, 0.4f);
            ASSERT_EQ(render(), noErr);
        }
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    drainedLines();
}

// With the main loop held up, every controller change still reaches its
// parameter, however much trace text the render calls leave behind.
TEST_F(HostRender, ControllerChangesAreNotLostBehindConsoleText) {
    auto midi = unit->scheduleMIDIEventBlock();
    const std::uint8_t first[] = {0xB0, 13, 1};
    midi(0, 0, 3, first);
    ASSERT_EQ(render(64), noErr);
    drainedLines();
    const std::size_t writesPerChange = kernelWrites(kFrequencySplitLP);
    ASSERT_GT(writesPerChange, 0u);
    settle();

    constexpr int kChanges = 1000;
    for (int change = 0; change < kChanges; ++change) {
        const std::uint8_t control[] = {0xB0, 13, std::uint8_t(change % 128)};
        midi(AUEventSampleTime(time.mSampleTime), 0, 3, control);
        ASSERT_EQ(render(64), noErr);
        // More render-thread text than the queue holds, between the hand-offs.
        platform::RenderThreadScope renderThread;
        for (int line = 0; line < 4; ++line)
            platform::Console::writeLine("render-thread trace");
    }
    drainedLines();
    // The main thread ran once after the burst: the last value is mapped, once.
    EXPECT_EQ(kernelWrites(kFrequencySplitLP), writesPerChange);
    EXPECT_EQ(unit->getParameter(kFrequencySplitLP), float((kChanges - 1) % 128) / 127.0f);
}

// Resets, parameter writes and scheduled events from other threads while the
// render loop runs: clean under ThreadSanitizer.
TEST_F(HostRender, ResetsParametersAndScheduledEventsAgainstTheRenderLoop) {
    fill(0.5f);
    unit->setParameter(kFinalLimiter, 1.0f);
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    std::atomic<bool> done{false};
    std::atomic<AUEventSampleTime> now{0};
    std::thread renderer([&] {
        for (int call = 0; call < 400; ++call) {
            EXPECT_EQ(render(), noErr);
            now.store(AUEventSampleTime(time.mSampleTime));
        }
        done = true;
    });
    std::thread controls([&] {
        for (int i = 0; !done; ++i) {
            unit->setParameter(SInt32(7 + i % 10), float(i % 100) / 100.0f);
            if (i % 20 == 0)
                unit->reset();
        }
    });
    std::thread scheduler([&] {
        std::vector<std::uint8_t> sysex(200, 0x22);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        for (int i = 0; !done; ++i) {
            const std::uint8_t control[] = {0xB0, std::uint8_t(13 + i % 12), std::uint8_t(i % 128)};
            midi(now.load() + i % 700, 0, 3, control);
            midi(now.load() + i % 300, 0, NSInteger(sysex.size()), sysex.data());
            parameter(now.load() + i % 500, std::uint32_t(i % 3) * 16, AUParameterAddress(7 + i % 10), 0.5f);
            std::this_thread::yield();
        }
    });
    while (!done) {
        platform::RunLoop::main().drain();
        std::this_thread::yield();
    }
    renderer.join();
    controls.join();
    scheduler.join();
    drainedLines();
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(buffers.outLeft[i]) && std::isfinite(buffers.outRight[i]));
}

// However many events wait for later, a note and a gain change scheduled for now
// arrive at their frame; with every place taken, each takes the place of the
// latest of those waiting, and the console says so.
TEST_F(HostRender, AnEventDueNowArrivesWhateverWaitsForLater) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    const std::uint8_t later[] = {0x90, 40, 20};
    const std::uint8_t now[] = {0x90, 64, 80};
    const AUEventSampleTime laterTimes[] = {100000, std::numeric_limits<AUEventSampleTime>::max()};
    for (const AUEventSampleTime ahead : laterTimes) {
        SCOPED_TRACE(ahead);
        unit->reset();
        settle();  // forgets the lines so far
        sent.clear();
        const auto refusedAtStart = unit->scheduledEventsRefused();
        const auto start = AUEventSampleTime(time.mSampleTime);
        for (std::size_t i = 0; i < platform::ScheduledEventStore::kCapacity; ++i)
            midi(ahead == 100000 ? start + ahead : ahead, 0, 3, later);
        ASSERT_EQ(render(), noErr);
        const float gain = ahead == 100000 ? 0.25f : 0.75f;
        midi(AUEventSampleTimeImmediate + 5, 0, 3, now);
        parameter(AUEventSampleTimeImmediate + 5, 0, kVolumeOut, gain);
        ASSERT_EQ(render(), noErr);
        EXPECT_EQ(sent, (std::vector<Sent>{{AUEventSampleTimeImmediate + 5, {0x90, 64, 80}}}));
        EXPECT_EQ(kernelValue(kVolumeOut), gain);
        EXPECT_EQ(unit->scheduledEventsRefused(), refusedAtStart + 2);
        for (AUEventSampleTime quiet = 0; quiet < AUEventSampleTime(platform::ScheduledEventStore::kBurstQuietFrames) + 1024;
             quiet += 512)
            ASSERT_EQ(render(), noErr);  // find the burst of refusals over
        platform::RunLoop::main().drain();
        EXPECT_EQ(test_support::scheduledRefusalsSaid(console.errorLines()), 2u);
    }
}

// A call that renders nothing, or fails, neither sends nor applies the events
// due in it: the next call that renders does, once.
TEST_F(HostRender, ACallThatRendersNothingLeavesItsEventsToTheNext) {
    auto midi = unit->scheduleMIDIEventBlock();
    auto parameter = unit->scheduleParameterBlock();
    std::vector<float> third(512);
    AudioBufferListOwner one(1), three(3);
    one->mBuffers[0] = {1, UInt32(512 * sizeof(float)), buffers.outLeft.data()};
    for (UInt32 b = 0; b < 3; ++b)
        three->mBuffers[b] = {1, UInt32(512 * sizeof(float)), b == 0 ? buffers.outLeft.data()
                                                               : b == 1 ? buffers.outRight.data()
                                                                        : third.data()};
    const struct {
        const char* name;
        AUAudioFrameCount frames;
        AudioBufferList* output;  // null: none; else this list
        bool useFixtureOutput;
        OSStatus pull;
        OSStatus expected;
    } calls[] = {
        {"no frames", 0, nullptr, true, noErr, noErr},
        {"a failing pull", 512, nullptr, true, kAudioUnitErr_NoConnection, kAudioUnitErr_NoConnection},
        {"no output list", 512, nullptr, false, noErr, kAudio_ParamError},
        {"one output buffer", 512, one.list(), false, noErr, kAudio_ParamError},
        {"three output buffers", 512, three.list(), false, noErr, kAudio_ParamError},
    };
    for (float limiterValue : {0.0f, 1.0f}) {
        unit->setParameter(kFinalLimiter, limiterValue);
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(call.name) + (limiterValue > 0 ? ", limiter on" : ", limiter off"));
            settle();
            sent.clear();
            const std::uint8_t note[] = {0x90, 61, 70};
            const float gain = kernelValue(kVolumeOut) == 0.25f ? 0.5f : 0.25f;
            midi(AUEventSampleTimeImmediate + 5, 0, 3, note);
            parameter(AUEventSampleTimeImmediate + 5, 0, kVolumeOut, gain);
            buffers.pullStatus = call.pull;
            AudioBufferList* output = call.useFixtureOutput ? buffers.out(call.frames) : call.output;
            EXPECT_EQ(renderInto(output, call.frames), call.expected);
            EXPECT_TRUE(sent.empty());
            EXPECT_NE(kernelValue(kVolumeOut), gain);
            buffers.pullStatus = noErr;

            ASSERT_EQ(render(), noErr);
            EXPECT_EQ(sent, (std::vector<Sent>{{AUEventSampleTimeImmediate + 5, {0x90, 61, 70}}}));
            EXPECT_EQ(kernelValue(kVolumeOut), gain);
            ASSERT_EQ(render(), noErr);
            EXPECT_EQ(sent.size(), 1u) << "sent once";
        }
    }
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
}

namespace {

struct Levels {
    float peak = 0.0f;
    float step = 0.0f;  // the largest difference of neighbouring samples
};

// Both channels' frames [from, to).
Levels levelsOf(const SineHost& host, std::size_t from, std::size_t to) {
    Levels levels;
    for (const auto& channel : host.out)
        for (std::size_t i = std::max<std::size_t>(from, 1); i < to; ++i) {
            levels.peak = std::max(levels.peak, std::fabs(channel[i]));
            levels.step = std::max(levels.step, std::fabs(channel[i] - channel[i - 1]));
        }
    return levels;
}

} // namespace

// With the limiter on, a hot effect crossfades into the dry input over the bypass
// fade with no peak above the louder steady level and no step larger than a
// steady one; when the effect comes back, the limiter starts fresh rather than
// turning down a quieter sound by what it held before.
TEST_F(HostRender, BypassTakesTheLimiterAlongAndTheEffectComesBackToAFreshLimiter) {
    auto instantiate = [] {
        return std::dynamic_pointer_cast<Unit>(AUAudioUnit::instantiate(Unit::kComponentDescription));
    };
    SineHost limited(instantiate()), open(instantiate());
    ASSERT_TRUE(limited.unit && open.unit);
    limited.unit->setParameter(kFinalLimiter, 1.0f);
    open.unit->setParameter(kFinalLimiter, 0.0f);  // the effect as the limiter is given it
    for (SineHost* host : {&limited, &open}) {
        host->unit->setParameter(kVolumeOut, 2.0f);
        host->render(40);
    }
    const std::size_t switched = limited.frames();
    const Levels before = levelsOf(limited, switched - 8192, switched);
    const float hotPeak = levelsOf(open, switched - 8192, switched).peak;
    ASSERT_GT(hotPeak, 1.2f) << "a hot effect";

    for (SineHost* host : {&limited, &open}) {
        host->unit->setShouldBypassEffect(true);
        host->render(40);
    }
    const Levels after = levelsOf(limited, limited.frames() - 8192, limited.frames());
    const Levels crossing = levelsOf(limited, switched, switched + 2048);
    EXPECT_LE(crossing.peak, std::max(before.peak, after.peak) + 1e-4f);
    EXPECT_LE(crossing.step, std::max(before.step, after.step) * 1.1f);

    // Back from the bypass with a quieter input, the effect at 0.9 of full scale:
    // the limiter has nothing to turn down, only its pre-gain of -0.01 dB applies.
    for (SineHost* host : {&limited, &open}) {
        host->level *= 0.9f / hotPeak;
        host->unit->setShouldBypassEffect(false);
        host->render(20);
    }
    const std::size_t back = switched + 40 * 512;
    ASSERT_LT(levelsOf(open, back, open.frames()).peak, 1.0f);
    const float preGain = float(std::pow(10.0, -0.01 / 20.0));
    float largest = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = back + 1024; i < limited.frames(); ++i)
            largest = std::max(largest, std::fabs(limited.out[c][i] - preGain * open.out[c][i]));
    EXPECT_LT(largest, 1e-5f) << "turned down after the fade";
    drainedLines();
}

// An output buffer without data is rendered into a buffer of the unit's own, as
// when both lack it; a buffer too small for the frames, or an output bus the
// unit lacks, is refused and left as it was.
TEST_F(HostRender, OutputBuffersAreRenderedInPlaceOrRefused) {
    fill(0.5f);
    auto twin = std::dynamic_pointer_cast<Unit>(AUAudioUnit::instantiate(Unit::kComponentDescription));
    ASSERT_NE(twin, nullptr);
    ASSERT_TRUE(twin->allocateRenderResources());
    auto twinBlock = twin->renderBlock();
    StereoBuffers expected(512);
    expected.inLeft = buffers.inLeft;
    expected.inRight = buffers.inRight;
    for (int call = 0; call < 3; ++call) {
        AudioUnitRenderActionFlags flags = 0;
        ASSERT_EQ(twinBlock(&flags, &time, 512, 0, expected.out(512), &expected.pull), noErr);
        AudioBufferList* output = buffers.out(512);
        output->mBuffers[1].mData = nullptr;
        ASSERT_EQ(renderInto(output), noErr);
        ASSERT_NE(output->mBuffers[1].mData, nullptr);
        const auto* right = static_cast<const float*>(output->mBuffers[1].mData);
        for (std::size_t i = 0; i < 512; ++i) {
            ASSERT_EQ(buffers.outLeft[i], expected.outLeft[i]) << "call " << call << ", frame " << i;
            ASSERT_EQ(right[i], expected.outRight[i]) << "call " << call << ", frame " << i;
        }
        time.mSampleTime += 512;
    }
    ASSERT_NE(buffers.outLeft[100], buffers.inLeft[100]) << "the effect, not the dry input";

    for (float limiterValue : {0.0f, 1.0f}) {
        unit->setParameter(kFinalLimiter, limiterValue);
        const struct {
            const char* name;
            UInt32 rightBytes;
            NSInteger bus;
            OSStatus expected;
        } refused[] = {{"no bytes", 0, 0, kAudio_ParamError},
                       {"too few bytes", 511 * sizeof(float), 0, kAudio_ParamError},
                       {"bus 1", 512 * sizeof(float), 1, kAudioUnitErr_InvalidElement}};
        for (const auto& c : refused) {
            SCOPED_TRACE(std::string(c.name) + (limiterValue > 0 ? ", limiter on" : ", limiter off"));
            std::fill(buffers.outLeft.begin(), buffers.outLeft.end(), 7.0f);
            std::fill(buffers.outRight.begin(), buffers.outRight.end(), 7.0f);
            AudioBufferList* output = buffers.out(512);
            output->mBuffers[1].mDataByteSize = c.rightBytes;
            EXPECT_EQ(renderInto(output, 512, c.bus), c.expected);
            EXPECT_TRUE(std::all_of(buffers.outLeft.begin(), buffers.outLeft.end(), [](float x) { return x == 7.0f; }));
            EXPECT_TRUE(std::all_of(buffers.outRight.begin(), buffers.outRight.end(), [](float x) { return x == 7.0f; }));
        }
    }
    drainedLines();
    twin->deallocateRenderResources();
}

// Bursts of one controller's changes through the scheduled MIDI path, more than
// a render call takes: every one is kept and lands, earliest first, so the last
// value of the controller is the one the effect keeps.
TEST_F(HostRender, AScheduledControllerBurstEndsAtItsLastValue) {
    auto midi = unit->scheduleMIDIEventBlock();
    const struct {
        int changes;
        std::uint8_t last;
    } bursts[] = {{4000, 31}, {1000, 77}};
    for (const auto& burst : bursts) {
        SCOPED_TRACE(burst.changes);
        const auto start = AUEventSampleTime(time.mSampleTime);
        for (int i = 0; i < burst.changes; ++i) {
            const std::uint8_t value = i + 1 == burst.changes ? burst.last : std::uint8_t((i * 37) % 128);
            const std::uint8_t control[] = {0xB0, 24, value};  // the mix's controller
            midi(start + i * 512 / burst.changes, 0, 3, control);
        }
        for (int call = 0; call < 5; ++call)  // 1024 a call
            ASSERT_EQ(render(), noErr);
        drainedLines();
        EXPECT_EQ(unit->getParameter(kChorusDryWet), float(burst.last) / 127.0f);
    }
    EXPECT_EQ(unit->scheduledEventsReplaced(), 0u);
    EXPECT_EQ(unit->scheduledEventsRefused(), 0u);
}

// A controller's value in the store's last place, then a newer one scheduled
// after a render call, which it gives way to: the effect ends at the newer one.
TEST_F(HostRender, TheMixEndsAtTheNewestValueOfItsController) {
    auto midi = unit->scheduleMIDIEventBlock();
    const AUEventSampleTime later = AUEventSampleTime(time.mSampleTime) + 2048;
    const std::uint8_t note[] = {0x90, 40, 20}, older[] = {0xB0, 24, 10}, newer[] = {0xB0, 24, 99};
    for (std::size_t i = 0; i + 1 < platform::ScheduledEventStore::kCapacity; ++i)
        midi(later + 1, 0, 3, note);
    midi(later, 0, 3, older);
    ASSERT_EQ(render(), noErr);
    midi(later, 0, 3, newer);
    for (int call = 0; call < 8; ++call)
        ASSERT_EQ(render(), noErr);
    drainedLines();
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 99.0f / 127.0f);
}

// A maximum no render call could use is refused before anything is allocated,
// with what is wrong with it.
TEST_F(HostRender, AllocationRefusesAMaximumOfNoFramesOrMoreThanAnyHostRenders) {
    block = nullptr;
    unit->deallocateRenderResources();
    const struct {
        AUAudioFrameCount frames;
        const char* why;
    } cases[] = {{0, "The maximum frames to render is 0"},
                 {Unit::kMaximumFramesCeiling + 1, "is above 65536"},
                 {0x7FFFFFFF, "The maximum frames to render, 2147483647, is above 65536"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        unit->setMaximumFramesToRender(c.frames);
        settle();
        NSError error;
        ASSERT_FALSE(unit->allocateRenderResources(&error));
        EXPECT_NE(error.localizedDescription().find(c.why), std::string::npos) << error.localizedDescription();
        EXPECT_EQ(count(drainedLines(), kUnitName + ": ERROR: " + error.localizedDescription()), 1u);
        EXPECT_FALSE(unit->kernelAdapter()->renderResourcesAllocated());
        EXPECT_FALSE(unit->wrapped()->renderResourcesAllocated());
    }
    unit->setMaximumFramesToRender(Unit::kMaximumFramesCeiling);
    ASSERT_TRUE(unit->allocateRenderResources());
    block = unit->renderBlock();
    EXPECT_EQ(render(), noErr);
}

// A refused allocation changes nothing: a unit that rendered renders on once its
// maximum is good again, and says it is allocated exactly while it can render.
TEST_F(HostRender, ARefusedAllocationLeavesARenderingUnitAsItWas) {
    const AUAudioFrameCount good = unit->maximumFramesToRender();
    ASSERT_EQ(render(), noErr);
    for (const AUAudioFrameCount frames : {AUAudioFrameCount(0), AUAudioFrameCount(70000)}) {
        SCOPED_TRACE(frames);
        unit->setMaximumFramesToRender(frames);
        EXPECT_FALSE(unit->allocateRenderResources());
        EXPECT_TRUE(unit->renderResourcesAllocated());
        unit->setMaximumFramesToRender(good);
        EXPECT_EQ(render(), noErr);
    }
    drainedLines();
}

// A host should not release the resources while it renders; if it does, the
// render calls of that moment are refused rather than reading freed buffers.
TEST_F(HostRender, ReleasingAndAllocatingWhileRenderingRefusesTheCallsInBetween) {
    fill(0.5f);
    unit->setParameter(kFinalLimiter, 1.0f);
    std::atomic<bool> done{false};
    std::atomic<int> rendered{0}, refused{0}, other{0};
    std::thread renderer([&] {
        AudioTimeStamp at{};
        while (!done.load()) {
            AudioUnitRenderActionFlags flags = 0;
            const OSStatus status = block(&flags, &at, 512, 0, buffers.out(512), &buffers.pull);
            (status == noErr ? rendered : status == kAudioUnitErr_Uninitialized ? refused : other)++;
            at.mSampleTime += 512;
        }
    });
    for (int cycle = 0; cycle < 300; ++cycle) {
        unit->deallocateRenderResources();
        ASSERT_TRUE(unit->allocateRenderResources());
        platform::RunLoop::main().drain();
    }
    // Allocated again, the unit renders the next call, whenever the render thread gets to it.
    const int renderedBefore = rendered.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rendered.load() == renderedBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    done = true;
    renderer.join();
    drainedLines();
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(rendered.load(), renderedBefore);
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(buffers.outLeft[i]) && std::isfinite(buffers.outRight[i]));
}

// Memory that runs out while the unit allocates, where its kernel's buffer or its
// limiter's is made, is refused with a memory error and leaves the unit as it was:
// one that rendered renders on, its sound as if nothing had been asked; one without
// resources stays without. Either way it says it is allocated exactly when it renders.
TEST_F(HostRender, MemoryRunningOutInAllocationLeavesTheUnitAsItWas) {
    // At the largest maximum each buffer holds 65536 frames of two channels: 512 KB.
    constexpr std::size_t kLarge = 256u << 10;
    const struct {
        const char* where;
        std::size_t spared;  // large allocations that succeed before one fails
        const char* line;    // the unit's own line, where the unit says it
    } cases[] = {{"the kernel's buffer", 0, ": ERROR: The kernel could not allocate its buffers."},
                 {"the limiter's buffer", 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        SineHost host(registeredUnit()), twin(registeredUnit());
        for (SineHost* h : {&host, &twin}) {
            h->unit->setParameter(kVolumeOut, 2.0f);  // the limiter at work
            h->render(8);
            h->unit->setMaximumFramesToRender(Unit::kMaximumFramesCeiling);
        }
        settle();
        NSError error;
        {
            test_support::FailingLargeAllocations failing(kLarge, c.spared);
            EXPECT_FALSE(host.unit->allocateRenderResources(&error));
            EXPECT_EQ(failing.failed(), 1u);
        }
        EXPECT_EQ(error.code(), kAudio_MemFullError);
        if (c.line) {
            EXPECT_EQ(count(drainedLines(), kUnitName + c.line), 1u);
        }
        EXPECT_TRUE(host.unit->renderResourcesAllocated());
        EXPECT_TRUE(host.unit->wrapped()->renderResourcesAllocated());
        host.render(8);
        twin.render(8);
        EXPECT_TRUE(host.out[0] == twin.out[0] && host.out[1] == twin.out[1]) << "the sound goes on as it was";

        auto idle = registeredUnit();
        idle->setMaximumFramesToRender(Unit::kMaximumFramesCeiling);
        {
            test_support::FailingLargeAllocations failing(kLarge, c.spared);
            EXPECT_FALSE(idle->allocateRenderResources(&error));
        }
        EXPECT_EQ(error.code(), kAudio_MemFullError);
        EXPECT_FALSE(idle->renderResourcesAllocated());
        const RenderAnswers idleAnswers = renderAnswers(*idle);
        EXPECT_EQ(idleAnswers.host, kAudioUnitErr_Uninitialized);
        EXPECT_EQ(idleAnswers.own, kAudioUnitErr_Uninitialized);
        ASSERT_TRUE(idle->allocateRenderResources()) << "with memory to spare";
        const RenderAnswers answers = renderAnswers(*idle);
        EXPECT_EQ(answers.host, noErr);
        EXPECT_EQ(answers.own, noErr);
        idle->deallocateRenderResources();
        drainedLines();
    }
}

// The limiter switched off and on again starts fresh: a quiet tone after a loud one
// comes through at its own level, less the limiter's pre-gain of -0.01 dB, from the
// first call, not turned down by what the limiter held when it was switched off.
TEST_F(HostRender, TheLimiterSwitchedOffAndOnAgainStartsFresh) {
    SineHost host(registeredUnit());
    host.unit->setParameter(kChorusDryWet, 0.0f);  // the input alone, times the output gain
    host.unit->setParameter(kVolumeOut, 2.0f);
    host.unit->setParameter(kFinalLimiter, 1.0f);
    host.level = 0.9f;
    host.render(40);
    // Peaks of the sine in windows of 2.5 ms, each longer than its period (440 Hz).
    constexpr std::size_t kWindow = 120;
    const auto peakAt = [&](std::size_t from) { return levelsOf(host, from, from + kWindow).peak; };
    ASSERT_NEAR(peakAt(host.frames() - kWindow), 1.0f, 0.01f) << "1.8 turned down to full scale";

    host.unit->setParameter(kFinalLimiter, 0.0f);
    host.level = 0.25f;
    host.render(20);
    ASSERT_NEAR(peakAt(host.frames() - kWindow), 0.5f, 0.005f) << "the tone alone";

    host.unit->setParameter(kFinalLimiter, 1.0f);
    const std::size_t on = host.frames();
    host.render(4);
    const float expected = 0.5f * float(std::pow(10.0, -0.01 / 20.0));
    for (std::size_t from = on; from < on + 4 * kWindow; from += kWindow)
        EXPECT_NEAR(peakAt(from), expected, 0.01f * expected) << from - on << " frames after switching on";
    drainedLines();
}

// A limiter that fails inside the output stage fails the render call and says so:
// such a call is never reported as rendered.
TEST_F(HostRender, AFailureOfTheLimiterInTheOutputStageFailsTheCall) {
    unit->setParameter(kFinalLimiter, 1.0f);
    ASSERT_EQ(render(), noErr);
    unit->wrapped()->deallocateRenderResources();
    settle();
    EXPECT_EQ(render(), kAudioUnitErr_Uninitialized);
    EXPECT_EQ(count(drainedLines(),
                    kUnitName + "::internalRenderBlock : ERROR: We have a problem with the wrapped unit! -10867"),
              1u);
    unit->setParameter(kFinalLimiter, 0.0f);
    EXPECT_EQ(render(), noErr);
    drainedLines();
}
