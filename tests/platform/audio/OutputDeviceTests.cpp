#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/AudioThreadPriority.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// gcc says the address sanitizer is on through a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define OUTPUT_TESTS_CHECK_LEAKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OUTPUT_TESTS_CHECK_LEAKS 1
#endif
#endif
#if defined(OUTPUT_TESTS_CHECK_LEAKS)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr double kOutputRate = 48000.0;

// Stands in for the sound server's stream, and the test is its thread: the server
// holds what the device wrote and plays it only when the test says, asks the device
// for what it is missing, runs dry when the device is late, stalls, corks, drains, and
// answers a request for its position or its width when the test lets it. Its sink takes
// what it plays in blocks: a block taken can no longer be replaced.
//
// Its clock is the test's: time passes as the server plays, and only then, unless the
// test moves it on (a server that plays faster than time, catching up after a stall,
// plays with `catchingUp` set).
class SteppedServer final : public AudioOutputDevice::Stream {
public:
    SteppedServer(const AudioOutputDevice::StreamRequest& request, platform::ManualClock& clock)
        : request(request), held(request.heldFrames), sinkBlock(request.periodFrames), clock(clock),
          buffer_(std::size_t(request.heldFrames) * 64 * request.channels) {}
    ~SteppedServer() override {
        if (closed)
            closed->store(true);
    }

    // Stream
    void start() override {
        started.store(true);
        if (startedAtAll)
            startedAtAll->store(true);
    }
    void askPosition() override { positionAsked_.store(true); }
    void askForAnAnswer() override { questionAsked_ = true; }
    bool reachesWhatItHolds() const override { return true; }
    bool hold(AVAudioFrameCount frames) override {
        holds.push_back(frames);
        widthAsked_ = frames;
        return true;
    }
    void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) override {
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame)
            if (from + frame >= taken_)  // what the sink took cannot be taken back
                frameAt(from + frame) = interleaved[std::size_t(frame) * request.channels];
        written_ = std::max(written_, from + frames);
    }
    void flush() override { written_ = taken_; }
    void drain() override { draining_ = true; }
    void pause() override { corked = true; }

    // The test's steps.
    // The server asks for what it misses of what it may hold, unless the device is late,
    // and holds what the device needs it to.
    void fill() {
        if (late || draining_ || corked || written_ - played_ >= held)
            return;
        const auto frames = static_cast<AVAudioFrameCount>(held - (written_ - played_));
        std::vector<float> interleaved(std::size_t(frames) * request.channels);
        const AVAudioFrameCount needed = request.client->write(interleaved.data(), frames);
        for (AVAudioFrameCount frame = 0; frame < needed; ++frame)
            frameAt(written_ + frame) = interleaved[std::size_t(frame) * request.channels];
        written_ += needed;
    }
    // Plays `frames` frames a period at a time, asking for more after each, as a
    // server does; silence where it holds nothing, when it says it ran dry, once, and
    // while corked. It answers a widening first, granting at most mostGranted.
    void play(std::size_t frames) {
        if (!startGranted_) {
            startGranted_ = true;
            held = static_cast<AVAudioFrameCount>(held * grantedAtStart);
            request.client->holds(held);
        }
        if (widthAsked_ != 0) {
            const auto asked = static_cast<double>(std::exchange(widthAsked_, 0));
            const double share = grantedShares.empty() ? grantedShare : grantedShares.front();
            if (!grantedShares.empty())
                grantedShares.erase(grantedShares.begin());
            held = std::min(static_cast<AVAudioFrameCount>(asked * share), mostGranted);
            request.client->holds(held);
        }
        fill();
        for (std::size_t frame = 0; frame < frames && !stalled; ++frame) {
            if (!catchingUp)
                clock.setNow(clock.now() + 1.0 / request.sampleRate);
            if (refilling_ && (draining_ || written_ - played_ >= held))
                refilling_ = false;
            if (!corked && !refilling_ && played_ < written_) {
                if (played_ == taken_)
                    taken_ += std::min<std::uint64_t>(sinkBlock, written_ - played_);
                heard.push_back(frameAt(played_++));
            } else {
                heard.push_back(0.0f);
                if (!corked && !refilling_ && !draining_) {
                    refilling_ = true;
                    request.client->ranDry();
                }
            }
            if (draining_ && !drained_ && played_ == written_) {
                drained_ = true;
                request.client->drained();
            }
            if ((frame + 1) % request.periodFrames == 0)
                fill();
        }
    }
    // Answers a request for its position; the answer takes `inTransit` frames to
    // arrive, while the server plays on and its sink may take another block. A server
    // that ran dry plays again only once it holds all it may.
    void answerPosition(std::size_t inTransit = 0) {
        if (!positionAsked_.exchange(false))
            return;
        const Position position{taken_, inTransit, sinkBlock, !stalled && !corked && !refilling_};
        play(inTransit);
        request.client->positionKnown(position);
    }
    // The server goes away, as a killed one does.
    void goAway() { request.client->failed("Connection terminated"); }
    // The server ends the stream and stays, as one told to kill it does.
    void endStream() { request.client->ended("Entity killed"); }
    // The stream's check of its server, at the test's time: what the device asked, if
    // anything, the server answers unless it stalls.
    void checkAnswering() {
        request.client->checkAnswering();
        if (questionAsked_ && !stalled) {
            questionAsked_ = false;
            request.client->answered();
        }
    }
    bool questionAsked() const { return questionAsked_; }
    std::uint64_t played() const { return played_; }

    AudioOutputDevice::StreamRequest request;
    AVAudioFrameCount held;
    AVAudioFrameCount mostGranted = std::numeric_limits<AVAudioFrameCount>::max();
    double grantedShare = 1.0;  // of what a widening asks, as a server that rounds its sink's latency down
    std::vector<double> grantedShares;  // of what the next widenings ask, one each, before grantedShare
    double grantedAtStart = 1.0;  // of what the device asked at the start, told as it first plays
    std::vector<AVAudioFrameCount> holds;
    std::vector<float> heard;  // the left channel of what it played
    AVAudioFrameCount sinkBlock;
    std::atomic<bool> started{false};
    bool late = false;     // the device's writes do not come
    bool stalled = false;  // the server plays nothing, as a suspended sink
    bool corked = false;
    bool catchingUp = false;  // it plays what it holds with no time passing
    platform::ManualClock& clock;
    std::atomic<bool>* closed = nullptr;  // set when the device closes it
    std::atomic<bool>* startedAtAll = nullptr;  // set when the device starts it; outlives it

