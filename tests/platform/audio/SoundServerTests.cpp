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
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// The output's stream against a real sound server that each test starts for itself
// (PulseAudio, a pipe sink read as it plays); what the sink played is judged with numpy.

namespace {

using test_support::SoundServerProcess;

constexpr double kServerRate = SoundServerProcess::kSampleRate;
constexpr AVAudioFrameCount kServerPeriod = 256;
constexpr const char* kJudge = "tests/platform/audio/judge_captured_sound.py";
// The most a pipe sink writes at once, and so the largest block it takes from its streams.
constexpr std::size_t kPipeBytes = 4096;
// Long enough a play to pass the 2 s after which a server that answers nothing is lost.
constexpr double kPastTheAnswerBound = 3.0;
// How often a Stop test stops again when the machine kept it from judging the stop.
constexpr int kStopAttempts = 3;
// How often the widening test suspends the sink again when the output widened while the
// server was read: each widening takes an underrun, and the output widens a few times at most.
constexpr int kSuspensionsWhileWidening = 5;
// How often the widening test runs the server dry, at most, before the output holds its
// widest: it doubles what it holds each time.
constexpr int kMostForcedUnderflows = 8;
// How often the widening test reads the server after each underflow it forced.
constexpr int kReadingsAfterAnUnderflow = 4;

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

// The real stream between the device and the server, watched: what the server told
// the device and when, how far its sink and the device had written by then (whatever
// the sink's reader's delay), how often it said it ran dry, and what the device did
// with it, so that a test judges what it hears against what its apparatus did. The
// test may hold the stream's thread where a busy machine could: at Stop's answer (its
// first answer asks twice more; the first of those holds the thread, and the second,
// which the device gets, is read only once the test lets it go, old by then), at Stop's
// fade, or at its drain. Once the fade is sent, the server is asked again where its
// sink reads: it had the fade by the time it answers that. It may also hold the stream's
// thread at its next write, where a busy machine keeps it from running while the server
// plays on.
class ObservedStream final : public AudioOutputDevice::Stream, public AudioOutputDevice::Stream::Client {
public:
    enum class Hold { none, answer, fade, drain, write };
    struct Answer {
        Position position;
        std::size_t sinkWrote = 0;      // the capture's frames by then, read or not
        std::uint64_t deviceWrote = 0;  // the stream's frames the device had written by then
        int underruns = 0;              // said by then
    };
    struct Record {
        std::optional<Answer> answer;     // to Stop's question, as the device had it
        std::optional<Answer> afterFade;  // to the question asked once the fade was sent
        bool faded = false;               // the device wrote its fade over what the server held
        int underruns = 0;                // heard by the device, and answered: widened or not
        int widthsAsked = 0;              // the device asked the server to hold more, and it was sent
        int widthsGranted = 0;            // the server said what it holds: at the open, and each answer
    };
    // The test's side; it outlives the device.
    class Watch {
    public:
        explicit Watch(const test_support::PipeSinkCapture& capture, std::vector<Hold> holds = {})
            : capture_(capture), holds_(std::move(holds)) {}

        // Waits until the stream's thread is held at `at`; false once `instead` holds first.
        bool waitUntilHeld(Hold at, const std::function<bool()>& instead = [] { return false; }) const {
            return test_support::waitForState([&] { return heldAt_.load() == at || instead(); }) &&
                   heldAt_.load() == at;
        }
        void release() {
            heldAt_.store(Hold::none);
            heldAt_.notify_all();
        }
        // Holds the stream's thread at its next write (with Hold::write among the holds).
        void holdNextWrite() { holdWrite_.store(true); }
        // The device asked where the server reads: Stop's question, before it reaches the server.
        bool stopAsked() const { return stopAsked_.load(); }
        Record record() const {
            std::lock_guard lock(mutex_);
            return record_;
        }

    private:
        friend class ObservedStream;
        bool holdsAt(Hold at) const { return std::find(holds_.begin(), holds_.end(), at) != holds_.end(); }
        void holdHere(Hold at) {
            if (!holdsAt(at))
                return;
            heldAt_.store(at);
            heldAt_.notify_all();
            if (!letGo_.load())
                heldAt_.wait(at);
        }
        // The stream goes: it is held nowhere from now on.
        void letGo() {
            letGo_.store(true);
            release();
        }
        Answer answerNow(const Position& position, std::uint64_t deviceWrote) const {
            std::lock_guard lock(mutex_);
            return {position, capture_.framesWritten(), deviceWrote, record_.underruns};
        }
        template <class Change>
        void change(Change change) {
            std::lock_guard lock(mutex_);
            change(record_);
        }

        const test_support::PipeSinkCapture& capture_;
        const std::vector<Hold> holds_;
        std::atomic<Hold> heldAt_{Hold::none};
        std::atomic<bool> letGo_{false};
        mutable std::mutex mutex_;
        Record record_;
        std::atomic<bool> answerHeld_{false};
        std::atomic<bool> holdWrite_{false};
        std::atomic<bool> stopAsked_{false};
        std::atomic<int> answersToHold_{0};
        bool askedAfterFade_ = false;  // the stream's thread's
    };

