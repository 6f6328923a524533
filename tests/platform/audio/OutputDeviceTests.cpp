#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

void countRenderCalls(void* context, float* const* channels, AVAudioFrameCount frames) noexcept {
    for (int channel = 0; channel < 2; ++channel)
        std::fill_n(channels[channel], frames, 0.0f);
    ++*static_cast<std::atomic<int>*>(context);
}

bool waitForCalls(const std::atomic<int>& calls, int count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls.load() < count && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return calls.load() >= count;
}

} // namespace

// Every start opens a stream with a render thread of its own: a run of starts and
// stops, each rendering, leaves nothing behind, and a stop ends the main loop's
// render polling at once, not when the device goes.
TEST(AudioOutputDevice, StartStopCyclesLeaveNothingBehindAndStopEndsThePolling) {
    platform::RunLoop::main().bindToCurrentThread();
    // Two turns forget render passes that tests before this one began: the loop
    // polls one turn longer after any, and only drain() runs below.
    platform::RunLoop::main().runDue();
    platform::RunLoop::main().runDue();
    platform::RunLoop::main().drain();
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        AudioOutputDevice device;
        std::atomic<int> calls{0};
        ASSERT_TRUE(device.start(48000.0, 2, 512, &countRenderCalls, &calls));
        EXPECT_LE(platform::RunLoop::main().secondsUntilNextEvent(), platform::RunLoop::kRenderPollSeconds);
        ASSERT_TRUE(waitForCalls(calls, 2));
        device.stop();
        platform::RunLoop::main().drain();
        EXPECT_GT(platform::RunLoop::main().secondsUntilNextEvent(), platform::RunLoop::kRenderPollSeconds);
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the cycles leaked";
#endif
}