private:
    float& frameAt(std::uint64_t frame) {
        return buffer_[(frame % (buffer_.size() / request.channels)) * request.channels];
    }

    std::vector<float> buffer_;  // the left channel at [frame * channels]
    std::uint64_t played_ = 0;
    std::uint64_t taken_ = 0;  // what the sink took, from played_ on
    std::uint64_t written_ = 0;
    AVAudioFrameCount widthAsked_ = 0;
    bool refilling_ = true;  // it starts playing once it holds all it may
    bool startGranted_ = false;
    bool draining_ = false;
    bool drained_ = false;
    std::atomic<bool> positionAsked_{false};
    bool questionAsked_ = false;
};

// Opens SteppedServers for as long as it lives; the audio thread asks for real-time
// priority neither directly nor through RealtimeKit, unless a test says otherwise.
class SteppedServers {
public:
    SteppedServers() {
        AudioThreadPriority::setDirectRequestRefusedForTesting(true);
        AudioThreadPriority::setRealtimeKitForTesting([](pid_t, int, std::string& why) {
            why = "not asked in tests";
            return false;
        });
        AudioOutputDevice::forgetWhatWasLearnedForTesting();
        AudioOutputDevice::setClockForTesting(&clock);
        AudioOutputDevice::setStreamOpenerForTesting([this](const AudioOutputDevice::StreamRequest& request,
                                                            std::stop_token) {
            auto stream = std::make_unique<SteppedServer>(request, clock);
            std::lock_guard lock(mutex_);
            opened_.push_back(stream.get());
            opening_.notify_all();
            return AudioOutputDevice::OpenedStream{std::move(stream), {}, false};
        });
    }
    ~SteppedServers() {
        AudioOutputDevice::setStreamOpenerForTesting({});
        AudioOutputDevice::setClockForTesting(nullptr);
        AudioThreadPriority::setDirectRequestRefusedForTesting(false);
        AudioThreadPriority::setRealtimeKitForTesting({});
    }
    // The last stream opened, once the device has started it (it opens on a thread of
    // its own); lives as long as the engine that opened it.
    SteppedServer& latest() const { return opened(1); }
    // The `count`th stream opened, once started.
    SteppedServer& opened(std::size_t count) const;

    // The output's clock, which the servers move on as they play.
    platform::ManualClock clock;

private:
    static void waitUntilStarted(const SteppedServer& server);

    mutable std::mutex mutex_;
    mutable std::condition_variable opening_;
    std::vector<SteppedServer*> opened_;
};

SteppedServer& SteppedServers::opened(std::size_t count) const {
    std::unique_lock lock(mutex_);
    opening_.wait_for(lock, std::chrono::seconds(20), [&] { return opened_.size() >= count; });
    EXPECT_GE(opened_.size(), count) << "no stream was opened";
    SteppedServer& server = *opened_[std::min(count, opened_.size()) - 1];
    lock.unlock();
    waitUntilStarted(server);
    return server;
}

// An engine playing `samples` (both channels) from a player through the main mixer.
std::shared_ptr<AVAudioEngine> startPlaying(std::vector<float> samples) {
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    engine->attach(player);
    engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(kOutputRate, 2));
    EXPECT_TRUE(
        player->scheduleSamples(std::make_shared<const std::vector<std::vector<float>>>(2, std::move(samples))));
    player->play();
    EXPECT_TRUE(engine->start());
    return engine;
}

std::vector<float> sineTone(std::size_t frames, float level) {
    std::vector<float> samples(frames);
    for (std::size_t frame = 0; frame < frames; ++frame)
        samples[frame] = level * std::sin(2.0f * float(M_PI) * 440.0f * float(frame) / float(kOutputRate));
    return samples;
}

float largestStep(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    float largest = 0.0f;
    for (std::size_t frame = std::max<std::size_t>(from, 1); frame < to; ++frame)
        largest = std::max(largest, std::abs(samples[frame] - samples[frame - 1]));
    return largest;
}

// Runs dry once: the device's writes come late until the server has played silence.
void runDry(SteppedServer& server) {
    server.late = true;
    server.play(server.held + server.request.periodFrames);
    server.late = false;
    server.play(server.request.periodFrames);
}

// An engine playing a ten-second tone through a stepped server, which has played the
// first tenth of a second of it.
struct ToneOnASteppedServer {
    ToneOnASteppedServer() { server.play(4800); }

    SteppedServers servers;
    std::shared_ptr<AVAudioEngine> engine = startPlaying(sineTone(10 * 48000, 0.5f));
    SteppedServer& server = servers.latest();
};


void SteppedServers::waitUntilStarted(const SteppedServer& server) {
    EXPECT_TRUE(test_support::waitForState([&] { return server.started.load(); }))
        << "the device did not start its stream";
}

// The lines that begin with `start`, whatever else was said meanwhile (the audio
// thread's once-only line about real-time, for one).
std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> starting;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(starting),
                 [&](const std::string& line) { return line.starts_with(start); });
    return starting;
}

std::size_t countLinesStarting(const std::vector<std::string>& lines, const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
}

// An engine whose main mixer plays to the output, and which tells the reasons its
// output failed with to `reasons`.
std::shared_ptr<AVAudioEngine> engineTellingFailures(std::vector<std::string>& reasons) {
    auto engine = std::make_shared<AVAudioEngine>();
    engine->setOutputFailureHandler([&](const NSError& error) { reasons.push_back(error.localizedDescription()); });
    engine->connect(engine->mainMixerNode(), engine->outputNode(), nullptr);
    return engine;
}

// Serves the main loop until a failure is told.
bool waitForAFailure(const std::vector<std::string>& reasons) {
    return test_support::waitForState([&] {
        platform::RunLoop::main().drain();
        return !reasons.empty();
    });
}

} // namespace

// Every start opens a stream: a run of starts and stops on the silent clock leaves
// nothing behind, and a stop ends the main loop's render polling at once.
TEST(AudioOutputDevice, StartStopCyclesLeaveNothingBehindAndStopEndsThePolling) {
    platform::RunLoop::main().bindToCurrentThread();
    AudioOutputDevice::forgetWhatWasLearnedForTesting();
    AudioOutputDevice::setDeviceDisabledForTesting(true);
    // Two turns forget render passes that tests before this one began: the loop
    // polls one turn longer after any, and only drain() runs below.
    platform::RunLoop::main().runDue();
    platform::RunLoop::main().runDue();
    platform::RunLoop::main().drain();
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        AudioOutputDevice device;
        std::atomic<int> calls{0};
        ASSERT_TRUE(device.start(
            kOutputRate, 2, 512, 4,
            [](void* context, float* const* channels, AVAudioFrameCount frames) noexcept {
                std::fill_n(channels[0], frames, 0.0f);
                std::fill_n(channels[1], frames, 0.0f);
                ++*static_cast<std::atomic<int>*>(context);
            },
            &calls));
        EXPECT_TRUE(test_support::waitForState([&] { return device.usesSilentClock(); }));
        EXPECT_LE(platform::RunLoop::main().secondsUntilNextEvent(), platform::RunLoop::kRenderPollSeconds);
        ASSERT_TRUE(test_support::waitForState([&] { return calls.load() >= 2; }));
        device.stop();
        const int afterStop = calls.load();
        EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); }));
        EXPECT_EQ(calls.load(), afterStop) << "rendered after the stop";
        platform::RunLoop::main().drain();
        EXPECT_GT(platform::RunLoop::main().secondsUntilNextEvent(), platform::RunLoop::kRenderPollSeconds);
    }
    AudioOutputDevice::setDeviceDisabledForTesting(false);
