/*
 * Exercises the app's main screen end to end with GoogleTest: its buttons, the embedded plug-in
 * editor, the help screen, alerts, the folder picker and the layout at several window sizes. The
 * fixture loads a screen on the test's own thread, switches its audio engine to manual rendering
 * and waits for the editor to be embedded before a test body starts. The tests then call the
 * screen's handlers or send mouse clicks, drain the main run loop so that queued work gets done,
 * and read the outcome from the views and the captured console lines. Clearing the captured lines
 * just before a step is what allows exact lists of lines to be compared after it. The helpers
 * between the tests find controls, click them and compare their rectangles.
 */
#include "app/interface/HelpViewController.h"
#include "app/interface/ViewController.h"
#include "platform/audio/AVAudioFile.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "tests/app/LoopFiles.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <utility>

namespace {

// Which of the three views are shown, true meaning not hidden.
struct Controls {
    bool play, stop, plugin;
};

// Reads the hidden flag of each view, not whether it is on a display, so the answer also holds in
// tests that never open a window.
Controls controlsOf(const ViewController& screen) {
    return {!screen.playButton()->isHidden(), !screen.stopButton()->isHidden(), !screen.pluginView()->isHidden()};
}

// Compares position and size one by one without stopping at the first mismatch, so a wrong frame
// reports each number that is off. EXPECT_DOUBLE_EQ allows a few units of rounding in the last
// place, which fractions such as 499.625 may need.
void expectFrame(const platform::CGRect& frame, double x, double y, double w, double h) {
    EXPECT_DOUBLE_EQ(frame.minX(), x);
    EXPECT_DOUBLE_EQ(frame.minY(), y);
    EXPECT_DOUBLE_EQ(frame.width(), w);
    EXPECT_DOUBLE_EQ(frame.height(), h);
}

// Serves Qt's loop, where windows are drawn and the help program's messages arrive, until `done`.
bool serveQtUntil(const std::function<bool()>& done) {
    // Each turn lets Qt work for at most 20 ms and then drains the main queue, since a condition
    // may depend on either. After 30 seconds the wait gives up, so callers assert on the result
    // instead of hanging.
    return test_support::waitForState(done, std::chrono::seconds(30), [] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        platform::RunLoop::main().drain();
    });
}

// An editor controller whose view starts at 10 x 10, a size unlike the plug-in view's, so a test
// can tell that embedding really stretched it.
class Editor : public platform::AUViewController {
public:
    void loadView() override { setView(new platform::UIView(platform::CGRect(0.0, 0.0, 10.0, 10.0))); }
};

} // namespace

// The screen with the plug-in from the build folder, rendered by hand.
class MainScreenTest : public ::testing::Test {
protected:
    // Brings the screen to the state each test starts from. A failed ASSERT here makes GoogleTest
    // skip the test body, so bodies may use the screen, the engine and the embedded editor without
    // checking for them again.
    void SetUp() override {
        test_support::qtApplication();
        // The main run loop belongs to the thread that runs the tests, and must do so before the
        // screen loads, as the wait at the end of this method and the drains in the tests serve
        // that loop from here.
        platform::RunLoop::main().bindToCurrentThread();
        screen = std::make_shared<ViewController>();
        screen->loadViewIfNeeded();
        ASSERT_TRUE(screen->audioUnitManager());
        engine = screen->audioUnitManager()->auEngine()->engine();
        // In manual rendering the engine produces sound only when a test asks for a block, so the
        // output does not depend on a sound device or on timing.
        ASSERT_TRUE(engine->enableManualRenderingMode(kBlock));
        // The editor comes last, through the main queue after the unit is connected.
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return screen->audioUnitViewController() && !screen->pluginView()->subviews().empty(); }, 30.0))
            << "the editor was never embedded";
    }
    // The screen goes first and the queue is drained after it, so work that its end leaves in the
    // queue runs here and not in the next test's screen.
    void TearDown() override {
        screen.reset();
        platform::RunLoop::main().drain();
    }

    // Frames in one rendered block. The engine is set up with this as its largest block, so a test
    // must not ask for more at a time, and its buffers need room for this many.
    static constexpr UInt32 kBlock = 512;
    // Declared ahead of the screen, so it captures from before the screen loads, which the test of
    // the start-up lines relies on, and is destroyed after the screen and the engine.
    platform::ScopedConsoleCapture console;
    std::shared_ptr<ViewController> screen;
    std::shared_ptr<AVAudioEngine> engine;
};

