#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/AudioThreadPriority.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/SoundServerProcess.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

// A stream that a real sound server ends while it stays up, as a mixer's user may end it.

namespace {

// A quiet tone on both channels.
void renderEndedStreamTone(void* context, float* const* channels, AVAudioFrameCount frames) noexcept {
    auto& rendered = *static_cast<std::atomic<std::uint64_t>*>(context);
    std::uint64_t n = rendered.load();
    for (AVAudioFrameCount frame = 0; frame < frames; ++frame, ++n)
        channels[0][frame] = channels[1][frame] = 0.25f * std::sin(2.0f * float(M_PI) * float(n % 109) / 109.0f);
    rendered.store(n);
}

// Asks the server the process's client library leads to to kill sink input `index`, as
// a mixer does (pactl has no command for it); whether it did, within a bound.
bool killSinkInput(std::uint32_t index) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "test");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Runs the loop, without blocking, until `done` or the bound.
    const auto until = [&](const std::function<bool()>& done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        return test_support::waitForState(done, left, [&] {
            if (pa_mainloop_iterate(loop, 0, nullptr) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    };
    int killed = -1;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        until([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                           pa_context_get_state(context) == PA_CONTEXT_READY; }) &&
        pa_context_get_state(context) == PA_CONTEXT_READY) {
        if (pa_operation* operation = pa_context_kill_sink_input(
                context, index, [](pa_context*, int success, void* result) { *static_cast<int*>(result) = success; },
                &killed)) {
            until([&] { return killed != -1; });
            pa_operation_unref(operation);
        }
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return killed == 1;
}

// The audio thread asks for real-time neither itself nor through RealtimeKit, and the
// output has learned nothing, for the object's lifetime.
struct PlainOutputForEndedStream {
    PlainOutputForEndedStream() {
        AudioThreadPriority::setDirectRequestRefusedForTesting(true);
        AudioThreadPriority::setRealtimeKitForTesting([](pid_t, int, std::string& why) {
            why = "not asked in tests";
            return false;
        });
        AudioOutputDevice::forgetWhatWasLearnedForTesting();
    }
    ~PlainOutputForEndedStream() {
        AudioThreadPriority::setDirectRequestRefusedForTesting(false);
        AudioThreadPriority::setRealtimeKitForTesting({});
    }
};

} // namespace

// Killed by the server while the connection stays (a mixer's kill of a sink input), the stream
// is said to be ended by the server, not the server gone: one line, the failure
// handler once with the reason, and the device done.
TEST(SoundServerEndsTheStream, AStreamTheServerKillsIsSaidAsEndedByIt) {
    platform::RunLoop::main().bindToCurrentThread();
    PlainOutputForEndedStream plain;
    test_support::SoundServerProcess server({"s16le", 2});
    if (const auto why = server.start(); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    std::atomic<std::uint64_t> rendered{0};
    std::vector<std::string> reasons;
    {
        AudioOutputDevice device;
        ASSERT_TRUE(device.start(test_support::SoundServerProcess::kSampleRate, 2, 256, 4, &renderEndedStreamTone,
                                 &rendered, nullptr,
                                 [&](const NSError& error) { reasons.push_back(error.localizedDescription()); }));
        ASSERT_TRUE(server.capture().waitUntil([](const std::vector<std::uint8_t>& bytes) {
            return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0; });
        })) << "no sound arrived";
        const auto streams = server.playbackStreams();
        ASSERT_EQ(streams.size(), 1u);
        ASSERT_TRUE(killSinkInput(streams[0].index));
        EXPECT_TRUE(test_support::waitForState([&] {
            platform::RunLoop::main().drain();
            return !reasons.empty();
        })) << "the ended stream went unsaid";
        EXPECT_TRUE(device.hasFinished());
    }
    platform::RunLoop::main().drain();
    EXPECT_EQ(reasons, std::vector<std::string>{"The sound server ended the stream (Entity killed)."});
    std::vector<std::string> said;
    for (const auto& line : console.lines())
        if (line.find("sound server") != std::string::npos)
            said.push_back(line);
    EXPECT_EQ(said, std::vector<std::string>{
                        "AVAudioEngine: The sound server ended the stream (Entity killed); playback stops."});
}
