#include "app/AudioEngine/AUEnginePlayer.h"
#include "app/AudioEngine/AUExtensionManager.h"
#include "platform/audio/AVAudioSession.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/LoopFiles.h"
#include "tests/support/OfflineEngine.h"
#include "tests/support/TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using app_test::writeLoop;

// Copies its input to its output, and says it sends MIDI.
class PassThroughUnit : public AUAudioUnit {
public:
    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<PassThroughUnit>();
        return unit->init(d, o, e) ? unit : nullptr;
    }
    std::vector<std::string> MIDIOutputNames() override { return {"Test MIDI Out"}; }
    AUInternalRenderBlock internalRenderBlock() override {
        return [](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* output, const AURenderEvent*, const AURenderPullInputBlock* pull) -> AUAudioUnitStatus {
            if (!pull || !*pull)
                return kAudioUnitErr_NoConnection;
            return (*pull)(flags, time, frames, 0, output);
        };
    }
};

constexpr AudioComponentDescription kPassThrough{kAudioUnitType_MusicEffect, fourCC("pAs1"), fourCC("TeSt"), 2, 0};

void registerPassThrough() {
    static AudioComponent component = AudioComponentRegister(&kPassThrough, "TeSt: Pass", 1, &PassThroughUnit::make);
    (void)component;
}

std::shared_ptr<AVAudioUnit> makePassThrough() {
    registerPassThrough();
    return std::make_shared<AVAudioUnitEffect>(kPassThrough);
}

// Takes stereo only on its buses, as the effect does.
class StereoOnlyUnit : public PassThroughUnit {
public:
    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<StereoOnlyUnit>();
        if (!unit->init(d, o, e))
            return nullptr;
        const auto bus = [] { return AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2)); };
        unit->inputs_ = std::make_shared<AUAudioUnitBusArray>(unit.get(), AUAudioUnitBusTypeInput,
                                                              std::vector<std::shared_ptr<AUAudioUnitBus>>{bus()});
        unit->outputs_ = std::make_shared<AUAudioUnitBusArray>(unit.get(), AUAudioUnitBusTypeOutput,
                                                               std::vector<std::shared_ptr<AUAudioUnitBus>>{bus()});
        return unit;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return inputs_; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return outputs_; }
    bool shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus&) override {
        return format.channelCount() == 2;
    }

private:
    std::shared_ptr<AUAudioUnitBusArray> inputs_, outputs_;
};

std::shared_ptr<AVAudioUnit> makeStereoOnly() {
    static constexpr AudioComponentDescription kStereoOnly{kAudioUnitType_MusicEffect, fourCC("sTe2"), fourCC("TeSt"),
                                                           2, 0};
    static AudioComponent component = AudioComponentRegister(&kStereoOnly, "TeSt: Stereo", 1, &StereoOnlyUnit::make);
    (void)component;
    return std::make_shared<AVAudioUnitEffect>(kStereoOnly);
}

// Takes 44100 Hz only, on both buses.
class FixedRateUnit : public StereoOnlyUnit {
public:
    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<FixedRateUnit>();
        if (!unit->init(d, o, e))
            return nullptr;
        const auto bus = [] { return AUAudioUnitBus::create(AVAudioFormat::standardFormat(44100.0, 2)); };
        unit->fixedInputs_ = std::make_shared<AUAudioUnitBusArray>(unit.get(), AUAudioUnitBusTypeInput,
                                                                   std::vector<std::shared_ptr<AUAudioUnitBus>>{bus()});
        unit->fixedOutputs_ = std::make_shared<AUAudioUnitBusArray>(
            unit.get(), AUAudioUnitBusTypeOutput, std::vector<std::shared_ptr<AUAudioUnitBus>>{bus()});
        return unit;
    }
    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return fixedInputs_; }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return fixedOutputs_; }
    bool shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus&) override {
        return format.sampleRate() == 44100.0;
    }

private:
    std::shared_ptr<AUAudioUnitBusArray> fixedInputs_, fixedOutputs_;
};

std::shared_ptr<AVAudioUnit> makeFixedRate() {
    static constexpr AudioComponentDescription kFixedRate{kAudioUnitType_MusicEffect, fourCC("f441"), fourCC("TeSt"),
                                                          2, 0};
    static AudioComponent component = AudioComponentRegister(&kFixedRate, "TeSt: 44.1", 1, &FixedRateUnit::make);
    (void)component;
    return std::make_shared<AVAudioUnitEffect>(kFixedRate);
}

// A feedback echo, as the effect's delay line with feedback: out = in + g * d, where d is
// what went in `kDelay` frames before, fed back at g. reset() forgets it.
class EchoUnit : public PassThroughUnit {
public:
    static constexpr std::size_t kDelay = 1200;  // 25 ms at 48 kHz
    static constexpr float kFeedback = 0.5f;

    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<EchoUnit>();
        return unit->init(d, o, e) ? unit : nullptr;
    }
    void reset() override {
        PassThroughUnit::reset();
        for (auto& line : state_->lines)
            std::fill(line.begin(), line.end(), 0.0f);
    }
    AUInternalRenderBlock internalRenderBlock() override {
        return [state = state_](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, AUAudioFrameCount frames,
                                NSInteger, AudioBufferList* output, const AURenderEvent*,
                                const AURenderPullInputBlock* pull) -> AUAudioUnitStatus {
            if (!pull || !*pull)
                return kAudioUnitErr_NoConnection;
            if (const auto status = (*pull)(flags, time, frames, 0, output); status != noErr)
                return status;
            for (UInt32 channel = 0; channel < output->mNumberBuffers && channel < 2; ++channel) {
                auto* samples = static_cast<float*>(output->mBuffers[channel].mData);
                std::size_t at = state->position;
                for (AUAudioFrameCount frame = 0; frame < frames; ++frame, at = (at + 1) % kDelay) {
                    const float delayed = state->lines[channel][at];
                    state->lines[channel][at] = samples[frame] + kFeedback * delayed;
                    samples[frame] += kFeedback * delayed;
                }
            }
            state->position = (state->position + frames) % kDelay;
            return noErr;
        };
    }

private:
    struct State {
        std::vector<float> lines[2] = {std::vector<float>(kDelay), std::vector<float>(kDelay)};
        std::size_t position = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

std::shared_ptr<AVAudioUnit> makeEcho() {
    static constexpr AudioComponentDescription kEcho{kAudioUnitType_MusicEffect, fourCC("eCho"), fourCC("TeSt"), 2, 0};
    static AudioComponent component = AudioComponentRegister(&kEcho, "TeSt: Echo", 1, &EchoUnit::make);
    (void)component;
    return std::make_shared<AVAudioUnitEffect>(kEcho);
}

// Pulls an engine block by block from a thread of its own, as an output device does,
// and keeps the left channel of what it renders while the engine runs, at the pace of
// the real time: a block of 240 frames every 5 ms. Given a first pull, it takes that
// many frames at once when the engine starts, as a sound server fills its buffer.
class DeviceLikeRenderer {
public:
    static constexpr UInt32 kBlock = 240;

    DeviceLikeRenderer(std::shared_ptr<AVAudioEngine> engine, std::size_t capacity, UInt32 firstPull = 0)
        : engine_(std::move(engine)), left_(capacity),
          buffer_(AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), std::max(kBlock, firstPull))),
          firstPull_(firstPull), thread_([this] { run(); }) {
        // This thread has no real-time priority: a stop's fade waits for it however late it comes.
        engine_->setFadeWaitForTesting(std::chrono::seconds(30));
    }
    ~DeviceLikeRenderer() {
        finish();
        engine_->setFadeWaitForTesting({});
    }

    // Turns the main loop until `frames` frames are rendered.
    bool waitFor(std::size_t frames) {
        return platform::RunLoop::main().runUntil([&] { return rendered_.load() >= frames; }, 30.0);
    }
    // Ends the thread; what it rendered. Full when it may have rendered more.
    std::vector<float> finish() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return {left_.begin(), left_.begin() + std::ptrdiff_t(rendered_.load())};
    }
    bool full() const { return rendered_.load() + kBlock > left_.size(); }
    std::size_t rendered() const { return rendered_.load(); }
    // Its next pull comes `by` from now at the earliest, as a device's on a busy machine.
    void comeRoundLate(std::chrono::milliseconds by) { lateUntil_ = std::chrono::steady_clock::now() + by; }