// Runs one screen through a chain of states, so the order of the steps matters: each starts from
// what the one before left. Play and Stop swap with the player's state, while the plug-in view
// follows the Unit button alone and stays shown when playing stops.
TEST_F(MainScreenTest, ControlsFollowThePlayerAndTheUnitButton) {
    struct Step {
        const char* what;
        std::function<void()> action;
        Controls expected;
    };
    // The actions capture the fixture and run later, inside the loop, not while the table is
    // built.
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

// The editor is the sole subview and already has the size of the plug-in view while that is still
// hidden, so the first press of Unit has only to reveal it.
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

// Renders one pass of the loop by hand and compares it with the file on disk, frame by frame. That
// shows sound comes out, that it differs from the file, and that the player reports the start of a
// second pass.
TEST_F(MainScreenTest, PlayRendersTheLoopThroughTheEffect) {
    // Drops the start-up lines, so the path searched for below can only come from this press.
    console.sink().clear();
    screen->onPlayButton();
    EXPECT_TRUE(controlsOf(*screen).stop);  // while the loop decodes
    const auto player = screen->audioUnitManager()->auEngine();
    // Pressing Play returns before the loop is decoded. Rendering may start only once the player
    // plays and the engine runs.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return player->isPlaying() && engine->isRunning(); }, 30.0));
    EXPECT_TRUE(controlsOf(*screen).stop);

    std::string path;
    // Takes the path from the player's own line. The text up to and including the opening quote is
    // 31 characters long, so the path starts at index 31 and ends before the quote of "' was
    // selected". With several such lines the last one counts.
    for (const auto& line : console.lines())
        if (line.rfind("AUEnginePlayer: Audio file at '", 0) == 0)
            path = line.substr(31, line.find("' was selected") - 31);
    auto file = AVAudioFile::openForReading(path);
    ASSERT_TRUE(file) << path;
    // The samples as stored, one list per channel. Channel 0 is compared below with channel 0 of
    // the output.
    const auto dry = file->readAllChannels();

    auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000, 2), kBlock);
    double energy = 0.0, difference = 0.0;
    const std::size_t frames = static_cast<std::size_t>(file->length());
    // Renders whole blocks only. A loop of 48000 frames gives 93 blocks, or 47616 frames, and
    // leaves the last 384 out of the comparison.
    for (std::size_t done = 0; done + kBlock <= frames; done += kBlock) {
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
        for (UInt32 frame = 0; frame < kBlock; ++frame) {
            const float wet = buffer->floatChannelData()[0][frame];
            energy += wet * wet;
            // Compares the output with the dry sample at the same position, which works because
            // rendering starts at the first frame of the loop and advances by one block a turn.
            difference += std::abs(wet - dry[0][done + frame]);
        }
    }
    // Energy is a sum of squares and would be 0 for silence. The difference is averaged over the
    // loop's frames and has to exceed 0.001, so passing the loop through unchanged fails.
    EXPECT_GT(energy, 1.0);
    EXPECT_GT(difference / static_cast<double>(frames), 1e-3);

    // Past the end of the pass: one loop line.
    for (int block = 0; block < 2; ++block)
        ASSERT_EQ(engine->renderOffline(kBlock, *buffer), AVAudioEngineManualRenderingStatus::Success);
    // Less than one block of the pass was left, so the two extra blocks surely cross its end: with
    // 48000 frames they reach 48640. The line may arrive through the main queue, hence the wait.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return console.output().find("' looped: 1.") != std::string::npos; }, 10.0));

    screen->onStopButton();
    platform::RunLoop::main().drain();
    EXPECT_TRUE(controlsOf(*screen).play);
}

// Checks the fitting arithmetic alone, without a screen. The narrower of the two limits decides:
// for 800 x 552 the height allows a width of 552 * 4 / 3 = 736, and the 64 left over are split
// into 32 on each side. For 300 x 400 the width allows a height of 225, and the 175 left over put
// it at 87.5.
TEST(MainScreen, FitsTheLargest4To3AreaCentredInside) {
    struct Case {
        double w, h;
        double x, y, width, height;
    };
    const Case cases[] = {
        {400, 300, 0, 0, 400, 300},        // exactly 4:3
        {300, 400, 0, 87.5, 300, 225},     // narrow: full width, centred vertically
        {400, 400, 0, 50, 400, 300},       // square
        {800, 552, 32, 0, 736, 552},       // wide: full height, centred horizontally
        {1, 1000, 0, 499.625, 1, 0.75},
        {0, 0, 0, 0, 0, 0},
        {-20, 10, 0, 5, 0, 0},             // no negative sizes
    };
    // In the last case the negative width counts as 0 before centring, so x is 0 and not -10,
    // while y is still the middle of the height of 10.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        expectFrame(ViewController::fittedPluginFrame(c.w, c.h), c.x, c.y, c.width, c.height);
    }
}

// The folders come from the environment: each line quotes its path once,
// escaped and bounded, whatever the path holds.
TEST_F(MainScreenTest, TheFoldersLinesQuoteTheirPathsOnceEscapedAndBounded) {
    test_support::StandardFoldersInTemporaryFolder folders;
    for (const auto& path : test_support::hostilePaths(folders.folder().path())) {
        // Only the start of the path goes into the trace, as these paths may be very long.
        SCOPED_TRACE(path.string().substr(0, 80));
        folders.environment().set("KOV_DOCUMENTS_DIR", path.string());
        folders.environment().set("KOV_RESOURCES_DIR", path.string());
        console.sink().clear();
        screen->getDirectories();
        const auto lines = console.lines();
        // Exactly two lines per call: a path that contained a line break and was printed raw would
        // add more, and the indexes used below need both to be there.
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(lines[0].starts_with("ViewController: The app's documents path is: ")) << lines[0].substr(0, 200);
        EXPECT_TRUE(lines[1].starts_with("ViewController: The app's resources path is: ")) << lines[1].substr(0, 200);
        for (const auto& line : lines) EXPECT_TRUE(test_support::quotesOnce(line, path.string()));
        // Escaping and shortening concern the printed lines only. The screen keeps the path itself
        // exactly as the environment gave it.
        EXPECT_EQ(screen->documentsPath(), path.string());
        EXPECT_EQ(screen->resourcesPath(), path.string());
    }
}