    // Opens the real stream for the device, with `watch` between them.
    static AudioOutputDevice::StreamOpener opener(Watch& watch) {
        return [&watch](const AudioOutputDevice::StreamRequest& request, std::stop_token cancel) {
            auto observed = std::unique_ptr<ObservedStream>(new ObservedStream(watch, *request.client));
            AudioOutputDevice::StreamRequest through = request;
            through.client = observed.get();
            AudioOutputDevice::OpenedStream opened = openSoundServerStream(through, std::move(cancel));
            if (opened.stream) {
                observed->stream_ = std::move(opened.stream);
                opened.stream = std::move(observed);
            }
            return opened;
        };
    }

    void start() override { stream_->start(); }
    void askForAnAnswer() override { stream_->askForAnAnswer(); }
    void askPosition() override {
        watch_.stopAsked_.store(true);
        // Stop's question only: the device asks again as it goes, to no one's purpose.
        if (watch_.holdsAt(Hold::answer) && !watch_.answerHeld_.exchange(true))
            watch_.answersToHold_.store(2);
        stream_->askPosition();
    }
    bool reachesWhatItHolds() const override { return stream_->reachesWhatItHolds(); }
    bool hold(AVAudioFrameCount frames) override {
        const bool asked = stream_->hold(frames);
        if (asked)
            watch_.change([](Record& record) { ++record.widthsAsked; });
        return asked;
    }
    void overwrite(std::uint64_t from, const float* interleaved, AVAudioFrameCount frames) override {
        watch_.change([](Record& record) { record.faded = true; });
        watch_.holdHere(Hold::fade);
        stream_->overwrite(from, interleaved, frames);
        watch_.askedAfterFade_ = true;
        stream_->askPosition();
    }
    void flush() override { stream_->flush(); }
    void drain() override {
        watch_.holdHere(Hold::drain);
        stream_->drain();
    }
    void pause() override { stream_->pause(); }

    AVAudioFrameCount write(float* interleaved, AVAudioFrameCount frames) noexcept override {
        if (watch_.holdWrite_.exchange(false))
            watch_.holdHere(Hold::write);
        const AVAudioFrameCount needed = device_.write(interleaved, frames);
        deviceWrote_ += needed;
        return needed;
    }
    void ranDry() noexcept override {
        device_.ranDry();
        watch_.change([](Record& record) { ++record.underruns; });
    }
    void holds(AVAudioFrameCount frames) noexcept override {
        device_.holds(frames);
        watch_.change([](Record& record) { ++record.widthsGranted; });
    }
    void positionKnown(const Position& position) noexcept override {
        // Stop's answer asks twice more from this thread, so that both questions go out
        // together: the first of their answers holds the thread, the second waits unread.
        if (const int toHold = watch_.answersToHold_.load(); toHold > 0) {
            watch_.answersToHold_.store(toHold - 1);
            if (toHold == 2) {
                stream_->askPosition();
                stream_->askPosition();
            } else {
                watch_.holdHere(Hold::answer);
            }
            return;
        }
        const Answer answer = watch_.answerNow(position, deviceWrote_);
        if (std::exchange(watch_.askedAfterFade_, false)) {
            watch_.change([&](Record& record) { record.afterFade = answer; });
            return;
        }
        watch_.change([&](Record& record) {
            if (!record.answer)
                record.answer = answer;
        });
        device_.positionKnown(position);
    }
    void drained() noexcept override { device_.drained(); }
    void failed(const char* why) noexcept override { device_.failed(why); }
    void ended(const char* why) noexcept override { device_.ended(why); }
    void checkAnswering() noexcept override { device_.checkAnswering(); }
    void answered() noexcept override { device_.answered(); }

    // Lets the stream's thread go before the stream closes, which waits for it.
    ~ObservedStream() override { watch_.letGo(); }

private:
    ObservedStream(Watch& watch, AudioOutputDevice::Stream::Client& device) : watch_(watch), device_(device) {}

    Watch& watch_;
    AudioOutputDevice::Stream::Client& device_;
    std::uint64_t deviceWrote_ = 0;  // the stream's thread's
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
        // What the test's devices posted from their audio threads (a dry output's line on
        // a busy machine) is said within the test, not in the next one's capture.
        platform::RunLoop::main().drain();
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

