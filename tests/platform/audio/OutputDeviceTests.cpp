#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/UnderrunDetector.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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

// What a stand-in stream pulled and how it ended; outlives the stream.
struct HeldStreamRecord {
    AudioOutputDevice::StreamRequest request{};
    std::vector<float> left = std::vector<float>(10 * 48000);  // the left channel of what it pulled
    std::atomic<std::size_t> pulled{0};
    std::atomic<std::size_t> pulls{0};
    bool unpaced = false;  // pulls as fast as it can
    std::atomic<bool> started{false};
    std::atomic<bool> aborted{false};
    std::atomic<bool> stalled{false};  // the test's: no pull while set
    std::atomic<bool> ranDryOnce{false};  // the test's: the next pull says the device ran dry
    std::atomic<int> policy{-1};  // the scheduling policy its thread ran at after a pull
    std::atomic<std::size_t> allocations{0};  // what its pulls allocated after the first
    std::thread::id abortThread;

    std::vector<float> pulledLeft() const { return {left.begin(), left.begin() + std::ptrdiff_t(pulled.load())}; }
};

// Stands in for a device's stream: once started it pulls every period it may hold at
// once, as a sound server fills its buffer, then one a period at the device's pace,
// except while the test stalls it.
class HeldStream : public AudioOutputDevice::Stream {
public:
    explicit HeldStream(std::shared_ptr<HeldStreamRecord> record) : record_(std::move(record)) {}
    ~HeldStream() override { end(); }

    void start() override {
        record_->started = true;
        thread_ = std::thread([this] { run(); });
    }
    void abort() override {
        record_->abortThread = std::this_thread::get_id();
        end();
        record_->aborted = true;
    }

private:
    void end() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    void pullPeriod(std::vector<float>& interleaved) {
        const auto& request = record_->request;
        {
            test_support::AllocationCounter allocations;
            request.pull(request.feed, interleaved.data(), request.periodFrames, record_->ranDryOnce.exchange(false));
            if (record_->pulled.load() > 0)
                record_->allocations += allocations.count();
        }
        sched_param parameters{};
        int policy = -1;
        ::pthread_getschedparam(::pthread_self(), &policy, &parameters);
        record_->policy = policy;
        ++record_->pulls;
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
            if (!record_->unpaced)
                std::this_thread::sleep_until(next);
            if (!record_->stalled)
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
            record->unpaced = unpaced;
            {
                std::lock_guard lock(mutex_);
                opened_.push_back(record);
            }
            return std::unique_ptr<AudioOutputDevice::Stream>(std::make_unique<HeldStream>(record));
        });
    }
    ~HeldStreams() { AudioOutputDevice::setStreamOpenerForTesting({}); }
    bool unpaced = false;  // for the streams opened from now on
    std::shared_ptr<HeldStreamRecord> latest() const {
        std::lock_guard lock(mutex_);
        return opened_.empty() ? nullptr : opened_.back();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return opened_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<HeldStreamRecord>> opened_;
};

bool waitUntil(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// An engine playing `samples` (both channels) from a player through the main mixer.
std::shared_ptr<AVAudioEngine> startPlaying(std::vector<float> samples) {
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(48000.0, 2));
    EXPECT_TRUE(player->scheduleSamples(
        std::make_shared<const std::vector<std::vector<float>>>(2, std::move(samples))));
    player->play();
    EXPECT_TRUE(engine->start());
    return engine;
}

} // namespace

// The device's stream holds tens of milliseconds: enough periods that one pulled
// leaves more waiting, few enough that what it holds is all it may pull at once;
// the engine tells its nodes that much. Its render thread asks for real-time
// scheduling, or says once that the system refused.
TEST(AudioOutputDevice, TheStreamHoldsTensOfMillisecondsAtRealTimePriorityAndTheEngineSaysHowMany) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    HeldStreams streams;
    std::vector<int> policies;
    for (int run = 0; run < 2; ++run) {
        auto engine = std::make_shared<AVAudioEngine>();
        auto player = std::make_shared<AVAudioPlayerNode>();
        engine->attach(player);
        engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(48000.0, 2));
        ASSERT_TRUE(engine->start());
        const auto stream = streams.latest();
        ASSERT_TRUE(stream);
        const auto& request = stream->request;
        const double held = double(request.periods) * request.periodFrames / request.sampleRate;
        EXPECT_GE(request.periods, 3u) << "a period pulled leaves too little waiting";
        EXPECT_GE(held, 0.02);
        EXPECT_LE(held, 0.05) << "Stop would be heard late";
        EXPECT_DOUBLE_EQ(player->outputPresentationLatency(), held);
        ASSERT_TRUE(waitUntil([&] { return stream->policy.load() != -1; }));
        policies.push_back(stream->policy.load());
        engine->stop();
    }
    platform::RunLoop::main().drain();
    const auto lines = console.lines();
    const auto refusals = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("AVAudioEngine: The system refused real-time scheduling");
    });
    for (const int policy : policies)
        EXPECT_TRUE(policy == SCHED_FIFO || refusals == 1) << "policy " << policy << ", " << refusals << " refusals";
}

