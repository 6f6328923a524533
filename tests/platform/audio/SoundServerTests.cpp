#include "platform/audio/AudioOutputDevice.h"
#include "platform/audio/AudioThreadPriority.h"
#include "platform/audio/SoundServerOpening.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/MidoScript.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/SilentSocket.h"
#include "tests/support/SoundServerProcess.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

// The output's stream against a real sound server that each test starts for itself
// (PulseAudio, a pipe sink read as it plays); what the sink played is judged with numpy.

namespace {

using test_support::SoundServerProcess;

constexpr double kServerRate = SoundServerProcess::kSampleRate;
constexpr AVAudioFrameCount kServerPeriod = 256;
constexpr const char* kJudge = "tests/platform/audio/judge_captured_sound.py";
// What a pipe sink writes at once, and so the least it takes from its streams at a time.
constexpr std::size_t kPipeBytes = 4096;

std::size_t framesIn(double seconds) { return static_cast<std::size_t>(seconds * kServerRate); }

// The lines the output said about its server, whatever else the process said meanwhile
// (the audio thread's once-only line about real-time, for one).
std::vector<std::string> serverLines(const platform::ScopedConsoleCapture& console) {
    std::vector<std::string> lines;
    for (const auto& line : console.lines())
        if (line.find("sound server") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// What the test renders, on the stream's thread: a count that a lost, repeated or
// changed frame breaks (see the judge), or a tone. The test can hold one render.
struct ServerRendering {
    enum class Signal { count, tone };

    static void render(void* context, float* const* channels, AVAudioFrameCount frames) noexcept {
        auto& self = *static_cast<ServerRendering*>(context);
        if (self.holdNext.exchange(false)) {
            self.held.store(true);
            self.held.notify_all();
            self.held.wait(true);
        }
        std::uint64_t n = self.rendered.load();
        for (AVAudioFrameCount frame = 0; frame < frames; ++frame, ++n) {
            if (self.signal == Signal::count) {
                channels[0][frame] = float(std::int64_t(n % 15000) - 7500) / 32768.0f;
                channels[1][frame] = float(1 + (n / 15000) % 15000) / 32768.0f;
            } else {
                const float value = 0.5f * std::sin(2.0f * float(M_PI) * 220.0f * float(n % 48000) / 48000.0f);
                for (AVAudioChannelCount channel = 0; channel < self.channels; ++channel)
                    channels[channel][frame] = value;
            }
        }
        self.rendered.store(n);
    }

    Signal signal;
    AVAudioChannelCount channels;
    std::atomic<std::uint64_t> rendered{0};
    std::atomic<bool> holdNext{false};
    std::atomic<bool> held{false};  // a render waits until the test clears it
};

// What a device's failure handler was handed, on the main queue.
struct Failures {
    AudioOutputDevice::FailureHandler handler() {
        return [this](const NSError& error) {
            reason = error.localizedDescription();
            ++count;
        };
    }
    // Runs the main queue until a failure has come; false if none does.
    bool waitForOne() {
        return test_support::waitForState([&] {
            platform::RunLoop::main().drain();
            return count.load() > 0;
        });
    }

    std::atomic<int> count{0};
    std::string reason;
};

// Devices open their streams through `opener` for the object's lifetime.
struct ScopedStreamOpener {
    explicit ScopedStreamOpener(AudioOutputDevice::StreamOpener opener) {
        AudioOutputDevice::setStreamOpenerForTesting(std::move(opener));
    }
    ~ScopedStreamOpener() { AudioOutputDevice::setStreamOpenerForTesting({}); }
    ScopedStreamOpener(const ScopedStreamOpener&) = delete;
    ScopedStreamOpener& operator=(const ScopedStreamOpener&) = delete;
};

// The real stream between the device and the server, with the test holding the
// stream's thread where a busy machine could: Stop's question of where the sink reads
// goes out twice from that thread, which the first answer holds, so that the second,
// which the device gets, is read only once the test lets it go, old by then; or Stop's
// drain is sent only once the test lets it go.
class SteppedStream final : public AudioOutputDevice::Stream, public AudioOutputDevice::Stream::Client {
public:
    enum class Hold { answer, drain };
    // The test's side; it outlives the device.
    struct Steps {
        explicit Steps(Hold hold) : hold(hold) {}
        bool waitUntilHeld() const {
            return test_support::waitForState([&] { return held.load(); });
        }
        void release() {
            held.store(false);
            held.notify_all();
        }
        void holdHere() {
            held.store(true);
            held.notify_all();
            held.wait(true);
        }

        const Hold hold;
        std::atomic<bool> held{false};  // the stream's thread waits until the test clears it
        std::atomic<bool> askOnItsThread{false};
        std::atomic<bool> holdOnAnswer{false};
        // The answer the device had; the test reads it once the device has finished.
        std::optional<AudioOutputDevice::Stream::Position> answer;
    };

    // Opens the real stream for the device, with `steps` between them.
    static AudioOutputDevice::StreamOpener opener(Steps& steps) {
        return [&steps](const AudioOutputDevice::StreamRequest& request, std::stop_token cancel) {
            auto stepped = std::unique_ptr<SteppedStream>(new SteppedStream(steps, *request.client));
            AudioOutputDevice::StreamRequest through = request;
            through.client = stepped.get();
            AudioOutputDevice::OpenedStream opened = openSoundServerStream(through, std::move(cancel));
            if (opened.stream) {
                stepped->stream_ = std::move(opened.stream);
                opened.stream = std::move(stepped);
            }
            return opened;
        };
    }

    void start() override { stream_->start(); }
    void askForAnAnswer() override { stream_->askForAnAnswer(); }
    void askPosition() override {
        if (steps_.hold == Hold::answer)
            steps_.askOnItsThread.store(true);
        else
            stream_->askPosition();
    }
    bool reachesWhatItHolds() const override { return stream_->reachesWhatItHolds(); }
    bool hold(AVAudioFrameCount frames) override { return stream_->hold(frames); }
    void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) override {
        stream_->overwrite(from, interleaved, frames);
    }
    void flush() override { stream_->flush(); }
    void drain() override {
        if (steps_.hold == Hold::drain)
            steps_.holdHere();
        stream_->drain();
    }
    void pause() override { stream_->pause(); }

    void write(float* interleaved, AVAudioFrameCount frames) noexcept override {
        device_.write(interleaved, frames);
        if (steps_.askOnItsThread.exchange(false)) {
            steps_.holdOnAnswer.store(true);
            stream_->askPosition();
            stream_->askPosition();
        }
    }
    void ranDry() noexcept override { device_.ranDry(); }
    void holds(AVAudioFrameCount frames) noexcept override { device_.holds(frames); }
    void positionKnown(const Position& position) noexcept override {
        if (steps_.holdOnAnswer.exchange(false)) {
            steps_.holdHere();
            return;
        }
        if (!steps_.answer)
            steps_.answer = position;
        device_.positionKnown(position);
    }
    void drained() noexcept override { device_.drained(); }
    void failed(const char* why) noexcept override { device_.failed(why); }
    void ended(const char* why) noexcept override { device_.ended(why); }
    void checkAnswering() noexcept override { device_.checkAnswering(); }
    void answered() noexcept override { device_.answered(); }

private:
    SteppedStream(Steps& steps, AudioOutputDevice::Stream::Client& device) : steps_(steps), device_(device) {}

    Steps& steps_;
    AudioOutputDevice::Stream::Client& device_;
    std::unique_ptr<AudioOutputDevice::Stream> stream_;  // goes first: its thread calls this client
};

// A TCP port on the loopback that nothing listens on, as far as can be known.
int freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = socket >= 0 && ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (socket >= 0)
        ::close(socket);
    return bound ? ntohs(address.sin_port) : -1;
}

// The first frame from `from` on that is not silent, if any.
std::optional<std::size_t> firstSounding(const std::vector<std::uint8_t>& bytes, std::size_t frameBytes,
                                         std::size_t from) {
    const auto at = std::find_if(bytes.begin() + std::ptrdiff_t(std::min(from * frameBytes, bytes.size())),
                                 bytes.end(), [](std::uint8_t byte) { return byte != 0; });
    if (at == bytes.end())
        return std::nullopt;
    return std::size_t(at - bytes.begin()) / frameBytes;
}

class SoundServerStream : public ::testing::Test {
protected:
    // The audio thread asks for real-time neither itself nor through RealtimeKit.
    SoundServerStream() {
        platform::RunLoop::main().bindToCurrentThread();
        AudioThreadPriority::setDirectRequestRefusedForTesting(true);
        AudioThreadPriority::setRealtimeKitForTesting([](pid_t, int, std::string& why) {
            why = "not asked in tests";
            return false;
        });
        AudioOutputDevice::forgetWhatWasLearnedForTesting();
    }
    ~SoundServerStream() override {
        AudioThreadPriority::setDirectRequestRefusedForTesting(false);
        AudioThreadPriority::setRealtimeKitForTesting({});
    }

