/*
 * Checks the audio engine by its output samples, its completion callbacks and its connections. The
 * fixture wires a player through a pass-through unit into the main mixer and starts the engine in
 * manual rendering mode, so time moves only when a test pulls a block. Completions of passes that
 * played out arrive through the main run loop, which the tests drain by hand to see when a
 * callback runs as well as how often. The last test stands outside the fixture and lets the engine
 * run on its own output.
 */
#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Counts the engine's render cycles, so that a test knows its output runs.
class CountingRenderObserver final : public AVAudioEngineRenderObserver {
public:
    // The count is atomic because the test polls it while cycles run.
    void willRender(AUEventSampleTime, AVAudioFrameCount, double) noexcept override { count.fetch_add(1); }
    std::atomic<int> count{0};
};

// Hands its input on unchanged.
class PassThroughUnit : public AUAudioUnit {
public:
    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<PassThroughUnit>();
        return unit->init(d, o, e) ? unit : nullptr;
    }
    AUInternalRenderBlock internalRenderBlock() override {
        // Pulls straight into the output list, so the unit needs no buffer of its own. A null
        // pointer and an empty block both count as no connection.
        return [](AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList* output, const AURenderEvent*, const AURenderPullInputBlock* pull) -> AUAudioUnitStatus {
            return pull && *pull ? (*pull)(flags, time, frames, 0, output) : kAudioUnitErr_NoConnection;
        };
    }
};

constexpr AudioComponentDescription kPassThrough{kAudioUnitType_Effect, fourCC("pAs2"), fourCC("TeSt"), 0, 0};
constexpr UInt32 kBlock = 256;
// Not a multiple of kBlock, so the file ends inside a block: 700 = 2 * 256 + 188.
constexpr int kFrames = 700;

std::shared_ptr<AVAudioUnit> makeUnit() {
    // A function-local static registers the component once per process, although every fixture
    // builds its own unit.
    static AudioComponent component = AudioComponentRegister(&kPassThrough, "TeSt: Pass", 1, &PassThroughUnit::make);
    (void)component;
    return std::make_shared<AVAudioUnitEffect>(kPassThrough);
}

class EngineRendering : public ::testing::Test {
protected:
    // Binding the main loop to the test's thread is what lets drain() run queued callbacks there.
    void SetUp() override {
        platform::RunLoop::main().bindToCurrentThread();
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* out = sf_open((folder / "loop.wav").c_str(), SFM_WRITE, &info);
        // Interleaved: the left sample of frame n is at 2n, the right at 2n + 1. The channels
        // carry different waves, so swapped or merged channels would show.
        for (int frame = 0; frame < kFrames; ++frame) {
            samples.push_back(0.4f * std::sin(0.03f * frame));
            samples.push_back(0.2f * std::cos(0.07f * frame));
        }
        sf_writef_float(out, samples.data(), kFrames);
        // Closing completes the file on disk, so it must come before the file is opened for
        // reading.
        sf_close(out);
        file = AVAudioFile::openForReading(folder / "loop.wav");
        ASSERT_TRUE(file);
        engine->attach(player);
        engine->attach(unit);
        engine->connect(player, unit, file->processingFormat());
        engine->connect(unit, engine->mainMixerNode(), file->processingFormat());
        ASSERT_TRUE(engine->enableManualRenderingMode(kBlock));
        ASSERT_TRUE(engine->start());
        buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
    }
    // Runs after the test body's locals are gone, so a completion that captures them by reference
    // must have run before the body ends.
    void TearDown() override {
        engine->stop();
        player->stop();
        platform::RunLoop::main().drain();
    }

    // Declared first and so destroyed last, after the file that was opened inside it.
    test_support::TemporaryFolder folder;
    std::vector<float> samples;
    std::shared_ptr<AVAudioFile> file;
    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    std::shared_ptr<AVAudioPlayerNode> player = std::make_shared<AVAudioPlayerNode>();
    std::shared_ptr<AVAudioUnit> unit = makeUnit();
    std::shared_ptr<AVAudioPCMBuffer> buffer;
};

} // namespace