// Stop never waits for the device to play out what it holds: it returns at once, what
// is heard fades to silence and stays silent, and the stream ends on a thread of its own.
TEST(AudioOutputDevice, StopReturnsAtOnceAndNothingSoundsAfterTheFade) {
    platform::RunLoop::main().bindToCurrentThread();
    HeldStreams streams;
    constexpr float kLevel = 0.5f;
    auto engine = startPlaying(std::vector<float>(10 * 48000, kLevel));
    const auto stream = streams.latest();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->pulled.load() >= 9600; }));

    engine->stop();
    ASSERT_TRUE(waitUntil([&] { return stream->aborted.load(); })) << "the stream went on after the stop";
    EXPECT_NE(stream->abortThread, std::this_thread::get_id()) << "the device ended on the thread that stopped";
    engine.reset();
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

// A device that stalls while Stop is pressed cannot play the fade: Stop goes on without
// it, and what the device holds is dropped, so that nothing of the stopped loop sounds
// when it comes back.
TEST(AudioOutputDevice, StopWhileTheDeviceStallsDropsWhatItHolds) {
    platform::RunLoop::main().bindToCurrentThread();
    HeldStreams streams;
    auto engine = startPlaying(std::vector<float>(10 * 48000, 0.5f));
    const auto stream = streams.latest();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->pulled.load() >= 4800; }));
    stream->stalled = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a pull under way ends
    const std::size_t beforeStop = stream->pulled.load();

    engine->stop();
    const bool droppedWhileStalled = waitUntil([&] { return stream->aborted.load(); });
    stream->stalled = false;
    EXPECT_TRUE(droppedWhileStalled) << "the stream was left to play what it holds";
    engine.reset();
    platform::RunLoop::main().drain();
    const auto left = stream->pulledLeft();
    EXPECT_TRUE(std::all_of(left.begin() + std::ptrdiff_t(beforeStop), left.end(), [](float s) { return s == 0.0f; }))
        << "the stopped loop was rendered after the device came back";
}

// A device that runs dry widens the output: a stream holding twice as many periods
// takes over, up to a tenth of a second, and the engine says so. The loop goes on
// where it was, without a gap and without the two streams sounding at once: the
// new one begins with as long a silence as the old one still holds.
TEST(AudioOutputDevice, AnUnderrunWidensTheOutputUpToATenthOfASecondWithoutAGap) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    HeldStreams streams;
    constexpr float kStep = 1e-5f;
    std::vector<float> ramp(10 * 48000);
    for (std::size_t frame = 0; frame < ramp.size(); ++frame)
        ramp[frame] = float(frame) * kStep;
    auto engine = startPlaying(ramp);
    auto player = engine->attachedNodes().front();
    const auto first = streams.latest();
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return first->pulled.load() >= 4800; }));

    first->ranDryOnce = true;
    ASSERT_TRUE(waitUntil([&] { return streams.count() == 2; })) << "the output did not widen";
    const auto second = streams.latest();
    EXPECT_EQ(second->request.periods, 2 * first->request.periods);
    EXPECT_EQ(second->request.periodFrames, first->request.periodFrames);
    const double widened = double(second->request.periods) * second->request.periodFrames / 48000.0;
    EXPECT_TRUE(waitUntil([&] { return engine->outputPresentationLatency() == widened; }))
        << engine->outputPresentationLatency();
    ASSERT_TRUE(waitUntil([&] { return second->pulled.load() >= 9600; }));

    // The old stream's rendered frames, then the new one's after its silence, are
    // the loop without a frame lost or repeated. The silence is what the old stream
    // held at the switch: all of it just after a pull, a period less just before one.
    const auto before = first->pulledLeft();
    const auto after = second->pulledLeft();
    const auto oldEnd = std::find(before.begin() + 4800, before.end(), 0.0f);
    ASSERT_NE(oldEnd, before.end());
    EXPECT_TRUE(std::all_of(oldEnd, before.end(), [](float s) { return s == 0.0f; })) << "both streams rendered";
    const std::size_t silence = std::find_if(after.begin(), after.end(), [](float s) { return s != 0.0f; }) - after.begin();
    const std::size_t held = std::size_t(first->request.periods) * first->request.periodFrames;
    EXPECT_LE(silence, held);
    EXPECT_GE(silence + 2 * first->request.periodFrames, held) << "the streams may have sounded at once";
    ASSERT_LT(silence, after.size());
    EXPECT_NEAR(after[silence], *(oldEnd - 1) + kStep, kStep / 4) << "a frame lost or repeated at the switch";
    for (std::size_t frame = silence + 1; frame < after.size(); ++frame)
        ASSERT_NEAR(after[frame] - after[frame - 1], kStep, kStep / 4) << frame;
    EXPECT_TRUE(waitUntil([&] { return first->aborted.load(); })) << "the old stream never ended";

    // Each underrun doubles what it holds, up to a tenth of a second and no further.
    std::vector<unsigned> periods{first->request.periods, second->request.periods};
    const auto runDry = [&] {
        const auto latest = streams.latest();
        ASSERT_TRUE(waitUntil([&] { return latest->pulled.load() > 0; }));
        latest->ranDryOnce = true;
        ASSERT_TRUE(waitUntil([&] { return !latest->ranDryOnce.load(); }));
    };
    while (periods.back() < 18 && periods.size() < 6) {
        const std::size_t opened = streams.count();
        runDry();
        ASSERT_TRUE(waitUntil([&] { return streams.count() > opened; })) << "no wider stream after an underrun";
        periods.push_back(streams.latest()->request.periods);
    }
    runDry();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (streams.count() > periods.size())
        periods.push_back(streams.latest()->request.periods);
    EXPECT_EQ(periods, (std::vector<unsigned>{4, 8, 16, 18}));
    EXPECT_LE(engine->outputPresentationLatency(), AudioOutputDevice::kMostHeldSeconds);
    (void)player;
    engine->stop();
    platform::RunLoop::main().drain();
    const auto lines = console.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "AVAudioEngine: The output ran dry; it now holds 42 ms."),
              lines.end());
}