    // Empty when the server answers; else why not.
    std::string startServer(SoundServerProcess::Sink sink) {
        if (!test_support::python3Available())
            return "python3 is not installed";
        server_.reset();  // its environment restored before the next one sets its own
        server_ = std::make_unique<SoundServerProcess>(std::move(sink));
        return server_->start();
    }
    test_support::PipeSinkCapture& capture() { return server_->capture(); }

    // Starts `device`, then waits until its sound arrives after `from` and then for
    // `seconds` more of it; the first sounding frame.
    std::size_t play(AudioOutputDevice& device, ServerRendering& rendering, unsigned periods, std::size_t from,
                     double seconds, AudioOutputDevice::FailureHandler onFailure = {}) {
        EXPECT_TRUE(device.start(kServerRate, rendering.channels, kServerPeriod, periods, &ServerRendering::render,
                                 &rendering, nullptr, std::move(onFailure)));
        EXPECT_FALSE(device.usesSilentClock());
        std::size_t first = 0;
        EXPECT_TRUE(capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
            const auto sounding = firstSounding(bytes, capture().frameBytes(), from);
            first = sounding.value_or(0);
            return sounding.has_value();
        })) << "no sound arrived";
        EXPECT_TRUE(capture().waitForFrames(first + framesIn(seconds)));
        return first;
    }

    // Stops `device` and waits until it has finished and the sink has played on past
    // what the server held; the frame heard at the stop.
    std::size_t stop(AudioOutputDevice& device) {
        const std::size_t heard = capture().framePlayingAt(std::chrono::steady_clock::now());
        device.stop();
        EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "the fade was never heard";
        EXPECT_TRUE(capture().waitForFrames(heard + framesIn(AudioOutputDevice::kMostHeldSeconds + 0.1)));
        return heard;
    }

    // The stream is on the server, corked: it asks for no more sound.
    bool waitUntilCorked() const {
        return test_support::waitForState([&] {
            const auto streams = server_->playbackStreams();
            return streams.size() == 1 && streams[0].corked;
        });
    }

    // Resumes the suspended sink: nothing of the stopped sound plays from `suspendedAt` on.
    void resumeAndHearNothingAfter(std::size_t suspendedAt) {
        ASSERT_TRUE(server_->suspendSink(false));
        ASSERT_TRUE(capture().waitForFrames(suspendedAt + framesIn(AudioOutputDevice::kMostHeldSeconds + 0.1)));
        EXPECT_EQ(judge("silent", suspendedAt, "0").at("sounding_after"), 0.0)
            << "the stopped sound played after the resume";
    }

    // Judges what the sink played from frame `from` on, with more arguments after the file.
    std::map<std::string, double> judge(const std::string& command, std::size_t from, const std::string& more = "") {
        const auto path = folder_ / "captured.raw";
        const auto bytes = capture().bytes(from);
        test_support::writeText(path, std::string(bytes.begin(), bytes.end()));
        const auto& sink = server_->sink();
        std::map<std::string, double> judged;
        for (const auto& line : test_support::runMidoScript(kJudge, command + " " + sink.format + " " +
                                                                        std::to_string(sink.channels) + " '" +
                                                                        path.string() + "' " + more)) {
            const auto space = line.find(' ');
            if (space != std::string::npos)
                judged[line.substr(0, space)] = std::stod(line.substr(space + 1));
        }
        return judged;
    }

    // Plays a tone at `periods` periods' width and stops it: a fade, never a cut, then
    // silence; the stream ends corked. Prints the time from the stop to silence.
    void stopsWithAFade(unsigned periods) {
        const auto& sink = server_->sink();
        SCOPED_TRACE(std::to_string(periods) + " periods on " + sink.format + " " + std::to_string(sink.channels) +
                     " ch");
        const std::size_t begin = capture().framesWhenDrained();
        ServerRendering tone{ServerRendering::Signal::tone, sink.channels};
        AudioOutputDevice device;
        play(device, tone, periods, begin, 0.15);
        const std::size_t heard = stop(device);
        const auto judged = judge("stop", begin, std::to_string(heard - begin));
        const unsigned width = static_cast<unsigned>(1000.0 * periods * kServerPeriod / kServerRate);
        std::printf("SoundServerStream: Stop at %u ms on %s %u ch: silence %.1f ms after the click, largest step "
                    "%.2f of the tone's\n",
                    width, sink.format.c_str(), sink.channels, judged.at("stop_to_silence_ms"),
                    judged.at("largest_step"));
        EXPECT_LE(judged.at("largest_step"), 1.1) << "cut, not faded";
        // Heard at once: the fade begins where the sink can still take it, at most one of
        // its blocks after the click (a pipe sink writes 4096 bytes at a time), and the
        // server's answer and the fade's way to it take tens of milliseconds at most.
        const double sinkBlockMs = 1000.0 * double(kPipeBytes / capture().frameBytes()) / kServerRate;
        EXPECT_LE(judged.at("stop_to_silence_ms"), 60.0 + sinkBlockMs) << "Stop played out what the server held";
        EXPECT_GE(judged.at("captured_after_ms"), 50.0) << "no silence after the stop";
        EXPECT_TRUE(waitUntilCorked()) << "the stream still asks for sound";
    }

    test_support::TemporaryFolder folder_;
    std::unique_ptr<SoundServerProcess> server_;
};

} // namespace