private:
    void run() {
        auto next = std::chrono::steady_clock::now();
        while (!done_) {
            if (firstPull_ != 0 && engine_->isRunning()) {
                pull(firstPull_);
                firstPull_ = 0;
                next = std::chrono::steady_clock::now();
            }
            next += std::chrono::milliseconds(5);
            std::this_thread::sleep_until(next);
            if (const auto late = lateUntil_.exchange({}); late > next) {
                std::this_thread::sleep_until(late);
                next = late;
            }
            pull(kBlock);
        }
    }
    void pull(UInt32 frames) {
        if (engine_->renderOffline(frames, *buffer_) != AVAudioEngineManualRenderingStatus::Success ||
            rendered_.load() + frames > left_.size())
            return;
        const std::size_t at = rendered_.load();
        std::copy_n(buffer_->floatChannelData()[0], frames, left_.begin() + std::ptrdiff_t(at));
        rendered_ = at + frames;
    }

    std::shared_ptr<AVAudioEngine> engine_;
    std::vector<float> left_;
    std::shared_ptr<AVAudioPCMBuffer> buffer_;
    UInt32 firstPull_;
    std::atomic<std::size_t> rendered_{0};
    std::atomic<bool> done_{false};
    std::atomic<std::chrono::steady_clock::time_point> lateUntil_{};
    std::thread thread_;
};

// Stands in for a decoder that takes seconds: it decodes only once released, or
// when the player cancels it, and then with the real read, which must end at once
// on the cancel. Should a player wait for it, it gives up after a long while, so
// that such a test fails rather than hangs.
struct SlowDecoder {
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> cancelledReadWasEmpty{false};
    std::atomic<int> finished{0};

    AUEnginePlayer::Decoder decoder() {
        return [this](const AVAudioFile& file, const std::atomic<bool>& cancelled, NSError* error) {
            inside = true;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!cancelled && !released && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawCancel = cancelled.load();
            inside = false;
            auto samples = file.readAllChannels(error, &cancelled);
            cancelledReadWasEmpty = sawCancel && samples.empty();
            ++finished;
            return samples;
        };
    }
};

class Recorder : public AUEnginePlayerDelegate {
public:
    void onPlayerStateChanged(bool playing) override { events.push_back(playing ? "playing" : "stopped"); }
    void onFileSelect(const std::string&) override { events.push_back("file"); }
    void onLoop(std::int64_t count) override { events.push_back("loop " + std::to_string(count)); }
    void onPlaybackFailed(const std::string& reason) override { failures.push_back(reason); }
    std::vector<std::string> events;
    std::vector<std::string> failures;
};

class EnginePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunLoop::main().bindToCurrentThread();
        // What earlier tests left on the main queue (a unit's diagnostics) is said
        // now, not in this test's captured lines.
        platform::RunLoop::main().drain();
        loop = writeLoop(folder.path() / "1.wav", kFrames);
        player = AUEnginePlayer::create();
        player->setDelegate(recorder);
        player->setFileChooserForTesting([this](std::string& missing) -> std::optional<std::filesystem::path> {
            missing = "7.flac";
            return chosen;
        });
        chosen = folder.path() / "1.wav";
        ASSERT_TRUE(player->engine()->enableManualRenderingMode(kBlock));
    }
    void TearDown() override {
        player->finalize();
        platform::RunLoop::main().drain();
    }
    // Play, then wait until the loop is decoded and the engine runs.
    bool playAndWait() {
        if (!player->toggle())
            return false;
        return platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0) && player->isPlaying();
    }
    // Renders `frames` frames; returns the stereo output interleaved.
    std::vector<float> render(int frames) {
        auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
        std::vector<float> out;
        for (int done = 0; done < frames; done += kBlock) {
            EXPECT_EQ(player->engine()->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
            for (UInt32 frame = 0; frame < kBlock; ++frame) {
                out.push_back(buffer->floatChannelData()[0][frame]);
                out.push_back(buffer->floatChannelData()[1][frame]);
            }
        }
        return out;
    }

    static constexpr int kFrames = 6000;  // longer than the shortest schedule: one pass each
    static constexpr UInt32 kBlock = 250;
    test_support::TemporaryFolder folder;
    std::vector<float> loop;
    std::optional<std::filesystem::path> chosen;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<AUEnginePlayer> player;
};

} // namespace

TEST_F(EnginePlayerTest, PlaysTheLoopThroughTheUnitAndCountsPasses) {
    platform::ScopedConsoleCapture console;
    player->connect(makePassThrough());
    EXPECT_THAT(console.lines().back(), HasSubstr("the file is nil (yet)"));
    ASSERT_TRUE(playAndWait());

    // Two passes come out sample for sample as the file holds them.
    const auto out = render(2 * kFrames);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], loop[i % loop.size()], 1e-6f) << i;
    // Completions travel through the main loop and the state queue.
    platform::RunLoop::main().runUntil([&] { return recorder->events.size() >= 4; }, 10.0);
    EXPECT_THAT(recorder->events, ElementsAre("file", "playing", "loop 0", "loop 1"));
    const auto lines = console.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "AUEnginePlayer: Current audio file '" + chosen->string() + "' looped: 2."),
              lines.end());

    EXPECT_FALSE(player->toggle());
    platform::RunLoop::main().drain();
    EXPECT_EQ(recorder->events.back(), "stopped");
    EXPECT_FALSE(player->engine()->isRunning());
    EXPECT_EQ(recorder->events.size(), 5u);
}

TEST_F(EnginePlayerTest, FirstStartWithAUnitWiresItInThisOrder) {
    player->connect(makePassThrough());
    platform::ScopedConsoleCapture console;
    ASSERT_TRUE(playAndWait());
    platform::RunLoop::main().drain();
    const std::string path = chosen->string();
    EXPECT_THAT(console.lines(),
                ElementsAre("AUEnginePlayer: Audio file at '" + path + "' was selected for loading into the player.",
                            "AUEnginePlayer: Player was (temporarily) disconnecting from the main mixer.",
                            "AUEnginePlayer: Audio unit was (temporarily) disconnecting from the player.", "2",
                            "AUEnginePlayer: Audio unit re-connecting to the player.",
                            "AUEnginePlayer: Audio unit re-connectingto the main mixer.", path,
                            "AUEnginePlayer: Audio session was set active.", "AUEnginePlayer: Audio engine starting."));
    console.sink().clear();
    player->disconnect();
    EXPECT_THAT(console.lines(),
                ElementsAre("AUEnginePlayer::WARNING: Function connect() with argument 'nil' causes disconnection.",
                            "AUEnginePlayer: Audio unit was disconnecting and detaching.",
                            "AUEnginePlayer: Performed audio unit disconnection.",
                            "AUEnginePlayer: The audio unit was set to 'nil'."));
    // Without the unit the loop still plays, dry.
    const auto out = render(kFrames);
    EXPECT_NEAR(out[200], loop[200], 1e-6f);
}