    // Resumes the suspended sink, then lets go what `resumed` lets go: nothing of the
    // stopped sound plays from `suspendedAt` on.
    void resumeAndHearNothingAfter(std::size_t suspendedAt, const std::function<void()>& resumed = [] {}) {
        const bool resumedSink = server_->suspendSink(false);
        resumed();
        ASSERT_TRUE(resumedSink);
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

    // Waits until the server has said its sink ran dry at least `count` times. It says so
    // from its main thread, which a busy machine keeps waiting while its sink's thread
    // plays on: the capture may hold the silence, and the sound after it, before the
    // device hears of it, and a stop given up on the client's side (a drain not answered
    // in time) judges before the word arrives.
    static bool waitForUnderruns(const ObservedStream::Watch& watch, double count) {
        return test_support::waitForState([&] { return double(watch.record().underruns) >= count; });
    }

    // The blocks the server's sink takes: its latency, as the server says it, at most
    // twice that when its timer rounds.
    double sinkBlockFrames() const { return std::ceil(server_->sinkLatencySeconds().value_or(0.0) * kServerRate); }

    // Once the sink plays the sound, holds the next render until the sink has played
    // 20 ms of silence after it, then lets it go: the server runs dry. Whether it did.
    bool runDry(ServerRendering& rendering) {
        const std::size_t frameBytes = capture().frameBytes();
        const auto sounding = [&](const std::vector<std::uint8_t>& bytes) {
            return bytes.size() >= frameBytes && std::any_of(bytes.end() - std::ptrdiff_t(frameBytes), bytes.end(),
                                                              [](std::uint8_t byte) { return byte != 0; });
        };
        if (!capture().waitUntil(sounding))
            return false;
        rendering.holdNext.store(true);
        if (!test_support::waitForState([&] { return rendering.held.load(); }))
            return false;
        const std::size_t dryFrames = framesIn(0.02);
        const bool ranDry = capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
            return std::all_of(bytes.end() - std::ptrdiff_t(std::min(bytes.size(), dryFrames * frameBytes)),
                               bytes.end(), [](std::uint8_t byte) { return byte == 0; });
        });
        rendering.held.store(false);
        rendering.held.notify_all();
        return ranDry;
    }

    // What the server held of the output's width, read with its sink suspended.
    struct WidthReading {
        bool holdsWhatWasSaid = false;
        double said = 0.0;             // the width the line said, in milliseconds, when the server was read
        std::uint64_t width = 0;       // the output's, in frames
        std::uint64_t held = 0;        // what the server held
        std::uint64_t granted = 0;     // what the server granted of the output's last request
        std::uint64_t sinkLatency = 0;  // what its sink's latency came to, in microseconds
        SoundServerProcess::BufferRequest asked{};
        int suspensions = 0;
    };
    friend std::ostream& operator<<(std::ostream& out, const WidthReading& reading) {
        return out << "the line said " << reading.said << " ms (the output holds " << reading.width
                   << " frames), the server holds " << reading.held << " frames and granted " << reading.granted
                   << " of the " << reading.asked.targetFrames << " asked (a minimum request of "
                   << reading.asked.minimumRequestFrames << ", its sink's latency " << reading.sinkLatency
                   << " us), after " << reading.suspensions << " suspensions";
    }

    // Reads what the server holds of the width `device` says (`said`, the width its last
    // line gives) with the sink suspended, once the device has filled what the server
    // asked for. The width is what the server granted of the output's last request, to
    // the frame: the request as the server read it (its log; the client library's record
    // takes the server's later notices, which in PulseAudio 16 may carry the target before
    // the last), less the latency it gave its sink for it. And the server holds that width
    // less what it has not asked for yet: what its sink took since it last asked, which is
    // less than a minimum request (it asks once that much is missing). Nothing finer holds
    // of that: at each turn the sink takes at least its block, in pieces that stop where
    // one of the output's writes ends, so once the writes no longer end on its blocks
    // (after a widening, or a refill after running dry) what it took is no whole number
    // of them.
    // The server asks for what a wider target leaves missing only when its sink takes
    // sound or the stream is written, never when the target changes: so the sink takes a
    // block after the output's last widening before it is suspended, and should the output
    // widen meanwhile (the busy machine ran it dry again), it does so again. A suspended
    // sink has no latency to say: it is read before.
    void readWidth(const AudioOutputDevice& device, const std::function<double()>& said, WidthReading& reading) {
        reading = {};
        for (bool widenedMeanwhile = true; widenedMeanwhile && reading.suspensions < kSuspensionsWhileWidening;
             ++reading.suspensions) {
            const AVAudioFrameCount widthBefore = device.latencyFrames();
            ASSERT_TRUE(capture().waitForFrames(capture().framesWritten() + sinkBlockFrames() + 1))
                << "the sink took no sound";
            const auto sinkLatency = server_->sinkLatencyMicroseconds();
            ASSERT_TRUE(sinkLatency.has_value()) << "the sink said no latency";
            reading.sinkLatency = *sinkLatency;
            ASSERT_TRUE(server_->suspendSink(true));
            widenedMeanwhile = false;
            reading.holdsWhatWasSaid = test_support::waitForState([&] {
                widenedMeanwhile = device.latencyFrames() != widthBefore;
                const auto streams = server_->playbackStreams();
                const auto requests = server_->bufferRequests();
                if (widenedMeanwhile || streams.size() != 1 || requests.empty())
                    return widenedMeanwhile;
                reading.held = streams[0].heldFrames;
                reading.asked = requests.back();
                reading.granted = reading.asked.grantedFrames(reading.sinkLatency);
                reading.said = said();
                reading.width = widthBefore - AudioOutputDevice::kFadeFrames;
                const std::uint64_t width = reading.width, held = reading.held;
                // The line gives the width in whole milliseconds.
                return reading.said == double(width * 1000 / std::uint64_t(kServerRate)) &&
                       width == reading.granted && held <= width && width < held + reading.asked.minimumRequestFrames;
            }) && !widenedMeanwhile;
            ASSERT_TRUE(server_->suspendSink(false));
        }
    }