TEST_F(EngineRendering, PlayerThroughUnitAndMixerReproducesTheFileAndCompletesOnce) {
    int completions = 0;
    ASSERT_TRUE(player->scheduleFile(file, [&] { ++completions; }));
    player->play();
    std::vector<float> out;
    // Four blocks are 1024 frames, 324 more than the file has. The third block holds its last 188
    // frames and then 68 of silence, so the comparison below covers the join as well.
    for (int block = 0; block < 4; ++block) {
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
        for (UInt32 frame = 0; frame < kBlock; ++frame) {
            out.push_back(buffer->floatChannelData()[0][frame]);
            out.push_back(buffer->floatChannelData()[1][frame]);
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], i < samples.size() ? samples[i] : 0.0f, 1e-6f) << i;
    EXPECT_EQ(completions, 0);  // off the render thread: from the main loop
    platform::RunLoop::main().drain();
    EXPECT_EQ(completions, 1);
    // The pass has already completed, so this stop must not report it again.
    player->stop();
    platform::RunLoop::main().drain();
    EXPECT_EQ(completions, 1);
}

TEST_F(EngineRendering, StopRunsWhatIsScheduledOnceAndPauseKeepsIt) {
    int completions = 0;
    ASSERT_TRUE(player->scheduleFile(file, [&] { ++completions; }));
    ASSERT_TRUE(player->scheduleFile(file, [&] { ++completions; }));
    player->play();
    ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    player->pause();
    // A paused player still lets the engine render: the block succeeds, is silent and uses up none
    // of the file.
    ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    // Had the player gone on, this would be frame 266 of the file, about 0.397, so zero cannot be
    // a chance crossing of the wave.
    EXPECT_EQ(buffer->floatChannelData()[0][10], 0.0f);
    player->play();
    ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    EXPECT_NEAR(buffer->floatChannelData()[0][10], samples[2 * (kBlock + 10)], 1e-6f);  // went on where it paused
    player->stop();
    // Checked before the drain: stop() itself has run both completions, for the half-played pass
    // and for the one that never began.
    EXPECT_EQ(completions, 2);
    platform::RunLoop::main().drain();
    EXPECT_EQ(completions, 2);
}

// A pass that played before a stop is done with: the word of its end, still on its way
// to the main loop after the stop, ends nothing scheduled after the stop, even where
// the new schedule took the memory of the old.
TEST_F(EngineRendering, APassThatEndedBeforeAStopEndsNothingScheduledAfterIt) {
    // One vector per channel, each exactly one block long, so a single render plays a pass to its
    // end.
    const auto samples = std::make_shared<const std::vector<std::vector<float>>>(2, std::vector<float>(kBlock, 0.5f));
    int late = 0;
    // Whether new memory lands where the old was is up to the allocator, so several rounds give it
    // more chances.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(player->scheduleSamples(samples));
        player->play();
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
        player->stop();  // its end is not yet through the main loop
        ASSERT_TRUE(player->scheduleSamples(samples, [&] { ++late; }));
        // Delivers the end of the first pass while the second is waiting. In round 2, for example,
        // late must still be 2 here and become 3 only after the second pass has played.
        platform::RunLoop::main().drain();
        EXPECT_EQ(late, round) << "ended before it played";
        player->play();
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
        EXPECT_EQ(buffer->floatChannelData()[0][kBlock - 1], 0.5f);
        platform::RunLoop::main().drain();
        EXPECT_EQ(late, round + 1);
        player->stop();
    }
}