TEST_F(EnginePlayerTest, StopEndsTheLoopAndTheNextStartBeginsTheFileAgain) {
    player->connect(makePassThrough());
    ASSERT_TRUE(playAndWait());
    const auto first = render(kFrames + kFrames / 2);  // one pass and half the next
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->events.size() >= 3; }, 10.0));

    platform::ScopedConsoleCapture console;
    EXPECT_FALSE(player->toggle());
    // The passes the stop released reach the state queue behind the stop;
    // the next step there runs after them.
    player->stop();
    platform::RunLoop::main().drain();
    EXPECT_THAT(recorder->events, ElementsAre("file", "playing", "loop 0", "stopped"));
    EXPECT_EQ(console.output().find("looped"), std::string::npos);

    recorder->events.clear();
    ASSERT_TRUE(playAndWait());
    const auto again = render(kFrames);
    for (std::size_t i = 0; i < again.size(); ++i)
        ASSERT_NEAR(again[i], loop[i], 1e-6f) << i;
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->events.size() >= 3; }, 10.0));
    EXPECT_THAT(recorder->events, ElementsAre("file", "playing", "loop 0"));
}

TEST_F(EnginePlayerTest, AStartWhilePlayingSwitchesFilesWithoutCountingTheCutPass) {
    const auto other = writeLoop(folder.path() / "2.wav", kFrames / 2, 0.11f);
    ASSERT_TRUE(playAndWait());
    platform::RunLoop::main().drain();
    render(kFrames / 2);  // half a pass of the first file

    chosen = folder.path() / "2.wav";
    platform::ScopedConsoleCapture console;
    EXPECT_TRUE(player->start());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0));
    EXPECT_TRUE(player->isPlaying());
    // The second file from its start, then its next pass.
    const auto out = render(kFrames);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], other[i % other.size()], 1e-6f) << i;
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->events.size() >= 5; }, 10.0));
    EXPECT_FALSE(player->toggle());
    platform::RunLoop::main().drain();
    EXPECT_THAT(recorder->events, ElementsAre("file", "playing", "file", "loop 0", "loop 1", "stopped"));
    std::vector<std::string> loops;
    for (const auto& line : console.lines())
        if (line.find("looped") != std::string::npos)
            loops.push_back(line);
    const std::string prefix = "AUEnginePlayer: Current audio file '" + chosen->string() + "' looped: ";
    EXPECT_THAT(loops, ElementsAre(prefix + "1.", prefix + "2."));
}

// The window's loop turns while a loop decodes for seconds: Play returns at once,
// Stop during the load ends it, nothing starts, and the next Play plays the loop
// once it is decoded.
TEST_F(EnginePlayerTest, PlayReturnsWhileTheLoopDecodesAndStopEndsTheLoad) {
    SlowDecoder slow;
    player->setDecoderForTesting(slow.decoder());
    platform::ScopedConsoleCapture console;
    ASSERT_TRUE(player->toggle());
    EXPECT_TRUE(player->isLoading());
    // The main loop turns, and answers, while the decoder is busy.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return slow.inside.load(); }, 10.0))
        << "Play waited for the decoder";
    bool answered = false;
    platform::DispatchQueue::main().async([&] { answered = true; });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return answered; }, 10.0));
    EXPECT_TRUE(slow.inside.load());

    EXPECT_FALSE(player->toggle());  // Stop
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return slow.finished.load() == 1; }, 10.0));
    EXPECT_TRUE(slow.sawCancel.load()) << "the load ran on after Stop";
    EXPECT_TRUE(slow.cancelledReadWasEmpty.load()) << "the read decoded on after Stop";
    platform::RunLoop::main().drain();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isLoading());
    EXPECT_FALSE(player->engine()->isRunning());
    EXPECT_THAT(recorder->events, ElementsAre("file", "stopped"));
    EXPECT_THAT(console.output(), ::testing::Not(HasSubstr("Audio engine starting")));

    ASSERT_TRUE(player->toggle());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return slow.inside.load(); }, 10.0));
    slow.released = true;
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return player->isPlaying(); }, 10.0));
    const auto out = render(kFrames);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], loop[i], 1e-6f) << i;
    EXPECT_EQ(slow.finished.load(), 2);
}

// A mono and an eight-channel loop play as stereo through a unit that takes stereo
// only: mono on both sides, the first two of eight channels.
TEST_F(EnginePlayerTest, MonoAndEightChannelLoopsPlayAsStereo) {
    player->connect(makeStereoOnly());
    for (const int channels : {1, 8}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        chosen = folder.path() / ("loop" + std::to_string(channels) + ".wav");
        const auto samples = writeLoop(*chosen, kFrames, 0.05f, channels);
        platform::ScopedConsoleCapture console;
        ASSERT_TRUE(playAndWait());
        const auto out = render(kFrames);
        const std::size_t right = channels == 1 ? 0 : 1;
        for (std::size_t frame = 0; frame < std::size_t(kFrames); ++frame) {
            ASSERT_NEAR(out[2 * frame], samples[frame * std::size_t(channels)], 1e-6f) << frame;
            ASSERT_NEAR(out[2 * frame + 1], samples[frame * std::size_t(channels) + right], 1e-6f) << frame;
        }
        EXPECT_FALSE(player->toggle());
        platform::RunLoop::main().drain();
        EXPECT_THAT(console.output(), ::testing::Not(HasSubstr("AVAudioEngine:")));
    }
}

namespace {

// The pitch numpy hears in mono float samples at 48 kHz: the mean period between
// rising zero crossings, each placed between its two samples by a straight line.
// None when the samples hold less than two crossings.
std::optional<double> pitchHeardByNumpy(const test_support::TemporaryFolder& folder, const std::vector<float>& mono) {
    const auto samples = folder / "heard.f32";
    std::ofstream(samples, std::ios::binary)
        .write(reinterpret_cast<const char*>(mono.data()), std::streamsize(mono.size() * sizeof(float)));
    test_support::writeText(folder / "pitch.py",
                            "import sys\n"
                            "import numpy as np\n"
                            "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                            "i = np.nonzero((x[:-1] < 0) & (x[1:] >= 0))[0]\n"
                            "t = i + x[i] / (x[i] - x[i + 1])\n"
                            "print(0.0 if len(t) < 2 else (len(t) - 1) * 48000.0 / (t[-1] - t[0]))\n");
    const auto output = test_support::pythonOutput(folder / "pitch.py", "'" + samples.string() + "'");
    if (!output || std::stod(*output) <= 0.0)
        return std::nullopt;
    return std::stod(*output);
}

} // namespace

namespace {

// The amplitude of the `frequency` Hz part of `samples` at `rate`: one bin of a discrete
// Fourier transform under a Hann window, scaled so that a sine of amplitude a gives a.
double toneAmplitude(std::span<const float> samples, double frequency, double rate) {
    std::complex<double> sum;
    double weights = 0.0;
    const auto count = double(samples.size());
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double weight = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(n) / count);
        sum += weight * double(samples[n]) * std::polar(1.0, -2.0 * M_PI * frequency * double(n) / rate);
        weights += weight;
    }
    return 2.0 * std::abs(sum) / weights;
}

} // namespace