    // Judges the stop of a tone played from `begin`, heard at `heard`, against what the
    // stream's watch saw; `sinkBlock` as sinkBlockFrames() said it before the stop. A
    // silence inside the sound is no cut where the server said its sink ran dry. The
    // fade is judged only where it reached the server in time: had its sink taken more,
    // by the answer to the question asked after the fade, than Stop allows for (the
    // answer's age and two of its blocks), a busy machine held the fade back. Says
    // whether the fade was judged; prints what was.
    bool judgeStop(const char* what, std::size_t begin, std::size_t heard, const ObservedStream::Watch& watch,
                   double sinkBlock) {
        EXPECT_TRUE(test_support::waitForState([&] {
            const auto record = watch.record();
            return !record.faded || record.afterFade.has_value();
        })) << "the question after the fade went unanswered";
        const auto record = watch.record();
        const auto judged = judge("stop", begin, std::to_string(heard - begin));
        const double stopToSilence = judged.at("stop_to_silence_ms");
        EXPECT_TRUE(waitForUnderruns(watch, judged.at("gaps")))
            << "a silence where the server never said its sink ran dry (gaps " << judged.at("gaps") << " vs underruns "
            << watch.record().underruns << ")";
        EXPECT_GE(judged.at("captured_after_ms"), 50.0) << "no silence after the stop";
        if (!record.answer) {
            ADD_FAILURE() << "Stop asked the server nothing";
            return false;
        }
        const ObservedStream::Answer& answer = *record.answer;
        if (!answer.position.playing) {
            // Its sink had run the stream dry at the click: what it held was dropped, and
            // the sound ended where it ran dry. The server's word of it may come after
            // its answer (see waitForUnderruns).
            EXPECT_TRUE(waitForUnderruns(watch, 1))
                << "the server said its sink took nothing, though it never ran dry";
            EXPECT_LE(judged.at("largest_step"), 1.1) << "cut, not faded";
            std::printf("SoundServerStream: %s: the sink had run dry at the click (%d underruns); silence %.1f ms "
                        "after the click\n",
                        what, watch.record().underruns, stopToSilence);
            return false;
        }
        if (!record.afterFade) {
            ADD_FAILURE() << "no fade was written over what the server held";
            return false;
        }
        const double age = double(answer.position.takenSinceAnswer);
        const double takenSince = double(record.afterFade->position.taken) - double(answer.position.taken);
        const double allowed = age + 2.0 * sinkBlock;
        // A fade from the sink's position begins within the answer's age and two of the
        // sink's blocks of where the sink was by its answer, in what it wrote, and any gap
        // it ran dry in. Where the server held less than that and a fade, the fade kept
        // back goes at the end of what it held.
        const double fade = AudioOutputDevice::kFadeFrames;
        const double held = double(answer.deviceWrote) - double(answer.position.taken);
        const double fadeBegins = held >= allowed + fade ? allowed : held;
        const double fadeEnds = double(answer.sinkWrote) + fadeBegins + fade + judged.at("gap_frames");
        const double silentFrom = double(begin) + judged.at("silent_from");
        std::printf("SoundServerStream: %s: silence %.1f ms after the click, %.1f ms before where a fade from the "
                    "sink's position ends; largest step %.2f, last %.2f of the tone's; answer %.1f ms old, %.1f ms "
                    "held, sink's block %.1f ms, taken %.1f ms more when the fade was there (%.1f allowed); %d "
                    "underruns, %d gaps\n",
                    what, stopToSilence, (fadeEnds - silentFrom) * 1000.0 / kServerRate, judged.at("largest_step"),
                    judged.at("final_step"), age * 1000.0 / kServerRate, held * 1000.0 / kServerRate,
                    sinkBlock * 1000.0 / kServerRate,
                    takenSince * 1000.0 / kServerRate, allowed * 1000.0 / kServerRate, record.underruns,
                    int(judged.at("gaps")));
        if (takenSince > allowed) {
            std::printf("SoundServerStream: %s: the fade reached the server late, not judged\n", what);
            return false;
        }
        EXPECT_LE(judged.at("largest_step"), 1.1) << "cut, not faded";
        EXPECT_LE(judged.at("final_step"), 1.1) << "cut, not faded";
        EXPECT_LE(silentFrom, fadeEnds) << "Stop played out what the server held";
        ++judgedStops_;
        return true;
    }