// What is rendered arrives at the sink as it was, both channels, no frame lost or
// repeated, from the first frame up to the stop.
TEST_F(SoundServerStream, SoundArrivesAsRendered) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ServerRendering count{ServerRendering::Signal::count, 2};
    AudioOutputDevice device;
    play(device, count, 4, 0, 0.5);
    const std::size_t heard = stop(device);
    const auto judged = judge("count", 0);
    EXPECT_EQ(judged.at("first"), 0.0) << "the first frames are missing";
    // The frame playing at the click is known to within one of the sink's blocks (the
    // capture sees a block when it reads it, late on a busy machine), and the fade
    // may begin that much before it.
    const std::size_t sinkBlock = kPipeBytes / capture().frameBytes();
    EXPECT_GE(judged.at("exact_until"), double(heard - std::min(heard, sinkBlock)))
        << "a frame lost, repeated or changed before the stop";
}

// Stop fades what the server holds at every width the output grows to, and on a sink
// that takes large blocks: a pipe sink takes its latency's worth in pieces of what the
// pipe writes at once (4096 bytes), so at 96 ms a mono one takes 43 ms and more at a time.
TEST_F(SoundServerStream, StopFadesAtEveryWidth) {
    for (const unsigned channels : {2u, 1u}) {
        if (const auto why = startServer({"s16le", channels}); !why.empty())
            GTEST_SKIP() << why;
        for (const unsigned periods : {4u, 8u, 16u, 18u})
            stopsWithAFade(periods);
    }
}