// Whatever a loop's rate, the unit and the output run at the output's rate and the
// loop sounds at its own pitch, each side with its own tone; a loop at the output's
// rate after it sounds too.
TEST_F(EnginePlayerTest, LoopsAtAnyRateSoundAtTheirPitchThroughTheUnit) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
    player->connect(makeStereoOnly());
    constexpr double kPitch = 440.0;     // left
    constexpr double kRightPitch = 660.0;
    // Each side holds its own tone at full height and nothing of the other's.
    const auto expectEachSideItsTone = [&](const std::vector<float>& out) {
        std::vector<float> sides[2];
        for (std::size_t frame = 4800; frame < out.size() / 2; ++frame)  // past the converter's settling
            for (std::size_t side = 0; side < 2; ++side)
                sides[side].push_back(out[2 * frame + side]);
        const auto heard = pitchHeardByNumpy(folder, sides[0]);
        ASSERT_TRUE(heard) << "silent";
        EXPECT_NEAR(*heard, kPitch, kPitch * 0.001);
        const double tones[2] = {kPitch, kRightPitch};
        for (std::size_t side = 0; side < 2; ++side) {
            SCOPED_TRACE(side == 0 ? "left" : "right");
            EXPECT_NEAR(toneAmplitude(sides[side], tones[side], 48000.0), 0.5, 0.025);
            EXPECT_LT(toneAmplitude(sides[side], tones[1 - side], 48000.0), 0.005);
        }
    };
    for (const int rate : {8000, 22050, 44100, 88200, 96000, 192000}) {
        for (const int loopRate : {rate, 48000}) {
            SCOPED_TRACE(std::to_string(loopRate) + " Hz after " + std::to_string(rate) + " Hz");
            chosen = folder.path() / ("sine" + std::to_string(loopRate) + ".wav");
            app_test::writeTones(*chosen, loopRate, loopRate, kPitch, kRightPitch);  // one second, whole periods
            platform::ScopedConsoleCapture console;
            ASSERT_TRUE(playAndWait());
            expectEachSideItsTone(render(48000));
            EXPECT_FALSE(player->toggle());
            platform::RunLoop::main().drain();
            EXPECT_THAT(console.output(), ::testing::Not(HasSubstr("AVAudioEngine:")));
        }
    }
    // Without a unit the main mixer converts.
    player->disconnect();
    chosen = folder.path() / "sine44100.wav";
    ASSERT_TRUE(playAndWait());
    expectEachSideItsTone(render(48000));
}

namespace {

// How numpy sees the edges of a sound: the largest step from one sample to the next
// within `edge` frames of its first and of its last sample that is not zero, silence
// before and after, each as a multiple of the largest step of the tone itself (its
// last sample to its first included).
std::optional<std::pair<double, double>> edgeStepsHeardByNumpy(const test_support::TemporaryFolder& folder,
                                                               const std::vector<float>& heard,
                                                               const std::vector<float>& tone, std::size_t edge) {
    const auto write = [&](const std::string& name, const std::vector<float>& samples) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
        return "'" + (folder / name).string() + "'";
    };
    const std::string arguments = write("edges.f32", heard) + " " + write("tone.f32", tone) + " " + std::to_string(edge);
    test_support::writeText(folder / "edges.py",
                            "import sys\n"
                            "import numpy as np\n"
                            "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                            "t = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)\n"
                            "edge = int(sys.argv[3])\n"
                            "own = np.max(np.abs(np.diff(np.concatenate([t, t[:1]]))))\n"
                            "sounding = np.nonzero(x)[0]\n"
                            "x = x[sounding[0]:sounding[-1] + 1]\n"
                            "steps = np.abs(np.diff(np.concatenate([[0.0], x, [0.0]])))\n"
                            "print(np.max(steps[:edge]) / own, np.max(steps[-edge:]) / own)\n");
    const auto output = test_support::pythonOutput(folder / "edges.py", arguments);
    double start = 0.0, stop = 0.0;
    if (!output || std::sscanf(output->c_str(), "%lf %lf", &start, &stop) != 2)
        return std::nullopt;
    return std::pair{start, stop};
}

} // namespace

// Play and Stop fade the sound in and out rather than cut it: around where it begins
// and ends no step between samples is larger than the tone's own. The tone begins at
// its peak and is at its peak on every block's edge, so a cut steps by its full height.
TEST_F(EnginePlayerTest, PlayAndStopFadeTheSoundInAndOut) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
    player->connect(makePassThrough());
    chosen = folder.path() / "tone.wav";
    std::vector<float> tone;  // the left channel: 1 kHz, one second, whole periods
    const auto stereo = app_test::writeTones(*chosen, 48000, 48000, 1000.0, 1000.0, 0.97, M_PI / 2);
    for (std::size_t i = 0; i < stereo.size(); i += 2)
        tone.push_back(stereo[i]);
    const auto engine = player->engine();
    engine->disableManualRenderingMode();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime, DeviceLikeRenderer::kBlock));
    DeviceLikeRenderer device(engine, 96000);
    ASSERT_TRUE(playAndWait());
    ASSERT_TRUE(device.waitFor(9600));
    EXPECT_FALSE(player->toggle());
    ASSERT_FALSE(device.full()) << "the stop took too long to see its end";
    const auto heard = device.finish();
    ASSERT_GT(test_support::peak(heard), 0.9f);
    const auto steps = edgeStepsHeardByNumpy(folder, heard, tone, 960);  // 20 ms
    ASSERT_TRUE(steps);
    EXPECT_LT(steps->first, 1.2) << "Play clicks";
    EXPECT_LT(steps->second, 1.2) << "Stop clicks";
}

namespace {

// How numpy hears a switch from one loop to the next: the largest step from one sample
// to the next across the whole run, as a multiple of the largest step of the tones
// themselves, and the silences within it (runs of at least 1 ms below 1 % of full scale,
// the fade at either end not counted).
std::optional<std::pair<double, int>> switchHeardByNumpy(const test_support::TemporaryFolder& folder,
                                                         const std::vector<float>& heard, double ownStep) {
    const auto samples = folder / "switch.f32";
    std::ofstream(samples, std::ios::binary)
        .write(reinterpret_cast<const char*>(heard.data()), std::streamsize(heard.size() * sizeof(float)));
    test_support::writeText(folder / "switch.py",
                            "import sys\n"
                            "import numpy as np\n"
                            "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
                            "loud = np.nonzero(np.abs(x) >= 0.01)[0]\n"
                            "x = x[loud[0]:loud[-1] + 1]\n"
                            "step = np.max(np.abs(np.diff(x))) / float(sys.argv[2])\n"
                            "quiet = np.abs(x) < 0.01\n"
                            "edges = np.diff(np.concatenate([[0], quiet.astype(int), [0]]))\n"
                            "runs = np.nonzero(edges < 0)[0] - np.nonzero(edges > 0)[0]\n"
                            "print(step, int(np.sum(runs >= 48)))\n");
    const auto output =
        test_support::pythonOutput(folder / "switch.py", "'" + samples.string() + "' " + std::to_string(ownStep));
    double step = 0.0;
    int silences = 0;
    if (!output || std::sscanf(output->c_str(), "%lf %d", &step, &silences) != 2)
        return std::nullopt;
    return std::pair{step, silences};
}

} // namespace