#if defined(OUTPUT_TESTS_CHECK_LEAKS)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the cycles leaked";
#endif
}

// The server holds tens of milliseconds: enough periods that one played leaves more
// waiting, few enough that Stop's fade is heard soon; the engine tells its nodes that much.
TEST(AudioOutputDevice, TheServerHoldsTensOfMillisecondsAndTheEngineSaysHowMany) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    auto engine = startPlaying(sineTone(48000, 0.5f));
    auto& server = servers.latest();
    EXPECT_TRUE(server.started);
    const double held = server.request.heldFrames / server.request.sampleRate;
    EXPECT_GE(server.request.heldFrames, 3 * server.request.periodFrames) << "a period played leaves too little";
    EXPECT_GE(held, 0.02);
    EXPECT_LE(held, 0.05);
    EXPECT_DOUBLE_EQ(engine->outputPresentationLatency(), held + AudioOutputDevice::kFadeFrames / kOutputRate)
        << "the device keeps a fade's length back for Stop";
    engine->stop();
}

// The audio thread makes itself real-time on its first callback; where the process may
// not, RealtimeKit is asked for the same thread; one line says which way it went.
TEST(AudioOutputDevice, TheAudioThreadAsksForRealTimeItselfThenThroughRealtimeKit) {
    platform::RunLoop::main().bindToCurrentThread();
    // Whether this process may set real-time scheduling itself, tried on a thread of its own.
    bool processMay = false;
    std::thread([&] {
        sched_param parameters{};
        parameters.sched_priority = 1;
        processMay = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &parameters) == 0;
    }).join();
    struct Case {
        const char* what;
        bool directRefused;
        bool realtimeKitGrants;
        const char* line;
    };
    for (const Case c : {Case{"the process may", false, false, "AVAudioEngine: The audio thread runs at real-time "
                                                                "priority, set by the process itself."},
                         Case{"RealtimeKit grants", true, true, "AVAudioEngine: The audio thread runs at real-time "
                                                                "priority, granted by RealtimeKit."},
                         Case{"neither", true, false, "AVAudioEngine: The system refused real-time scheduling, and "
                                                      "so did RealtimeKit (refused here); the audio thread runs at "
                                                      "normal priority and the output widens when it runs dry."}}) {
        SCOPED_TRACE(c.what);
        if (!c.directRefused && !processMay)
            continue;
        platform::ScopedConsoleCapture console;
        SteppedServers servers;
        AudioThreadPriority::forgetReportForTesting();
        AudioThreadPriority::setDirectRequestRefusedForTesting(c.directRefused);
        std::atomic<pid_t> askedFor{0};
        std::atomic<int> askedAt{0};
        AudioThreadPriority::setRealtimeKitForTesting([&](pid_t thread, int priority, std::string& why) {
            askedAt = priority;
            askedFor = thread;
            why = "refused here";
            return c.realtimeKitGrants;
        });
        auto engine = startPlaying(sineTone(48000, 0.5f));
        auto& server = servers.latest();
        pid_t audioThread = 0;
        int policy = -1, startedPolicy = -1;
        sched_param parameters{};
        // It lives on until the line is said, as a stream's thread does while it plays:
        // a thread that ended before RealtimeKit answered goes unsaid.
        std::atomic<bool> said{false};
        std::thread playing([&] {
            audioThread = ::gettid();
            server.play(1024);
            policy = ::sched_getscheduler(0);
            ::sched_getparam(0, &parameters);
            std::thread([&] { startedPolicy = ::sched_getscheduler(0); }).join();
            said.wait(false);
        });
        said = test_support::waitForState([&] {
            platform::RunLoop::main().drain();
            return !console.lines().empty();
        });
        const bool wasSaid = said.exchange(true);
        said.notify_all();
        playing.join();
        ASSERT_TRUE(wasSaid);
        engine->stop();
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
        if (c.directRefused) {
            EXPECT_EQ(askedFor.load(), audioThread) << "RealtimeKit was asked for another thread";
            EXPECT_EQ(askedAt.load(), AudioThreadPriority::kPriority);
        } else {
            // Its own, not passed on to a thread it starts.
            EXPECT_EQ(policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
            EXPECT_EQ(startedPolicy, SCHED_OTHER) << "a thread that the audio thread started runs in real time";
            EXPECT_GT(parameters.sched_priority, 0);
            EXPECT_EQ(askedFor.load(), 0) << "RealtimeKit was asked though the process may itself";
        }
    }
}