    // Plays a tone at `periods` periods' width and stops it: a fade, never a cut, from
    // where the sink could still take it, then silence; the stream ends corked. A stop
    // that the machine kept from being judged (see judgeStop) is tried again.
    void stopsWithAFade(unsigned periods) {
        const auto& sink = server_->sink();
        const unsigned width = static_cast<unsigned>(1000.0 * periods * kServerPeriod / kServerRate);
        const std::string what = "Stop at " + std::to_string(width) + " ms on " + sink.format + " " +
                                 std::to_string(sink.channels) + " ch";
        SCOPED_TRACE(what);
        for (int attempt = 1; attempt <= kStopAttempts; ++attempt) {
            const std::size_t begin = capture().framesWhenDrained();
            ServerRendering tone{ServerRendering::Signal::tone, sink.channels};
            ObservedStream::Watch watch(capture());
            ScopedStreamOpener opener(ObservedStream::opener(watch));
            AudioOutputDevice device;
            play(device, tone, periods, begin, 0.15);
            const double sinkBlock = sinkBlockFrames();
            const std::size_t heard = stop(device);
            EXPECT_TRUE(waitUntilCorked()) << "the stream still asks for sound";
            if (judgeStop(what.c_str(), begin, heard, watch, sinkBlock))
                return;
        }
        std::printf("SoundServerStream: %s: no fade judged in %d stops\n", what.c_str(), kStopAttempts);
    }

    test_support::TemporaryFolder folder_;
    std::unique_ptr<SoundServerProcess> server_;
    int judgedStops_ = 0;  // fades judgeStop() judged
};

} // namespace

// What is rendered arrives at the sink as it was, both channels, no frame lost or
// repeated, from the first frame up to the stop, and plays on past the bound after
// which a server that answers nothing is lost: one that answers is never said lost.
TEST_F(SoundServerStream, SoundArrivesAsRendered) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering count{ServerRendering::Signal::count, 2};
    Failures failures;
    AudioOutputDevice device;
    play(device, count, 4, 0, kPastTheAnswerBound, failures.handler());
    platform::RunLoop::main().drain();
    EXPECT_EQ(serverLines(console), std::vector<std::string>{}) << "a server that answers was said lost";
    EXPECT_EQ(failures.count.load(), 0);
    EXPECT_FALSE(device.hasFinished()) << "the sound ended by itself";
    const std::size_t heard = stop(device);
    const auto judged = judge("count", 0);
    EXPECT_EQ(judged.at("first"), 0.0) << "the first frames are missing";
    // The frame playing at the click is known to within one of the sink's blocks (the
    // capture sees a block when it reads it, late on a busy machine), and the fade
    // may begin that much before it.
    const std::size_t sinkBlock = kPipeBytes / capture().frameBytes();
    EXPECT_GE(judged.at("exact_until"), double(heard - std::min(heard, sinkBlock)))
        << "a frame lost, repeated or changed before the stop";
    std::printf("SoundServerStream: %.1f s arrived as rendered, %d gaps where the sink ran dry\n",
                judged.at("exact_until") / kServerRate, int(judged.at("gaps")));
}

// Stop fades what the server holds at every width the output grows to, and on a sink
// that takes large blocks: a pipe sink takes blocks of the latency its streams ask for,
// up to what its pipe takes at once (4096 bytes), so at 96 ms a mono one takes 24 ms.
TEST_F(SoundServerStream, StopFadesAtEveryWidth) {
    for (const unsigned channels : {2u, 1u}) {
        if (const auto why = startServer({"s16le", channels}); !why.empty())
            GTEST_SKIP() << why;
        for (const unsigned periods : {4u, 8u, 16u, 18u})
            stopsWithAFade(periods);
    }
    EXPECT_GT(judgedStops_, 0) << "no fade reached the server in time to be judged";
}

TEST_F(SoundServerStream, StopFadesOnASinkThatTakesLargeBlocks) {
    if (const auto why = startServer({"s16le", 1}); !why.empty())
        GTEST_SKIP() << why;
    for (int stop = 0; stop < 3; ++stop)
        stopsWithAFade(18);
    EXPECT_GT(judgedStops_, 0) << "no fade reached the server in time to be judged";
}

// Stop while the sink is suspended: what the server held is dropped at once, so nothing
// of the sound plays when the sink resumes, however soon: had the device faded it and
// asked for a drain instead, the sink resumes while that drain is held, and plays it.
TEST_F(SoundServerStream, ASuspendedSinkAndStopLeaveNothingAfterTheResume) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ObservedStream::Watch watch(capture(), {ObservedStream::Hold::drain});
    ScopedStreamOpener opener(ObservedStream::opener(watch));
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    AudioOutputDevice device;
    play(device, tone, 18, 0, 0.15);
    ASSERT_TRUE(server_->suspendSink(true));
    const std::size_t suspendedAt = capture().framesWhenDrained();
    device.stop();
    const bool drainHeld = watch.waitUntilHeld(ObservedStream::Hold::drain, [&] { return device.hasFinished(); });
    resumeAndHearNothingAfter(suspendedAt, [&] {
        if (drainHeld)
            watch.release();
    });
    EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "still waiting for the fade";
}