TEST_F(SoundServerStream, StopFadesOnASinkThatTakesLargeBlocks) {
    if (const auto why = startServer({"s16le", 1}); !why.empty())
        GTEST_SKIP() << why;
    for (int stop = 0; stop < 3; ++stop)
        stopsWithAFade(18);
}

// Stop while the sink is suspended: what the server held is dropped, so nothing of the
// sound plays when the sink resumes.
TEST_F(SoundServerStream, ASuspendedSinkAndStopLeaveNothingAfterTheResume) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    AudioOutputDevice device;
    play(device, tone, 18, 0, 0.15);
    ASSERT_TRUE(server_->suspendSink(true));
    const std::size_t suspendedAt = capture().framesWhenDrained();
    device.stop();
    EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "still waiting for the fade";
    resumeAndHearNothingAfter(suspendedAt);
}

// A render that comes late once: the server runs dry, the output widens in place (the
// same stream, the sink asked for more latency), says so in one line, and the sound
// goes on where it was.
TEST_F(SoundServerStream, AnUnderflowWidensInPlace) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering count{ServerRendering::Signal::count, 2};
    AudioOutputDevice device;
    const std::size_t first = play(device, count, 4, 0, 0.2);
    const auto streamsBefore = server_->playbackStreams();
    const auto latencyBefore = server_->sinkLatencySeconds();
    const AVAudioFrameCount heldBefore = device.latencyFrames();

    const std::string line = "AVAudioEngine: The output ran dry; it now holds ";
    const auto widened = [&] {
        platform::RunLoop::main().drain();
        std::vector<std::string> lines;
        for (const auto& printed : console.lines())
            if (printed.starts_with(line))
                lines.push_back(printed);
        return lines;
    };
    // A busy machine may have run it dry already.
    const std::size_t widenedBefore = widened().size();

    count.holdNext.store(true);
    ASSERT_TRUE(test_support::waitForState([&] { return count.held.load(); }));
    // Dry: the sink plays silence after the sound.
    const std::size_t dryFrames = framesIn(0.02);
    const bool ranDry = capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
        const std::size_t frameBytes = capture().frameBytes();
        return bytes.size() / frameBytes > first + dryFrames &&
               std::all_of(bytes.end() - std::ptrdiff_t(dryFrames * frameBytes), bytes.end(),
                           [](std::uint8_t byte) { return byte == 0; });
    });
    count.held.store(false);
    count.held.notify_all();
    ASSERT_TRUE(ranDry) << "the server never ran dry";

    EXPECT_TRUE(test_support::waitForState([&] { return widened().size() > widenedBefore; }))
        << "no line said the output widened";
    ASSERT_TRUE(capture().waitForFrames(capture().frames() + framesIn(0.3)));
    EXPECT_TRUE(test_support::waitForState([&] {
        const auto latency = server_->sinkLatencySeconds();
        return latency && latencyBefore && *latency > *latencyBefore;
    })) << "the server was not asked to hold more";
    const auto streamsAfter = server_->playbackStreams();
    const std::size_t heard = stop(device);

    const auto judged = judge("count", 0);
    EXPECT_EQ(judged.at("first"), 0.0);
    EXPECT_GE(judged.at("exact_until"), double(heard)) << "a frame lost, repeated or changed at the underflow";
    EXPECT_GE(judged.at("gaps"), 1.0);
    ASSERT_FALSE(widened().empty());
    // What the server granted, which may be less than the twice asked for.
    const AVAudioFrameCount heldAfter = device.latencyFrames();
    EXPECT_GT(heldAfter, heldBefore);
    EXPECT_EQ(widened().back(),
              line + std::to_string(unsigned(1000.0 * (heldAfter - AudioOutputDevice::kFadeFrames) / 48000.0)) + " ms.");
    ASSERT_EQ(streamsBefore.size(), 1u);
    ASSERT_EQ(streamsAfter.size(), 1u);
    EXPECT_EQ(streamsAfter[0].index, streamsBefore[0].index) << "the stream was opened again";
}