// Stop fades out what the server holds from the first frame its sink can still take
// when the fade arrives, at every width the output grows to and whatever blocks the
// sink takes, also when the sink takes one while the server's answer is on its way,
// or several (an answer older than a block: only its age says how far the sink got):
// no step larger than twice the tone's own, no more than two of the sink's blocks and
// the answer's delay before the fade, and the stream is corked only once it has been
// heard. Where the server holds less than that, the fade kept back comes at its end.
TEST(AudioOutputDevice, StopFadesWhatTheServerHoldsWhereItsSinkCanStillTakeIt) {
    platform::RunLoop::main().bindToCurrentThread();
    struct Case {
        int underruns;
        AVAudioFrameCount sinkBlock;  // 0: all it holds
        std::size_t inTransit;
    };
    for (const Case c : {Case{0, 256, 0}, Case{1, 256, 0}, Case{2, 256, 256}, Case{3, 256, 0}, Case{3, 1024, 1024},
                         Case{3, 1536, 700}, Case{2, 1024, 0}, Case{0, 0, 0}, Case{3, 0, 0}, Case{3, 256, 1024},
                         Case{3, 1024, 2500}}) {
        SCOPED_TRACE(std::to_string(c.underruns) + " underruns, blocks of " + std::to_string(c.sinkBlock) + ", " +
                     std::to_string(c.inTransit) + " frames in transit");
        SteppedServers servers;
        constexpr float kLevel = 0.5f;
        auto engine = startPlaying(sineTone(10 * 48000, kLevel));
        auto& server = servers.latest();
        server.play(4800);
        for (int underrun = 0; underrun < c.underruns; ++underrun)
            runDry(server);
        server.sinkBlock = c.sinkBlock == 0 ? server.held : c.sinkBlock;
        server.play(4800 + 77);  // mid-period
        const std::size_t stopAt = server.heard.size();
        const float ownStep = largestStep(server.heard, stopAt - 4800, stopAt);

        engine->stop();
        server.answerPosition(c.inTransit);
        server.play(server.held + 4800);

        const auto& heard = server.heard;
        const auto lastSound = std::find_if(heard.rbegin(), heard.rend(), [](float s) { return s != 0.0f; });
        const std::size_t end = heard.rend() - lastSound;
        const std::size_t beforeFade = std::min<std::size_t>(2 * server.sinkBlock + c.inTransit +
                                                                 AudioOutputDevice::kFadeFrames,
                                                             server.held);
        EXPECT_LE(end, stopAt + beforeFade + AudioOutputDevice::kFadeFrames)
            << "heard " << (end - stopAt) << " frames after the stop, holding " << server.held;
        EXPECT_GT(end, stopAt) << "cut at once";
        EXPECT_LE(largestStep(heard, stopAt - 4800, heard.size()), 2.0f * ownStep) << "a click at the stop";
        EXPECT_TRUE(server.corked) << "the stream asks for sound still";
    }
}

// A server that stalls (a suspended sink) when Stop is pressed cannot play the fade:
// what it holds is dropped, so nothing of the stopped sound plays when it comes back.
// Nor does it after a stall of the device's own (its writes late, the server run dry):
// what the device writes before the server hears of Stop is the fade kept back, no more,
// which leaves the server waiting to be filled, silent, until Stop's question drops it.
TEST(AudioOutputDevice, StopWhileTheServerStallsDropsWhatItHolds) {
    platform::RunLoop::main().bindToCurrentThread();
    for (const bool serverStalls : {true, false}) {
        SCOPED_TRACE(serverStalls ? "the server stalls" : "the device's writes are late");
        ToneOnASteppedServer tone;
        auto& server = tone.server;
        runDry(server);  // a wider server holds more to drop
        server.play(4800);
        if (!serverStalls) {
            server.late = true;
            server.play(server.held + 4800);
        }
        const std::size_t stallAt = server.heard.size();
        server.stalled = serverStalls;

        tone.engine->stop();
        server.late = false;
        server.play(serverStalls ? 0 : 4800);
        server.answerPosition();
        server.stalled = false;
        server.play(4800);
        EXPECT_TRUE(std::all_of(server.heard.begin() + std::ptrdiff_t(stallAt), server.heard.end(),
                                [](float s) { return s == 0.0f; }))
            << "the stopped sound played after the stall";
        EXPECT_TRUE(server.corked) << "the stream asks for sound still";
    }
}

// A server that runs dry is asked to hold twice as much, in place, up to a tenth of a
// second and no further; the engine says so, and the sound goes on where it was: the
// frames heard, but for the silence of the underruns, are the ramp played.
TEST(AudioOutputDevice, AnUnderrunWidensTheServerInPlaceWithoutLosingAFrame) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    SteppedServers servers;
    constexpr float kStep = 1e-5f;
    std::vector<float> ramp(10 * 48000);
    for (std::size_t frame = 0; frame < ramp.size(); ++frame)
        ramp[frame] = 0.1f + float(frame) * kStep;
    auto engine = startPlaying(ramp);
    auto& server = servers.latest();
    server.play(4800);

    std::vector<double> latencies{engine->outputPresentationLatency()};
    for (int underrun = 0; underrun < 5; ++underrun) {
        runDry(server);
        server.play(4800);
        latencies.push_back(engine->outputPresentationLatency());
    }
    const AVAudioFrameCount period = server.request.periodFrames;
    EXPECT_EQ(server.holds, (std::vector<AVAudioFrameCount>{8 * period, 16 * period, 18 * period}));
    const auto latency = [](AVAudioFrameCount held) { return (held + AudioOutputDevice::kFadeFrames) / kOutputRate; };
    EXPECT_EQ(latencies, (std::vector<double>{latency(4 * period), latency(8 * period), latency(16 * period),
                                              latency(18 * period), latency(18 * period), latency(18 * period)}));
    EXPECT_LE(18 * period / kOutputRate, AudioOutputDevice::kMostHeldSeconds);

    std::vector<float> sounding;
    std::copy_if(server.heard.begin(), server.heard.end(), std::back_inserter(sounding),
                 [](float s) { return s != 0.0f; });
    ASSERT_GT(sounding.size(), 30000u);
    for (std::size_t frame = AVAudioEngine::kFadeFrames + 1; frame < sounding.size(); ++frame)
        ASSERT_NEAR(sounding[frame] - sounding[frame - 1], kStep, kStep / 4) << "a frame lost or repeated at " << frame;
    engine->stop();
    platform::RunLoop::main().drain();
    EXPECT_EQ(countLinesStarting(console.lines(), "AVAudioEngine: The output ran dry; it now holds 42 ms."), 1u);
    EXPECT_EQ(countLinesStarting(console.lines(), "AVAudioEngine: The output ran dry; it now holds 96 ms."), 1u);
}

// The width said is the one the server granted, and a server that grants no more
// than it holds is not asked again.
TEST(AudioOutputDevice, TheWidthSaidIsWhatTheServerGranted) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    ToneOnASteppedServer tone;
    auto& server = tone.server;
    server.mostGranted = 6 * server.request.periodFrames;
    for (int underrun = 0; underrun < 3; ++underrun)
        runDry(server);
    const AVAudioFrameCount period = server.request.periodFrames;
    // Granted 6 where 8 was asked, it asks for twice 6 (the start was granted whole),
    // and is granted no more.
    EXPECT_EQ(server.holds, (std::vector<AVAudioFrameCount>{8 * period, 12 * period}));
    EXPECT_DOUBLE_EQ(tone.engine->outputPresentationLatency(),
                     AudioOutputDevice::latencyFrames(6 * period) / kOutputRate);
    tone.engine->stop();
    platform::RunLoop::main().drain();
    EXPECT_EQ(linesStarting(console.lines(), "AVAudioEngine: The output ran dry"),
              std::vector<std::string>{"AVAudioEngine: The output ran dry; it now holds 32 ms."});
}