// Switching loops while one plays, by Play again or by connecting a unit, sounds as
// Stop and Play do: the old loop fades out, the new one fades in, no step is larger
// than the tones' own, and there is no more than the one silence between them.
TEST_F(EnginePlayerTest, SwitchingLoopsWhilePlayingFadesOutAndIn) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
    // Each begins at its peak and holds whole periods, so a cut anywhere steps by its height.
    const auto first = folder.path() / "first.wav", second = folder.path() / "second.wav";
    app_test::writeTones(first, 48000, 48000, 1000.0, 1000.0, 0.97, M_PI / 2);
    app_test::writeTones(second, 48000, 48000, 750.0, 750.0, 0.97, M_PI / 2);
    const double ownStep = 0.97 * 2.0 * std::sin(M_PI * 1000.0 / 48000.0);
    const auto engine = player->engine();
    engine->disableManualRenderingMode();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime, DeviceLikeRenderer::kBlock));

    SlowDecoder decoder;  // decodes at once unless held
    decoder.released = true;
    player->setDecoderForTesting(decoder.decoder());
    const std::pair<const char*, std::function<void(DeviceLikeRenderer&)>> switches[] = {
        {"Play while playing", [&](DeviceLikeRenderer&) { chosen = second; EXPECT_TRUE(player->start()); }},
        // The fade-out waits for the device however late it comes round: what it
        // renders next, while the new loop decodes, is the fade, then silence.
        {"Play while playing, the device late", [&](DeviceLikeRenderer& device) {
             decoder.released = false;
             device.comeRoundLate(4 * AVAudioEngine::kFadeWait);
             chosen = second;
             EXPECT_TRUE(player->start());
             EXPECT_TRUE(device.waitFor(device.rendered() + 2400));
             decoder.released = true;
         }},
        {"the effect connected while playing, bypassed", [&](DeviceLikeRenderer&) {
             auto effect = std::make_shared<AVAudioUnitEffect>(AUExtensionManager::effectDescription());
             ASSERT_TRUE(effect->auAudioUnit()) << "not found";
             effect->setBypass(true);
             player->connect(effect);
         }},
    };
    for (const auto& [name, doSwitch] : switches) {
        SCOPED_TRACE(name);
        player->connect(makePassThrough());
        chosen = first;
        DeviceLikeRenderer device(engine, 96000);
        ASSERT_TRUE(playAndWait());
        ASSERT_TRUE(device.waitFor(9600));
        doSwitch(device);
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0));
        ASSERT_TRUE(device.waitFor(device.rendered() + 14400));
        EXPECT_FALSE(player->toggle());
        ASSERT_FALSE(device.full()) << "the stop took too long to see its end";
        const auto heard = switchHeardByNumpy(folder, device.finish(), ownStep);
        ASSERT_TRUE(heard);
        EXPECT_LT(heard->first, 1.2) << "the switch clicks";
        EXPECT_LE(heard->second, 1) << "silences";
        platform::RunLoop::main().drain();
    }
}

// A loop switched to while another plays starts with nothing of the other: the unit's
// delay lines and feedback are cleared as at Stop and Play.
TEST_F(EnginePlayerTest, ALoopSwitchedToStartsWithoutTheTailOfTheOther) {
    chosen = folder.path() / "tone.wav";
    app_test::writeTones(*chosen, 48000, 4800, 1000.0, 1000.0, 0.97);
    const auto quiet = folder.path() / "quiet.wav";
    std::vector<float> samples(2 * 24000, 0.0f);  // half a second of silence, then the tone
    for (int frame = 0; frame < 4800; ++frame)
        samples.insert(samples.end(), 2, float(0.97 * std::sin(2.0 * M_PI * 1000.0 * frame / 48000.0)));
    app_test::writeSamples(quiet, 48000, 2, samples);
    const auto engine = player->engine();
    engine->disableManualRenderingMode();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime, DeviceLikeRenderer::kBlock));
    player->connect(makeEcho());
    DeviceLikeRenderer device(engine, 96000);
    ASSERT_TRUE(playAndWait());
    ASSERT_TRUE(device.waitFor(9600));
    chosen = quiet;
    EXPECT_TRUE(player->start());
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0));
    const std::size_t switched = device.rendered();
    ASSERT_TRUE(device.waitFor(switched + 19200));
    EXPECT_FALSE(player->toggle());
    const auto heard = device.finish();
    // Past the fade of the first loop, the second's silence: 400 ms from where the switch was seen.
    EXPECT_EQ(test_support::peak(std::span(heard).subspan(switched, 19200 - 1200)), 0.0f)
        << "the first loop's echo goes on over the second";
}

// A run starts with nothing of the one before: the effect's delay lines and feedback
// are cleared between runs, so a loop that begins with silence begins silent. Through
// an echo, and through the effect itself.
TEST_F(EnginePlayerTest, ARunStartsWithoutTheTailOfTheRunBefore) {
    chosen = folder.path() / "tone.wav";
    app_test::writeTones(*chosen, 48000, 4800, 1000.0, 1000.0, 0.97);
    const auto quiet = folder.path() / "quiet.wav";
    std::vector<float> samples(2 * 14400, 0.0f);  // 300 ms of silence, then the tone
    for (int frame = 0; frame < 4800; ++frame)
        samples.insert(samples.end(), 2, float(0.97 * std::sin(2.0 * M_PI * 1000.0 * frame / 48000.0)));
    app_test::writeSamples(quiet, 48000, 2, samples);

    const std::pair<const char*, std::shared_ptr<AVAudioUnit>> units[] = {
        {"echo", makeEcho()},
        {"the effect", std::make_shared<AVAudioUnitEffect>(AUExtensionManager::effectDescription())},
    };
    for (const auto& [name, unit] : units) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(unit->auAudioUnit()) << "not found";
        player->connect(unit);
        chosen = folder.path() / "tone.wav";
        ASSERT_TRUE(playAndWait());
        ASSERT_GT(test_support::peak(render(kFrames)), 0.1f);
        EXPECT_FALSE(player->toggle());

        chosen = quiet;
        ASSERT_TRUE(playAndWait());
        EXPECT_EQ(test_support::peak(render(12000)), 0.0f) << "the last run's tail, in the first 250 ms";
        EXPECT_FALSE(player->toggle());
    }
}