// A server killed while the sound plays is heard at once: one line says it is gone, the
// failure handler has the reason, and the device is done. Once the server is back, a
// new device connects afresh and sounds.
TEST_F(SoundServerStream, AKilledServerIsSaidAndTheNextDeviceSoundsOnceItIsBack) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    Failures failures;
    {
        AudioOutputDevice device;
        ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone, nullptr,
                                 failures.handler()));
        ASSERT_TRUE(capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
            return firstSounding(bytes, capture().frameBytes(), 0).has_value();
        })) << "no sound arrived";
        server_->kill();
        EXPECT_TRUE(failures.waitForOne()) << "the lost server went unsaid";
        EXPECT_TRUE(device.hasFinished());
    }
    EXPECT_EQ(failures.count.load(), 1);
    EXPECT_EQ(failures.reason, "The sound server is gone (Connection terminated).");
    EXPECT_EQ(serverLines(console),
              std::vector<std::string>{"AVAudioEngine: The sound server is gone (Connection terminated); playback stops."});

    ASSERT_EQ(server_->start(), "");
    const std::size_t back = capture().frames();
    AudioOutputDevice next;
    play(next, tone, 4, back, 0.1);
    stop(next);
}

// A server that accepts the connection and never answers holds neither the start, nor
// Stop, nor the device's end; left to itself the open is given up after its bound, in
// one line that names the server, and no sound card behind the same server is tried.
TEST_F(SoundServerStream, AServerThatNeverAnswersHoldsNothing) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "python3 is not installed";
    test_support::SilentSocket silent;
    test_support::ScopedEnvironment environment;
    environment.set("PULSE_SERVER", silent.address());
    platform::ScopedConsoleCapture console;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    {
        // Stopped, and ended, while the open waits for the server: the stop ends the
        // open, which would otherwise wait out its bound.
        std::string opened = "never opened";
        ScopedStreamOpener opener([&](const AudioOutputDevice::StreamRequest& request, std::stop_token cancel) {
            AudioOutputDevice::OpenedStream stream = openSoundServerStream(request, std::move(cancel));
            opened = stream.why;
            return stream;
        });
        {
            AudioOutputDevice device;
            ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone));
            EXPECT_FALSE(device.isOpen());
            device.stop();
            EXPECT_TRUE(device.hasFinished());
        }
        EXPECT_EQ(opened, "cancelled");
    }
    Failures failures;
    {
        AudioOutputDevice device;
        ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone, nullptr,
                                 failures.handler()));
        EXPECT_TRUE(failures.waitForOne());
        EXPECT_FALSE(device.isOpen());
        EXPECT_FALSE(device.usesSilentClock()) << "a server that did not answer is no missing device";
    }
    const std::string said = "The sound server at '" + silent.address() + "' did not answer within 2 s.";
    EXPECT_EQ(failures.reason, said);
    EXPECT_EQ(serverLines(console), std::vector<std::string>{"AVAudioEngine: " + said});
    EXPECT_EQ(tone.rendered.load(), 0u);
}