// From the device's pull through the engine, the player, a unit and the mixer, the
// render thread allocates nothing, over thousands of pulls.
TEST(AudioOutputDevice, PullsThroughTheGraphAllocateNothing) {
    platform::RunLoop::main().bindToCurrentThread();
    HeldStreams streams;
    streams.unpaced = true;
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    auto limiter = std::make_shared<AVAudioUnitEffect>(
        AudioComponentDescription{kAudioUnitType_Effect, fourCC("lmtr"), fourCC("appl"), 0, 0});
    const auto format = AVAudioFormat::standardFormat(48000.0, 2);
    engine->attach(player);
    engine->attach(limiter);
    engine->connect(player, limiter, format);
    engine->connect(limiter, engine->mainMixerNode(), format);
    std::vector<float> tone(20 * 48000);
    for (std::size_t frame = 0; frame < tone.size(); ++frame)
        tone[frame] = 0.5f * std::sin(0.05f * float(frame));
    ASSERT_TRUE(player->scheduleSamples(std::make_shared<const std::vector<std::vector<float>>>(2, tone)));
    player->play();
    ASSERT_TRUE(engine->start());
    const auto stream = streams.latest();
    ASSERT_TRUE(stream);
    ASSERT_TRUE(waitUntil([&] { return stream->pulls.load() >= 3000; }));
    engine->stop();
    EXPECT_EQ(stream->allocations.load(), 0u);
    const auto left = stream->pulledLeft();
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 0.4f) << "nothing was rendered";
}

// A sound server never says that it ran dry: the pace of the pulls tells. A stream
// that holds four periods and is pulled a period at a time, each pull blocking until
// the device has room, and allows half a period for the pace of its requests.
TEST(UnderrunDetector, TellsARunDryFromThePaceOfThePulls) {
    constexpr double kRate = 48000.0;
    constexpr double kPeriod = 256.0;
    struct Case {
        const char* what;
        double late;        // seconds one pull comes late, halfway
        double devicePace;  // the device's rate against its nominal one
        bool ranDry;
    };
    for (const Case c : {Case{"on time", 0.0, 1.0, false}, Case{"late by less than it holds", 0.015, 1.0, false},
                         Case{"late by more than it holds", 0.03, 1.0, true},
                         Case{"a device slower than its rate for ten minutes, late by less than it holds", 0.015, 0.999, false},
                         Case{"a device faster than its rate, late by more than it holds", 0.03, 1.001, true}}) {
        SCOPED_TRACE(c.what);
        UnderrunDetector detector(kRate, 4 * kPeriod, kPeriod / 2);
        // The stream fills what it holds at once, then pulls as the device takes a period.
        double now = 0.0;
        int dry = 0;
        for (int pull = 0; pull < 4; ++pull)
            dry += detector.ranDryBefore(now, kPeriod);
        const int pulls = c.devicePace == 1.0 ? 200 : 112500;  // a second, or ten minutes
        for (int pull = 0; pull < pulls; ++pull) {
            now += kPeriod / (kRate * c.devicePace);
            if (pull == pulls / 2)
                now += c.late;
            dry += detector.ranDryBefore(now, kPeriod);
        }
        EXPECT_EQ(dry, c.ranDry ? 1 : 0);
    }
}