// Stop while the stream's thread is kept from running (a busy machine) and the server
// has run dry meanwhile: nothing of the stopped sound plays after the silence. The thread
// writes what Stop leaves (the fade kept back) before Stop's question reaches the server;
// a server filled up to what it waits for after running dry would play that at once, after
// the silence, however late the question (its answer is held here while the sink plays on
// for the width and more). Sent no more than the fade, it stays silent, and the answer
// finds it dry: what it holds goes.
TEST_F(SoundServerStream, AStopWhileTheServerRanDryPlaysNothingAfterTheSilence) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    ObservedStream::Watch watch(capture(), {ObservedStream::Hold::write, ObservedStream::Hold::answer});
    ScopedStreamOpener opener(ObservedStream::opener(watch));
    ServerRendering tone{ServerRendering::Signal::tone, 2};
    AudioOutputDevice device;
    play(device, tone, 4, 0, 0.15);
    watch.holdNextWrite();
    ASSERT_TRUE(watch.waitUntilHeld(ObservedStream::Hold::write));
    const std::size_t frameBytes = capture().frameBytes();
    const std::size_t dryFrames = framesIn(0.02);
    ASSERT_TRUE(capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
        return bytes.size() >= dryFrames * frameBytes &&
               std::all_of(bytes.end() - std::ptrdiff_t(dryFrames * frameBytes), bytes.end(),
                           [](std::uint8_t byte) { return byte == 0; });
    })) << "the server never ran dry";
    const std::size_t silentFrom = capture().frames();
    // Stop waits for the stream's thread, held with the event loop's lock, to ask its question.
    std::thread stopping([&] { device.stop(); });
    const bool asked = test_support::waitForState([&] { return watch.stopAsked(); });
    watch.release();
    const bool answerHeld = asked && watch.waitUntilHeld(ObservedStream::Hold::answer);
    if (answerHeld) {
        EXPECT_TRUE(capture().waitForFrames(capture().framesWritten() + framesIn(AudioOutputDevice::kMostHeldSeconds)));
        watch.release();
    }
    stopping.join();
    ASSERT_TRUE(asked) << "Stop asked the server nothing";
    ASSERT_TRUE(answerHeld) << "Stop's question went unanswered";
    EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "the stop never ended";
    ASSERT_TRUE(capture().waitForFrames(silentFrom + framesIn(AudioOutputDevice::kMostHeldSeconds + 0.1)));
    EXPECT_EQ(judge("silent", silentFrom, "0").at("sounding_after"), 0.0)
        << "the stopped sound played after the silence";
    EXPECT_FALSE(watch.record().faded) << "a fade was written over a server that had run dry";
}