// From the server's request through the engine, the player, a unit and the mixer, the
// audio thread allocates nothing, over thousands of requests.
TEST(AudioOutputDevice, RequestsThroughTheGraphAllocateNothing) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    auto engine = std::make_shared<AVAudioEngine>();
    auto player = std::make_shared<AVAudioPlayerNode>();
    auto limiter = std::make_shared<AVAudioUnitEffect>(
        AudioComponentDescription{kAudioUnitType_Effect, fourCC("lmtr"), fourCC("appl"), 0, 0});
    const auto format = AVAudioFormat::standardFormat(kOutputRate, 2);
    engine->attach(player);
    engine->attach(limiter);
    engine->connect(player, limiter, format);
    engine->connect(limiter, engine->mainMixerNode(), format);
    ASSERT_TRUE(player->scheduleSamples(
        std::make_shared<const std::vector<std::vector<float>>>(2, sineTone(20 * 48000, 0.5f))));
    player->play();
    ASSERT_TRUE(engine->start());
    auto& server = servers.latest();
    server.play(4096);  // the first request asks for real-time priority
    std::size_t allocations = 0;
    std::vector<float> interleaved(std::size_t(server.request.periodFrames) * 2);
    for (int request = 0; request < 3000; ++request) {
        test_support::AllocationCounter counter;
        server.request.client->write(interleaved.data(), server.request.periodFrames);
        allocations += counter.count();
    }
    engine->stop();
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(*std::max_element(interleaved.begin(), interleaved.end()), 0.3f) << "nothing was rendered";
}

// A server that does not answer holds neither the start, nor Stop, nor the engine's
// end: the stream opens on the device's thread, and stopping or ending the engine
// cancels the open under way.
TEST(AudioOutputDevice, AnOpenUnderWayHoldsNeitherStartStopNorTheEnginesEnd) {
    platform::RunLoop::main().bindToCurrentThread();
    for (const bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped" : "ended while opening");
        std::mutex mutex;
        std::condition_variable_any changed;
        bool entered = false;
        bool returned = false;
        bool sawCancel = false;
        AudioOutputDevice::setStreamOpenerForTesting([&](const AudioOutputDevice::StreamRequest&,
                                                         std::stop_token cancel) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, cancel, std::chrono::seconds(20), [] { return false; });
            sawCancel = cancel.stop_requested();
            returned = true;
            changed.notify_all();
            return AudioOutputDevice::OpenedStream{nullptr, "The sound server at test did not answer within 2 s", true};
        });
        auto engine = startPlaying(sineTone(4800, 0.5f));
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; });
            EXPECT_FALSE(returned) << "the start waited for the open";
        }
        EXPECT_TRUE(engine->isRunning());
        if (stopFirst)
            engine->stop();
        else
            engine.reset();
        {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, std::chrono::seconds(20), [&] { return returned; });
            EXPECT_TRUE(sawCancel) << "the open was not cancelled";
        }
        engine.reset();
        AudioOutputDevice::setStreamOpenerForTesting({});
    }
}

// A stream that cannot be had (a server that did not answer), a server that goes away
// while playing and one that ends the stream and stays (told to kill it) are each said
// in one line, in their own words; the engine stops, its device goes, the failure
// handler has the reason, and the next start opens afresh.
TEST(AudioOutputDevice, AFailedOrLostStreamStopsTheEngineWithItsReason) {
    platform::RunLoop::main().bindToCurrentThread();
    enum class Loss { none, serverGone, streamEnded };
    struct Case {
        const char* what;
        Loss loss;
        const char* line;
        const char* reason;
    };
    for (const Case c :
         {Case{"no answer", Loss::none, "AVAudioEngine: The sound server at test did not answer within 2 s.",
               "The sound server at test did not answer within 2 s."},
          Case{"gone", Loss::serverGone,
               "AVAudioEngine: The sound server is gone (Connection terminated); playback stops.",
               "The sound server is gone (Connection terminated)."},
          Case{"stream ended", Loss::streamEnded,
               "AVAudioEngine: The sound server ended the stream (Entity killed); playback stops.",
               "The sound server ended the stream (Entity killed)."}}) {
        SCOPED_TRACE(c.what);
        platform::ScopedConsoleCapture console;
        SteppedServers servers;
        std::atomic<bool> closed{false};
        std::atomic<int> opens{0};
        AudioOutputDevice::setStreamOpenerForTesting([&](const AudioOutputDevice::StreamRequest& request,
                                                         std::stop_token) {
            ++opens;
            if (c.loss == Loss::none)
                return AudioOutputDevice::OpenedStream{nullptr, "The sound server at test did not answer within 2 s",
                                                       true};
            auto stream = std::make_unique<SteppedServer>(request, servers.clock);
            stream->closed = &closed;
            stream->started = true;
            if (c.loss == Loss::serverGone)
                stream->goAway();
            else
                stream->endStream();
            return AudioOutputDevice::OpenedStream{std::move(stream), {}, false};
        });
        std::vector<std::string> reasons;
        auto engine = engineTellingFailures(reasons);
        ASSERT_TRUE(engine->start());
        ASSERT_TRUE(waitForAFailure(reasons));
        EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(console.lines(), std::vector<std::string>{c.line});
        EXPECT_FALSE(engine->isRunning());
        EXPECT_EQ(closed.load(), c.loss != Loss::none) << "the device of the lost server stays";
        ASSERT_TRUE(engine->start());
        EXPECT_TRUE(test_support::waitForState([&] { return opens.load() == 2; })) << "the next start did not open afresh";
        engine->stop();
        engine.reset();
        platform::RunLoop::main().drain();
    }
}

// A server that grants less than asked, at the start as at each widening (it rounds its
// sink's latency down), is asked for more in the proportion it granted at the start,
// until it grants the widest the output grows to.
TEST(AudioOutputDevice, AServerThatGrantsLessThanAskedIsWidenedOnToTheWidest) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    auto engine = startPlaying(sineTone(10 * 48000, 0.5f));
    auto& server = servers.latest();
    server.grantedAtStart = 0.8;
    server.grantedShare = 0.8;
    server.play(4800);
    for (int underrun = 0; underrun < 6; ++underrun) {
        runDry(server);
        server.play(4800);
    }
    const auto widest = static_cast<AVAudioFrameCount>(AudioOutputDevice::kMostHeldSeconds * kOutputRate);
    EXPECT_GE(server.held, widest - server.request.periodFrames) << "widening stopped at " << server.held;
    EXPECT_LE(server.held, widest);
    engine->stop();
}