// The server's address comes from the environment: the line that names a server
// that never answers quotes it once, escaped, whatever its socket is called.
TEST_F(SoundServerStream, TheLineThatNamesAServerQuotesItsAddressOnce) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "python3 is not installed";
    // No blank: the address is one server, not a list of them.
    test_support::SilentSocket silent("it's\"x\")\x01\x1B[2J\x7F");
    test_support::ScopedEnvironment environment;
    environment.set("PULSE_SERVER", silent.address());
    platform::ScopedConsoleCapture console;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    Failures failures;
    {
        AudioOutputDevice device;
        ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone, nullptr,
                                 failures.handler()));
        ASSERT_TRUE(failures.waitForOne());
    }
    EXPECT_TRUE(test_support::quotesOnce(failures.reason, silent.address()));
    const auto lines = serverLines(console);
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(test_support::quotesOnce(lines[0], silent.address()));
}

// A server that stops answering while the sound plays (stopped, not killed) is a lost
// server once it has answered nothing for as long as an open may wait: one line, the
// failure handler has the reason, the device is done and, once it goes, its stream
// closed, so that the sound does not play on when the server goes on.
TEST_F(SoundServerStream, AServerThatStopsAnsweringIsLostAndPlaysNothingWhenItGoesOn) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    Failures failures;
    std::size_t frozenAt = 0;
    {
        // As the engine does, the device goes once it has failed.
        AudioOutputDevice device;
        play(device, tone, 4, 0, 0.2, failures.handler());
        server_->freeze();
        const auto frozenTime = std::chrono::steady_clock::now();
        frozenAt = capture().framesWhenDrained();
        const bool said = failures.waitForOne();
        std::printf("SoundServerStream: a stopped server said after %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - frozenTime).count());
        if (!said)
            server_->thaw();
        ASSERT_TRUE(said) << "the stopped server went unsaid";
        EXPECT_TRUE(device.hasFinished());
    }
    server_->thaw();
    EXPECT_EQ(failures.reason, "The sound server is gone (no answer for 2 s).");
    EXPECT_EQ(serverLines(console),
              std::vector<std::string>{"AVAudioEngine: The sound server is gone (no answer for 2 s); playback stops."});
    EXPECT_TRUE(test_support::waitForState([&] { return server_->playbackStreams().empty(); }))
        << "the stream stays on the server";
    ASSERT_TRUE(capture().waitForFrames(frozenAt + framesIn(0.5)));
    // The sink's thread goes on a moment before the server reads that the stream is
    // gone, and may play what the server held when it stopped (the stream's width and
    // the sink's block); nothing after it.
    EXPECT_LE(judge("silent", frozenAt, "0").at("sounding_after"),
              double(4 * kServerPeriod + kPipeBytes / capture().frameBytes()))
        << "the stopped sound played on";
    EXPECT_EQ(failures.count.load(), 1);
}

