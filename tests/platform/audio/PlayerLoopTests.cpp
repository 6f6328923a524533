#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPlayerNode.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A player straight into the engine's main mixer, rendered offline block by block
// from the test's thread. Nothing here runs the main run loop: the tests drain it
// when they mean to.
class PlayerLoop : public ::testing::Test {
protected:
    static constexpr UInt32 kBlock = 256;
    static constexpr std::size_t kThreeSeconds = 3 * 48000;

    // A stereo loop that is never zero, so that any gap shows: a ramp over an
    // offset, negated on the right; `level` sets the offset apart from other loops.
    static AVAudioPlayerNode::Samples rampLoop(std::size_t frames, float level = 0.25f) {
        std::vector<std::vector<float>> channels(2, std::vector<float>(frames));
        for (std::size_t frame = 0; frame < frames; ++frame) {
            channels[0][frame] = level + 0.5f * float(frame) / float(frames);
            channels[1][frame] = -channels[0][frame];
        }
        return std::make_shared<const std::vector<std::vector<float>>>(std::move(channels));
    }

    void SetUp() override {
        platform::RunLoop::main().bindToCurrentThread();
        platform::RunLoop::main().drain();
        engine->attach(player);
        engine->connect(player, engine->mainMixerNode(), AVAudioFormat::standardFormat(48000, 2));
        ASSERT_TRUE(engine->enableManualRenderingMode(kBlock));
        ASSERT_TRUE(engine->start());
    }
    void TearDown() override {
        engine->stop();
        player->stop();
        platform::RunLoop::main().drain();
    }

    // The next `blocks` blocks, stereo interleaved.
    std::vector<float> render(std::size_t blocks) {
        std::vector<float> out;
        for (std::size_t block = 0; block < blocks; ++block) {
            EXPECT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
            for (UInt32 frame = 0; frame < kBlock; ++frame)
                out.insert(out.end(), {buffer->floatChannelData()[0][frame], buffer->floatChannelData()[1][frame]});
        }
        return out;
    }
    // Schedules a loop whose passes are added up in `reported`, each report in `reports`.
    bool scheduleCountedLoop(const AVAudioPlayerNode::Samples& samples, AVAudioPlayerNode::Completion done = {}) {
        return player->scheduleLoop(
            samples,
            [this](std::uint64_t passes) {
                EXPECT_TRUE(platform::RunLoop::main().isCurrentThread());
                reported += passes;
                reports.push_back("passes " + std::to_string(passes));
            },
            std::move(done));
    }

    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    std::shared_ptr<AVAudioPlayerNode> player = std::make_shared<AVAudioPlayerNode>();
    std::shared_ptr<AVAudioPCMBuffer> buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
    std::uint64_t reported = 0;
    std::vector<std::string> reports;
};

} // namespace

// Three seconds of a loop with the main loop not run: every frame is the loop's,
// wrapped on the render side, several times within one render call where the loop
// is shorter than the call. Once the main loop runs, every pass ended is reported,
// and reports go on from there.
TEST_F(PlayerLoop, PlaysOnWhileTheMainLoopDoesNotRunAndReportsEveryPassAfterwards) {
    for (const std::size_t frames : {480u, 700u, 256u, 37u, 1u}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const auto samples = rampLoop(frames);
        reported = 0;
        ASSERT_TRUE(scheduleCountedLoop(samples));
        player->play();

        const auto out = render(kThreeSeconds / kBlock + 1);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0.0f), 0) << "silent frames";
        for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
            ASSERT_EQ(out[2 * frame], (*samples)[0][frame % frames]) << frame;
            ASSERT_EQ(out[2 * frame + 1], (*samples)[1][frame % frames]) << frame;
        }
        EXPECT_EQ(reported, 0u) << "reported off the main loop";

        platform::RunLoop::main().drain();
        const std::size_t rendered = out.size() / 2;
        EXPECT_EQ(reported, rendered / frames);
        const std::size_t more = (rendered + kBlock) / frames - rendered / frames;
        render(1);
        platform::RunLoop::main().drain();
        EXPECT_EQ(reported, (rendered + kBlock) / frames) << more << " more passes";
        player->stop();
    }
}