// A loop of a few milliseconds plays without gaps at its own pitch, and every pass is
// still reported, counted one by one: pulled for 150 ms in one go, as a device does
// while the main loop is busy, and pulled at a device's pace while it turns.
TEST_F(EnginePlayerTest, VeryShortLoopsPlayWithoutGaps) {
    struct Case {
        int rate;
        int frames;
        double frequency;  // whole periods in the loop
    };
    // 1 ms blocks that hold no sound, past the first 10 ms (a converter's settling).
    const auto silentBlocks = [](const std::vector<float>& left) {
        int silent = 0;
        for (std::size_t at = 480; at + 48 <= left.size(); at += 48)
            silent += test_support::peak(std::span(left).subspan(at, 48)) < 0.01f;
        return silent;
    };
    const auto engine = player->engine();
    for (const Case c : {Case{48000, 64, 750.0}, Case{48000, 256, 750.0}, Case{8000, 80, 600.0}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate) + " Hz");
        chosen = folder.path() / ("short" + std::to_string(c.rate) + "-" + std::to_string(c.frames) + ".wav");
        app_test::writeTones(*chosen, c.rate, c.frames, c.frequency, c.frequency);

        ASSERT_TRUE(playAndWait());
        const auto out = render(7200);
        std::vector<float> left;
        for (std::size_t frame = 0; frame < out.size() / 2; ++frame)
            left.push_back(out[2 * frame]);
        EXPECT_EQ(silentBlocks(left), 0) << "pulled in one go";
        EXPECT_NEAR(toneAmplitude(std::span(left).subspan(480), c.frequency, 48000.0), 0.5, 0.025);
        EXPECT_FALSE(player->toggle());

        engine->disableManualRenderingMode();
        ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime,
                                                      DeviceLikeRenderer::kBlock));
        recorder->events.clear();
        {
            DeviceLikeRenderer device(engine, 9600 + 4800);
            ASSERT_TRUE(playAndWait());
            ASSERT_TRUE(device.waitFor(9600));  // 200 ms
            EXPECT_FALSE(player->toggle());
            auto heard = device.finish();
            heard.resize(9600);  // before the fade
            EXPECT_EQ(silentBlocks(heard), 0) << "pulled at a device's pace";
        }
        engine->disableManualRenderingMode();
        ASSERT_TRUE(engine->enableManualRenderingMode(kBlock));
        platform::RunLoop::main().drain();
        std::vector<std::string> loops;
        for (const auto& event : recorder->events)
            if (event.starts_with("loop "))
                loops.push_back(event);
        // 200 ms played; the passes of the last 150 ms may be reported after the stop, or not.
        EXPECT_GE(loops.size() * std::size_t(c.frames), std::size_t(c.rate / 20)) << "passes went unreported";
        for (std::size_t pass = 0; pass < loops.size(); ++pass)
            ASSERT_EQ(loops[pass], "loop " + std::to_string(pass));
    }
}

// A loop plays on without a sample missing while the main loop does not run for
// three seconds (the window busy starting its help pages): nothing of the main
// thread lies between one pass and the next. Once the main loop runs, every pass
// is reported, counted one by one. The loop is a ramp over an offset, never zero,
// so that any gap shows.
TEST_F(EnginePlayerTest, LoopsPlayOnWhileTheMainLoopDoesNotRun) {
    player->connect(makePassThrough());
    for (const int frames : {kFrames, 480}) {  // 125 ms, and 10 ms
        SCOPED_TRACE(std::to_string(frames) + " frames");
        chosen = folder.path() / ("ramp" + std::to_string(frames) + ".wav");
        std::vector<float> ramp;
        for (int frame = 0; frame < frames; ++frame) {
            const float value = 0.25f + 0.5f * float(frame) / float(frames);
            ramp.insert(ramp.end(), {value, -value});
        }
        app_test::writeSamples(*chosen, 48000, 2, ramp);
        ASSERT_TRUE(playAndWait());
        platform::RunLoop::main().drain();
        recorder->events.clear();
        platform::ScopedConsoleCapture console;

        const auto out = render(3 * 48000);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 0) << "silent frames";
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], ramp[i % ramp.size()]) << "frame " << i / 2;

        const std::size_t passes = out.size() / ramp.size();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return recorder->events.size() >= passes; }, 30.0))
            << recorder->events.size() << " of " << passes << " passes reported";
        platform::RunLoop::main().drain();
        std::vector<std::string> expected;
        for (std::size_t pass = 0; pass < passes; ++pass)
            expected.push_back("loop " + std::to_string(pass));
        EXPECT_EQ(recorder->events, expected);
        EXPECT_EQ(console.lines().back(), "AUEnginePlayer: Current audio file '" + chosen->string() + "' looped: " +
                                              std::to_string(passes) + ".");
        EXPECT_FALSE(player->toggle());
        platform::RunLoop::main().drain();
    }
}

// An output may pull all it holds at once when it starts, a quarter second on a sound
// server: a very short loop at the output's rate plays on without a gap after that
// first pull, at its own pitch, dry and through a unit.
TEST_F(EnginePlayerTest, VeryShortLoopsPlayOnWhenTheOutputPullsItsFirstQuarterSecondAtOnce) {
    if (!test_support::python3Available())
        GTEST_SKIP() << "/usr/bin/python3 with numpy is not installed";
    constexpr UInt32 kQuarterSecond = 12000;
    const auto engine = player->engine();
    engine->disableManualRenderingMode();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime, kQuarterSecond));
    for (const bool throughUnit : {false, true}) {
        if (throughUnit)
            player->connect(makePassThrough());
        for (const int frames : {64, 256, 37}) {
            const double frequency = 48000.0 / 64 * (frames == 37 ? 64.0 / 37 : 1.0);  // whole periods
            SCOPED_TRACE(std::to_string(frames) + " frames" + (throughUnit ? " through a unit" : ""));
            chosen = folder.path() / ("burst" + std::to_string(frames) + ".wav");
            app_test::writeTones(*chosen, 48000, frames, frequency, frequency);
            std::vector<float> heard;
            {
                DeviceLikeRenderer device(engine, 48000, kQuarterSecond);
                ASSERT_TRUE(playAndWait());
                ASSERT_TRUE(device.waitFor(24000));  // the first pull and as much again
                EXPECT_FALSE(player->toggle());
                heard = device.finish();
                heard.resize(24000);  // before the fade
            }
            // 1 ms blocks that hold no sound, past the fade-in.
            int silent = 0;
            for (std::size_t at = 480; at + 48 <= heard.size(); at += 48)
                silent += test_support::peak(std::span(heard).subspan(at, 48)) < 0.01f;
            EXPECT_EQ(silent, 0) << "gaps after the first pull";
            const auto pitch = pitchHeardByNumpy(folder, std::vector<float>(heard.begin() + 480, heard.end()));
            ASSERT_TRUE(pitch) << "silent";
            EXPECT_NEAR(*pitch, frequency, frequency * 0.001);
            platform::RunLoop::main().drain();
        }
    }
}

// A player that cannot take the loop (its queue full) leaves playback stopped with
// the reason, rather than playing silence that never reports a pass; the next Play
// plays.
TEST_F(EnginePlayerTest, APlayerThatCannotTakeTheLoopLeavesPlaybackStoppedWithTheReason) {
    std::shared_ptr<AVAudioPlayerNode> node;
    for (const auto& attached : player->engine()->attachedNodes())
        if (auto found = std::dynamic_pointer_cast<AVAudioPlayerNode>(attached))
            node = found;
    ASSERT_TRUE(node);
    const auto other = std::make_shared<const std::vector<std::vector<float>>>(2, std::vector<float>(kBlock, 0.0f));
    while (node->scheduleSamples(other)) {
    }
    platform::ScopedConsoleCapture console;
    player->toggle();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0));
    platform::RunLoop::main().drain();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->engine()->isRunning());
    EXPECT_EQ(recorder->events.back(), "stopped");
    EXPECT_THAT(console.output(), HasSubstr("AUEnginePlayer::ERROR: Could not schedule the audio file. error: "));
    EXPECT_THAT(console.output(), HasSubstr("The player's queue is full"));
    EXPECT_THAT(recorder->failures, ElementsAre(HasSubstr("The player's queue is full")));

    ASSERT_TRUE(playAndWait());
    const auto out = render(kFrames);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], loop[i], 1e-6f) << i;
}

// A stream whose server goes away as soon as it starts.
class LostServerStream final : public AudioOutputDevice::Stream {
public:
    explicit LostServerStream(AudioOutputDevice::Stream::Client* client) : client_(client) {}
    void start() override { client_->failed("Connection terminated"); }
    void askPosition() override {}

private:
    AudioOutputDevice::Stream::Client* client_;
};