// A stall ends in a burst of underruns: a device that was held (its process stopped)
// hears of several at once, and a server that stalled catches up, playing all it holds
// at once and running dry again and again, the widening answered and the wider stream
// filled in between. The output widens once for it, in one line; a later stall widens
// again.
TEST(AudioOutputDevice, OneStallWidensOnce) {
    platform::RunLoop::main().bindToCurrentThread();
    for (const bool catchingUp : {false, true}) {
        SCOPED_TRACE(catchingUp ? "a server catching up" : "underruns heard at once");
        platform::ScopedConsoleCapture console;
        ToneOnASteppedServer tone;
        auto& server = tone.server;
        server.catchingUp = catchingUp;
        for (int underrun = 0; underrun < 4; ++underrun) {
            if (catchingUp) {
                runDry(server);
            } else {
                server.request.client->ranDry();
                server.play(0);  // the widening answered, the width it added filled
            }
        }
        EXPECT_EQ(server.holds.size(), 1u);
        server.catchingUp = false;
        server.play(4800);
        runDry(server);
        EXPECT_EQ(server.holds.size(), 2u) << "a later stall did not widen";
        tone.engine->stop();
        platform::RunLoop::main().drain();
        EXPECT_EQ(countLinesStarting(console.lines(), "AVAudioEngine: The output ran dry"), 2u);
    }
}

// Every stall takes the same step: one ask for twice what the server holds, up to the
// widest, scaled by how much less than asked the server granted at the start (it sizes
// its sink's latency from what is asked, and grants less), however much of its later
// asks it granted; each stall is said once, with what the server granted.
TEST(AudioOutputDevice, EveryStallAsksTheSameStepHoweverTheServerGranted) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    SteppedServers servers;
    auto engine = startPlaying(sineTone(10 * 48000, 0.5f));
    auto& server = servers.latest();
    server.grantedAtStart = 0.75;
    server.grantedShares = {0.6, 0.9, 0.55, 0.95, 0.7};
    server.play(4800);
    // Whole periods.
    const double period = server.request.periodFrames;
    const double widest = std::floor(AudioOutputDevice::kMostHeldSeconds * kOutputRate / period) * period;
    std::vector<AVAudioFrameCount> asked;
    for (int stall = 0; stall < 5; ++stall) {
        const double held = server.held;
        if (held < widest)
            asked.push_back(static_cast<AVAudioFrameCount>(std::min(2 * held, widest) / 0.75));
        runDry(server);
        server.play(4800);
    }
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(server.holds, asked);
    engine->stop();
    platform::RunLoop::main().drain();
    EXPECT_EQ(countLinesStarting(console.lines(), "AVAudioEngine: The output ran dry"), asked.size());
}

// The width learned is forgotten once ten minutes have passed without a stall, and
// only then: a machine that stalls at the widest, where there is nothing to widen,
// keeps it, however long ago the output last widened. Checked a second either side
// of ten minutes after the last stall, so that no other bound passes.
TEST(AudioOutputDevice, TheWidthLearnedIsForgottenAfterTenMinutesWithoutAStall) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    auto& clock = servers.clock;
    // Whole periods.
    constexpr AVAudioFrameCount period = AVAudioEngine::kDeviceFrames;
    const auto widest = static_cast<AVAudioFrameCount>(AudioOutputDevice::kMostHeldSeconds * kOutputRate) / period * period;
    // Plays from the moment `at`, stalling `stalls` times; what the stream was opened at.
    // The last stall came between lastStallFrom and lastStallTo, as the server played on.
    std::size_t opened = 0;
    double lastStallFrom = 0.0;
    double lastStallTo = 0.0;
    const auto playAt = [&](double at, int stalls) {
        clock.setNow(at);
        auto engine = startPlaying(sineTone(10 * 48000, 0.5f));
        auto& server = servers.opened(++opened);
        server.play(4800);
        for (int stall = 0; stall < stalls; ++stall) {
            lastStallFrom = clock.now();
            runDry(server);
            lastStallTo = clock.now();
            server.play(4800);
        }
        engine->stop();
        platform::RunLoop::main().drain();
        return server.request.heldFrames;
    };
    constexpr double kMinute = 60.0;
    constexpr double kTenMinutes = 10 * kMinute;
    playAt(0.0, 4);  // widened to the widest by about 1 s
    const AVAudioFrameCount unwidened = period * AVAudioEngine::kDevicePeriods;
    EXPECT_EQ(playAt(9 * kMinute, 1), widest) << "forgotten within ten minutes";
    ASSERT_LT(lastStallTo - lastStallFrom, 1.0);
    // It stalled at the widest at 9 minutes, and nothing widened: nearly 19 minutes after
    // the last widening, a second short of ten after the last stall.
    EXPECT_EQ(playAt(lastStallTo + kTenMinutes - 1.0, 0), widest)
        << "forgotten before ten minutes had passed without a stall, or ten after the last widening";
    EXPECT_EQ(playAt(lastStallFrom + kTenMinutes + 1.0, 0), unwidened)
        << "kept a second after ten minutes without a stall";
}

// Where the process had a device before, a start that finds none fails with the
// reason, in one line, every time: no Play is silent without a word.
TEST(AudioOutputDevice, AStartThatFindsTheDeviceGoneSaysSoEveryTime) {
    platform::RunLoop::main().bindToCurrentThread();
    const std::string goneReason = "The audio output device is gone (turned off for testing).";
    const std::string goneLine = "AVAudioEngine: The audio output device is gone (turned off for testing).";
    // Starts an engine and waits until it failed; the reasons it failed with.
    const auto playOnce = [] {
        std::vector<std::string> reasons;
        auto engine = engineTellingFailures(reasons);
        EXPECT_TRUE(engine->start());
        EXPECT_TRUE(waitForAFailure(reasons)) << "the start said nothing";
        EXPECT_FALSE(engine->isRunning());
        return reasons;
    };
    {
        SCOPED_TRACE("a device before");
        SteppedServers servers;
        auto engine = startPlaying(sineTone(48000, 0.5f));
        servers.latest().play(1024);
        engine->stop();
        AudioOutputDevice::setDeviceDisabledForTesting(true);
        platform::ScopedConsoleCapture console;
        EXPECT_EQ(playOnce(), std::vector<std::string>{goneReason});
        EXPECT_EQ(playOnce(), std::vector<std::string>{goneReason});
        // What the starts said, whatever the audio thread said before (its once-only line about real-time).
        EXPECT_EQ(linesStarting(console.lines(), "AVAudioEngine: The audio output device"),
                  (std::vector<std::string>{goneLine, goneLine}));
        AudioOutputDevice::setDeviceDisabledForTesting(false);
    }
}