// Stop ends a loop at once: its completion runs in stop(), nothing of it is
// rendered after, and passes not yet reported stay unreported.
TEST_F(PlayerLoop, StopEndsTheLoopAndItsReports) {
    int completions = 0;
    ASSERT_TRUE(scheduleCountedLoop(rampLoop(100), [&] { ++completions; }));
    player->play();
    render(4);
    player->stop();
    EXPECT_EQ(completions, 1);
    platform::RunLoop::main().drain();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(reported, 0u);
    player->play();
    const auto out = render(2);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
}

// What is scheduled after a loop takes over at the end of the loop's pass, without a
// gap; the loop's last passes are reported before its completion runs.
TEST_F(PlayerLoop, WhatIsScheduledAfterALoopTakesOverAtTheEndOfAPass) {
    constexpr std::size_t kLoop = 300;
    const auto loop = rampLoop(kLoop);
    const auto next = rampLoop(kBlock, 0.125f);
    ASSERT_TRUE(scheduleCountedLoop(loop, [&] { reports.push_back("loop done"); }));
    player->play();
    auto out = render(4);  // three passes and a part
    ASSERT_TRUE(player->scheduleSamples(next, [&] { reports.push_back("next done"); }));
    const auto after = render(2);
    out.insert(out.end(), after.begin(), after.end());

    const std::size_t switched = 4 * kBlock / kLoop * kLoop + kLoop;  // the pass under way ends
    for (std::size_t frame = 0; frame < out.size() / 2; ++frame) {
        const float expected = frame < switched                ? (*loop)[0][frame % kLoop]
                               : frame < switched + kBlock ? (*next)[0][frame - switched]
                                                              : 0.0f;
        ASSERT_EQ(out[2 * frame], expected) << frame;
    }
    platform::RunLoop::main().drain();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), "next done");
    reports.pop_back();
    EXPECT_EQ(reports.back(), "loop done");
    EXPECT_EQ(reported, switched / kLoop);
}

// A render thread the test steps plays a short loop while the main loop runs
// beside it: however the two meet, every pass is reported once.
TEST_F(PlayerLoop, PassesAreReportedOnceWhileTheMainLoopRunsBesideTheRenderThread) {
    constexpr std::size_t kLoop = 37;
    constexpr std::size_t kBlocks = 4000;
    ASSERT_TRUE(scheduleCountedLoop(rampLoop(kLoop)));
    player->play();
    std::atomic<bool> finished{false};
    std::thread renderer([&] {
        auto own = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
        for (std::size_t block = 0; block < kBlocks; ++block)
            engine->renderOffline(kBlock, *own);
        finished = true;
    });
    while (!finished)
        platform::RunLoop::main().drain();
    renderer.join();
    platform::RunLoop::main().drain();
    EXPECT_EQ(reported, kBlocks * kBlock / kLoop);
}

// A report that finds the render message queue full is not lost: the next pass
// posts again and tells of both.
TEST_F(PlayerLoop, APassReportThatFindsTheQueueFullIsMadeWithTheNext) {
    platform::ScopedConsoleCapture console;
    auto& queue = platform::RenderMessageQueue::shared();
    ASSERT_TRUE(scheduleCountedLoop(rampLoop(kBlock)));
    player->play();
    while (queue.tryPostCompletion<int>([](void*, const int&) {}, nullptr, 0)) {
    }
    render(1);
    platform::RunLoop::main().drain();
    EXPECT_EQ(reported, 0u);
    render(1);
    platform::RunLoop::main().drain();
    EXPECT_EQ(reported, 2u);
}

TEST_F(PlayerLoop, RenderingALoopAllocatesNothing) {
    ASSERT_TRUE(scheduleCountedLoop(rampLoop(37)));
    player->play();
    render(1);
    test_support::AllocationCounter allocations;
    for (int block = 0; block < 8; ++block)
        engine->renderOffline(kBlock, *buffer);
    EXPECT_EQ(allocations.count(), 0u);
}