// Looks first at the lines printed while the screen loaded, captured since before SetUp, and then
// at how a segue's identifier reaches the help screen.
TEST_F(MainScreenTest, PrintsItsFoldersAndPreparesTheHelpScreenBySegue) {
    const auto lines = console.lines();
    // Index of the first line that begins with the prefix, or the number of lines when there is
    // none. The chain of comparisons below relies on that: the last index must be under the number
    // of lines, and each earlier one is smaller still, so all three lines must exist and stand in
    // this order.
    const auto at = [&](const std::string& prefix) {
        return std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }) -
               lines.begin();
    };
    EXPECT_LT(at("Info: Main view controller loaded."), at("ViewController: The app's documents path is: '/"));
    EXPECT_LT(at("ViewController: The app's documents path is: '/"), at("ViewController: The app's resources path is: '/"));
    EXPECT_LT(at("ViewController: The app's resources path is: '/"), static_cast<std::ptrdiff_t>(lines.size()));
    EXPECT_FALSE(screen->documentsPath().empty());
    EXPECT_FALSE(screen->resourcesPath().empty());

    struct Case {
        std::string identifier;
        std::vector<std::string> lines;
        std::string prepared;
    };
    // A non-empty identifier is printed whether or not it is known, but only the two known
    // spellings reach the help screen. The match minds upper and lower case, so "showinfo" is
    // printed and prepares nothing.
    const Case cases[] = {
        {"", {}, "untouched"},
        {"ShowInfo", {"ShowInfo"}, "ShowInfo"},
        {"ShowHelp", {"ShowHelp"}, "ShowHelp"},
        {"showinfo", {"showinfo"}, "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // A new help screen for each case, marked beforehand, so that an identifier left alone can
        // be told from one that was set.
        auto help = std::make_shared<HelpViewController>();
        help->prepareInfo("untouched");
        console.sink().clear();
        screen->prepareForSegue({c.identifier, screen.get(), help}, screen.get());
        EXPECT_EQ(console.lines(), c.lines);
        EXPECT_EQ(help->identifier(), c.prepared);
    }
}

// Compares pictures of the window before and after the help screen opens, then clicks the same
// point with the help screen up and after its exit.
TEST_F(MainScreenTest, TheHelpScreenCoversTheMainScreenUntilItsExit) {
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    platform::UIView* root = screen->view();
    const auto unit = screen->buttonUnit()->frame();
    const QPoint onUnit(int(unit.minX() + unit.width() / 2), int(unit.minY() + unit.height() / 2));
    // Sends the click to whichever widget lies topmost at a point of the root view, as the window
    // itself would, so a covering screen receives it. The failing ASSERT leaves only this lambda,
    // not the test.
    const auto click = [&](QPoint at) {
        QWidget* hit = root->childAt(at);
        ASSERT_TRUE(hit);
        QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(root, at));
        platform::RunLoop::main().drain();
    };
    // Taken before the segue, as the picture that the covered window must differ from.
    const QImage mainScreen = window.grab().toImage();

    screen->performSegueWithIdentifier("ShowHelp", screen.get());
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    EXPECT_EQ(help->view()->frame(), root->bounds());

    // Nothing of the main screen shows where Unit is: one flat colour, the help screen's own.
    const QImage covered = window.grab().toImage();
    const QColor plain = covered.pixelColor(int(unit.minX()), int(unit.minY()));
    // Each pixel in the area of the Unit button is counted twice over: whether it equals the main
    // screen's pixel at that place, and whether it departs from the plain colour of the area's
    // corner.
    int likeMain = 0, unlikePlain = 0;
    for (int y = int(unit.minY()); y < int(unit.maxY()); ++y)
        for (int x = int(unit.minX()); x < int(unit.maxX()); ++x) {
            likeMain += covered.pixel(x, y) == mainScreen.pixel(x, y);
            unlikePlain += covered.pixelColor(x, y) != plain;
        }
    EXPECT_EQ(unlikePlain, 0);
    // Some pixels may agree by chance, where the main screen happens to have the same colour, so
    // up to half the area is tolerated.
    EXPECT_LT(likeMain, int(unit.width() * unit.height()) / 2);

    click(onUnit);
    // The plug-in view starts hidden and Unit toggles it, so it would be shown now had the click
    // gone through.
    EXPECT_TRUE(screen->pluginView()->isHidden()) << "Unit lies under the help screen";
    EXPECT_EQ(screen->presentedViewController(), help);

    const auto exit = help->exitButton()->frame();
    EXPECT_TRUE(exit.minX() >= unit.maxX() || exit.minY() >= unit.maxY()) << "Exit lies clear of Unit";
    EXPECT_TRUE(help->exitButton()->isVisible());
    EXPECT_LE(exit.maxX(), root->bounds().maxX());
    click(help->exitButton()->mapTo(root, QPoint(int(exit.width() / 2), int(exit.height() / 2))));
    EXPECT_FALSE(screen->presentedViewController());
    click(onUnit);
    EXPECT_FALSE(screen->pluginView()->isHidden());
}

// The pages' view is made once: every later press shows the same view, whichever
// segue opens it, and loads the page that segue asks for.
TEST_F(MainScreenTest, EveryHelpPressShowsTheOnePagesView) {
    QPointer<platform::WKWebView> pages;  // empty once its view is gone, whatever takes its address
    bool first = true;
    for (const char* segue : {"ShowHelp", "ShowInfo", "ShowHelp"}) {
        SCOPED_TRACE(segue);
        console.sink().clear();
        screen->performSegueWithIdentifier(segue, screen.get());
        auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
        ASSERT_TRUE(help);
        EXPECT_EQ(help->identifier(), segue);
        // Remembers the view in the first round only. The later rounds compare with it, and the
        // return to ShowHelp after ShowInfo covers switching back as well.
        if (std::exchange(first, false)) pages = help->webView();
        ASSERT_TRUE(pages) << "the first pages' view is gone";
        EXPECT_EQ(help->webView(), pages.data()) << "a new pages' view";
        const std::string page =
            std::string(segue) == "ShowHelp" ? HelpViewController::helpControlsURL() : HelpViewController::helpRootURL();
        EXPECT_THAT(console.lines(), ::testing::Contains(page));
        // The help screen has to be gone before the next round, or that round would find the old
        // one still presented.
        help->onButtonExit();
        platform::RunLoop::main().drain();
        EXPECT_FALSE(screen->presentedViewController());
    }
}

