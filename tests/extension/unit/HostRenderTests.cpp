#include "tests/extension/unit/UnitTestSupport.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace unit_test;

namespace {

// The unit rendered the way a host does: through renderBlock(), with events
// scheduled through its public blocks.
struct HostRender : UnitFixture {
    StereoBuffers buffers{512};
    AURenderBlock block;
    AudioTimeStamp time{};

    void SetUp() override {
        UnitFixture::SetUp();
        unit->setMIDIOutputEventBlock([](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; });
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