// A device ended the moment its stream started, the stream's first fill still to come
// on its thread, leaves that fill nothing to read (the address sanitizer sees a freed
// stream read).
TEST_F(SoundServerStream, ADeviceEndedAsItsStreamStartsReadsNothingClosed) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    for (int round = 0; round < 20; ++round) {
        AudioOutputDevice device;
        ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone));
        // Spun rather than polled: the device goes the moment its stream is started.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!device.isOpen() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        ASSERT_TRUE(device.isOpen());
    }
}

// Stop's fade goes where the sink can still take it when the fade arrives, however
// late the server's answer is read: the sink takes its next blocks, and plays on, while
// the answer waits, and the answer says how much it likely took since (its age). A fade
// placed short of the sink's block or of the answer's age loses its start: a cut.
TEST_F(SoundServerStream, StopFadesWhereTheSinkStillTakesItHoweverOldTheAnswer) {
    // How long the answer waits: until the sink has taken its next block and this much more.
    for (const double waited : {0.0, 0.012, 0.03}) {
        for (const unsigned channels : {2u, 1u}) {
            if (const auto why = startServer({"s16le", channels}); !why.empty())
                GTEST_SKIP() << why;
            SCOPED_TRACE(std::to_string(channels) + " ch, the answer read after the sink took " +
                         std::to_string(waited) + " s more");
            SteppedStream::Steps steps(SteppedStream::Hold::answer);
            ScopedStreamOpener opener(SteppedStream::opener(steps));
            ServerRendering tone{ServerRendering::Signal::tone, channels};
            AudioOutputDevice device;
            play(device, tone, 18, 0, 0.15);
            const std::size_t heard = capture().framePlayingAt(std::chrono::steady_clock::now());
            device.stop();
            ASSERT_TRUE(steps.waitUntilHeld()) << "the answer was never asked";
            const std::size_t answered = capture().framesWhenDrained();
            EXPECT_TRUE(capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
                return bytes.size() / capture().frameBytes() > answered + framesIn(waited);
            }));
            const std::size_t takenSinceAnswer = capture().framesWhenDrained() - answered;
            steps.release();
            EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "the fade was never heard";
            ASSERT_TRUE(capture().waitForFrames(heard + framesIn(AudioOutputDevice::kMostHeldSeconds + 0.1)));
            EXPECT_LE(judge("stop", 0, std::to_string(heard)).at("largest_step"), 1.1) << "cut, not faded";
            // The sink writes what it takes in pieces of what the pipe takes at once. A
            // server whose sink had run the stream dry at the click (a busy machine) answers
            // that it takes nothing: no age to count, and what it holds is dropped.
            ASSERT_TRUE(steps.answer.has_value());
            if (steps.answer->playing) {
                EXPECT_GE(steps.answer->takenSinceAnswer + kPipeBytes / capture().frameBytes(), takenSinceAnswer)
                    << "the answer's age was not counted";
            }
        }
    }
}