// The first press shows the help screen at once, its page loading in the help
// program meanwhile; a later press finds the page it asks for loaded and leaves it
// as it is.
TEST_F(MainScreenTest, HelpShowsAtOnceAndAgainWithoutReloading) {
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    platform::RunLoop::main().drain();
    screen->performSegueWithIdentifier("ShowHelp", screen.get());
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    platform::WKWebView* pages = help->webView();
    const std::string controls = HelpViewController::helpControlsURL();
    EXPECT_TRUE(pages->isVisible());
    EXPECT_TRUE(pages->isLoading());
    EXPECT_EQ(pages->URL(), controls);
    // The exit must not come before the page has loaded, as the second press is about a page that
    // is already there.
    ASSERT_TRUE(serveQtUntil([&] { return !pages->isLoading() && pages->URL() == controls; }));

    help->onButtonExit();
    platform::RunLoop::main().drain();
    console.sink().clear();
    screen->performSegueWithIdentifier("ShowHelp", screen.get());
    EXPECT_EQ(screen->presentedViewController(), help);
    // Contains compares whole lines here, so this looks for a line that reads exactly
    // "navigationAction: " and not for one that merely begins with it.
    EXPECT_THAT(console.lines(), ::testing::Not(::testing::Contains("navigationAction: ")));
    EXPECT_EQ(pages->URL(), controls);
    EXPECT_FALSE(pages->isLoading());
}

// A help program that ends while the pages show is said in a line; the next Help
// starts another and shows its page again.
TEST_F(MainScreenTest, HelpAfterTheHelpProgramEndedStartsItAgain) {
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    screen->performSegueWithIdentifier("ShowHelp", screen.get());
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    platform::WKWebView* pages = help->webView();
    const std::string controls = HelpViewController::helpControlsURL();
    ASSERT_TRUE(serveQtUntil([&] { return !pages->isLoading() && pages->URL() == controls; }));
    platform::WKProcessPool& pool = *pages->processPool();
    // Read while the program runs, both to send the signal to and to compare with its successor at
    // the end.
    const pid_t first = pool.processIdentifier();

    console.sink().clear();
    ::kill(first, SIGKILL);
    // The end of the process is noticed through Qt's loop, so it has to be served until the pool
    // knows. The printed reason names signal 9, which is SIGKILL.
    ASSERT_TRUE(serveQtUntil([&] { return !pool.isRunning(); }));
    EXPECT_THAT(console.lines(),
                ::testing::Contains("ERROR: The help pages are gone: kov-qz-flanger-help ended (killed by signal 9)."));
    help->onButtonExit();
    platform::RunLoop::main().drain();
    screen->performSegueWithIdentifier("ShowHelp", screen.get());
    // The address was already this one before the program ended, so the address alone proves
    // nothing. The pool running again is what ties the wait to a new program.
    EXPECT_TRUE(serveQtUntil([&] { return !pages->isLoading() && pages->URL() == controls && pool.isRunning(); }));
    EXPECT_NE(pool.processIdentifier(), first);
}

// Checks the same 4:3 fitting on real views: the plug-in view is moved down by the 48 of the
// buttons, while the editor inside it starts at 0, 0 in that view's own coordinates.
TEST_F(MainScreenTest, PlugInViewGeometryFitsTheEditorBelowTheButtons) {
    platform::RunLoop::main().drain();
    ASSERT_TRUE(screen->audioUnitViewController());  // the plug-in's editor, embedded at start-up

    screen->centerPluginView();  // 800 x 600 less the 48 of the buttons
    // Of 800 x 552 the fitted area is 736 x 552, which leaves 32 on each side and nothing above or
    // below.
    expectFrame(screen->pluginView()->frame(), 32, 48, 736, 552);
    expectFrame(screen->audioUnitView()->frame(), 0, 0, 736, 552);
    screen->resetPluginView(300, 400);
    // In 300 x 400 the fitted height is 225, centred at 87.5, so with the buttons' 48 the view
    // starts at 135.5.
    expectFrame(screen->pluginView()->frame(), 0, 48 + 87.5, 300, 225);
    expectFrame(screen->audioUnitView()->frame(), 0, 0, 300, 225);
    EXPECT_EQ(console.output().find("Cannot reset"), std::string::npos);

    // A screen without an editor only says so.
    console.sink().clear();
    // A screen that was never loaded has no editor yet. The call has to print a warning and return
    // without touching any view.
    ViewController().resetPluginView(400, 400);
    EXPECT_EQ(console.lines(), std::vector<std::string>{"WARNING: Cannot reset the pluginview (yet)."});
}

// The start-up editor is embedded by now, yet a repeated call finds none in the manager, prints an
// error and leaves the subviews alone. Only a controller newly handed to the manager is embedded.
TEST_F(MainScreenTest, EmbedsTheManagersEditorOrSaysItHasNone) {
    platform::RunLoop::main().drain();
    const auto subviews = screen->pluginView()->subviews().size();
    console.sink().clear();
    screen->embedPlugInView();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"ERROR: Could not load audio unit's view controller."});
    EXPECT_EQ(screen->pluginView()->subviews().size(), subviews);

    auto editor = std::make_shared<Editor>();
    screen->audioUnitManager()->setViewController(editor);
    screen->embedPlugInView();
    EXPECT_EQ(editor->parentViewController(), screen.get());
    EXPECT_EQ(editor->view()->superview(), screen->pluginView());
    EXPECT_EQ(screen->audioUnitViewController(), editor);
    // The editor's 10 x 10 view must have been stretched to the plug-in view's bounds.
    expectFrame(editor->view()->frame(), 0, 0, screen->pluginView()->bounds().width(),
                screen->pluginView()->bounds().height());
    EXPECT_TRUE(screen->pluginView()->isHidden());
}

