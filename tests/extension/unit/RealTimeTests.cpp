/*
 * Renders the whole unit under two real-time demands. Repeated calls with MIDI and parameter
 * events must allocate nothing, and calls on one thread must keep succeeding while a second thread
 * writes parameters and the main thread drains its run loop. Both tests share a fixture whose
 * render() moves the sample time on by 512 frames a call, and the threaded test reads the output
 * only after both threads have joined.
 */
#include "tests/extension/unit/UnitTestSupport.h"

#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <thread>

using namespace unit_test;

namespace {

struct RealTime : UnitFixture {
    StereoBuffers buffers{512};
    AUInternalRenderBlock block;
    AudioTimeStamp time{};

    void SetUp() override {
        UnitFixture::SetUp();
        // A square wave with a period of 64 samples: 0 to 31 are 2.0 and 32 to 63 are -2.0, so the
        // input is twice full scale.
        for (std::size_t i = 0; i < 512; ++i)
            buffers.inLeft[i] = buffers.inRight[i] = 2.0f * float((i % 64) < 32 ? 1 : -1);
        unit->setMIDIOutputEventBlock([](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; });
        ASSERT_TRUE(unit->allocateRenderResources());
        block = unit->internalRenderBlock();
        settle();
    }
    void TearDown() override {
        block = nullptr;
        unit->deallocateRenderResources();
        UnitFixture::TearDown();
    }
    OSStatus render(const EventList& events) {
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = block(&flags, &time, 512, 0, buffers.out(512), events.head(), &buffers.pull);
        time.mSampleTime += 512;
        return status;
    }
};

} // namespace

TEST_F(RealTime, ARenderCallOfTheWholeUnitAllocatesNothing) {
    EventList events;
    events.midi(3, {0xB0, 24, 100}).parameter(100, kChorusDepth, 0.7f).midi(200, {0x90, 64, 90});
    unit->setParameter(kFinalLimiter, 1.0f);
    ASSERT_EQ(render(events), noErr);  // first call: lazily built state of the libraries
    std::size_t allocations = 0;
    {
        test_support::AllocationCounter counter;
        for (int call = 0; call < 8; ++call)
            ASSERT_EQ(render(events), noErr);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    drainedLines();
}

TEST_F(RealTime, AParameterWriterAgainstTheRenderLoop) {
    unit->setParameter(kFinalLimiter, 1.0f);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        EventList events;
        events.midi(0, {0xB0, 13, 40}).parameter(10, kChorusFeedback, 0.4f);
        for (int call = 0; call < 400; ++call)
            EXPECT_EQ(render(events), noErr);
        done = true;
    });
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            // Cycles through the addresses 2 to 16: i = 14 gives 16, and i = 15 starts again at 2.
            const auto address = SInt32(2 + i % 15);
            unit->setParameter(address, float(i % 100) / 100.0f);
            unit->setShouldBypassEffect(i % 50 == 0);
        }
    });
    // The main thread's share of the work runs alongside both threads until the renderer sets done
    // after its 400th call, which also ends the writer.
    while (!done) {
        platform::RunLoop::main().drain();
        std::this_thread::yield();
    }
    renderer.join();
    writer.join();
    drainedLines();
    for (std::size_t i = 0; i < 512; ++i)
        ASSERT_TRUE(std::isfinite(buffers.outLeft[i]));
}