// A server that is there and refuses is the device's failure, said with the server's
// reason: no sound card is tried and no silent clock plays. It refuses the connection
// (access denied, before any stream), or the stream (no sink to play it on).
TEST_F(SoundServerStream, AServerThatRefusesIsSaidWithItsReason) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(server_->control({"load-module", "module-native-protocol-tcp", "port=" + std::to_string(port),
                                  "listen=127.0.0.1", "auth-anonymous=0"}));
    test_support::writeText(folder_ / "wrong-cookie", std::string(256, 'x'));
    struct Refusal {
        const char* what;
        std::string server;
        std::function<bool()> arrange;
        std::string reason;
    };
    const Refusal refusals[] = {
        {"access denied", tcp, [] { return true; }, "The sound server at '" + tcp + "' refused the stream (Access denied)"},
        {"no sink", server_->address(), [&] { return server_->control({"unload-module", "module-pipe-sink"}).has_value(); },
         "The sound server at '" + server_->address() + "' refused the stream (No such entity)"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        ASSERT_TRUE(refusal.arrange());
        test_support::ScopedEnvironment environment;
        environment.set("PULSE_SERVER", refusal.server);
        environment.set("PULSE_COOKIE", (folder_ / "wrong-cookie").string());
        platform::ScopedConsoleCapture console;
        ServerRendering tone{ServerRendering::Signal::tone, 2};
        Failures failures;
        {
            AudioOutputDevice device;
            ASSERT_TRUE(device.start(kServerRate, 2, kServerPeriod, 4, &ServerRendering::render, &tone, nullptr,
                                     failures.handler()));
            EXPECT_TRUE(failures.waitForOne()) << "the refusal went unsaid";
            EXPECT_FALSE(device.isOpen());
            EXPECT_FALSE(device.usesSilentClock()) << "a server that refused is no missing device";
        }
        EXPECT_EQ(failures.count.load(), 1);
        EXPECT_EQ(failures.reason, refusal.reason + ".");
        EXPECT_EQ(serverLines(console), std::vector<std::string>{"AVAudioEngine: " + refusal.reason + "."});
    }
}

// A stream the server drops while the connection stays up (its sink unloaded) ends
// playback as a lost server does, said as the server's ending of the stream: one line
// with the server's reason, the failure handler once, and the device done.
TEST_F(SoundServerStream, AStreamTheServerDropsIsSaid) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    Failures failures;
    {
        AudioOutputDevice device;
        play(device, tone, 4, 0, 0.1, failures.handler());
        ASSERT_TRUE(server_->control({"unload-module", "module-pipe-sink"}));
        EXPECT_TRUE(failures.waitForOne()) << "the dropped stream went unsaid";
        EXPECT_TRUE(device.hasFinished());
    }
    EXPECT_EQ(failures.count.load(), 1);
    EXPECT_EQ(failures.reason, "The sound server ended the stream (Entity killed).");
    EXPECT_EQ(serverLines(console), std::vector<std::string>{
                                        "AVAudioEngine: The sound server ended the stream (Entity killed); playback stops."});
}

// A sink suspended once Stop's fade was placed never plays out what the stream holds,
// so the server never answers the drain: the device is done all the same, once all it
// held would have played, the stream corked, and nothing of the sound plays when the
// sink resumes.
TEST_F(SoundServerStream, ADrainTheServerNeverAnswersIsGivenUp) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    SteppedStream::Steps steps(SteppedStream::Hold::drain);
    ScopedStreamOpener opener(SteppedStream::opener(steps));
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    AudioOutputDevice device;
    play(device, tone, 18, 0, 0.15);
    device.stop();
    ASSERT_TRUE(steps.waitUntilHeld()) << "no drain was asked";
    const bool suspended = server_->suspendSink(true);
    steps.release();
    ASSERT_TRUE(suspended);
    const std::size_t suspendedAt = capture().framesWhenDrained();
    EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "still waiting for the drain";
    EXPECT_TRUE(waitUntilCorked()) << "the stream still asks for sound";
    resumeAndHearNothingAfter(suspendedAt);
}

// The server grants less than the output asks at its widest (the sink's latency is sized
// from what is asked): what it granted is what the output holds from the start, so
// that widening goes on from there.
TEST_F(SoundServerStream, TheOutputHoldsWhatTheServerGrantedAtTheStart) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    AudioOutputDevice device;
    play(device, tone, 18, 0, 0.05);
    const AVAudioFrameCount asked = AudioOutputDevice::latencyFrames(18 * kServerPeriod);
    std::printf("SoundServerStream: asked to hold %u frames at the start, holds %u\n", asked, device.latencyFrames());
    EXPECT_LT(device.latencyFrames(), asked) << "the width granted at the start was not told";
    stop(device);
}