// Follows an alert from its call to its answer. The line printed joins title and message with a
// colon, which stays when the title is empty, and the answer adds a second line.
TEST_F(MainScreenTest, AlertAsksWithOKThenCancel) {
    struct Case {
        std::string title, message;
        bool confirm;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Loop", "No file", true, {"Loop: No file", "Alert was confirmed."}},
        {"", "No title", false, {": No title", "Alert was canceled."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        console.sink().clear();
        screen->alertMessage(c.title, c.message);
        platform::RunLoop::main().drain();
        auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(screen->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), c.title);
        EXPECT_EQ(alert->message(), c.message);
        ASSERT_EQ(alert->actions().size(), 2u);
        EXPECT_EQ(alert->actions()[0]->title, "OK");
        EXPECT_EQ(alert->actions()[0]->style, platform::UIAlertActionStyle::defaultStyle);
        EXPECT_EQ(alert->actions()[1]->title, "Cancel");
        EXPECT_EQ(alert->actions()[1]->style, platform::UIAlertActionStyle::cancel);
        // Choosing an action takes the place of a click on its button. The queue is drained
        // afterwards, before the lines and the dismissal are checked.
        alert->choose(c.confirm ? alert->defaultAction() : alert->cancelAction());
        platform::RunLoop::main().drain();
        EXPECT_EQ(console.lines(), c.lines);
        EXPECT_FALSE(screen->presentedViewController());
    }
}

namespace {

// A FLAC loop whose stream header claims `frames`, whatever it holds.
void claimFrames(const std::filesystem::path& flac, std::uint64_t frames) {
    std::fstream file(flac, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char field[8];
    file.seekg(18);  // "fLaC", the block header, then 10 bytes of block and frame sizes
    file.read(reinterpret_cast<char*>(field), 8);
    std::uint64_t bits = 0;
    // Puts the bytes together with the first as the highest, which gives the same number whatever
    // the machine's own byte order is.
    for (const unsigned char byte : field)
        bits = bits << 8 | byte;
    bits = (bits & ~((std::uint64_t(1) << 36) - 1)) | frames;  // the low 36 bits
    // Takes the number apart from the low end, so the last byte is filled first.
    for (int i = 7; i >= 0; --i, bits >>= 8)
        field[i] = static_cast<unsigned char>(bits & 0xff);
    // Moves back to the same field. A stream that has just been read from also needs a seek before
    // it may be written to.
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(field), 8);
}

// What the reader itself says of a file it cannot play.
std::string readersReason(const std::filesystem::path& path) {
    NSError error;
    if (const auto file = AVAudioFile::openForReading(path, &error); file && !file->readAllChannels(&error).empty())
        return {};
    return error.localizedDescription();
}

} // namespace

// Play with a loop that cannot be played says why in the window, and Play stays
// on offer, as nothing plays.
TEST_F(MainScreenTest, ALoopThatCannotBeReadShowsItsReasonInTheWindow) {
    test_support::TemporaryFolder folder;
    struct Case {
        const char* what;
        std::filesystem::path file;
        std::function<void(const std::filesystem::path&)> make;
    };
    const Case cases[] = {
        {"no audio at all", folder.path() / "text.flac",
         [](const std::filesystem::path& path) { test_support::writeText(path, "not audio"); }},
        {"cut to 40 %", folder.path() / "cut.wav",
         [](const std::filesystem::path& path) {
             app_test::writeLoop(path, 48000);
             // Keeps the start of the file and cuts the end: 48000 * 8 = 384000 bytes, of which
             // two fifths are 153600, and 44 more make 153644. The header at the front still
             // describes the whole loop.
             std::filesystem::resize_file(path, 44 + 48000 * 8 * 2 / 5);
         }},
        {"header claims three hours", folder.path() / "hours.flac",
         [](const std::filesystem::path& path) {
             app_test::writeLoop(path, 4800, 0.05f, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
             // The file holds 4800 frames and claims 3 * 3600 * 48000 = 518400000, which is well
             // below the limit of 36 bits.
             claimFrames(path, std::uint64_t(3) * 3600 * 48000);
         }},
    };
    auto player = screen->audioUnitManager()->auEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(c.file);
        const std::string reason = readersReason(c.file);
        ASSERT_FALSE(reason.empty()) << "the reader plays it";
        // Puts the broken file in the place of a user's choice, and has to be set before Play is
        // pressed.
        player->setFileChooserForTesting([&](std::string&) { return std::optional(c.file); });

        screen->onPlayButton();
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return !player->isLoading() && screen->presentedViewController() != nullptr; }, 30.0))
            << "nothing shown in the window";
        platform::RunLoop::main().drain();
        auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(screen->presentedViewController());
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->alertTitle(), "Cannot play the loop");
        EXPECT_THAT(alert->message(), ::testing::HasSubstr(reason));
        EXPECT_FALSE(player->isPlaying());
        const Controls shown = controlsOf(*screen);
        EXPECT_TRUE(shown.play);
        EXPECT_FALSE(shown.stop);

        // Closes the alert, so that the wait in the next round cannot be satisfied by this one.
        alert->choose(alert->defaultAction());
        platform::RunLoop::main().drain();
        EXPECT_FALSE(screen->presentedViewController());
    }
}