namespace {

// A render function that plays a constant level on both channels and counts its calls.
struct CountedLevel {
    static constexpr float kLevel = 0.5f;
    static void render(void* context, float* const* channels, AVAudioFrameCount frames) noexcept {
        std::fill_n(channels[0], frames, kLevel);
        std::fill_n(channels[1], frames, kLevel);
        static_cast<CountedLevel*>(context)->calls.fetch_add(1);
    }
    std::atomic<int> calls{0};
};

// Stands in for a server whose open is under way until it is cancelled, and then ends
// with a stream or a refusal, as an answer that was already on its way does. The opens
// after the first open SteppedServers at once.
class HeldOpen {
public:
    // Its servers keep time on `clock`.
    HeldOpen(bool opens, platform::ManualClock& clock) {
        AudioOutputDevice::setStreamOpenerForTesting([this, opens, &clock](const AudioOutputDevice::StreamRequest& request,
                                                                           std::stop_token cancel) {
            std::unique_lock lock(mutex_);
            if (entered_) {
                auto stream = std::make_unique<SteppedServer>(request, clock);
                later_.push_back(stream.get());
                changed_.notify_all();
                return AudioOutputDevice::OpenedStream{std::move(stream), {}, false};
            }
            entered_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, cancel, std::chrono::seconds(20), [] { return false; });
            cancelled_ = cancel.stop_requested();
            if (!opens)
                return AudioOutputDevice::OpenedStream{nullptr, "The sound server at test did not answer within 2 s",
                                                       true};
            auto stream = std::make_unique<SteppedServer>(request, clock);
            stream->closed = &closed;
            stream->startedAtAll = &started;
            return AudioOutputDevice::OpenedStream{std::move(stream), {}, false};
        });
    }

    // Once the first open has begun.
    bool entered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }
    bool wasCancelled() {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // The stream of the next open, once started.
    SteppedServer& next() {
        SteppedServer* server = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !later_.empty(); });
            EXPECT_FALSE(later_.empty()) << "the next start opened nothing";
            server = later_.back();
        }
        EXPECT_TRUE(test_support::waitForState([&] { return server->started.load(); }));
        return *server;
    }

    // What became of the stream of the first open.
    std::atomic<bool> closed{false};
    std::atomic<bool> started{false};

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool entered_ = false;
    bool cancelled_ = false;
    std::vector<SteppedServer*> later_;
};

} // namespace

// From stop() on the render function is not called: a server that asks for sound
// before it hears of Stop gets the fade kept back, from the level played down to
// silence, and then silence, which it need not hold.
TEST(AudioOutputDevice, NothingIsRenderedAfterStop) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    AudioOutputDevice device;
    CountedLevel level;
    ASSERT_TRUE(device.start(kOutputRate, 2, 256, 4, &CountedLevel::render, &level));
    auto& server = servers.latest();
    server.play(4800);
    device.stop();
    const int callsAtStop = level.calls.load();
    std::vector<float> asked(std::size_t(4 * AudioOutputDevice::kFadeFrames) * 2, 1.0f);
    const AVAudioFrameCount needed = server.request.client->write(asked.data(), 4 * AudioOutputDevice::kFadeFrames);
    EXPECT_EQ(level.calls.load(), callsAtStop) << "rendered after the stop";
    EXPECT_EQ(needed, AudioOutputDevice::kFadeFrames) << "a server that reaches what it holds needs the fade, no more";
    for (AVAudioFrameCount frame = 0; frame < 4 * AudioOutputDevice::kFadeFrames; ++frame) {
        const float expected = CountedLevel::kLevel * AudioOutputDevice::fadeOutGain(frame);
        ASSERT_FLOAT_EQ(asked[2 * frame], expected) << "frame " << frame;
        ASSERT_FLOAT_EQ(asked[2 * frame + 1], expected) << "frame " << frame;
    }
}

// The silent clock plays nothing anyone hears: its thread asks for real-time neither
// of the system nor of RealtimeKit, and says nothing of it.
TEST(AudioOutputDevice, TheSilentClockAsksForNoRealTime) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    SteppedServers servers;
    AudioThreadPriority::forgetReportForTesting();
    std::atomic<int> asked{0};
    AudioThreadPriority::setRealtimeKitForTesting([&](pid_t, int, std::string& why) {
        ++asked;
        why = "refused here";
        return false;
    });
    AudioOutputDevice::setDeviceDisabledForTesting(true);
    {
        AudioOutputDevice device;
        CountedLevel level;
        ASSERT_TRUE(device.start(kOutputRate, 2, 256, 4, &CountedLevel::render, &level));
        ASSERT_TRUE(test_support::waitForState([&] { return level.calls.load() >= 2; }));
        EXPECT_TRUE(device.usesSilentClock());
        device.stop();
    }
    AudioOutputDevice::setDeviceDisabledForTesting(false);
    // Lets a request handed over meanwhile be answered, and its line be said.
    AudioThreadPriority::setRealtimeKitForTesting({});
    platform::RunLoop::main().drain();
    EXPECT_EQ(asked.load(), 0) << "the silent clock asked RealtimeKit";
    EXPECT_EQ(console.lines(), std::vector<std::string>{"AVAudioEngine: No audio output device (turned off for "
                                                        "testing), playing on a silent real-time clock."});
}

// A stream whose open ends after Stop (the server's answer was on its way) is closed
// at once, never started, while the device itself lives on.
TEST(AudioOutputDevice, AStreamOpenedAfterStopIsClosedAtOnce) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    HeldOpen open(true, servers.clock);
    AudioOutputDevice device;
    CountedLevel level;
    ASSERT_TRUE(device.start(kOutputRate, 2, 256, 4, &CountedLevel::render, &level));
    ASSERT_TRUE(open.entered());
    device.stop();
    EXPECT_TRUE(test_support::waitForState([&] { return open.closed.load(); })) << "the stream stays open";
    EXPECT_TRUE(open.wasCancelled());
    EXPECT_FALSE(open.started.load()) << "the stream was started after the stop";
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(level.calls.load(), 0);
}