// Pulled at a device's pace, the output fades in over the first kFadeFrames frames after
// a start and out over kFadeFrames frames before a stop ends rendering, which waits for
// it. (Offline it starts and ends at once: the first test above.)
TEST_F(EngineRendering, RealtimeRenderingFadesInAtStartAndOutAtStop) {
    constexpr float kLevel = 0.5f;
    constexpr float kStep = kLevel / AVAudioEngine::kFadeFrames;
    // SetUp left the engine running in the offline mode, so it is stopped before the mode changes.
    engine->stop();
    engine->disableManualRenderingMode();
    ASSERT_TRUE(engine->enableManualRenderingMode(AVAudioEngineManualRenderingMode::Realtime, kBlock));
    // Four seconds at a constant level, so that any change in the output comes from the fade
    // alone.
    ASSERT_TRUE(player->scheduleSamples(
        std::make_shared<const std::vector<std::vector<float>>>(2, std::vector<float>(4 * 48000, kLevel))));
    player->play();
    ASSERT_TRUE(engine->start());
    std::vector<float> left;
    const auto pull = [&] {
        if (engine->renderOffline(kBlock, *buffer) != AVAudioEngineManualRenderingStatus::Success)
            return false;
        left.insert(left.end(), buffer->floatChannelData()[0], buffer->floatChannelData()[0] + kBlock);
        return true;
    };
    ASSERT_TRUE(pull() && pull());
    // The ramp starts one step up, not at zero: frame 0 is kStep, and frame kFadeFrames - 1 is the
    // first at kLevel.
    for (std::size_t frame = 0; frame < left.size(); ++frame)
        ASSERT_NEAR(left[frame], kStep * float(std::min<std::size_t>(frame + 1, AVAudioEngine::kFadeFrames)), 1e-6f)
            << frame;

    // Pulled at a device's pace from the moment the stop begins, so that the
    // samples last however late the stopping thread runs; the stop waits for the
    // fade however late this thread comes round.
    engine->setFadeWaitForTesting(std::chrono::seconds(30));
    std::atomic<bool> stopping{false}, stopped{false};
    // stop() waits until the fade has been pulled, so it needs a thread of its own while this one
    // keeps pulling.
    std::thread stopper([&] {
        stopping = true;
        engine->stop();
        stopped = true;
    });
    while (!stopping)
        std::this_thread::yield();
    const std::size_t before = left.size();
    while (!stopped) {
        pull();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopper.join();
    // At least, not exactly: blocks pulled between the flag and the start of the fade are still at
    // full level.
    ASSERT_GE(left.size(), before + AVAudioEngine::kFadeFrames);
    EXPECT_EQ(left.back(), 0.0f);
    // No two neighbouring samples may differ by more than one fade step, which rules out a click.
    // The index frame - 1 is valid because two blocks were pulled earlier.
    for (std::size_t frame = before; frame < left.size(); ++frame)
        ASSERT_LE(std::abs(left[frame] - left[frame - 1]), kStep + 1e-6f) << frame;
}

TEST_F(EngineRendering, RenderingAllocatesNothing) {
    ASSERT_TRUE(player->scheduleFile(file));
    player->play();
    ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    // Counting starts after a first block has been rendered. The eight counted blocks run past
    // frame 700, so the end of the file and the silence after it are covered too.
    test_support::AllocationCounter allocations;
    for (int block = 0; block < 8; ++block)
        engine->renderOffline(kBlock, *buffer);
    EXPECT_EQ(allocations.count(), 0u);
}

TEST_F(EngineRendering, RewiringWhileRendering) {
    ASSERT_TRUE(player->scheduleFile(file));
    player->play();
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        // The renderer fills a buffer of its own and ignores the status, since the graph may be
        // half wired when it pulls.
        auto own = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
        while (!done.load())
            engine->renderOffline(kBlock, *own);
    });
    for (int round = 0; round < 100; ++round) {
        // Each round cuts the mixer's input, wires the player directly to the mixer, then puts the
        // unit back between them. A direct wire left over would make the final count 4.
        engine->disconnectNodeInput(engine->mainMixerNode());
        engine->connect(player, engine->mainMixerNode(), file->processingFormat());
        engine->connect(player, unit, file->processingFormat());
        engine->connect(unit, engine->mainMixerNode(), nullptr);
    }
    done.store(true);
    renderer.join();
    EXPECT_EQ(engine->connections().size(), 3u);  // player -> unit -> mixer -> output
}

// No start on the silent clock is silent without a word.
TEST(AudioOutputDevice, WithoutADeviceItRunsOnASilentClockAndSaysSoAtEveryStart) {
    AudioOutputDevice::forgetWhatWasLearnedForTesting();
    AudioOutputDevice::setDeviceDisabledForTesting(true);
    platform::ScopedConsoleCapture console;
    for (int run = 0; run < 2; ++run) {
        auto engine = std::make_shared<AVAudioEngine>();
        // Called for its effect: asking for the main mixer brings it into the graph, joined to the
        // output.
        engine->mainMixerNode();
        auto cycles = std::make_shared<CountingRenderObserver>();
        engine->addRenderObserver(cycles);
        ASSERT_TRUE(engine->start());
        EXPECT_TRUE(engine->isRunning());
        // Nothing pulls by hand here, so a rising count shows that the silent clock drives the
        // rendering.
        EXPECT_TRUE(test_support::waitForState([&] { return cycles->count.load() > 0; }))
            << "the silent clock does not run";
        engine->stop();
    }
    // The setting is static and outlives this test, so it is put back for those that follow.
    AudioOutputDevice::setDeviceDisabledForTesting(false);
    const auto lines = console.lines();
    // Two starts must give two lines; a notice printed once per process would give one.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "AVAudioEngine: No audio output device (turned off for testing), playing on a silent "
                         "real-time clock."),
              2);
}