// Opens the picker twice, once to cancel and once to choose, and ends with direct calls for the
// two forms of answer that the dialog did not give.
TEST_F(MainScreenTest, DocumentPickerChoosesOneFolderAndPrintsTheAnswer) {
    test_support::TemporaryFolder folder;
    const auto picked = folder.path() / "Loops";
    std::filesystem::create_directory(picked);

    screen->openFilePicker();
    auto picker = std::dynamic_pointer_cast<platform::UIDocumentPickerViewController>(screen->presentedViewController());
    ASSERT_TRUE(picker);
    ASSERT_NE(picker->fileDialog(), nullptr);
    EXPECT_EQ(picker->fileDialog()->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(picker->allowsMultipleSelection);
    console.sink().clear();
    picker->fileDialog()->reject();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"The document picker was canceled."});

    screen->openFilePicker();
    picker = std::dynamic_pointer_cast<platform::UIDocumentPickerViewController>(screen->presentedViewController());
    ASSERT_TRUE(picker && picker->fileDialog());
    picker->fileDialog()->setDirectory(QString::fromStdString(folder.path().string()));
    picker->fileDialog()->selectFile(QString::fromStdString(picked.string()));
    console.sink().clear();
    // QFileDialog keeps its own accept() protected, while QDialog's is public. The call through
    // the base class still runs the file dialog's version, as the method is virtual.
    static_cast<QDialog*>(picker->fileDialog())->accept();
    // One choice prints two lines in this order: first the list as a whole, then the address taken
    // out of it.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"documentPicker: ['" + picked.string() + "']",
                                                         "documentPicker (didPickDocumentsAt): '" + picked.string() + "'"}));
    EXPECT_FALSE(screen->presentedViewController());

    // The single-address form, and a list with nothing in it.
    console.sink().clear();
    screen->documentPickerDidPickDocumentAtURL(*picker, picked);
    // An empty list prints its brackets and no line for a single address.
    screen->documentPickerDidPickDocumentsAtURLs(*picker, {});
    EXPECT_EQ(console.lines(), (std::vector<std::string>{"documentPicker (didPickDocumentAt): '" + picked.string() + "'",
                                                         "documentPicker: []"}));
    platform::RunLoop::main().drain();
}

namespace {

// A click in the middle of a control, sent through the window as a user's would be:
// the control must lie wholly inside the window, be the widget found there, and take the touch.
::testing::AssertionResult clickReaches(QWidget& window, platform::UIControl* control, const char* name) {
    if (!control || !control->isVisibleTo(&window)) return ::testing::AssertionFailure() << name << " is not shown";
    const QRect area(control->mapTo(&window, QPoint(0, 0)), control->size());
    if (!window.rect().contains(area))
        return ::testing::AssertionFailure() << name << " at " << area.x() << "," << area.y() << " " << area.width() << "x"
                                             << area.height() << " lies outside the window of " << window.width() << "x"
                                             << window.height();
    const QPoint centre = area.center();
    QWidget* hit = window.childAt(centre);
    if (hit != control && !control->isAncestorOf(hit)) return ::testing::AssertionFailure() << name << " is covered";
    // The counter is shared with the handler because the handler stays on the control after this
    // function returns and runs again at later clicks. Each call adds a handler with a counter of
    // its own, so earlier calls do not disturb the count.
    auto touches = std::make_shared<int>(0);
    control->addTarget([touches](platform::UIControl&) { ++*touches; }, platform::UIControlEventTouchDown);
    QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&window, centre));
    platform::RunLoop::main().drain();
    if (*touches != 1) return ::testing::AssertionFailure() << name << " did not take the click";
    return ::testing::AssertionSuccess();
}

// Searches the direct subviews only and returns the first match, or null. Callers pass the result
// on to helpers that report a missing control.
platform::UIButton* buttonTitled(platform::UIView& parent, const std::string& title) {
    for (platform::UIView* view : parent.subviews())
        if (auto* button = dynamic_cast<platform::UIButton*>(view); button && button->currentTitle() == title) return button;
    return nullptr;
}

// Finds the slider even while it is hidden, so a test can hold on to it before it is opened.
platform::UISlider* firstSlider(platform::UIView& parent) {
    for (platform::UIView* view : parent.subviews())
        if (auto* slider = dynamic_cast<platform::UISlider*>(view)) return slider;
    return nullptr;
}

} // namespace