// What comes of an earlier Play's device is that device's alone: a failure it told
// before Stop that the main queue hands on after the next Play started, and an open
// that ended after Stop, with a stream or refused, neither stop the newer Play, nor
// say a line, nor reach the failure handler; the newer Play's stream plays on.
TEST(AudioOutputDevice, AnEarlierPlaysDeviceReachesNoNewerPlay) {
    platform::RunLoop::main().bindToCurrentThread();
    enum class Stale { failureToldBeforeStop, openedAfter, refusedAfter };
    for (const Stale stale : {Stale::failureToldBeforeStop, Stale::openedAfter, Stale::refusedAfter}) {
        SCOPED_TRACE(stale == Stale::failureToldBeforeStop ? "a failure told before the stop"
                     : stale == Stale::openedAfter         ? "an open that ended after, with a stream"
                                                           : "an open that ended after, refused");
        platform::RunLoop::main().drain();
        platform::ScopedConsoleCapture console;
        SteppedServers servers;
        std::optional<HeldOpen> open;
        if (stale != Stale::failureToldBeforeStop)
            open.emplace(stale == Stale::openedAfter, servers.clock);
        std::vector<std::string> reasons;
        auto engine = engineTellingFailures(reasons);
        auto player = std::make_shared<AVAudioPlayerNode>();
        engine->attach(player);
        engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(kOutputRate, 2));
        ASSERT_TRUE(player->scheduleSamples(
            std::make_shared<const std::vector<std::vector<float>>>(2, sineTone(10 * 48000, 0.5f))));
        player->play();
        ASSERT_TRUE(engine->start());
        if (stale == Stale::failureToldBeforeStop) {
            const std::size_t pending = platform::RunLoop::main().pendingWorkCount();
            servers.opened(1).goAway();
            // Told: the line and the handler wait on the main queue.
            ASSERT_TRUE(test_support::waitForState(
                [&] { return platform::RunLoop::main().pendingWorkCount() > pending; }));
        } else {
            ASSERT_TRUE(open->entered());
        }
        engine->stop();
        ASSERT_TRUE(engine->start());
        SteppedServer& newer = open ? open->next() : servers.opened(2);
        if (stale == Stale::openedAfter) {
            EXPECT_TRUE(test_support::waitForState([&] { return open->closed.load(); })) << "the stale stream stays";
        }
        newer.play(9600);
        platform::RunLoop::main().drain();
        EXPECT_TRUE(engine->isRunning());
        EXPECT_GT(largestStep(newer.heard, newer.heard.size() - 4800, newer.heard.size()), 0.0f)
            << "the newer Play is silent";
        // Its end waits for the earlier device's thread: all it would say is said by then.
        engine->stop();
        engine.reset();
        platform::RunLoop::main().drain();
        if (open) {
            EXPECT_FALSE(open->started.load()) << "the stale stream was started";
        }
        EXPECT_EQ(reasons, std::vector<std::string>{});
        EXPECT_EQ(linesStarting(console.lines(), "AVAudioEngine: The sound server"), std::vector<std::string>{});
        open.reset();
    }
}

// The stream's calls come from its one thread: a call that comes from a second
// thread stops the process, in every build.
TEST(AudioOutputDeviceDeathTest, AStreamCallFromASecondThreadIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::RunLoop::main().bindToCurrentThread();
            SteppedServers servers;
            AudioOutputDevice device;
            CountedLevel level;
            device.start(kOutputRate, 2, 256, 4, &CountedLevel::render, &level);
            auto& server = servers.latest();
            server.play(1024);
            std::thread([&] { server.request.client->ranDry(); }).join();
        },
        "from its one thread");
}

// A server that leaves a question unanswered for two seconds is gone, counted from
// that question, not from the last answer before it (a question goes out every
// quarter of a second): not at the check before, and at the check then. One that
// answers late, within the bound, plays on, and its next stall is counted afresh.
TEST(AudioOutputDevice, AServerIsGoneTwoSecondsAfterTheFirstQuestionItLeftUnanswered) {
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture console;
    SteppedServers servers;
    auto& clock = servers.clock;
    AudioOutputDevice device;
    CountedLevel level;
    std::vector<std::string> reasons;
    ASSERT_TRUE(device.start(kOutputRate, 2, 256, 4, &CountedLevel::render, &level, nullptr,
                             [&](const NSError& error) { reasons.push_back(error.localizedDescription()); }));
    auto& server = servers.latest();
    const double check = std::chrono::duration<double>(AudioOutputDevice::Stream::kAnswerCheck).count();
    const double bound = std::chrono::duration<double>(AudioOutputDevice::kAnswerBound).count();
    // It answers every question, then stalls and answers no more, or only late.
    const auto stallAfterAnswering = [&](double from, double answersAfter) {
        for (int turn = 0; turn < 8; ++turn) {
            clock.setNow(from + turn * check);
            server.checkAnswering();
        }
        server.stalled = true;
        const double asked = from + 8 * check;
        for (int turn = 0; asked + turn * check < asked + answersAfter; ++turn) {
            clock.setNow(asked + turn * check);
            server.checkAnswering();
            if (turn == 0) {
                EXPECT_TRUE(server.questionAsked()) << "no question went out";
            }
            if (device.hasFinished())
                return asked + turn * check - asked;
        }
        server.stalled = false;
        clock.setNow(asked + answersAfter);
        server.checkAnswering();
        return device.hasFinished() ? answersAfter : -1.0;
    };
    EXPECT_EQ(stallAfterAnswering(100.0, bound - check), -1.0) << "gone though it answered within the bound";
    EXPECT_EQ(stallAfterAnswering(110.0, bound + check), bound) << "not gone when the bound had passed";
    ASSERT_TRUE(waitForAFailure(reasons));
    EXPECT_EQ(reasons, std::vector<std::string>{"The sound server is gone (no answer for 2 s)."});
    EXPECT_EQ(linesStarting(console.lines(), "AVAudioEngine: The sound server"),
              std::vector<std::string>{"AVAudioEngine: The sound server is gone (no answer for 2 s); playback stops."});
}

// The width a busy machine taught is kept for the process: the next start asks for it
// at once, and widens on from it.
TEST(AudioOutputDevice, TheNextStartKeepsTheWidthLearned) {
    platform::RunLoop::main().bindToCurrentThread();
    SteppedServers servers;
    auto first = startPlaying(sineTone(10 * 48000, 0.5f));
    auto& taught = servers.opened(1);
    taught.play(4800);
    for (int underrun = 0; underrun < 2; ++underrun) {
        runDry(taught);
        taught.play(4800);
    }
    const AVAudioFrameCount learned = taught.held;
    const AVAudioFrameCount period = taught.request.periodFrames;
    ASSERT_EQ(learned, 16 * period);
    first->stop();
    platform::RunLoop::main().drain();

    auto next = startPlaying(sineTone(10 * 48000, 0.5f));
    auto& kept = servers.opened(2);
    EXPECT_EQ(kept.request.heldFrames, learned);
    EXPECT_DOUBLE_EQ(next->outputPresentationLatency(), AudioOutputDevice::latencyFrames(learned) / kOutputRate);
    kept.play(4800);
    runDry(kept);
    EXPECT_EQ(kept.holds, std::vector<AVAudioFrameCount>{18 * period});
    next->stop();
    first.reset();
}
