#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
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
        ASSERT_TRUE(device.start(48000.0, 2, 512, 4, &countRenderCalls, &calls));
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

namespace {

// What a stand-in stream pulled and how it drained; outlives the stream.
struct HeldStreamRecord {
    AudioOutputDevice::StreamRequest request{};
    std::vector<float> left = std::vector<float>(10 * 48000);  // the left channel of what it pulled
    std::atomic<std::size_t> pulled{0};
    std::atomic<bool> released{false};
    std::atomic<bool> drainBegun{false};
    std::atomic<bool> drainEnded{false};
    std::thread::id drainThread;

    std::vector<float> pulledLeft() const { return {left.begin(), left.begin() + std::ptrdiff_t(pulled.load())}; }
};

// Stands in for a device's stream: it pulls every period it may hold at once when it
// starts, as a sound server fills its buffer, then one a period at the device's pace.
// Its drain plays out what it holds: here only once the test lets it, so that a stop
// that waits for it is seen.
class HeldStream : public AudioOutputDevice::Stream {
public:
    explicit HeldStream(std::shared_ptr<HeldStreamRecord> record)
        : record_(std::move(record)), thread_([this] { run(); }) {}
    ~HeldStream() override { end(); }

    void drain() override {
        record_->drainThread = std::this_thread::get_id();
        record_->drainBegun = true;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!record_->released && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        end();
        record_->drainEnded = true;
    }

private:
    void end() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void pullPeriod(std::vector<float>& interleaved) {
        const auto& request = record_->request;
        request.pull(request.device, interleaved.data(), request.periodFrames);
        const std::size_t at = record_->pulled.load();
        if (at + request.periodFrames > record_->left.size())
            return;
        for (AVAudioFrameCount frame = 0; frame < request.periodFrames; ++frame)
            record_->left[at + frame] = interleaved[std::size_t(frame) * request.channels];
        record_->pulled = at + request.periodFrames;
    }
    void run() {
        const auto& request = record_->request;
        std::vector<float> interleaved(std::size_t(request.periodFrames) * request.channels);
        for (unsigned period = 0; period < std::max(request.periods, 1u); ++period)
            pullPeriod(interleaved);
        const auto pace = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(request.periodFrames / request.sampleRate));
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            next += pace;
            std::this_thread::sleep_until(next);
            pullPeriod(interleaved);
        }
    }

    std::shared_ptr<HeldStreamRecord> record_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Plays through HeldStreams for as long as it lives.
class HeldStreams {
public:
    HeldStreams() {
        AudioOutputDevice::setStreamOpenerForTesting([this](const AudioOutputDevice::StreamRequest& request) {
            auto record = std::make_shared<HeldStreamRecord>();
            record->request = request;
            std::atomic_store(&last_, record);
            return std::unique_ptr<AudioOutputDevice::Stream>(std::make_unique<HeldStream>(record));
        });
    }
    ~HeldStreams() { AudioOutputDevice::setStreamOpenerForTesting({}); }
    std::shared_ptr<HeldStreamRecord> latest() const { return std::atomic_load(&last_); }

private:
    std::shared_ptr<HeldStreamRecord> last_;
};

bool waitUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

} // namespace

// The device's stream holds tens of milliseconds, no more: all it may pull at once, and
// what the engine tells its nodes lies between what they render and what is heard.
TEST(AudioOutputDevice, TheStreamHoldsTensOfMillisecondsAndTheEngineSaysHowMany) {
    HeldStreams streams;
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(48000.0, 2));
    ASSERT_TRUE(engine->start());
    const auto stream = streams.latest();
    ASSERT_TRUE(stream);
    stream->released = true;
    const auto& request = stream->request;
    const double held = double(request.periods) * request.periodFrames / request.sampleRate;
    EXPECT_GT(held, 0.0) << "the stream holds what the device likes, a quarter second on a sound server";
    EXPECT_LE(held, 0.05);
    EXPECT_DOUBLE_EQ(player->outputPresentationLatency(), held);
    engine->stop();
}

// Stop never waits for the device to play out what it holds: it returns while the
// stream still drains, and what is heard fades to silence and stays silent.
TEST(AudioOutputDevice, StopReturnsWhileTheStreamDrainsAndNothingSoundsAfterTheFade) {
    platform::RunLoop::main().bindToCurrentThread();
    HeldStreams streams;
    constexpr float kLevel = 0.5f;
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(48000.0, 2));
    ASSERT_TRUE(player->scheduleSamples(
        std::make_shared<const std::vector<std::vector<float>>>(2, std::vector<float>(10 * 48000, kLevel))));
    player->play();
    ASSERT_TRUE(engine->start());
    const auto stream = streams.latest();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->pulled.load() >= 9600; }));

    engine->stop();
    EXPECT_FALSE(stream->drainEnded.load()) << "Stop waited for the device to play out what it holds";
    ASSERT_TRUE(waitUntil([&] { return stream->drainBegun.load(); }));
    EXPECT_NE(stream->drainThread, std::this_thread::get_id()) << "the device drained on the thread that stopped";
    // What it pulls while it drains is silence.
    const std::size_t atStop = stream->pulled.load();
    if (!stream->drainEnded) {
        EXPECT_TRUE(waitUntil([&] { return stream->pulled.load() >= atStop + 2 * stream->request.periodFrames; }));
    }
    stream->released = true;
    engine.reset();  // waits for the drain
    platform::RunLoop::main().drain();

    const auto left = stream->pulledLeft();
    ASSERT_GT(left.size(), 9600u);
    const auto faded = std::find(left.begin() + 9600, left.end(), 0.0f);
    ASSERT_NE(faded, left.end()) << "never silent";
    EXPECT_TRUE(std::all_of(faded, left.end(), [](float sample) { return sample == 0.0f; })) << "sound after the fade";
    for (auto at = left.begin() + 1; at != faded; ++at)
        ASSERT_LE(std::abs(*at - *(at - 1)), kLevel / AVAudioEngine::kFadeFrames + 1e-6f)
            << "a cut at frame " << (at - left.begin());
}