// Underflows one after another: each time the server runs dry the output widens in
// place (the same stream, the server asked to hold more), up to its widest, says so in
// one line with what the server now holds, and the sound goes on where it was. The test
// runs the server dry itself until an underflow widens the output no more, and judges
// every width the output says against the server. A busy machine may run it dry as well,
// and widen it, to its widest even: each of those widenings is judged the same.
TEST_F(SoundServerStream, AnUnderflowWidensInPlace) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    platform::ScopedConsoleCapture console;
    ServerRendering count{ServerRendering::Signal::count, 2};
    ObservedStream::Watch watch(capture());
    ScopedStreamOpener opener(ObservedStream::opener(watch));
    AudioOutputDevice device;
    play(device, count, 4, 0, 0.2);
    const auto streamsBefore = server_->playbackStreams();

    const std::string line = "AVAudioEngine: The output ran dry; it now holds ";
    const auto widened = [&] {
        platform::RunLoop::main().drain();
        std::vector<std::string> lines;
        for (const auto& printed : console.lines())
            if (printed.starts_with(line))
                lines.push_back(printed);
        return lines;
    };
    const std::size_t widenedBefore = widened().size();
    const auto said = [&] {
        const auto lines = widened();
        return lines.empty() ? -1.0 : std::stod(lines.back().substr(line.size()));
    };

    WidthReading reading;
    int forced = 0;
    bool widening = true;
    for (; widening && forced < kMostForcedUnderflows; ++forced) {
        SCOPED_TRACE("underflow " + std::to_string(forced + 1) + " the test forced");
        const auto before = watch.record();
        ASSERT_TRUE(runDry(count)) << "the server never ran dry";
        // The device has heard of it once the server said so, and asked the server to
        // hold more or not; the server's answer follows.
        ASSERT_TRUE(waitForUnderruns(watch, before.underruns + 1)) << "the server never said its sink ran dry";
        widening = watch.record().widthsAsked > before.widthsAsked;
        ASSERT_TRUE(test_support::waitForState([&] {
            const auto record = watch.record();
            return record.widthsGranted > record.widthsAsked;
        })) << "the server never answered a request to hold more";
        // Read as the server fills again and plays on: its sink's takes are cut where
        // the output's writes end as well as by its blocks.
        for (int read = 1; read <= kReadingsAfterAnUnderflow; ++read) {
            SCOPED_TRACE("reading " + std::to_string(read) + " after it");
            readWidth(device, said, reading);
            if (HasFatalFailure())
                return;
            EXPECT_TRUE(reading.holdsWhatWasSaid) << reading;
        }
    }
    EXPECT_FALSE(widening) << "the output still widened after " << forced << " underflows";
    const auto streamsAfter = server_->playbackStreams();
    // What the device says it holds is what its last line said.
    const AVAudioFrameCount heldAfter = device.latencyFrames();
    ASSERT_FALSE(widened().empty()) << "no line said the output widened";
    EXPECT_EQ(widened().back(),
              line + std::to_string(unsigned(1000.0 * (heldAfter - AudioOutputDevice::kFadeFrames) / 48000.0)) + " ms.");
    const std::size_t heard = stop(device);

    const auto judged = judge("count", 0);
    const double gaps = judged.at("gaps");
    EXPECT_EQ(judged.at("first"), 0.0);
    const auto record = watch.record();
    ASSERT_TRUE(record.answer.has_value()) << "Stop asked the server nothing";
    const bool dryAtTheClick = !record.answer->position.playing;
    if (dryAtTheClick) {
        // Beside a busy machine the sink may have run the stream dry again just before
        // the click: what the server held was dropped (nothing plays after a stall), so
        // the sound ended where it ran dry, before the frame heard at the click. Every
        // frame it played is the count's, and the server said it ran dry there too.
        EXPECT_EQ(judged.at("sounding_after_exact"), 0.0) << "a frame lost, repeated or changed at an underflow";
        EXPECT_TRUE(waitForUnderruns(watch, gaps + 1)) << "the sound ended where the server never said its sink ran dry";
    } else {
        EXPECT_GE(judged.at("exact_until"), double(heard)) << "a frame lost, repeated or changed at an underflow";
    }
    EXPECT_GE(gaps, double(forced)) << "an underflow the test forced was not heard";
    EXPECT_TRUE(waitForUnderruns(watch, gaps)) << "a silence where the server never said its sink ran dry";
    // The server was asked to hold more than the output asked for at the start, which
    // it grants at most.
    EXPECT_GT(reading.held, 4 * kServerPeriod) << "the server was not asked to hold more";
    ASSERT_EQ(streamsBefore.size(), 1u);
    ASSERT_EQ(streamsAfter.size(), 1u);
    EXPECT_EQ(streamsAfter[0].index, streamsBefore[0].index) << "the stream was opened again";
    std::printf("SoundServerStream: %zu widenings in %d underflows the test forced (%zu before them); the server "
                "holds %llu frames of the %llu said (%.2f ms, read in suspension %d), granted %llu of %llu asked with "
                "a minimum request of %llu, its sink's latency %llu us; %d underruns, %d gaps heard, none lost%s\n",
                widened().size() - widenedBefore, forced, widenedBefore, (unsigned long long)reading.held,
                (unsigned long long)reading.width, 1000.0 * double(reading.held) / kServerRate, reading.suspensions,
                (unsigned long long)reading.granted, (unsigned long long)reading.asked.targetFrames,
                (unsigned long long)reading.asked.minimumRequestFrames, (unsigned long long)reading.sinkLatency,
                watch.record().underruns, int(gaps),
                dryAtTheClick ? "; dry at the click, the sound ended where it ran dry" : "");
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
    double heldWhenFrozen = 0.0;
    {
        // As the engine does, the device goes once it has failed.
        AudioOutputDevice device;
        play(device, tone, 4, 0, 0.2, failures.handler());
        // What the server holds: the width it granted (a busy machine may have widened it)
        // and what its sink took and has still to play.
        const double sinkBlock = sinkBlockFrames();
        server_->freeze();
        const auto frozenTime = std::chrono::steady_clock::now();
        frozenAt = capture().framesWhenDrained();
        heldWhenFrozen = double(device.latencyFrames() - AudioOutputDevice::kFadeFrames) + 2.0 * sinkBlock;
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
    // gone, and may play what the server held when it stopped; nothing after it.
    const double after = judge("silent", frozenAt, "0").at("sounding_after");
    std::printf("SoundServerStream: %.1f ms played after the server went on, of %.1f ms it held\n",
                after * 1000.0 / kServerRate, heldWhenFrozen * 1000.0 / kServerRate);
    EXPECT_LE(after, heldWhenFrozen) << "the stopped sound played on";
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
// the answer waits, and the answer says how much it likely took since (its age). The
// fade is then held until the sink has taken another block, as late as a fade may come:
// a fade placed short of the answer's age and two of the sink's blocks loses its start,
// a cut. Judged against what the sink took meanwhile (see judgeStop).
TEST_F(SoundServerStream, StopFadesWhereTheSinkStillTakesItHoweverOldTheAnswer) {
    using Hold = ObservedStream::Hold;
    // How long the answer waits: until the sink has taken its next block and this much more.
    for (const double waited : {0.0, 0.012, 0.03}) {
        for (const unsigned channels : {2u, 1u}) {
            if (const auto why = startServer({"s16le", channels}); !why.empty())
                GTEST_SKIP() << why;
            const std::string what = std::to_string(channels) + " ch, the answer read after the sink took " +
                                     std::to_string(waited) + " s more";
            SCOPED_TRACE(what);
            for (int attempt = 1; attempt <= kStopAttempts; ++attempt) {
                const std::size_t begin = capture().framesWhenDrained();
                ObservedStream::Watch watch(capture(), {Hold::answer, Hold::fade});
                ScopedStreamOpener opener(ObservedStream::opener(watch));
                ServerRendering tone{ServerRendering::Signal::tone, channels};
                AudioOutputDevice device;
                play(device, tone, 18, begin, 0.15);
                const double sinkBlock = sinkBlockFrames();
                const std::size_t heard = capture().framePlayingAt(std::chrono::steady_clock::now());
                device.stop();
                ASSERT_TRUE(watch.waitUntilHeld(Hold::answer)) << "the answer was never asked";
                const auto answeredAt = std::chrono::steady_clock::now();
                const std::size_t answered = capture().framesWhenDrained();
                EXPECT_TRUE(capture().waitUntil([&](const std::vector<std::uint8_t>& bytes) {
                    return bytes.size() / capture().frameBytes() > answered + framesIn(waited);
                }));
                const std::size_t takenSinceAnswer = capture().framesWhenDrained() - answered;
                const auto releasedAt = std::chrono::steady_clock::now();
                watch.release();
                if (watch.waitUntilHeld(Hold::fade, [&] { return device.hasFinished(); })) {
                    const std::size_t sinkAt = capture().framesWhenDrained();
                    EXPECT_TRUE(capture().waitForFrames(sinkAt + 1));
                    watch.release();
                }
                EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); }))
                    << "the fade was never heard";
                ASSERT_TRUE(capture().waitForFrames(heard + framesIn(AudioOutputDevice::kMostHeldSeconds + 0.1)));
                // The answer's age counts what the sink took while it waited, to within
                // what the sink takes at once: unless the sink, late itself, took more than
                // the time it was watched allows for.
                const auto record = watch.record();
                const double watched = std::chrono::duration<double>(releasedAt - answeredAt).count() * kServerRate;
                const double atOnce = double(capture().largestRead(answered, answered + takenSinceAnswer));
                if (record.answer && record.answer->position.playing &&
                    double(takenSinceAnswer) <= watched + atOnce) {
                    EXPECT_GE(double(record.answer->position.takenSinceAnswer) + atOnce, double(takenSinceAnswer))
                        << "the answer's age was not counted";
                }
                if (judgeStop(what.c_str(), begin, heard, watch, sinkBlock))
                    break;
            }
        }
    }
    EXPECT_GT(judgedStops_, 0) << "no fade reached the server in time to be judged";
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
// held would have played, the stream corked and emptied, and nothing of the sound plays
// when the sink resumes. A stop whose sink had run dry at the click asks no drain (what
// the server held is dropped then): the test plays again.
TEST_F(SoundServerStream, ADrainTheServerNeverAnswersIsGivenUp) {
    if (const auto why = startServer({"s16le", 2}); !why.empty())
        GTEST_SKIP() << why;
    for (int attempt = 1; attempt <= kStopAttempts; ++attempt) {
        const std::size_t begin = capture().framesWhenDrained();
        ObservedStream::Watch watch(capture(), {ObservedStream::Hold::drain});
        ScopedStreamOpener opener(ObservedStream::opener(watch));
        ServerRendering tone{ServerRendering::Signal::tone, 2};
        AudioOutputDevice device;
        play(device, tone, 18, begin, 0.15);
        device.stop();
        if (!watch.waitUntilHeld(ObservedStream::Hold::drain, [&] { return device.hasFinished(); })) {
            const auto record = watch.record();
            ASSERT_TRUE(record.answer.has_value()) << "Stop asked the server nothing";
            ASSERT_FALSE(record.answer->position.playing) << "no drain was asked";
            std::printf("SoundServerStream: the sink had run dry at the click, no drain asked\n");
            continue;
        }
        const bool suspended = server_->suspendSink(true);
        watch.release();
        ASSERT_TRUE(suspended);
        const std::size_t suspendedAt = capture().framesWhenDrained();
        EXPECT_TRUE(test_support::waitForState([&] { return device.hasFinished(); })) << "still waiting for the drain";
        EXPECT_TRUE(waitUntilCorked()) << "the stream still asks for sound";
        const auto streams = server_->playbackStreams();
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].heldSeconds, 0.0) << "what the server held stays there, to play when the stream goes on";
        resumeAndHearNothingAfter(suspendedAt);
        return;
    }
    std::printf("SoundServerStream: no drain asked in %d stops\n", kStopAttempts);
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