// Clicks through all the controls at one window size after another, using the same screen. Each
// round has to end as it began, with the plug-in view shown, the player stopped, no help screen
// open and the slider closed, or the next round would start from another state.
TEST_F(MainScreenTest, EveryControlCanBeClickedAndTheEditorFillsTheRestAtAnySize) {
    platform::RunLoop::main().drain();
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    ASSERT_EQ(screen->pluginView()->subviews().size(), 1u);
    platform::UIView& editor = *screen->pluginView()->subviews().front();
    screen->onButtonUnit();

    const auto closeHelp = [&](const char* name) {
        auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
        ASSERT_TRUE(help) << name << " opened no help screen";
        EXPECT_TRUE(clickReaches(window, help->exitButton(), "Exit"));
        EXPECT_FALSE(screen->presentedViewController());
    };
    for (const QSize asked : {QSize(300, 400), QSize(800, 600), QSize(1024, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(asked.width()) + " x " + std::to_string(asked.height()));
        window.resize(asked);
        QCoreApplication::processEvents();
        // A size below the minimum is raised in each direction by itself. With a minimum of 480 x
        // 360, for example, 300 x 400 would become 480 x 400.
        platform::RunLoop::main().drain();
        // Smaller than the least size at which everything fits is refused.
        EXPECT_EQ(window.size(), asked.expandedTo(window.minimumSize()));
        EXPECT_LE(window.minimumWidth(), 800);
        EXPECT_LE(window.minimumHeight(), 600);

        // The plug-in view takes all the room below the buttons, and the editor all of it.
        const platform::CGRect plugin = screen->pluginView()->frame();
        for (platform::UIButton* button : {screen->buttonUnit(), screen->playButton(), screen->buttonHelp(), screen->buttonInfo()})
            EXPECT_GE(plugin.minY(), button->frame().maxY());
        EXPECT_LE(plugin.minY(), 64.0);
        // In a window the plug-in view is not held to 4:3: at 800 x 600 it is the full 800 wide,
        // where centerPluginView gives 736.
        expectFrame(plugin, 0, plugin.minY(), window.width(), window.height() - plugin.minY());
        expectFrame(editor.frame(), 0, 0, plugin.width(), plugin.height());

        // Pressed twice, to hide the view and show it again, because the editor's controls are
        // clicked further down.
        EXPECT_TRUE(clickReaches(window, screen->buttonUnit(), "Unit"));
        EXPECT_TRUE(screen->pluginView()->isHidden());
        EXPECT_TRUE(clickReaches(window, screen->buttonUnit(), "Unit"));
        EXPECT_FALSE(screen->pluginView()->isHidden());

        // Stop takes the place of Play after the press, so it can be clicked only in this order.
        EXPECT_TRUE(clickReaches(window, screen->playButton(), "Play"));
        EXPECT_TRUE(clickReaches(window, screen->stopButton(), "Stop"));
        EXPECT_FALSE(screen->playButton()->isHidden());

        EXPECT_TRUE(clickReaches(window, screen->buttonHelp(), "Help"));
        closeHelp("Help");
        EXPECT_TRUE(clickReaches(window, screen->buttonInfo(), "Info"));
        closeHelp("Info");

        // The editor's settings: contrast opens the slider beside it, freeze toggles.
        platform::UISlider* slider = firstSlider(editor);
        ASSERT_TRUE(slider);
        EXPECT_TRUE(clickReaches(window, buttonTitled(editor, "◐"), "Contrast"));
        EXPECT_TRUE(clickReaches(window, slider, "Slider"));
        EXPECT_TRUE(clickReaches(window, buttonTitled(editor, "◐"), "Contrast"));
        EXPECT_TRUE(slider->isHidden());
        // Clicked twice, so that freeze is back where it was for the next size.
        EXPECT_TRUE(clickReaches(window, buttonTitled(editor, "❄"), "Freeze"));
        EXPECT_TRUE(clickReaches(window, buttonTitled(editor, "❄"), "Freeze"));
    }
}

namespace {

// A control as the window shows it: its whole rectangle in window coordinates.
struct Placed {
    std::string name;
    QRectF area;
    const QWidget* widget = nullptr;  // the view it belongs to (a drawn panel's hot spots share theirs)
};

// Converts two opposite corners and builds the rectangle between them, so an offset or scale
// between a view's points and its widget's affects the size as well as the position.
QRectF inWindow(const platform::UIView& view, const platform::CGRect& rect) {
    const QWidget* window = view.window();
    return QRectF(view.mapTo(window, view.widgetFromPoint({rect.minX(), rect.minY()})),
                  view.mapTo(window, view.widgetFromPoint({rect.maxX(), rect.maxY()})));
}

// A null view is a failure, but a hidden one is left out in silence. That is how Play and Stop can
// both be passed in although only one of them is shown.
void addShown(std::vector<Placed>& controls, QWidget& window, platform::UIView* view, const std::string& name) {
    ASSERT_TRUE(view) << name << " is missing";
    if (!view->isVisibleTo(&window)) return;
    controls.push_back({name, inWindow(*view, view->bounds()), view});
}

// Every hot spot of every drawn panel under `root`.
void addTouchAreas(std::vector<Placed>& controls, QWidget& window, platform::UIView& root) {
    for (auto* widget : root.findChildren<QWidget*>()) {
        auto* view = dynamic_cast<platform::UIView*>(widget);
        if (!view || !view->isVisibleTo(&window)) continue;
        int index = 0;
        for (const auto& area : view->touchAreas())
            controls.push_back({"hot spot " + std::to_string(index++), inWindow(*view, area), view});
    }
}

std::string describe(const QRectF& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Each control lies whole inside the window and covers no other: only a drawn
// panel's own hot spots may meet (its hit test orders them), and a control may
// lie in the row that holds it.
void expectWholeAndApart(const std::vector<Placed>& controls, const QWidget& window) {
    const QRectF inside = QRectF(window.rect()).adjusted(-1e-6, -1e-6, 1e-6, 1e-6);
    for (const auto& control : controls)
        EXPECT_TRUE(inside.contains(control.area)) << control.name << " at " << describe(control.area)
                                                   << " leaves the window of " << window.width() << "x" << window.height();
    for (std::size_t i = 0; i < controls.size(); ++i)
        for (std::size_t j = i + 1; j < controls.size(); ++j) {
            const auto& a = controls[i];
            const auto& b = controls[j];
            // Passes over hot spots of the same panel and controls that contain one another, such
            // as a table row and the button in it. Two buttons within one row are neither, so they
            // are still compared.
            if (a.widget == b.widget || a.widget->isAncestorOf(b.widget) || b.widget->isAncestorOf(a.widget)) continue;
            const QRectF common = a.area.intersected(b.area);
            EXPECT_FALSE(common.width() > 1e-6 && common.height() > 1e-6)
                << a.name << " at " << describe(a.area) << " covers " << b.name << " at " << describe(b.area);
        }
}

// A button's title is shown whole.
void expectTitlesFit(const std::vector<Placed>& controls) {
    for (const auto& control : controls)
        if (auto* button = dynamic_cast<const platform::UIButton*>(control.widget)) {
            const double needed = platform::boundingRectWithSize(button->currentTitle(), {1e9, 1e9},
                                                                 platform::NSStringDrawingUsesLineFragmentOrigin,
                                                                 button->titleAttributes())
                                      .width();
            EXPECT_LE(needed, control.area.width()) << control.name << " cuts its title";
        }
}

// Saves a picture only if the environment names a folder, so an ordinary run writes nothing. The
// folder must already exist, and a picture that cannot be saved does not fail the test.
void saveShot(QWidget& window, const std::string& name) {
    if (const char* folder = std::getenv("KOV_LAYOUT_SHOTS"))
        window.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

} // namespace

// Collects the rectangles of the controls shown at each size, first with the editor and then with
// the preset browser, and checks that they stay inside the window and apart. The bar's buttons
// belong to both collections, as neither view may cover them.
TEST_F(MainScreenTest, EveryControlLiesWholeInTheWindowAndCoversNoOtherAtEverySize) {
    platform::RunLoop::main().drain();
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    EXPECT_EQ(window.windowTitle().toStdString(), "KOV QZ Flanger");
    window.resize(800, 600);
    QCoreApplication::processEvents();
    ASSERT_EQ(screen->pluginView()->subviews().size(), 1u);
    platform::UIView& editorView = *screen->pluginView()->subviews().front();
    const auto editor = screen->audioUnitViewController();
    screen->onButtonUnit();
    test_support::StandardFoldersInTemporaryFolder folders;
    // Two presets, one in a subfolder, and a text file give the browser rows to show. The long
    // name puts the row's layout to the test.
    const auto factory = folders.folder() / "Documents/Presets/Factory";
    std::filesystem::create_directories(factory / "Pads");
    std::ofstream(factory / "A preset whose name runs on and on past the row's button.aupreset") << "a";
    std::ofstream(factory / "Pads/Bright.aupreset") << "b";
    std::ofstream(factory / "info.txt") << "Factory sounds";

    // The least size holds the bar's buttons side by side at their own width.
    double barNeeds = 2.0 * screen->buttonUnit()->frame().minX();
    for (platform::UIButton* button : {screen->buttonUnit(), screen->playButton(), screen->buttonHelp(), screen->buttonInfo()})
        barNeeds += button->frame().width() + screen->buttonUnit()->frame().minX();
    barNeeds -= screen->buttonUnit()->frame().minX();
    EXPECT_GE(window.minimumWidth(), barNeeds);
    EXPECT_GE(window.minimumHeight(), 360);

    struct Size {
        int width, height;
        bool belowTheMinimum;
    };
    for (const Size size : {Size{480, 360, false}, {800, 360, false}, {850, 380, false}, {900, 400, false},
                            {1024, 768, false}, {2400, 1300, false}, {300, 200, true}}) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        // Without a window manager nothing keeps the window to its least size.
        const QSize least = window.minimumSize();
        if (size.belowTheMinimum) window.setMinimumSize(0, 0);
        window.resize(size.width, size.height);
        QCoreApplication::processEvents();
        platform::RunLoop::main().drain();
        // The names and expectations of this round hold only for the exact size, so it stops here
        // if the window took another.
        ASSERT_EQ(window.size(), QSize(size.width, size.height));

        std::vector<Placed> bar;
        addShown(bar, window, screen->buttonUnit(), "Unit");
        addShown(bar, window, screen->playButton(), "Play");
        addShown(bar, window, screen->stopButton(), "Stop");
        addShown(bar, window, screen->buttonHelp(), "Help");
        addShown(bar, window, screen->buttonInfo(), "Info");

        auto* contrast = buttonTitled(editorView, "◐");
        ASSERT_TRUE(contrast);
        // Opens the slider, so that it is among the controls compared. The second click further
        // down closes it again, since in the next round this one would otherwise close it.
        QTest::mouseClick(contrast, Qt::LeftButton, {}, QPoint(contrast->width() / 2, contrast->height() / 2));
        platform::RunLoop::main().drain();
        editorView.grab();  // a drawing pass places the panel's hot spots
        auto editorControls = bar;
        addShown(editorControls, window, contrast, "◐");
        addShown(editorControls, window, buttonTitled(editorView, "❄"), "❄");
        addShown(editorControls, window, firstSlider(editorView), "slider");
        EXPECT_TRUE(firstSlider(editorView)->isVisibleTo(&window));
        addTouchAreas(editorControls, window, editorView);
        // The bar, then contrast, freeze and slider, then at least 20 hot spots. Without this
        // minimum, an editor that drew no hot spots would pass the comparison unnoticed.
        EXPECT_GE(editorControls.size(), bar.size() + 3 + 20);
        saveShot(window, "main-" + name);
        expectWholeAndApart(editorControls, window);
        // Below the least size titles may be cut, but the controls must still lie inside the
        // window and apart.
        if (!size.belowTheMinimum) expectTitlesFit(editorControls);
        QTest::mouseClick(contrast, Qt::LeftButton, {}, QPoint(contrast->width() / 2, contrast->height() / 2));
        platform::RunLoop::main().drain();

        // The preset browser over the editor.
        editor->performSegueWithIdentifier("showPresets", editor.get());
        platform::RunLoop::main().drain();
        const auto browser = editor->presentedViewController();
        ASSERT_TRUE(browser);
        auto browserControls = bar;
        platform::UITableView* table = nullptr;
        for (platform::UIView* view : browser->view()->subviews()) {
            // Takes the browser's own buttons here. Those inside the table's rows are not direct
            // subviews and are collected row by row below.
            if (auto* button = dynamic_cast<platform::UIButton*>(view)) addShown(browserControls, window, button, button->currentTitle());
            if (auto* list = dynamic_cast<platform::UITableView*>(view)) table = list;
        }
        ASSERT_TRUE(table);
        const QRectF listed = inWindow(*table, table->bounds());
        int rows = 0;
        for (int row = 0; row < table->numberOfRows(); ++row) {
            auto* cell = table->cellForRowAtIndexPath({0, row});
            // A row that is only partly in view is left out as well, because its full rectangle
            // would reach beyond the table and seem to cover what lies there.
            if (!cell || !listed.contains(inWindow(*cell, cell->bounds()))) continue;  // scrolled out of sight
            addShown(browserControls, window, cell, "row " + std::to_string(row));
            for (auto* widget : cell->findChildren<QWidget*>())
                if (auto* button = dynamic_cast<platform::UIButton*>(widget))
                    addShown(browserControls, window, button, button->currentTitle() + " of row " + std::to_string(row));
            ++rows;
        }
        // Guards the comparison against a table whose rows were all passed over.
        EXPECT_GT(rows, 0);
        EXPECT_GE(browserControls.size(), bar.size() + 5);
        saveShot(window, "presets-" + name);
        expectWholeAndApart(browserControls, window);
        if (!size.belowTheMinimum) expectTitlesFit(browserControls);
        // Takes the browser away, so that the next round finds the editor uncovered and can
        // present a new one.
        editor->dismiss(false);
        platform::RunLoop::main().drain();
        window.setMinimumSize(least);
    }
}
