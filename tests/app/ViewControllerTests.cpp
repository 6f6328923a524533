#include "app/interface/ViewController.h"
#include "platform/audio/AVAudioFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

struct Controls {
    bool play, stop, plugin;
};

Controls controlsOf(const ViewController& screen) {
    return {!screen.playButton()->isHidden(), !screen.stopButton()->isHidden(), !screen.pluginView()->isHidden()};
}

} // namespace

// The screen with the plug-in from the build folder, rendered by hand.
class MainScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::qtApplication();
        platform::RunLoop::main().bindToCurrentThread();
        screen = std::make_shared<ViewController>();
        screen->loadViewIfNeeded();
        ASSERT_TRUE(screen->audioUnitManager());
        engine = screen->audioUnitManager()->auEngine()->engine();
        ASSERT_TRUE(engine->enableManualRenderingMode(kBlock));
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return console.output().find(
            "AUExtensionManager: Performed audio unit connection.") != std::string::npos; }, 30.0));
        platform::RunLoop::main().drain();
    }
    void TearDown() override {
        screen.reset();
        platform::RunLoop::main().drain();
    }

    static constexpr UInt32 kBlock = 512;
    platform::ScopedConsoleCapture console;
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<AVAudioEngine> engine;
};

TEST_F(MainScreenTest, ControlsFollowThePlayerAndTheUnitButton) {
    struct Step {
        const char* what;
        std::function<void()> action;
        Controls expected;
    };
    const Step steps[] = {
        {"loaded", [] {}, {true, false, false}},
        {"playing", [&] { screen->onPlayerStateChanged(true); }, {false, true, false}},
        {"unit shown", [&] { screen->onButtonUnit(); }, {false, true, true}},
        {"stopped", [&] { screen->onPlayerStateChanged(false); }, {true, false, true}},
        {"unit hidden", [&] { screen->onButtonUnit(); }, {true, false, false}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        const Controls shown = controlsOf(*screen);
        EXPECT_EQ(shown.play, step.expected.play);
        EXPECT_EQ(shown.stop, step.expected.stop);
        EXPECT_EQ(shown.plugin, step.expected.plugin);
    }
}

TEST_F(MainScreenTest, TheUnitButtonShowsTheEmbeddedEditor) {
    platform::RunLoop::main().drain();
    ASSERT_EQ(screen->pluginView()->subviews().size(), 1u);
    const platform::UIView* editor = screen->pluginView()->subviews().front();
    EXPECT_EQ(editor->bounds().size.width, screen->pluginView()->bounds().size.width);
    EXPECT_EQ(editor->bounds().size.height, screen->pluginView()->bounds().size.height);
    EXPECT_TRUE(screen->pluginView()->isHidden());  // until the user asks for it
    screen->onButtonUnit();
    EXPECT_FALSE(screen->pluginView()->isHidden());
    EXPECT_EQ(console.output().find("ERROR: Something is wrong"), std::string::npos);
}

TEST_F(MainScreenTest, PlayRendersTheLoopThroughTheEffect) {
    console.sink().clear();
    screen->onPlayButton();
    platform::RunLoop::main().drain();
    EXPECT_TRUE(controlsOf(*screen).stop);

    std::string path;
    for (const auto& line : console.lines())
        if (line.rfind("AUEnginePlayer: Audio file at '", 0) == 0)
            path = line.substr(31, line.find("' was selected") - 31);
    auto file = AVAudioFile::openForReading(path);
    ASSERT_TRUE(file) << path;
    const auto dry = file->readAllChannels();

    auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
    double energy = 0.0, difference = 0.0;
    const std::size_t frames = static_cast<std::size_t>(file->length());
    for (std::size_t done = 0; done + kBlock <= frames; done += kBlock) {
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
        for (UInt32 frame = 0; frame < kBlock; ++frame) {
            const float wet = buffer->floatChannelData()[0][frame];
            energy += wet * wet;
            difference += std::abs(wet - dry[0][done + frame]);
        }
    }
    EXPECT_GT(energy, 1.0);
    EXPECT_GT(difference / static_cast<double>(frames), 1e-3);

    // Past the end of the pass: one loop line.
    for (int block = 0; block < 2; ++block)
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return console.output().find("' looped: 1.") != std::string::npos; }, 10.0));

    screen->onStopButton();
    platform::RunLoop::main().drain();
    EXPECT_TRUE(controlsOf(*screen).play);
}