// An output that cannot be had, or whose server goes away while the loop plays, ends
// playback as a loop that cannot be read does: the window returns to Play with the
// reason, and the next Play opens a new output.
TEST_F(EnginePlayerTest, AnOutputThatFailsEndsPlaybackWithTheReason) {
    struct Case {
        const char* what;
        bool opens;
        const char* reason;
    };
    for (const Case c : {Case{"no answer", false, "The sound server at test did not answer within 2 s."},
                         Case{"gone", true, "The sound server is gone (Connection terminated)."}}) {
        SCOPED_TRACE(c.what);
        // The opener runs on the output's thread, which Stop does not wait for: it
        // holds what it reads, nothing of this loop's stack.
        const auto opens = std::make_shared<std::atomic<int>>(0);
        AudioOutputDevice::setStreamOpenerForTesting([opens, serverAnswers = c.opens](
                                                         const AudioOutputDevice::StreamRequest& request, std::stop_token) {
            ++*opens;
            if (!serverAnswers)
                return AudioOutputDevice::OpenedStream{nullptr, "The sound server at test did not answer within 2 s",
                                                       true};
            return AudioOutputDevice::OpenedStream{std::make_unique<LostServerStream>(request.client), {}, false};
        });
        player->engine()->disableManualRenderingMode();
        recorder->events.clear();
        recorder->failures.clear();
        ASSERT_TRUE(player->toggle());
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !recorder->failures.empty(); }, 30.0));
        platform::RunLoop::main().runUntil([&] { return recorder->events.back() == "stopped"; }, 30.0);
        EXPECT_FALSE(player->isPlaying());
        EXPECT_FALSE(player->engine()->isRunning());
        EXPECT_EQ(recorder->failures, std::vector<std::string>{c.reason});
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"file", "playing", "stopped"}));
        ASSERT_TRUE(player->toggle());
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return opens->load() == 2; }, 30.0));
        player->stop();
        platform::RunLoop::main().drain();
        AudioOutputDevice::setStreamOpenerForTesting({});
    }
}

// Each failure says what went wrong in one line, tells the delegate why once, and
// playback stays stopped.
TEST_F(EnginePlayerTest, FailuresLeavePlaybackStopped) {
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> file;
        bool sessionFails;
        std::string line;
    };
    const Case cases[] = {
        {"missing resource", std::nullopt, false, "AUEnginePlayer::ERROR: The audio file '7.flac' was not found"},
        {"unreadable file", folder.path() / "broken.wav", false, "AUEnginePlayer::ERROR: Could not create AVAudioFile"},
        {"file without frames", folder.path() / "empty.wav", false,
         "AUEnginePlayer::ERROR: Could not read the audio file. error: Error Domain=NSOSStatusErrorDomain Code=-36 "
         "\"Could not read \"" + (folder.path() / "empty.wav").string() + "\": The file holds no audio\"."},
        {"session refused", folder.path() / "1.wav", true, "AUEnginePlayer::ERROR: Could not set audio session active true"},
    };
    { std::ofstream(folder.path() / "broken.wav") << "not audio"; }
    writeLoop(folder.path() / "empty.wav", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = c.file;
        if (c.sessionFails)
            AVAudioSession::sharedInstance().setFailureForTesting(NSError("test", 1, "refused"));
        platform::ScopedConsoleCapture console;
        recorder->failures.clear();
        player->toggle();
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0));
        AVAudioSession::sharedInstance().setFailureForTesting(std::nullopt);
        platform::RunLoop::main().drain();
        EXPECT_FALSE(player->isPlaying());
        const auto output = console.output();
        EXPECT_THAT(output, HasSubstr(c.line));
        EXPECT_THAT(output, ::testing::Not(HasSubstr("Audio engine starting")));
        const auto lines = console.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("ERROR") != std::string::npos; }),
                  1)
            << output;
        ASSERT_EQ(recorder->failures.size(), 1u);
        EXPECT_THAT(output, HasSubstr(recorder->failures.front()));
    }
}

// A loop that cannot be read after one that played leaves silence and the player
// stopped, with its reason; the next good loop plays.
TEST_F(EnginePlayerTest, AnUnreadableLoopAfterAGoodOneLeavesSilenceAndTheNextGoodOnePlays) {
    player->connect(makePassThrough());
    { std::ofstream(folder.path() / "broken.wav") << "not audio"; }
    const auto good = chosen;
    ASSERT_TRUE(playAndWait());
    EXPECT_GT(test_support::peak(render(kFrames)), 0.4f);
    EXPECT_FALSE(player->toggle());

    chosen = folder.path() / "broken.wav";
    recorder->failures.clear();
    EXPECT_FALSE(player->toggle());
    platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0);
    platform::RunLoop::main().drain();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->isLoading());
    EXPECT_EQ(recorder->failures.size(), 1u);
    const auto starts = [&] { return std::count(recorder->events.begin(), recorder->events.end(), "playing"); };
    EXPECT_EQ(starts(), 1);
    EXPECT_FALSE(player->engine()->isRunning()) << "nothing may sound";

    chosen = good;
    ASSERT_TRUE(playAndWait());
    EXPECT_GT(test_support::peak(render(kFrames)), 0.4f);
    platform::RunLoop::main().drain();
    EXPECT_EQ(starts(), 2);
}

// A unit that refuses the output's rate cannot play: the engine does not start, the
// window is told why, and the player is not left playing silence.
TEST_F(EnginePlayerTest, AUnitThatRefusesTheOutputsRateLeavesThePlayerStoppedWithTheReason) {
    player->connect(makeFixedRate());
    platform::ScopedConsoleCapture console;
    player->toggle();
    platform::RunLoop::main().runUntil([&] { return !player->isLoading(); }, 30.0);
    platform::RunLoop::main().drain();
    EXPECT_FALSE(player->isPlaying()) << "playing silence";
    EXPECT_FALSE(player->engine()->isRunning());
    ASSERT_EQ(recorder->failures.size(), 1u);
    EXPECT_THAT(recorder->failures.front(), HasSubstr("audio unit"));
    EXPECT_THAT(console.output(), HasSubstr("AUEnginePlayer::ERROR: Could not start audio engine. error: "));
}

// The same unit connected while a loop plays ends playback with the reason, rather
// than leave the window saying it plays while nothing sounds.
TEST_F(EnginePlayerTest, AUnitThatRefusesTheOutputsRateWhilePlayingEndsPlaybackWithTheReason) {
    ASSERT_TRUE(playAndWait());
    player->connect(makeFixedRate());
    platform::RunLoop::main().runUntil([&] { return !recorder->events.empty() && recorder->events.back() == "stopped"; },
                                       10.0);
    platform::RunLoop::main().drain();
    EXPECT_FALSE(player->isPlaying()) << "playing silence";
    EXPECT_FALSE(player->engine()->isRunning());
    ASSERT_EQ(recorder->failures.size(), 1u);
    EXPECT_THAT(recorder->failures.front(), HasSubstr("audio unit"));
    EXPECT_EQ(recorder->events.back(), "stopped");
}

// Something at a loop's name that is no file is reported for what it is, not as
// missing: the player's own choice of loops, from the resources folder.
TEST(EnginePlayerResources, AFifoOrAFolderAtALoopsNameIsReportedForWhatItIs) {
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path& path);
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); },
         "Not a regular file (a FIFO)"},
        {"folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
         "Is a directory"},
    };
    platform::RunLoop::main().bindToCurrentThread();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TemporaryFolder resources;
        for (int number = 1; number <= 80; ++number)
            c.make(resources.path() / (std::to_string(number) + ".flac"));
        test_support::ScopedEnvironment environment;
        environment.set("KOV_RESOURCES_DIR", resources.path().string());
        auto player = AUEnginePlayer::create();
        platform::ScopedConsoleCapture console;
        EXPECT_FALSE(player->toggle());
        player->finalize();
        platform::RunLoop::main().drain();
        const auto output = console.output();
        EXPECT_THAT(output, HasSubstr("AUEnginePlayer::ERROR: Could not create AVAudioFile instance"));
        EXPECT_THAT(output, HasSubstr(c.reason));
        EXPECT_THAT(output, ::testing::Not(HasSubstr("was not found")));
        // One true line for the one fault: nothing about a processing format.
        const auto lines = console.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.find("ERROR") != std::string::npos; }),
                  1)
            << output;
    }
}

TEST_F(EnginePlayerTest, PrintsTheUnitsMIDIOutputFromCopies) {
    auto unit = makePassThrough();
    player->connect(unit);
    auto block = unit->auAudioUnit()->MIDIOutputEventBlock();
    ASSERT_TRUE(block);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{176, 7, 100}, {"AUEnginePlayer: MIDI event from audio unit at: 512, data: 176, 7, 100"}},
        {{192, 5},
         {"AUEnginePlayer::WARNING: The MIDI data length is not as expected.",
          "AUEnginePlayer: MIDI event from audio unit at: 512, data: 192, 5"}},
        {{240, 1, 2, 3, 247},
         {"AUEnginePlayer::WARNING: The MIDI data length is not as expected.",
          "AUEnginePlayer: MIDI event from audio unit at: 512, data: 240, 1, 2"}},
    };
    for (const auto& c : cases) {
        platform::ScopedConsoleCapture console;
        auto bytes = c.bytes;
        EXPECT_EQ(block(512, 0, NSInteger(bytes.size()), bytes.data()), noErr);
        std::fill(bytes.begin(), bytes.end(), 0xEE);  // the caller's buffer is gone after the call
        platform::RunLoop::main().drain();
        EXPECT_EQ(console.lines(), c.lines);
    }
}

namespace {
class ManagerDelegate : public AUExtensionManagerDelegate {
public:
    void onFoundComponent(const std::shared_ptr<AVAudioUnit>& unit) override {
        events.push_back(platform::RunLoop::main().isCurrentThread() ? "found on main" : "found elsewhere");
        found = unit;
    }
    void onEngineInitialized() override { events.push_back("initialized"); }
    std::vector<std::string> events;
    std::shared_ptr<AVAudioUnit> found;
};
} // namespace

TEST(AUExtensionManager, FindsInstantiatesAndConnectsTheUnit) {
    platform::RunLoop::main().bindToCurrentThread();
    registerPassThrough();
    auto delegate = std::make_shared<ManagerDelegate>();
    platform::ScopedConsoleCapture console;
    auto manager = AUExtensionManager::create(delegate, kPassThrough);
    platform::RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, 10.0);
    EXPECT_THAT(delegate->events, ElementsAre("found on main", "initialized"));
    ASSERT_TRUE(delegate->found);
    EXPECT_EQ(delegate->found->auAudioUnit()->contextName(), "running in distribution host");
    EXPECT_EQ(manager->audioUnit(), delegate->found->auAudioUnit());
    const auto output = console.output();
    EXPECT_THAT(output, HasSubstr("type: aumf\nsubtype: pAs1\nmanufacturer: TeSt\nflags: 0x00000002\n)"));
    EXPECT_THAT(output, ::testing::Not(HasSubstr("Audio unit is nil")));
    manager->cleanup();
}

TEST(AUExtensionManager, ReportsWhenNothingIsFound) {
    platform::RunLoop::main().bindToCurrentThread();
    // What earlier tests left on the main queue prints before this test listens.
    platform::RunLoop::main().drain();
    auto delegate = std::make_shared<ManagerDelegate>();
    platform::ScopedConsoleCapture console;
    auto manager = AUExtensionManager::create(delegate, {kAudioUnitType_MusicEffect, fourCC("nOnE"), fourCC("NoNe"), 0, 0});
    platform::RunLoop::main().runUntil(
        [&] { return console.output().find("ERROR: There were no audio units found.") != std::string::npos; }, 10.0);
    platform::RunLoop::main().drain();
    EXPECT_THAT(console.lines(), ElementsAre("NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!",
                                             "ERROR: There were no audio units found."));
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(manager->presets().empty());
    EXPECT_FALSE(manager->currentPreset());
}

TEST(AUExtensionManager, DescribesCodesAndFlags) {
    EXPECT_EQ(AUExtensionManager::describe({fourCC("aumf"), 0x01020304, fourCC("BRML"), 2, 0}),
              "AUExtension (\ntype: aumf\nsubtype: FAIL\nmanufacturer: BRML\nflags: 0x00000002\n)");
}

namespace {
// A unit that cannot be made.
std::shared_ptr<AUAudioUnit> refuse(const AudioComponentDescription&, AudioComponentInstantiationOptions, NSError* error) {
    if (error)
        *error = NSError("test", 7, "refused");
    return nullptr;
}
} // namespace

TEST(AUExtensionManager, InstantiatesTheFirstOfSeveralAndReportsARefusal) {
    platform::RunLoop::main().bindToCurrentThread();
    const AudioComponentDescription first{kAudioUnitType_MusicEffect, fourCC("sEv1"), fourCC("SeVr"), 2, 0};
    const AudioComponentDescription second{kAudioUnitType_MusicEffect, fourCC("sEv2"), fourCC("SeVr"), 2, 0};
    const AudioComponentDescription refused{kAudioUnitType_MusicEffect, fourCC("rEfu"), fourCC("ReFu"), 2, 0};
    static const bool registered = [&] {
        AudioComponentRegister(&first, "SeVr: First", 1, &PassThroughUnit::make);
        AudioComponentRegister(&second, "SeVr: Second", 1, &PassThroughUnit::make);
        AudioComponentRegister(&refused, "ReFu: Refused", 1, &refuse);
        return true;
    }();
    ASSERT_TRUE(registered);

    {
        auto delegate = std::make_shared<ManagerDelegate>();
        auto manager = AUExtensionManager::create(delegate, {kAudioUnitType_MusicEffect, 0, fourCC("SeVr"), 0, 0});
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return delegate->events.size() == 2; }, 10.0));
        EXPECT_EQ(manager->availableAudioUnits().size(), 2u);
        ASSERT_TRUE(delegate->found);
        EXPECT_EQ(delegate->found->auAudioUnit()->componentDescription().componentSubType, fourCC("sEv1"));
        manager->cleanup();
    }

    auto delegate = std::make_shared<ManagerDelegate>();
    platform::ScopedConsoleCapture console;
    auto manager = AUExtensionManager::create(delegate, refused);
    ASSERT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return console.output().find("Error: Could not instantiate audio unit.") != std::string::npos; }, 10.0));
    platform::RunLoop::main().drain();
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre(refused.description(), "Error: " + NSError("test", 7, "refused").description(),
                            "Error: Could not instantiate audio unit."));
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_FALSE(manager->audioUnit());
}
